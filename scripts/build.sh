#!/usr/bin/env bash
# Builds choice_bench and conprint with their manual pages, and nothing else: no test or
# benchmark libraries. First installs what building needs when it is missing (Debian packages,
# as root): cmake, ninja-build and g++, or for the Windows build the mingw-w64 cross compiler.
#
#   scripts/build.sh        the Linux build, in build-release/bin
#   scripts/build.sh win    the Windows build, in build-win-release/bin
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/packages.sh
. scripts/packages.sh

case ${1:-linux} in
  linux) packages=(cmake ninja-build g++) preset=release ;;
  win) packages=(cmake ninja-build g++-mingw-w64-x86-64) preset=win-release ;;
  *)
    echo "usage: scripts/build.sh [win]" >&2
    exit 2
    ;;
esac
install_missing "${packages[@]}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
