#!/usr/bin/env bash
# GUI figures of the windowed reader (krtar without --headless) on a virtual
# X display (Xvfb, no window manager, no tray):
#
#   start to first window shown  process start until the main window is
#                                mapped (X MapNotify seen through xev), goal
#                                at most 0.6 s; the mean of several starts
#   peak RSS                     VmHWM of the reader after it has run, goal
#                                at most 40 MB: Ready, reading with no wand,
#                                and over the read of a 3,116-record wand
#                                (a 65,518-byte reply from an unpaced krtsim)
#                                up to its result popup
#   CPU while idling             processor time used over a quiet stretch
#                                with the tray animation stopped: in the
#                                Ready state, and with reading started
#                                against krtsim with no wand placed (one
#                                status exchange per idle countdown)
#
#   scripts/gui_figures.sh [BUILD_DIR]     (needs Xvfb and xev: apt-get install xvfb x11-utils)
#
# Not part of the test suite: run by hand on a machine with those tools.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
krtar="$build/src/app/krtar"
krtsim="$build/tools/krtsim/krtsim"
starts=5
idle_s=${KRT_IDLE_SECONDS:-20}
display=":$((90 + RANDOM % 100))"

for tool in Xvfb xev xwininfo "$krtar" "$krtsim"; do
  command -v "$tool" > /dev/null || { echo "gui_figures: $tool is missing" >&2; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=
xev_pid=
reader_pid=
sim_pid=
cleanup() {
  for pid in $reader_pid $sim_pid $xev_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
for _ in $(seq 50); do
  xwininfo -root > /dev/null 2>&1 && break
  sleep 0.1
done

# A fresh application directory per measurement, with the installed files.
make_home() {
  local home="$1" start_reading="$2" port="$3"
  mkdir -p "$home/run" "$home/DwlFiles"
  chmod 700 "$home/run"
  cp "$here"/dist/*.Jpg "$here/dist/Version.ini" "$home/"
  cp -r "$here/dist/icons" "$home/"
  sed -e "s|^KrtArStartReadWhenStart=.*|KrtArStartReadWhenStart=$start_reading|" \
      -e "s|^DwlFileDirectory=.*|DwlFileDirectory=$home/DwlFiles/|" \
      -e "s|^KrtArComPort=.*|KrtArComPort=$port|" \
      -e "s|^ServerPort=.*|ServerPort=0|" \
      "$here/dist/KrtAr.INI" > "$home/KrtAr.INI"
}

# The end-now request closes a reader that idles; one that is reading ends
# after the read on SIGTERM.
stop_reader() {
  KRTAR_RUNTIME_DIR="$1/run" "$krtar" --send end-now > /dev/null 2>&1 || true
  for _ in $(seq 50); do
    kill -0 "$reader_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$reader_pid" 2>/dev/null || true
  wait "$reader_pid" 2>/dev/null || true
  reader_pid=
}

# Each line of standard input with the time it arrived.
stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# CPU ticks (user + system) of a process.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
peak_rss_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }

# --- start to first window shown -------------------------------------------
total_ms=0
worst_ms=0
for i in $(seq "$starts"); do
  home="$work/start$i"
  make_home "$home" 0 5
  : > "$work/xev.log"
  xev -root -event substructure > >(stamp_lines > "$work/xev.log") &
  xev_pid=$!
  sleep 0.3
  t0=$EPOCHREALTIME
  KRTAR_RUNTIME_DIR="$home/run" "$krtar" --home "$home" > "$home/out.log" 2>&1 &
  reader_pid=$!
  for _ in $(seq 100); do
    grep -q MapNotify "$work/xev.log" && break
    sleep 0.05
  done
  mapped=$(awk '/MapNotify/ { print $1; exit }' "$work/xev.log")
  [ -n "$mapped" ] || { echo "gui_figures: no window was shown" >&2; cat "$home/out.log" >&2; exit 1; }
  ms=$(awk -v a="$t0" -v b="$mapped" 'BEGIN { printf "%d", (b - a) * 1000 }')
  total_ms=$((total_ms + ms))
  [ "$ms" -gt "$worst_ms" ] && worst_ms=$ms
  sleep 1
  stop_reader "$home"
  kill "$xev_pid" 2>/dev/null || true
  wait "$xev_pid" 2>/dev/null || true
  xev_pid=
done
mean_ms=$((total_ms / starts))

# --- Ready: idle CPU and peak RSS --------------------------------------------
home="$work/ready"
make_home "$home" 0 5
KRTAR_RUNTIME_DIR="$home/run" "$krtar" --home "$home" > "$home/out.log" 2>&1 &
reader_pid=$!
sleep 3
before=$(cpu_ticks "$reader_pid")
sleep "$idle_s"
ready_ticks=$(( $(cpu_ticks "$reader_pid") - before ))
ready_rss=$(peak_rss_kb "$reader_pid")
stop_reader "$home"

# --- Active, idling against a downloader without a wand ---------------------
home="$work/active"
make_home "$home" 1 5
echo '{}' > "$home/no-wand.json"
"$krtsim" --scenario "$home/no-wand.json" --home "$home" --com 5 > "$home/sim.out" 2> "$home/sim.err" &
sim_pid=$!
for _ in $(seq 50); do grep -q "KRTSIM READY" "$home/sim.out" 2>/dev/null && break; sleep 0.2; done
KRTAR_RUNTIME_DIR="$home/run" "$krtar" --home "$home" > "$home/out.log" 2>&1 &
reader_pid=$!
sleep 5
before=$(cpu_ticks "$reader_pid")
sleep "$idle_s"
active_ticks=$(( $(cpu_ticks "$reader_pid") - before ))
active_rss=$(peak_rss_kb "$reader_pid")
stop_reader "$home"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=

# --- Reading a 3,116-record wand ----------------------------------------------
home="$work/wand"
make_home "$home" 1 5
echo '{"wand": {"name": "W", "records": {"count": 3116}}}' > "$home/wand.json"
"$krtsim" --scenario "$home/wand.json" --home "$home" --com 5 --no-pace --transcript "$home/sim.jsonl" \
  > "$home/sim.out" 2> "$home/sim.err" &
sim_pid=$!
for _ in $(seq 50); do grep -q "KRTSIM READY" "$home/sim.out" 2>/dev/null && break; sleep 0.2; done
KRTAR_RUNTIME_DIR="$home/run" "$krtar" --home "$home" > "$home/out.log" 2>&1 &
reader_pid=$!
for _ in $(seq 600); do grep -q '"endSession"' "$home/sim.jsonl" 2>/dev/null && break; sleep 0.1; done
grep -q '"wandCleared"' "$home/sim.jsonl" || { echo "gui_figures: the wand was not read" >&2; cat "$home/out.log" >&2; exit 1; }
sleep 2  # the result popup fades in
wand_rss=$(peak_rss_kb "$reader_pid")
stop_reader "$home"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=

hz=$(getconf CLK_TCK)
pct() { awk -v t="$1" -v hz="$hz" -v s="$idle_s" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
peak_rss=$(printf '%s\n' "$ready_rss" "$active_rss" "$wand_rss" | sort -n | tail -1)

echo "krtar GUI figures (Xvfb $display, build $build)"
printf '  start to first window shown  mean %d ms, worst %d ms of %d starts (goal <= 600 ms, ratio %s)\n' \
  "$mean_ms" "$worst_ms" "$starts" "$(ratio "$mean_ms" 600)"
printf '  peak RSS                     %d kB Ready, %d kB reading, %d kB over a 3,116-record read (goal <= 40960 kB, ratio %s)\n' \
  "$ready_rss" "$active_rss" "$wand_rss" "$(ratio "$peak_rss" 40960)"
printf '  CPU idling, Ready            %s %% of one core over %d s (%d ticks)\n' "$(pct "$ready_ticks")" "$idle_s" "$ready_ticks"
printf '  CPU idling, reading, no wand %s %% of one core over %d s (%d ticks)\n' "$(pct "$active_ticks")" "$idle_s" "$active_ticks"
