#!/usr/bin/env bash
# Draws the screenshots of the documentation (docs/*.png) on a virtual X
# display: the tools/screenshots program of the build, run under Xvfb.
#
#   scripts/screenshots.sh [BUILD_DIR] [OUT_DIR]    (needs Xvfb: apt-get install xvfb)
#
# Not part of the test suite; run it by hand after changing a window.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
out="${2:-$here/docs}"
program="$build/tools/screenshots/screenshots"
display=":$((90 + RANDOM % 100))"

command -v Xvfb > /dev/null || { echo "screenshots: Xvfb is missing" >&2; exit 1; }
[ -x "$program" ] || { echo "screenshots: build the screenshots target first" >&2; exit 1; }

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  DISPLAY="$display" xwininfo -root > /dev/null 2>&1 && break
  sleep 0.1
done

runtime="$(mktemp -d)"
chmod 700 "$runtime"
DISPLAY="$display" QT_QPA_PLATFORM=xcb KRTAR_RUNTIME_DIR="$runtime" "$program" "$out"
rm -rf "$runtime"
