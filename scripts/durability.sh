#!/usr/bin/env bash
# Pulls the plug on the reader in the middle of downloads, again and again:
# each trial starts krtsim with a wand of 25 records and `krtar --headless`,
# kills the reader with SIGKILL at a random moment of the session, and then
# checks that no record was lost: when the simulated wand was cleared, every
# one of its records must be in a DWL file on disk; when it was not cleared,
# the records are still in the wand.
#
#   scripts/durability.sh [BUILD_DIR] [TRIALS]     (default: build, 100)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
trials="${2:-100}"
krtar="$build/src/app/krtar"
krtsim="$build/tools/krtsim/krtsim"
dwltool="$build/tools/dwltool/dwltool"
records=25
# A whole session (status, wand status, statistics, records, clear, end of
# session, one second apart) takes about six seconds after the start; the
# records arrive after about three and the wand is cleared after about four.
# The kills fall between 1.5 and 6.5 seconds.
min_delay_ms=1500
max_delay_ms=6500

for prog in "$krtar" "$krtsim" "$dwltool"; do
  [ -x "$prog" ] || { echo "durability: $prog is missing; build first" >&2; exit 1; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-durability.XXXXXX")"
sim_pid=
reader_pid=
cleanup() {
  for pid in $reader_pid $sim_pid; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits until the file exists and holds text, at most $3 tenths of a second.
wait_for_text() {
  local file="$1" text="$2" tenths="$3"
  for _ in $(seq "$tenths"); do
    grep -q "$text" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

cleared_safe=0
not_cleared=0
lost=0
for trial in $(seq "$trials"); do
  dir="$work/t$trial"
  mkdir -p "$dir/Dwl" "$dir/run"
  chmod 700 "$dir/run"
  prefix=$(printf "K%03d" "$trial")
  cat > "$dir/KrtAr.INI" <<EOF
[General]
KrtArEnableActIdle=0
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
EOF
  echo "{\"wand\": {\"name\": \"W$trial\", \"records\": {\"count\": $records, \"prefix\": \"$prefix\"}}}" > "$dir/scenario.json"

  "$krtsim" --scenario "$dir/scenario.json" --home "$dir" --com 5 --transcript "$dir/sim.jsonl" \
    > "$dir/sim.out" 2> "$dir/sim.err" &
  sim_pid=$!
  wait_for_text "$dir/sim.out" "KRTSIM READY" 100 || { echo "trial $trial: krtsim did not start" >&2; exit 1; }

  KRTAR_RUNTIME_DIR="$dir/run" "$krtar" --headless --home "$dir" > "$dir/krtar.out" 2>&1 &
  reader_pid=$!
  delay_ms=$((min_delay_ms + RANDOM % (max_delay_ms - min_delay_ms)))
  sleep "$(printf "%d.%03d" $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -9 "$reader_pid" 2>/dev/null || true
  wait "$reader_pid" 2>/dev/null || true
  reader_pid=
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=

  on_disk=0
  shopt -s nullglob
  files=("$dir"/Dwl/*.DWL)
  shopt -u nullglob
  if [ ${#files[@]} -gt 0 ]; then
    on_disk=$("$dwltool" --csv "${files[@]}" 2>/dev/null | grep -c ",$prefix" || true)
  fi
  if grep -q '"event":"wandCleared"' "$dir/sim.jsonl"; then
    if [ "$on_disk" -ge "$records" ]; then
      cleared_safe=$((cleared_safe + 1)); outcome="cleared, $on_disk records on disk"
    else
      lost=$((lost + 1)); outcome="LOST: cleared with $on_disk of $records records on disk"
      cp -r "$dir" "$work/../krt-durability-lost-$trial" 2>/dev/null || true
    fi
  else
    not_cleared=$((not_cleared + 1)); outcome="not cleared (records still in the wand), $on_disk on disk"
  fi
  printf "trial %3d: killed after %5d ms: %s\n" "$trial" "$delay_ms" "$outcome"
  rm -rf "$dir"
done

echo
echo "durability: $trials trials: $cleared_safe cleared with every record on disk," \
     "$not_cleared killed before the clear (records still in the wand), $lost with records lost"
[ "$lost" -eq 0 ]
