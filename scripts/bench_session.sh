#!/usr/bin/env bash
# Figures of the headless reader against krtsim on a line paced to 19200 baud:
#   1. one full session (downloader status, wand status, statistics, 25
#      records, clear, end of session) with the real one-second command
#      spacing: its time divided by the protocol's floor, i.e. the spacing
#      between the exchanges plus the downloader's bytes at 1920 bytes/s
#      (goal <= 1.005);
#   2. CPU time divided by wall time over a 60 s run with a 5 s idle between
#      reads and no wand (goal <= 0.01);
#   3. peak resident memory of krtar --headless over a whole life: start, a
#      3,000-record read from an unpaced simulator, exit on SIGTERM, taken
#      from the kernel's account of the ended process (goal <= 15 MB).
#
#   scripts/bench_session.sh [BUILD_DIR] [IDLE_RUN_SECONDS]
set -euo pipefail

script_name=bench
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim"
idle_run_s="${2:-60}"

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-bench.XXXXXX")"
work_dir="$work"

# App directory $1 with idle seconds $2 (0: none); the wand clock is set.
write_ini() {
  write_reader_ini "$1" "$2"
  cat >> "$1/KrtAr.INI" <<EOF
[Synchronization]
CanSyncWand=1
WandComputerTimeDiffTolerance=2
EOF
}

start_sim() { # dir scenario
  start_krtsim "$1" --scenario "$2" --com 5 --baud 19200 --transcript "$1/sim.jsonl"
}

peak_rss_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

# --- 1. one full session ------------------------------------------------------
session="$work/session"
write_ini "$session" 0
echo '{"wand": {"name": "W", "records": {"count": 25}}}' > "$session/scenario.json"
start_sim "$session" "$session/scenario.json"
start_headless_reader "$session"
wait_for_text "$session/krtar.out" "Downloaded file" 300
session_rss_kb=$(peak_rss_kb "$reader_pid")
stop_process "$reader_pid"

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
print(f"session: {took_ms} ms; protocol floor {floor_ms:.0f} ms; time / floor = {took_ms / floor_ms:.3f} (goal <= 1.005)")
EOF

# --- 2. idling for a minute ---------------------------------------------------
idle="$work/idle"
write_ini "$idle" 5
echo '{}' > "$idle/scenario.json"
start_sim "$idle" "$idle/scenario.json"
start_headless_reader "$idle"
wait_for_text "$idle/krtar.out" "running in" 100
ticks_at_start=$(cpu_ticks "$reader_pid")
sleep "$idle_run_s"
ticks=$(( $(cpu_ticks "$reader_pid") - ticks_at_start ))
idle_rss_kb=$(peak_rss_kb "$reader_pid")
cycles=$(grep -c '"command":150' "$idle/sim.jsonl" || true)
stop_process "$reader_pid"
hz=$(getconf CLK_TCK)
python3 - "$ticks" "$hz" "$idle_run_s" "$cycles" <<'EOF'
import sys
ticks, hz, wall, cycles = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
cpu = ticks / hz
print(f"idling: {cycles} cycles in {wall:.0f} s; CPU {cpu:.2f} s; CPU / wall = {cpu / wall:.4f} (goal <= 0.01)")
EOF

# --- 3. memory over a whole life -----------------------------------------------
memory="$work/memory"
write_ini "$memory" 0
echo '{"wand": {"name": "M", "records": {"count": 3000}}}' > "$memory/scenario.json"
start_krtsim "$memory" --scenario "$memory/scenario.json" --com 5 --no-pace
mkdir -p "$memory/run"
chmod 700 "$memory/run"
# The shipped program as users start it; its parent waits for it and reads the
# peak resident size the kernel kept for it (ru_maxrss, in KiB).
KRTAR_RUNTIME_DIR="$memory/run" python3 - "$krtar" "$memory" <<'EOF'
import os, signal, sys, time
krtar, home = sys.argv[1], sys.argv[2]
out = open(os.path.join(home, "krtar.out"), "w")
pid = os.fork()
if pid == 0:
    os.dup2(out.fileno(), 1)
    os.execv(krtar, [krtar, "--headless", "--home", home])
deadline = time.time() + 300
def downloaded():
    with open(os.path.join(home, "krtar.out")) as f:
        return "Downloaded file" in f.read()
while not downloaded():
    if time.time() > deadline:
        os.kill(pid, signal.SIGKILL)
        sys.exit("bench: the 3,000-record read did not end")
    time.sleep(0.1)
os.kill(pid, signal.SIGTERM)
_, status, usage = os.wait4(pid, 0)
code = os.waitstatus_to_exitcode(status)
print(f"memory: peak RSS of krtar --headless over start, a 3,000-record read and SIGTERM "
      f"{usage.ru_maxrss / 1024:.1f} MB, exit code {code} (goal <= 15 MB)")
EOF
stop_process "$sim_pid"

peak_kb=$(( session_rss_kb > idle_rss_kb ? session_rss_kb : idle_rss_kb ))
echo "memory: peak RSS of krtar --headless while reading 25 records and idling $(( peak_kb / 1024 )).$(( (peak_kb % 1024) * 10 / 1024 )) MB"
