#!/usr/bin/env bash
# Pulls the plug on the reader in the middle of downloads, again and again,
# and proves by content that no record is ever lost.
#
# Each trial starts krtsim with a wand of 25 records and `krtar --headless`,
# kills the reader with SIGKILL at a random moment of the session, starts it
# again on the same simulator (whose wand keeps its state, as a real wand in
# the downloader does) and lets it finish the session. Then:
#   - every record the wand held when it was placed (krtsim's wandContent)
#     is, by moment and button text, either still in the wand (krtsim's
#     wandContent at its end) or in a DWL file: none missing, none foreign;
#   - `dwltool --check` passes every DWL file (its exit status is checked);
#   - no DWL file is empty or ends inside a line, and no temporary file is
#     left in the DWL directory.
# A record found twice (the reader was killed after its file was on disk and
# before the wand was cleared, so the next session saved it again) is a
# duplicate: expected, and counted.
#
# The first trial is a reference without a kill: it must save every record
# exactly once, and its time from the start to the wand's clear sets the
# window in which the later kills fall (from the start to 0.5 s after it).
#
#   scripts/durability.sh [BUILD_DIR] [TRIALS]     (default: build, 100)
#   SPACING_MS=N scripts/durability.sh ...          commands N ms apart instead
#                                                   of 1 s (KRTAR_COMMAND_SPACING_MS)
set -euo pipefail

script_name=durability
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim" "$dwltool"
trials="${2:-100}"
records=25
if [ -n "${SPACING_MS:-}" ]; then export KRTAR_COMMAND_SPACING_MS="$SPACING_MS"; fi

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-durability.XXXXXX")"
work_dir="$work"
stop_signal_at_exit=KILL

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# "moment|text" of the records of the first (placed) or last (at the end)
# wandContent event of a transcript; moments as the DWL file writes them.
wand_records() {
  local transcript="$1" which="$2"
  jq -rs --arg which "$which" '
      [.[] | select(.event == "wandContent")] | (if $which == "first" then first else last end)
      | .records[] | "\(.time | gsub("-"; "."))|\(.text)"' "$transcript"
}

# "moment|text" of every detail record of the DWL files given.
dwl_records() {
  [ $# -gt 0 ] || return 0
  # A file with problems still gives what could be read (exit status 1);
  # the problems themselves are found by dwl_file_problems.
  { "$dwltool" --csv "$@" 2> /dev/null || true; } | tr -d '\r' | awk -F, 'NR > 1 { print $5 "|" $6 }'
}

# Compares the three lists; prints "missing foreign duplicates".
compare_records() {
  local expected="$1" on_disk="$2" in_wand="$3"
  awk -v expected="$expected" -v on_disk="$on_disk" -v in_wand="$in_wand" '
    BEGIN {
      while ((getline line < expected) > 0) wanted[line] = 1
      while ((getline line < on_disk) > 0) found[line]++
      while ((getline line < in_wand) > 0) found[line]++
      for (key in wanted) {
        if (!(key in found)) missing++
        else if (found[key] > 1) duplicates += found[key] - 1
      }
      for (key in found) if (!(key in wanted)) foreign += found[key]
      printf "%d %d %d\n", missing, foreign, duplicates
    }'
}

# Problems of the DWL directory: empty files, files cut inside a line,
# files dwltool --check does not pass, temporary files left behind.
dwl_file_problems() {
  local dwl_dir="$1" file
  find "$dwl_dir" -mindepth 1 -maxdepth 1 -name '.*' -printf 'temporary file left: %f\n'
  for file in "$dwl_dir"/*.DWL; do
    [ -e "$file" ] || continue
    if [ ! -s "$file" ]; then
      echo "empty: ${file##*/}"
    elif [ "$(tail -c 2 "$file" | od -An -c | tr -d ' ')" != '\r\n' ]; then
      echo "cut inside a line: ${file##*/}"
    elif ! "$dwltool" --check "$file" > /dev/null 2>&1; then
      echo "dwltool --check fails: ${file##*/}"
    fi
  done
}

# Starts the reader again after a kill and waits until the wand's session
# has ended (it may have ended before the kill).
finish_session() {
  local dir="$1"
  start_headless_reader "$dir"
  wait_for_text "$dir/sim.jsonl" '"event":"endSession"' 600 "$reader_pid"
}

window_ms=0
killed=0
lost_trials=0
bad_file_trials=0
total_missing=0
total_foreign=0
total_duplicates=0
trials_with_duplicates=0
for trial in $(seq 0 "$trials"); do
  dir="$work/t$trial"
  prefix=$(printf "K%03d" $((trial % 1000)))
  write_reader_ini "$dir" 0
  echo "{\"wand\": {\"name\": \"W$trial\", \"records\": {\"count\": $records, \"prefix\": \"$prefix\"}}}" \
    > "$dir/scenario.json"
  start_krtsim "$dir" --scenario "$dir/scenario.json" --com 5 --transcript "$dir/sim.jsonl" ||
    { echo "trial $trial: krtsim did not start" >&2; exit 1; }

  started_ms=$(now_ms)
  start_headless_reader "$dir"
  if [ "$trial" -eq 0 ]; then
    wait_for_text "$dir/sim.jsonl" '"event":"endSession"' 600 "$reader_pid"
    cleared_ms=$(jq -s '[.[] | select(.event == "wandCleared")][0].epochMs' "$dir/sim.jsonl")
    window_ms=$((cleared_ms - started_ms + 500))
    what="reference, not killed; kills fall within ${window_ms} ms of the start"
  else
    delay_ms=$((RANDOM * 32768 + RANDOM))
    delay_ms=$((delay_ms % window_ms))
    sleep "$(printf "%d.%03d" $((delay_ms / 1000)) $((delay_ms % 1000)))"
    stop_process "$reader_pid" KILL
    killed=$((killed + 1))
    if grep -q '"event":"wandCleared"' "$dir/sim.jsonl"; then phase="after the clear"; else phase="before the clear"; fi
    finish_session "$dir"
    what="killed after $delay_ms ms ($phase)"
  fi
  stop_process "$reader_pid"
  stop_process "$sim_pid"

  wand_records "$dir/sim.jsonl" first > "$dir/expected"
  wand_records "$dir/sim.jsonl" last > "$dir/in-wand"
  shopt -s nullglob
  dwl_files=("$dir"/Dwl/*.DWL)
  shopt -u nullglob
  dwl_records "${dwl_files[@]}" > "$dir/on-disk"
  read -r missing foreign duplicates < <(compare_records "$dir/expected" "$dir/on-disk" "$dir/in-wand")
  problems="$(dwl_file_problems "$dir/Dwl")"
  [ "$(wc -l < "$dir/expected")" -eq "$records" ] || problems+=" the wand did not hold $records records"

  total_missing=$((total_missing + missing))
  total_foreign=$((total_foreign + foreign))
  total_duplicates=$((total_duplicates + duplicates))
  [ "$duplicates" -eq 0 ] || trials_with_duplicates=$((trials_with_duplicates + 1))
  outcome="${#dwl_files[@]} file(s), $(wc -l < "$dir/on-disk") records on disk, $(wc -l < "$dir/in-wand") in the wand, $duplicates duplicate(s)"
  if [ "$missing" -gt 0 ] || [ "$foreign" -gt 0 ] || { [ "$trial" -eq 0 ] && [ "$duplicates" -gt 0 ]; }; then
    lost_trials=$((lost_trials + 1))
    outcome="LOST: $missing missing, $foreign foreign; $outcome"
  fi
  if [ -n "$problems" ]; then
    bad_file_trials=$((bad_file_trials + 1))
    outcome="BAD FILES: $(echo "$problems" | tr '\n' ';') $outcome"
  fi
  printf "trial %3d: %s: %s\n" "$trial" "$what" "$outcome"
  if [ "$outcome" != "${outcome#LOST}" ] || [ "$outcome" != "${outcome#BAD}" ]; then
    cp -r "$dir" "${TMPDIR:-/tmp}/krt-durability-failed-$trial" 2>/dev/null || true
  fi
  rm -rf "$dir"
done

echo
echo "durability: $killed kills (plus the reference run): $total_missing records missing," \
     "$total_foreign foreign, $total_duplicates saved twice (in $trials_with_duplicates trials);" \
     "$lost_trials trials with records lost, $bad_file_trials with an empty, cut or failing file"
[ "$lost_trials" -eq 0 ] && [ "$bad_file_trials" -eq 0 ]
