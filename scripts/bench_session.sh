#!/usr/bin/env bash
# Figures of the headless reader against krtsim on a line paced to 19200 baud:
#   1. one full session (downloader status, wand status, statistics, 25
#      records, clear, end of session) with the real one-second command
#      spacing: its time divided by the protocol's floor, i.e. the spacing
#      between the exchanges plus the downloader's bytes at 1920 bytes/s
#      (goal <= 1.03);
#   2. CPU time divided by wall time over a 60 s run with a 5 s idle between
#      reads and no wand (goal <= 0.01);
#   3. peak resident memory of krtar --headless over both (goal <= 15 MB).
#
#   scripts/bench_session.sh [BUILD_DIR] [IDLE_RUN_SECONDS]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
idle_run_s="${2:-60}"
krtar="$build/src/app/krtar"
krtsim="$build/tools/krtsim/krtsim"
for prog in "$krtar" "$krtsim"; do
  [ -x "$prog" ] || { echo "bench: $prog is missing; build first" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-bench.XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

wait_for_text() {
  local file="$1" text="$2" tenths="$3"
  for _ in $(seq "$tenths"); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: \"$text\" did not appear in $file" >&2
  return 1
}

# App directory $1 with idle seconds $2 (0: none).
write_ini() {
  mkdir -p "$1/Dwl" "$1/run"
  chmod 700 "$1/run"
  cat > "$1/KrtAr.INI" <<EOF
[General]
KrtArEnableActIdle=$([ "$2" -gt 0 ] && echo 1 || echo 0)
KrtArSecondOfIdelTime=$2
KrtArAutoReadModeCB=1
[Dwlfile]
DwlFileDirectory=$1/Dwl/
[Synchronization]
CanSyncWand=1
WandComputerTimeDiffTolerance=2
[Logger]
KrtArLogFilePath=$1/Logs/
[HardwareTiming]
FirstCharRecvTimeOutTicks=3
InterCharRecvTimeOutTicks=3
MissingWandOrBtnRetires=1
[Comunication]
KrtArComPort=5
[SocketPort]
ServerPort=0
EOF
}

start_sim() { # dir scenario
  "$krtsim" --scenario "$2" --home "$1" --com 5 --baud 19200 --transcript "$1/sim.jsonl" \
    > "$1/sim.out" 2> "$1/sim.err" &
  pids+=($!)
  wait_for_text "$1/sim.out" "KRTSIM READY" 100
}

start_reader() { # dir
  KRTAR_RUNTIME_DIR="$1/run" "$krtar" --headless --home "$1" > "$1/krtar.out" 2>&1 &
  reader_pid=$!
  pids+=("$reader_pid")
}

peak_rss_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# --- 1. one full session ------------------------------------------------------
session="$work/session"
write_ini "$session" 0
echo '{"wand": {"name": "W", "records": {"count": 25}}}' > "$session/scenario.json"
start_sim "$session" "$session/scenario.json"
start_reader "$session"
wait_for_text "$session/krtar.out" "Downloaded file" 300
session_rss_kb=$(peak_rss_kb "$reader_pid")
kill "$reader_pid"
wait "$reader_pid" 2>/dev/null || true

python3 - "$session/sim.jsonl" <<'EOF'
import json, sys
events = [json.loads(line) for line in open(sys.argv[1]) if line.strip()]
commands = [e for e in events if e["event"] == "command"]
first_end = next(i for i, e in enumerate(events) if e["event"] == "endSession")
# From the first command frame of the session to the reply of its end of session.
start_ms = next(e["ms"] for e in events if e["event"] == "rx" and e.get("kind") == "command")
end_ms = next(e["ms"] for e in events[first_end:] if e["event"] == "tx" and e.get("kind") == "reply")
session = [e for e in events if e["ms"] <= end_ms]
exchanges = [e for e in session if e["event"] == "command"]
tx_bytes = sum(len(e["hex"]) // 2 for e in session if e["event"] == "tx")
floor_ms = (len(exchanges) - 1) * 1000 + tx_bytes / 1920 * 1000
took_ms = end_ms - start_ms
print(f"session: {len(exchanges)} exchanges ({', '.join(str(e['command']) for e in exchanges)}), "
      f"{tx_bytes} bytes from the downloader")
print(f"session: {took_ms} ms; protocol floor {floor_ms:.0f} ms; time / floor = {took_ms / floor_ms:.3f} (goal <= 1.03)")
EOF

# --- 2. idling for a minute ---------------------------------------------------
idle="$work/idle"
write_ini "$idle" 5
echo '{}' > "$idle/scenario.json"
start_sim "$idle" "$idle/scenario.json"
start_reader "$idle"
wait_for_text "$idle/krtar.out" "running in" 100
ticks_at_start=$(cpu_ticks "$reader_pid")
sleep "$idle_run_s"
ticks=$(( $(cpu_ticks "$reader_pid") - ticks_at_start ))
idle_rss_kb=$(peak_rss_kb "$reader_pid")
cycles=$(grep -c '"command":150' "$idle/sim.jsonl" || true)
kill "$reader_pid"
wait "$reader_pid" 2>/dev/null || true
hz=$(getconf CLK_TCK)
python3 - "$ticks" "$hz" "$idle_run_s" "$cycles" <<'EOF'
import sys
ticks, hz, wall, cycles = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
cpu = ticks / hz
print(f"idling: {cycles} cycles in {wall:.0f} s; CPU {cpu:.2f} s; CPU / wall = {cpu / wall:.4f} (goal <= 0.01)")
EOF

peak_kb=$(( session_rss_kb > idle_rss_kb ? session_rss_kb : idle_rss_kb ))
echo "memory: peak RSS of krtar --headless $(( peak_kb / 1024 )).$(( (peak_kb % 1024) * 10 / 1024 )) MB (goal <= 15 MB)"
