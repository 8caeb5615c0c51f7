#!/usr/bin/env bash
# Time from the start of `krtar --headless` to its first command to the
# downloader (krtsim), with a plain KrtAr.INI and with hostile installation
# files:
#   plain     the settings alone
#   60 MiB    the settings after 60 MiB of keys of another section: the file
#             is read and parsed once for all the settings
#   hostile   Registry.ini a FIFO and Language.INI naming /dev/zero as the
#             translation table: each reported, neither read, the start goes on
#   200 MiB   a KrtAr.INI over the 64 MiB cap: refused at once and reported;
#             the defaults name no port, so there is no command: the time is
#             that to the start of the activity loop ("running in")
# Each case must get there within LIMIT_MS (default 2000).
#
#   scripts/start_time.sh [BUILD_DIR]
set -euo pipefail

script_name=start_time
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim"
limit_ms="${LIMIT_MS:-2000}"

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-start.XXXXXX")"
work_dir="$work"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Puts mib MiB of keys of another section in front of the settings.
pad_ini() {
  local ini="$1" mib="$2"
  {
    echo "[Padding]"
    awk -v bytes=$((mib * 1024 * 1024)) 'BEGIN {
        line = sprintf("%-60s", "=some value that nobody reads")
        for (n = 0; written < bytes; n++) { text = "key" n line; print text; written += length(text) + 1 }
      }'
    cat "$ini"
  } > "$ini.padded"
  mv "$ini.padded" "$ini"
}

# Starts the reader on $1; prints the milliseconds until the text $2 in the
# transcript ("command") or in the reader's output, or "none".
time_to() {
  local dir="$1" what="$2" started ms=none
  start_krtsim "$dir" --scenario "$dir/scenario.json" --com 5 --transcript "$dir/sim.jsonl"
  started=$(now_ms)
  start_headless_reader "$dir"
  if [ "$what" = command ]; then
    if wait_for_text "$dir/sim.jsonl" '"event":"command"' 600 "$reader_pid" 2> /dev/null; then
      ms=$(($(jq -s '[.[] | select(.event == "command")][0].epochMs' "$dir/sim.jsonl") - started))
    fi
  elif wait_for_text "$dir/krtar.out" "$what" 600 "$reader_pid" 2> /dev/null; then
    ms=$(($(now_ms) - started))
  fi
  stop_process "$reader_pid"
  stop_process "$sim_pid"
  echo "$ms"
}

failed=0
for case in plain "60 MiB" hostile "200 MiB"; do
  dir="$work/${case// /-}"
  write_reader_ini "$dir" 0
  echo '{"wand": {"records": {"count": 5}}}' > "$dir/scenario.json"
  target=command
  case "$case" in
    "60 MiB") pad_ini "$dir/KrtAr.INI" 60 ;;
    hostile)
      mkfifo "$dir/Registry.ini"
      printf '[Setup]\nRecStrFileName=/dev/zero\n' > "$dir/Language.INI"
      ;;
    "200 MiB")
      truncate -s 200M "$dir/KrtAr.INI"
      target="running in"
      ;;
  esac
  ms=$(time_to "$dir" "$target")
  reports=$(grep -c ': not a regular file\|: larger than' "$dir/krtar.err" || true)
  verdict=ok
  if [ "$ms" = none ] || [ "$ms" -gt "$limit_ms" ]; then verdict=FAILED; failed=1; fi
  printf "%-8s KrtAr.INI of %9s bytes: \"%s\" after %5s ms, %d file(s) reported: %s\n" \
    "$case" "$(stat -c %s "$dir/KrtAr.INI")" "$target" "$ms" "$reports" "$verdict"
done
exit "$failed"
