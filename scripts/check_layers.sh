#!/usr/bin/env bash
# Checks that every #include under src/ looks down the layer order written in
# the README's layout section (the line "Layer order: a ← b ← ..."), and that
# the layers marked Qt-free there include no Qt header and the layers marked
# without widgets include no widget header.
#
#   scripts/check_layers.sh [SOURCE_DIR]     exit 0 when clean, 1 with one line per fault
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"
readme="$root/README.md"

read_list() {  # the words after "$1:" on its line of the README, arrows and commas dropped
  grep -m1 "^$1:" "$readme" | sed "s/^$1://; s/←/ /g; s/,/ /g; s/\`//g"
}
order=($(read_list "Layer order"))
qt_free=" $(read_list "Qt-free") "
widget_free=" $(read_list "No widgets") "
[ ${#order[@]} -gt 0 ] || { echo "check_layers: no \"Layer order:\" line in $readme" >&2; exit 1; }

# Qt's own headers tell which module a class belongs to.
qt_include=$(ls -d /usr/include/*/qt6 /usr/include/qt6 2>/dev/null | head -n 1 || true)
is_gui_header() {
  [ -n "$qt_include" ] && { [ -e "$qt_include/QtWidgets/$1" ] || [ -e "$qt_include/QtGui/$1" ]; }
}

declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

faults=0
fault() { echo "$1"; faults=$((faults + 1)); }

for dir in "$root"/src/*/; do
  layer=$(basename "$dir")
  [ -n "${rank[$layer]+x}" ] || { fault "src/$layer: folder missing from the layer order in README.md"; continue; }
  while IFS=: read -r file line text; do
    rel=${file#"$root"/}
    if [[ $text =~ \#include\ \"([a-z_]+)/ ]]; then
      target=${BASH_REMATCH[1]}
      if [ -z "${rank[$target]+x}" ]; then
        fault "$rel:$line: includes from unknown layer $target"
      elif [ "${rank[$target]}" -gt "${rank[$layer]}" ]; then
        fault "$rel:$line: $layer includes $target, a higher layer"
      fi
    elif [[ $text =~ \#include\ \<(Q[A-Za-z]+)\> ]]; then
      header=${BASH_REMATCH[1]}
      if [[ $qt_free == *" $layer "* ]]; then
        fault "$rel:$line: $layer is Qt-free but includes <$header>"
      elif [[ $widget_free == *" $layer "* ]] && is_gui_header "$header"; then
        fault "$rel:$line: $layer has no widgets but includes <$header>"
      fi
    fi
  done < <(grep -HnE '^[[:space:]]*#[[:space:]]*include' "$dir"*.h "$dir"*.cpp 2>/dev/null || true)
done

if [ "$faults" -gt 0 ]; then
  echo "check_layers: $faults include(s) against the layer order" >&2
  exit 1
fi
echo "check_layers: ${#order[@]} layers, every include looks down"
