#!/usr/bin/env bash
# Runs every benchmark of the build and the session figures; each prints its
# own ratios against its goal.
#   scripts/bench.sh [BUILD_DIR]
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"

shopt -s nullglob
for bench in "$build"/bench/bench_*; do
  [ -x "$bench" ] || continue
  echo "== $(basename "$bench")"
  "$bench"
done
echo "== session (scripts/bench_session.sh)"
bash "$here/scripts/bench_session.sh" "$build"
echo "== large read (scripts/bench_read.sh)"
bash "$here/scripts/bench_read.sh" "$build"
