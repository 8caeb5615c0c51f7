#!/usr/bin/env bash
# The reader at work, without hardware: krtsim plays a Fast Serial downloader
# (firmware 2.040) on a pseudo-terminal posing as a USB downloader, three wands
# are placed in it one after another (the second one empty), and
# `krtar --headless` reads them into DWL files in a fresh demo application
# directory. When the three sessions are over the reader is stopped with an
# end-after-read message, and the DWL files and the end of the log are shown.
#
#   scripts/demo.sh [BUILD_DIR]      (make demo does the build first)
set -euo pipefail

script_name=demo
missing_hint="run make demo (or make build) first"
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim" "$dwltool"
scenario="$here/dist/demo/demo-scenario.json"
demo="$build/demo"
com=5
wands=3
limit_s=90

# A fresh application directory, with its own runtime directory so that the
# demo never talks to a reader that runs for real on this account (the end
# request below goes through the same one).
rm -rf "$demo"
mkdir -p "$demo/run" "$demo/DwlFiles"
chmod 700 "$demo/run"
export KRTAR_RUNTIME_DIR="$demo/run"
sed -e "s|^DwlFileDirectory=.*|DwlFileDirectory=$demo/DwlFiles/|" \
    -e "s|^KrtArSecondOfIdelTime=.*|KrtArSecondOfIdelTime=2|" \
    -e "s|^KrtArComPort=.*|KrtArComPort=100|" \
    -e "s|^ServerPort=.*|ServerPort=0|" \
    "$here/dist/KrtAr.INI" > "$demo/KrtAr.INI"

transcript="$demo/krtsim-COM$com.jsonl"
count_events() { grep -c "\"event\":\"$1\"" "$transcript" 2>/dev/null || true; }

# The transcript of the wand placed $1-th: from its placing to its removal.
wand_events() {
  awk -v n="$1" '/"event":"wandPlaced"/ { placed++ }
                 placed == n { print }
                 placed == n && /"event":"wandRemoved"/ { exit }' "$transcript"
}
# The value of field $2 of the first event $1 on standard input; empty when
# there is none.
field() {
  awk -v event="\"event\":\"$1\"" -v key="\"$2\":" 'index($0, event) && !done {
      rest = substr($0, index($0, key) + length(key)); sub(/[,}].*/, "", rest); gsub(/"/, "", rest)
      if (index($0, key)) print rest
      done = 1 }'
}

# One plain line for the wand placed $1-th, once it has been taken out: which
# wand, how many records went to which file, whether its clock was set and
# whether it was cleared.
reported_files=" "
summarise_wand() {
  local events name placed cleared file="no file" f clock="clock not set"
  events="$(wand_events "$1")"
  name="$(field wandRemoved wand <<<"$events")"
  placed="$(field wandPlaced records <<<"$events")"
  cleared="$(field wandCleared records <<<"$events")"
  # Its file is complete before the wand is cleared, and so before it is taken out.
  for f in "$demo"/DwlFiles/*.DWL; do
    [ -e "$f" ] || continue
    case "$reported_files" in *" $f "*) continue ;; esac
    reported_files+="$f "
    file="DwlFiles/$(basename "$f")"
  done
  if grep -q '"event":"clockSet"' <<<"$events"; then clock="clock set"; fi
  if [ -n "$cleared" ]; then
    echo "== wand $name: $cleared records -> $file, $clock, cleared"
  elif [ "${placed:-0}" -eq 0 ]; then
    echo "== wand $name: empty, $file, $clock, nothing to clear"
  else
    echo "== wand $name: $placed records -> $file, $clock, NOT cleared (the records stay in the wand)"
  fi
}
summarised=0
summarise_removed_wands() {
  while [ "$summarised" -lt "$(count_events wandRemoved)" ]; do
    summarised=$((summarised + 1))
    summarise_wand "$summarised"
  done
}

# Seconds since the demo started, for the time limit.
start_s=$SECONDS
elapsed_s() { echo $((SECONDS - start_s)); }

echo "== demo directory: $demo"
echo "== starting krtsim (COM$com, a Silicon Labs USB downloader for the port table)"
start_krtsim "$demo" --scenario "$scenario" --com "$com" --usb-driver cp210x --transcript "$transcript"
cat "$demo/krtsim.out"

echo "== starting krtar --headless --home $demo"
start_headless_reader "$demo"
tail -n +1 -f --pid="$reader_pid" "$demo/krtar.out" | sed -u 's/^/   krtar | /' &
show_pid=$!
track_process "$show_pid"

# Each wand's session ends with the end-of-session command; then it is taken
# out and the next one placed.
until [ "$(count_events endSession)" -ge "$wands" ] && [ "$(count_events wandRemoved)" -ge "$wands" ]; do
  summarise_removed_wands
  if ! kill -0 "$reader_pid" 2>/dev/null; then
    echo "demo: krtar ended early:" >&2; cat "$demo/krtar.err" >&2; exit 1
  fi
  if [ "$(elapsed_s)" -ge "$limit_s" ]; then
    echo "demo: the wands were not read within $limit_s s" >&2; exit 1
  fi
  sleep 0.5
done

summarise_removed_wands

# The end-after-read request ends the reader at once while it idles; one that
# arrives during a read lets the read finish and leaves the reader ready, so
# it is sent again until the reader has gone.
echo "== all $wands wands handled after $(elapsed_s) s; sending end-wait"
deadline=$((SECONDS + 30))
while kill -0 "$reader_pid" 2>/dev/null; do
  "$krtar" --send end-wait >/dev/null 2>&1 || true
  for _ in $(seq 20); do
    kill -0 "$reader_pid" 2>/dev/null || break
    sleep 0.25
  done
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "demo: krtar did not end" >&2; exit 1
  fi
done
wait "$reader_pid" && status=0 || status=$?
untrack_process "$reader_pid"
wait "$show_pid" 2>/dev/null || true
untrack_process "$show_pid"
echo "== krtar ended with exit code $status"
stop_process "$sim_pid"

echo
echo "== DWL files in $demo/DwlFiles (through dwltool)"
shopt -s nullglob
files=("$demo"/DwlFiles/*.DWL)
if [ ${#files[@]} -eq 0 ]; then
  echo "demo: no DWL file was written" >&2; exit 1
fi
for f in "${files[@]}"; do
  echo "-- $(basename "$f")"
  "$dwltool" "$f"
done
echo
echo "== records as CSV"
"$dwltool" --csv "${files[@]}"

echo
logs=("$demo"/OrvLogs/KrtAr_*.Log)
echo "== last lines of the log ${logs[-1]}"
tail -n 20 "${logs[-1]}" | sed -e 's/ *\r$//'
echo
echo "== demo finished in $(elapsed_s) s: ${#files[@]} DWL files from $wands wands (one of them empty)"
