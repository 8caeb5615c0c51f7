#!/usr/bin/env bash
# The installation as a user meets it.
#
#   check_install.sh install BUILD_DIR VERSION   cmake --install into a
#                                                scratch prefix: the file list,
#                                                then the installed reader
#                                                started by new users
#   check_install.sh units BUILD_DIR VERSION     the installed systemd units
#                                                pass systemd-analyze verify
#   check_install.sh package BUILD_DIR VERSION   the Debian package built by
#                                                cpack: its name, control data
#                                                and file list
#
# Exit code 77 (a skip for CTest, with the reason printed) when a tool the
# check needs is not on this machine.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
version=$3
here=$(cd "$(dirname "$0")" && pwd)
expected=$here/installed-files.txt
skip=77

work=$(mktemp -d "${TMPDIR:-/tmp}/krt-install.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "-- $*"; }
skip_because() { echo "SKIPPED: $*"; exit "$skip"; }

# Every file and link below a directory, relative to it, sorted.
list_files() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort); }
# Everything below a directory with its type, size and mode, to see that
# nothing was added, removed or changed.
snapshot() { (cd "$1" && find . -printf '%y %s %m %p\n' | LC_ALL=C sort); }

check_file_list() {  # ROOT
  if ! diff -u "$expected" <(list_files "$1") > "$work/list.diff"; then
    cat "$work/list.diff" >&2
    fail "the files under $1 differ from $(basename "$expected") (- expected, + found)"
  fi
  note "$(wc -l < "$expected") files, as listed in $(basename "$expected")"
}

install_into() {  # PREFIX
  cmake --install "$build" --prefix "$1" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install"; }
}

# Waits until FILE has a line matching PATTERN; fails when the process PID
# ends before, or after 30 seconds.
wait_for_line() {  # PID FILE PATTERN
  local deadline=$((SECONDS + 30))
  until grep -q -- "$3" "$2" 2>/dev/null; do
    kill -0 "$1" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Waits until the process PID runs the program PROGRAM and has put a socket
# in the bus directory of RUNTIME (it catches SIGTERM from then on).
wait_for_window_registration() {  # PID PROGRAM RUNTIME
  local deadline=$((SECONDS + 30))
  until [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$2" ] && [ -n "$(ls -A "$3/bus" 2>/dev/null)" ]; do
    kill -0 "$1" 2>/dev/null || return 1
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Runs the installed krtar with nothing of this environment but PATH, the
# given variables and a runtime directory of its own (so that no other
# reader on this machine counts as a first instance), in the background.
start_reader() {  # NAME VAR=VALUE... -- ARGUMENTS...
  local name=$1
  shift
  local variables=()
  while [ "$1" != -- ]; do variables+=("$1"); shift; done
  shift
  runtime="$work/run-$name"
  mkdir -m 700 "$runtime"
  out="$work/$name.out"
  err="$work/$name.err"
  env -i PATH=/usr/bin:/bin KRTAR_RUNTIME_DIR="$runtime" "${variables[@]}" "$prefix/bin/krtar" "$@" \
    > "$out" 2> "$err" &
  reader_pid=$!
  pids+=("$reader_pid")
}

stop_reader() {  # NAME
  kill -TERM "$reader_pid"
  local rc=0
  wait "$reader_pid" || rc=$?
  [ "$rc" -eq 0 ] || { cat "$err" >&2; fail "$1: exit code $rc after SIGTERM"; }
}

# A headless reader that must make DIR from the template and read there.
check_seeded_start() {  # NAME DIR VAR=VALUE... -- ARGUMENTS...
  local name=$1 dir=$2
  shift 2
  start_reader "$name" "$@"
  wait_for_line "$reader_pid" "$out" "running in" || { cat "$out" "$err" >&2; fail "$name: no \"running in\" line"; }
  stop_reader "$name"
  grep -qxF "Quorzan KRT Auto Reader running in $dir/" "$out" || { cat "$out" >&2; fail "$name: not running in $dir/"; }
  grep -qxF "DwlFileDirectory=$dir/DwlFiles/" "$dir/KrtAr.INI" ||
    fail "$name: $dir/KrtAr.INI does not name $dir/DwlFiles/"
  cmp -s <(grep -v '^DwlFileDirectory=' "$dir/KrtAr.INI") <(grep -v '^DwlFileDirectory=' "$prefix/share/krtar/KrtAr.INI") ||
    fail "$name: $dir/KrtAr.INI is not the template"
  for sub in DwlFiles OrvLogs; do
    [ -d "$dir/$sub" ] || fail "$name: no $dir/$sub/"
  done
  ls "$dir"/OrvLogs/*.Log > /dev/null 2>&1 || fail "$name: no log file in $dir/OrvLogs/"
  note "$name: started in $dir, made from the template"
}

check_install() {
  prefix="$work/prefix"
  install_into "$prefix"
  check_file_list "$prefix"
  grep -qxF "ExecStart=$prefix/bin/krtar --headless" "$prefix/lib/systemd/user/krtar.service" ||
    fail "the user unit does not start $prefix/bin/krtar --headless"
  grep -qxF "ExecStart=$prefix/bin/krtar --headless --home /var/lib/krtar" "$prefix/lib/systemd/system/krtar.service" ||
    fail "the system unit does not start $prefix/bin/krtar --headless --home /var/lib/krtar"
  if command -v desktop-file-validate > /dev/null; then
    desktop-file-validate "$prefix/share/applications/krtar.desktop" || fail "desktop-file-validate"
    note "desktop-file-validate: no complaint"
  else
    echo "SKIPPED (this check only): desktop-file-validate is not installed (make package installs it)"
  fi
  for page in "$prefix"/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z -Tutf8 2>&1)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done

  [ "$("$prefix/bin/krtar" --version)" = "krtar $version" ] || fail "krtar --version: $("$prefix/bin/krtar" --version)"
  zcat "$prefix/share/doc/krtar/changelog.gz" | sed -n 1p | grep -F "krtar ($version)" > /dev/null ||
    fail "the changelog is not of version $version"

  # Nothing the reader does may write into the installation: as root the
  # read-only modes do not stop it, so the tree is compared afterwards.
  chmod -R a-w "$prefix"
  snapshot "$prefix" > "$work/before"

  mkdir "$work/home-new" "$work/home-xdg" "$work/xdg" "$work/state" "$work/named"
  check_seeded_start new-user "$work/home-new/.local/share/krtar" HOME="$work/home-new" -- --headless
  [ "$(stat -c %a "$work/home-new/.local/share/krtar")" = 700 ] || fail "new-user: the directory is not private"
  check_seeded_start xdg-data-home "$work/xdg/krtar" HOME="$work/home-xdg" XDG_DATA_HOME="$work/xdg" -- --headless
  [ -z "$(ls -A "$work/home-xdg")" ] || fail "xdg-data-home: wrote into HOME"
  check_seeded_start service "$work/state" HOME="$work/home-new" STATE_DIRECTORY="$work/state" -- \
    --headless --home "$work/state"

  # A directory named with --home is taken as it is.
  start_reader named HOME="$work/home-new" -- --headless --home "$work/named"
  local rc=0
  wait "$reader_pid" || rc=$?
  grep -q "Unable to locate Main" "$err" || fail "named: no \"Unable to locate Main ini file\" ($(cat "$err"))"
  grep -q "start from the template: cp $prefix/share/krtar/KrtAr.INI " "$err" ||
    fail "named: the installed template is not named ($(cat "$err"))"
  # A service manager restarts a reader that failed: 78, a configuration error.
  [ "$rc" -eq 78 ] || fail "named: exit code $rc"
  [ ! -e "$work/named/KrtAr.INI" ] && [ ! -e "$work/named/DwlFiles" ] || fail "named: the directory was filled"
  note "named: --home without KrtAr.INI is refused with exit code 78 and the template named, no KrtAr.INI made"

  # Asked for windows, krtar becomes krtar-windows from the private program directory.
  start_reader windows HOME="$work/home-new" QT_QPA_PLATFORM=offscreen --
  wait_for_window_registration "$reader_pid" "$prefix/libexec/krtar/krtar-windows" "$runtime" ||
    { cat "$err" >&2; fail "windows: krtar did not become $prefix/libexec/krtar/krtar-windows"; }
  stop_reader windows
  note "windows: krtar became libexec/krtar/krtar-windows"

  snapshot "$prefix" > "$work/after"
  diff -u "$work/before" "$work/after" >&2 || fail "the readers changed the installation"
  note "the installation is unchanged"
}

check_units() {
  command -v systemd-analyze > /dev/null || skip_because "systemd-analyze is not installed"
  prefix="$work/prefix"
  install_into "$prefix"
  # The user manager wants a runtime directory of its own.
  mkdir -m 700 "$work/xdg-runtime"
  for scope in user system; do
    local unit="$prefix/lib/systemd/$scope/krtar.service"
    local flags=()
    [ "$scope" = user ] && flags=(--user)
    # Any message is a complaint: a value it cannot parse is only a warning.
    local rc=0
    XDG_RUNTIME_DIR="$work/xdg-runtime" systemd-analyze "${flags[@]}" verify --man=no "$unit" \
      > "$work/verify.log" 2>&1 || rc=$?
    if [ "$rc" -ne 0 ] || [ -s "$work/verify.log" ]; then
      cat "$work/verify.log" >&2
      fail "systemd-analyze verify: the $scope unit (exit code $rc)"
    fi
    note "$scope unit: systemd-analyze verify has no complaint"
  done
}

check_package() {
  command -v dpkg-deb > /dev/null || skip_because "dpkg-deb is not installed"
  command -v cpack > /dev/null || skip_because "cpack is not installed"
  command -v dpkg-shlibdeps > /dev/null || skip_because "dpkg-shlibdeps (dpkg-dev) is not installed"
  cpack --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
  local arch deb
  arch=$(dpkg --print-architecture)
  deb="$work/package/krtar_${version}_${arch}.deb"
  [ -f "$deb" ] || { ls "$work/package" >&2; fail "no krtar_${version}_${arch}.deb"; }
  note "$(basename "$deb")"

  [ "$(dpkg-deb -f "$deb" Package)" = krtar ] || fail "package name"
  dpkg-deb -f "$deb" Depends | grep libqt6core6 > /dev/null || fail "Depends lacks the Qt libraries: $(dpkg-deb -f "$deb" Depends)"
  dpkg-deb -e "$deb" "$work/control"
  for script in postinst postrm; do
    [ -x "$work/control/$script" ] || fail "no executable $script"
    sh -n "$work/control/$script" || fail "$script is not a sound shell script"
  done

  dpkg-deb -x "$deb" "$work/root"
  [ "$(ls -A "$work/root")" = usr ] || fail "the package puts files outside /usr: $(ls -A "$work/root")"
  check_file_list "$work/root/usr"
  grep -qxF "ExecStart=/usr/bin/krtar --headless --home /var/lib/krtar" "$work/root/usr/lib/systemd/system/krtar.service" ||
    fail "the system unit does not start /usr/bin/krtar"
  [ "$("$work/root/usr/bin/krtar" --version)" = "krtar $version" ] || fail "the packaged krtar is not version $version"
}

case "$mode" in
  install) check_install ;;
  units) check_units ;;
  package) check_package ;;
  *) echo "usage: $0 install|units|package BUILD_DIR VERSION" >&2; exit 2 ;;
esac
echo "PASSED: $mode"
