#!/usr/bin/env bash
# Installs what the tests need (Debian packages, only those missing, when run as root), builds
# the Linux, release, sanitizer, Windows and ARM64 builds and runs every suite: the unit suites on
# the Linux, sanitizer, Windows and ARM64 builds (the Windows ones under Wine, the ARM64 ones under
# qemu-user) and the keyboard suites under ThreadSanitizer, every fuzz target for a minute, and
# every end-to-end script, the package checks among them (the release build's Debian package, the
# Windows release build's zip). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/packages.sh
. scripts/packages.sh
packages=(cmake ninja-build g++ googletest libbenchmark-dev g++-mingw-w64-x86-64 wine wine64
          tmux screen clang libclang-rt-14-dev gnuplot-nox lintian dpkg-dev file
          g++-aarch64-linux-gnu qemu-user libc6:arm64 libgcc-s1:arm64 libstdc++6:arm64 xterm xvfb
          xdotool locales)
# The arm64 libraries' own packages, from which the ARM64 package's dependencies are worked out.
if ! dpkg --print-foreign-architectures | grep -qx arm64 && [ "$(id -u)" -eq 0 ]; then
  dpkg --add-architecture arm64
fi
install_missing "${packages[@]}"

jobs=$(nproc)
for preset in linux release asan win win-release arm64 arm64-release; do
  echo "== build: $preset"
  cmake --preset "$preset" -DSTRICT_WARNINGS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

# The Windows build's Wine prefix, made once; a persistent server spares each test a start-up.
# shellcheck source=tests/e2e/wine_lib.sh
. tests/e2e/wine_lib.sh
echo "== wine: $WINEPREFIX"
wine_serve

status=0
for preset in linux asan win arm64; do
  echo "== unit tests: $preset"
  ctest --preset "$preset" -j "$jobs" || status=1
done

# The keyboard suites under ThreadSanitizer: the control handler's thread against the main one;
# and the signal suite's tests that need no child process (signals that must reach the handler).
echo "== build: tsan (keyboard and signal suites)"
cmake --preset tsan -DSTRICT_WARNINGS=ON >/dev/null
cmake --build --preset tsan -j "$jobs" --target keyboard_test keyboard_threads_test term_signals_test
echo "== unit tests: tsan"
ctest --preset tsan -j "$jobs" -R '^(Keyboard|AltKeypad|TermSignals)' || status=1

# Every fuzz target for about a minute, all at once.
echo "== build: fuzz"
cmake --preset fuzz -DSTRICT_WARNINGS=ON >/dev/null
cmake --build --preset fuzz -j "$jobs"
echo "== fuzz"
bash tests/fuzz/run.sh 60 || status=1

for suite in tests/e2e/*_test.sh; do
  [ -e "$suite" ] || continue
  echo "== end to end: $suite"
  bash "$suite" || status=1
done

wineserver -k >/dev/null 2>&1 || true
exit $status
