#!/usr/bin/env bash
# Builds scripts/make_artwork.cpp against Qt and draws the pictures and tray
# icons into dist/ (or the directory given). The results are committed; run
# this again only after changing the drawing.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-$here/../dist}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -Wall -Wextra -fPIC "$here/make_artwork.cpp" -o "$work/make_artwork" \
    $(pkg-config --cflags --libs Qt6Gui)
QT_QPA_PLATFORM=offscreen "$work/make_artwork" "$out"
