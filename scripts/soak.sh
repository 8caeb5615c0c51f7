#!/usr/bin/env bash
# An accelerated soak of the reader: `krtar --headless` reads CYCLES wands in
# a row from krtsim (after each session the wand goes and a fresh one with
# the same five records comes), with the spacing between commands shortened
# for this run only (KRTAR_COMMAND_SPACING_MS, a variable for tests; the
# real downloader needs its second). Logs go to files of at most 10 KiB, of
# which 5 are kept. Then it checks:
#   - the resident memory grew by less than 1 MiB from the end of the
#     warm-up (the first 5% of the cycles, at least 50) to the end;
#   - the number of open descriptors is the same at both moments (the
#     fewest and the most seen in a second: a session opens two more);
#   - the log was moved to new files and the old ones purged: at most 5
#     log files, none much over 10 KiB, and more files started than kept;
#   - every record is on disk: one DWL file per cycle, dwltool --check
#     passes them all, and each of the wand's records is in every file.
# Not part of `make test`: 10,000 cycles take some eight minutes.
#
#   scripts/soak.sh [BUILD_DIR] [CYCLES]      (default: build, 10000)
#   SPACING_MS=N scripts/soak.sh ...           commands N ms apart (default 5)
set -euo pipefail

script_name=soak
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim" "$dwltool"
cycles="${2:-10000}"
records=5
keep_logs=5
max_log_kib=10
export KRTAR_COMMAND_SPACING_MS="${SPACING_MS:-5}"
warmup=$((cycles / 20))
[ "$warmup" -ge 50 ] || warmup=50
[ "$cycles" -gt "$warmup" ] || { echo "soak: give more than $warmup cycles" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-soak.XXXXXX")"
work_dir="$work"
dir="$work/home"
mkdir -p "$dir/Logs"
write_reader_ini "$dir" 0
# Rotation and purging as the soak checks them, in the reader's [Logger].
sed -i "/^KrtArLogFilePath=/a KrtArAutoChangeLogWhenOverLoad=1\\nKrtArMaximumLogKiloBytes=$max_log_kib\\nKrtArMaxLogFilesToKeep=$keep_logs" \
  "$dir/KrtAr.INI"
wand="{\"records\": {\"count\": $records, \"prefix\": \"SOAK\"}}"
# After every session the wand goes; a fresh one comes after all but the last.
cat > "$dir/scenario.json" <<JSON
{"wand": $wand, "wands": {"W": $wand},
 "timeline": [{"afterEndSessions": 1, "repeat": $cycles, "remove": true},
              {"afterEndSessions": 1, "repeat": $((cycles - 1)), "place": "W"}]}
JSON

dwl_count() { find "$dir/Dwl" -maxdepth 1 -name '*.DWL' | wc -l; }
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
fd_count() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }
# The fewest and most descriptors open in 50 looks 20 ms apart: the port and
# a download file are open only during a session, so one look alone says
# little; a leak raises the fewest.
fd_range() {
  local pid="$1" n min=999999 max=0 _
  for _ in $(seq 50); do
    n=$(fd_count "$pid")
    [ "$n" -lt "$min" ] && min=$n
    [ "$n" -gt "$max" ] && max=$n
    sleep 0.02
  done
  echo "$min $max"
}

# Waits until n DWL files exist; gives up when nothing new came for a minute.
wait_for_cycles() {
  local n="$1" last=-1 since now done_now
  since=$(date +%s)
  while :; do
    done_now=$(dwl_count)
    [ "$done_now" -ge "$n" ] && return 0
    now=$(date +%s)
    if [ "$done_now" != "$last" ]; then last=$done_now; since=$now; fi
    if [ $((now - since)) -gt 60 ] || ! kill -0 "$reader_pid" 2> /dev/null; then
      echo "soak: stuck at $done_now of $n cycles" >&2
      return 1
    fi
    sleep 1
  done
}

start_krtsim "$dir" --scenario "$dir/scenario.json" --com 5 --transcript "$dir/sim.jsonl" --no-pace
started=$(date +%s)
start_headless_reader "$dir"

wait_for_cycles "$warmup"
rss_warm=$(rss_kib "$reader_pid")
read -r fds_warm fds_warm_max < <(fd_range "$reader_pid")
echo "soak: after $warmup cycles ($(($(date +%s) - started)) s): RSS $rss_warm KiB," \
     "$fds_warm to $fds_warm_max descriptors"
for step in 1 2 3 4 5 6 7 8 9; do
  target=$((cycles * step / 10))
  [ "$target" -gt "$warmup" ] || continue
  wait_for_cycles "$target"
  echo "soak: after $target cycles ($(($(date +%s) - started)) s): RSS $(rss_kib "$reader_pid") KiB," \
       "$(fd_range "$reader_pid" | sed 's/ / to /') descriptors"
done
wait_for_cycles "$cycles"
# The last session ends after its file: wait for its end before measuring.
wait_for_text "$dir/sim.jsonl" "\"count\":$cycles,\"epochMs\":[0-9]*,\"event\":\"endSession\"" 600 "$reader_pid"
elapsed=$(($(date +%s) - started))
rss_end=$(rss_kib "$reader_pid")
read -r fds_end fds_end_max < <(fd_range "$reader_pid")
stop_process "$reader_pid"
stop_process "$sim_pid"

failures=()
growth=$((rss_end - rss_warm))
[ "$growth" -lt 1024 ] || failures+=("RSS grew by $growth KiB")
[ "$fds_end" -eq "$fds_warm" ] && [ "$fds_end_max" -le "$fds_warm_max" ] ||
  failures+=("descriptors: $fds_warm to $fds_warm_max after the warm-up, $fds_end to $fds_end_max at the end")

log_files=$(find "$dir/Logs" -maxdepth 1 -name 'KrtAr_*.Log' | wc -l)
largest_log=$(find "$dir/Logs" -maxdepth 1 -name 'KrtAr_*.Log' -printf '%s\n' | sort -n | tail -1)
log_switches=$(grep -c '^Log file: ' "$dir/krtar.out" || true)
[ "$log_files" -le "$keep_logs" ] || failures+=("$log_files log files kept, not at most $keep_logs")
[ "$log_switches" -gt "$keep_logs" ] || failures+=("only $log_switches log files started")
# A file is moved on from once it has reached the limit; one more line may follow.
[ "${largest_log:-0}" -le $(((max_log_kib + 2) * 1024)) ] || failures+=("a log file of $largest_log bytes")

files=$(dwl_count)
cleared=$(grep -c '"event":"wandCleared"' "$dir/sim.jsonl" || true)
[ "$files" -eq "$cycles" ] || failures+=("$files DWL files for $cycles cycles")
[ "$cleared" -eq "$cycles" ] || failures+=("$cleared wands cleared in $cycles cycles")
mapfile -t dwl_files < <(find "$dir/Dwl" -maxdepth 1 -name '*.DWL' | sort)
"$dwltool" --check "${dwl_files[@]}" > /dev/null 2> "$work/check.err" ||
  failures+=("dwltool --check: $(head -3 "$work/check.err" | tr '\n' ' ')")
# Every record of the wand, by moment and text, once in every file.
jq -rs '[.[] | select(.event == "wandContent")][0].records[] | "\(.time | gsub("-"; "."))|\(.text)"' \
  "$dir/sim.jsonl" | sort > "$work/expected"
"$dwltool" --csv "${dwl_files[@]}" 2> /dev/null | tr -d '\r' | awk -F, 'NR > 1 { print $5 "|" $6 }' |
  sort | uniq -c | sed -E 's/^ *([0-9]+) /\1 /' > "$work/found"
short=$(awk -v n="$cycles" '$1 != n' "$work/found" | wc -l)
[ "$(wc -l < "$work/expected")" -eq "$records" ] || failures+=("the wand did not hold $records records")
[ "$(cut -d' ' -f2- "$work/found")" = "$(cat "$work/expected")" ] || failures+=("records on disk differ from the wand's")
[ "$short" -eq 0 ] || failures+=("$short records not in every file")

echo "soak: $cycles cycles in $elapsed s (commands $KRTAR_COMMAND_SPACING_MS ms apart):" \
     "RSS $rss_warm -> $rss_end KiB ($growth KiB), descriptors $fds_warm-$fds_warm_max -> $fds_end-$fds_end_max," \
     "$log_switches log files started, $log_files kept (largest $largest_log bytes)," \
     "$files DWL files, $((files * records)) records checked"
if [ "${#failures[@]}" -gt 0 ]; then
  printf 'soak: FAILED: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "soak: passed"
