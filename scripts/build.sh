#!/usr/bin/env bash
# Builds choice_bench and conprint with their manual pages, and nothing else: no test or
# benchmark libraries. First installs what building needs when it is missing (Debian packages,
# as root): cmake, ninja-build and g++, or for the Windows and ARM64 builds their cross compiler.
#
#   scripts/build.sh        the Linux build, in build-release/bin
#   scripts/build.sh win    the Windows build, in build-win-release/bin
#   scripts/build.sh arm64  the ARM64 Linux build, in build-arm64-release/bin
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/packages.sh
. scripts/packages.sh

case ${1:-linux} in
  linux) packages=(cmake ninja-build g++) preset=release ;;
  win) packages=(cmake ninja-build g++-mingw-w64-x86-64) preset=win-release ;;
  arm64) packages=(cmake ninja-build g++-aarch64-linux-gnu) preset=arm64-release ;;
  *)
    echo "usage: scripts/build.sh [win | arm64]" >&2
    exit 2
    ;;
esac
install_missing "${packages[@]}"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
