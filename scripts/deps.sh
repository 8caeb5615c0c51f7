#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and demo the
# reader; `deps.sh fuzz` also clang for the fuzz targets, `deps.sh format`
# clang-format for make format, `deps.sh package` what building and checking
# the Debian package needs. Packages already present are left alone; apt-get
# runs only when something is missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  nlohmann-json3-dev
  python3                    # test and benchmark helpers
  dpkg-dev                   # the package test (dpkg-shlibdeps for cpack)
)
case "${1:-}" in
  "") ;;
  fuzz) packages+=(clang libclang-rt-14-dev) ;;          # libFuzzer targets (make fuzz)
  format) packages+=(clang-format) ;;                    # make format
  package) packages+=(lintian desktop-file-utils) ;;     # make package: its checks
  *) echo "usage: scripts/deps.sh [fuzz | format | package]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "deps: installing ${missing[*]}"
run_as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps: missing packages (${missing[*]}) and not root; install them as root." >&2
    exit 1
  fi
  run_as_root=(sudo)
fi
# sudo drops the caller's environment: the setting goes through env.
"${run_as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${run_as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
