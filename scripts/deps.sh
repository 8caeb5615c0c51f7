#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and demo the
# reader; `deps.sh package` also what building and checking the Debian
# package needs. Packages already present are left alone; apt-get runs only
# when something is missing.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  nlohmann-json3-dev
  clang libclang-rt-14-dev   # libFuzzer targets (make fuzz)
  python3                    # test and demo helpers
  dpkg-dev                   # the package test (dpkg-shlibdeps for cpack)
)
if [ "${1:-}" = package ]; then
  packages+=(lintian desktop-file-utils)   # make package: its checks
fi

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
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=sudo; else
    echo "deps: missing packages (${missing[*]}) and not root; install them as root." >&2
    exit 1
  fi
else
  SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
