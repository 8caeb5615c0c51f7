# Shell functions shared by the scripts that run krtsim and the reader
# (demo.sh, durability.sh, bench_session.sh). Source it after `set -euo
# pipefail` and after setting `script_name`, the prefix of every message:
#
#   script_name=demo; source "$(dirname "$0")/lib.sh"; locate_programs "${1:-}"
#
# Sourcing it installs an exit trap that stops every process started through
# these functions (or handed to track_process) and removes $work_dir if set.

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work_dir=
stop_signal_at_exit=TERM
tracked_pids=()

# The build folder ($1, default build/ of the tree) and the programs in it.
locate_programs() {
  build="$(cd "${1:-$here/build}" && pwd)"
  krtar="$build/src/app/krtar"
  krtsim="$build/tools/krtsim/krtsim"
  dwltool="$build/tools/dwltool/dwltool"
}

# Ends the script when one of the programs named is not built; $missing_hint
# says how to build them.
require_programs() {
  local prog
  for prog in "$@"; do
    [ -x "$prog" ] || { echo "$script_name: $prog is missing; ${missing_hint:-build first}" >&2; exit 1; }
  done
}

track_process() { tracked_pids+=("$1"); }

untrack_process() {
  local kept=() pid
  for pid in "${tracked_pids[@]}"; do
    [ "$pid" = "$1" ] || kept+=("$pid")
  done
  tracked_pids=("${kept[@]}")
}

# Sends the signal ($2, default TERM) to a started process and reaps it.
stop_process() {
  kill -"${2:-TERM}" "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  untrack_process "$1"
}

cleanup_at_exit() {
  local pid
  for pid in "${tracked_pids[@]}"; do
    kill -"$stop_signal_at_exit" "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  if [ -n "$work_dir" ]; then rm -rf "$work_dir"; fi
}
trap cleanup_at_exit EXIT

# Waits until file $1 holds text $2, at most $3 tenths of a second; gives up
# at once when process $4 (optional) has ended.
wait_for_text() {
  local file="$1" text="$2" tenths="$3" pid="${4:-}" _
  for _ in $(seq "$tenths"); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "$script_name: \"$text\" did not appear in $file" >&2
  return 1
}

# Starts krtsim for application directory $1 with the further arguments
# given, its output in $1/krtsim.out and .err, and waits up to 10 s until it
# is ready. Sets sim_pid.
start_krtsim() {
  local dir="$1"
  shift
  "$krtsim" --home "$dir" "$@" > "$dir/krtsim.out" 2> "$dir/krtsim.err" &
  sim_pid=$!
  track_process "$sim_pid"
  if ! wait_for_text "$dir/krtsim.out" "KRTSIM READY" 100 "$sim_pid"; then
    echo "$script_name: krtsim did not start:" >&2
    cat "$dir/krtsim.err" >&2
    return 1
  fi
}

# Starts `krtar --headless` on application directory $1, with a runtime
# directory of its own so that it never meets a reader that runs for real.
# Output in $1/krtar.out and .err. Sets reader_pid.
start_headless_reader() {
  local dir="$1"
  mkdir -p "$dir/run"
  chmod 700 "$dir/run"
  # The files exist before the reader starts, so that whoever follows them
  # (tail -f) finds them at once.
  : > "$dir/krtar.out"
  : > "$dir/krtar.err"
  KRTAR_RUNTIME_DIR="$dir/run" "$krtar" --headless --home "$dir" > "$dir/krtar.out" 2> "$dir/krtar.err" &
  reader_pid=$!
  track_process "$reader_pid"
}

# A KrtAr.INI in $1 for a reader that reads automatically from COM5 with
# short receive time-outs, DWL files in $1/Dwl/ and logs in $1/Logs/; $2 is
# the idle time between reads in seconds (0: no idling).
write_reader_ini() {
  local dir="$1" idle_s="$2"
  mkdir -p "$dir/Dwl"
  cat > "$dir/KrtAr.INI" <<INI
[General]
KrtArEnableActIdle=$([ "$idle_s" -gt 0 ] && echo 1 || echo 0)
KrtArSecondOfIdelTime=$idle_s
KrtArAutoReadModeCB=1
[Dwlfile]
DwlFileDirectory=$dir/Dwl/
[Logger]
KrtArLogFilePath=$dir/Logs/
[HardwareTiming]
FirstCharRecvTimeOutTicks=3
InterCharRecvTimeOutTicks=3
MissingWandOrBtnRetires=1
[Comunication]
KrtArComPort=5
[SocketPort]
ServerPort=0
INI
}
