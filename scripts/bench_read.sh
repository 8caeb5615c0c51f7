#!/usr/bin/env bash
# The time the headless reader needs for a large wand, end to end: krtsim
# unpaced (bytes leave as fast as the pseudo-terminal takes them) holds a wand
# of 3,116 records (a reply frame of 65,518 bytes); `krtar --headless` reads it
# into a scrambled DWL file (EncryptDwlData=1, written with fsync) and clears
# the wand. From the simulator's transcript: the time from the records command
# to the clear command, less the one-second command spacing between them,
# i.e. receiving, parsing and writing the file. Median of RUNS runs (goal <=
# 50 ms).
#
#   scripts/bench_read.sh [BUILD_DIR] [RUNS]
set -euo pipefail

script_name=bench
source "$(dirname "$0")/lib.sh"
locate_programs "${1:-}"
require_programs "$krtar" "$krtsim"
runs="${2:-5}"
records=3116
spacing_ms=1000

work="$(mktemp -d "${TMPDIR:-/tmp}/krt-bench-read.XXXXXX")"
work_dir="$work"

# One read in a fresh application directory $1; the transcript is $1/sim.jsonl.
read_once() {
  local dir="$1"
  write_reader_ini "$dir" 0
  sed -i 's/^\[Dwlfile\]$/&\nEncryptDwlData=1/' "$dir/KrtAr.INI"
  echo "{\"wand\": {\"name\": \"R\", \"records\": {\"count\": $records}}}" > "$dir/scenario.json"
  start_krtsim "$dir" --scenario "$dir/scenario.json" --com 5 --no-pace --transcript "$dir/sim.jsonl"
  start_headless_reader "$dir"
  wait_for_text "$dir/krtar.out" "Downloaded file" 600 "$reader_pid"
  wait_for_text "$dir/sim.jsonl" '"wandCleared"' 100 "$sim_pid"
  stop_process "$reader_pid"
  stop_process "$sim_pid"
}

transcripts=()
for i in $(seq "$runs"); do
  read_once "$work/run$i"
  transcripts+=("$work/run$i/sim.jsonl")
done

python3 - "$records" "$spacing_ms" "${transcripts[@]}" <<'EOF'
import json, statistics, sys
records, spacing_ms = int(sys.argv[1]), int(sys.argv[2])
READ_RECORDS, CLEAR_WAND = 11, 247
figures = []
for path in sys.argv[3:]:
    events = [json.loads(line) for line in open(path) if line.strip()]
    commands = [e for e in events if e["event"] == "command"]
    read = next(e["ms"] for e in commands if e["command"] == READ_RECORDS)
    clear = next(e["ms"] for e in commands if e["command"] == CLEAR_WAND)
    figures.append(clear - read - spacing_ms)
print(f"read: {records} records from an unpaced simulator, received, parsed and written scrambled with fsync: "
      f"median {statistics.median(figures):.0f} ms of {len(figures)} runs "
      f"({', '.join(str(f) for f in figures)}) (goal <= 50 ms)")
EOF
