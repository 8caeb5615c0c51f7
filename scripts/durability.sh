#!/usr/bin/env bash
# Pulls the plug on the reader in the middle of downloads, again and again:
# each trial starts krtsim with a wand of 25 records and `krtar --headless`,
# kills the reader with SIGKILL at a random moment of the session, and then
# checks that no record was lost: when the simulated wand was cleared, every
# one of its records must be in a DWL file on disk; when it was not cleared,
# the records are still in the wand. Nor may a kill leave an empty DWL file.
#
#   scripts/durability.sh [BUILD_DIR] [TRIALS]     (default: build, 100)
set -euo pipefail

script_name=durability
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim" "$dwltool"
trials="${2:-100}"
records=25
# A whole session (status, wand status, statistics, records, clear, end of
# session, one second apart) takes about six seconds after the start; the
# records arrive after about three and the wand is cleared after about four.
# The kills fall between 1.5 and 6.5 seconds.
min_delay_ms=1500
max_delay_ms=6500

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-durability.XXXXXX")"
work_dir="$work"
stop_signal_at_exit=KILL

cleared_safe=0
not_cleared=0
lost=0
empty=0
for trial in $(seq "$trials"); do
  dir="$work/t$trial"
  prefix=$(printf "K%03d" "$trial")
  write_reader_ini "$dir" 0
  echo "{\"wand\": {\"name\": \"W$trial\", \"records\": {\"count\": $records, \"prefix\": \"$prefix\"}}}" > "$dir/scenario.json"

  start_krtsim "$dir" --scenario "$dir/scenario.json" --com 5 --transcript "$dir/sim.jsonl" ||
    { echo "trial $trial: krtsim did not start" >&2; exit 1; }

  start_headless_reader "$dir"
  delay_ms=$((min_delay_ms + RANDOM % (max_delay_ms - min_delay_ms)))
  sleep "$(printf "%d.%03d" $((delay_ms / 1000)) $((delay_ms % 1000)))"
  stop_process "$reader_pid" KILL
  stop_process "$sim_pid"

  on_disk=0
  shopt -s nullglob
  files=("$dir"/Dwl/*.DWL)
  shopt -u nullglob
  if [ ${#files[@]} -gt 0 ]; then
    on_disk=$("$dwltool" --csv "${files[@]}" 2>/dev/null | grep -c ",$prefix" || true)
  fi
  empty_files=$(find "$dir/Dwl" -maxdepth 1 -name '*.DWL' -size 0 2>/dev/null | wc -l)
  if [ "$empty_files" -gt 0 ]; then
    empty=$((empty + 1)); outcome="EMPTY DWL file left behind"
  elif grep -q '"event":"wandCleared"' "$dir/sim.jsonl"; then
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
     "$not_cleared killed before the clear (records still in the wand), $lost with records lost," \
     "$empty with an empty DWL file"
[ "$lost" -eq 0 ] && [ "$empty" -eq 0 ]
