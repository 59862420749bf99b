# shellcheck shell=bash
# Wine for the end-to-end scripts, and the programs of each platform's build; source it.
#
# The prefix is the build tree's own (scripts/test-all.sh prepares it once per run); a script run
# on its own prepares it here when it is missing.
#
#   wine_ready                     succeeds when Wine can run programs
#   wine_serve                     a persistent server for the prefix, Wine's own services
#                                  started under it (for a run of many programs)
#   "${WINE_RUN[@]}" PROG ARG...   runs a Windows program under Wine (for e2e_start, timeout ...)
#   program_path PLATFORM NAME     the program NAME of PLATFORM's build (linux, wine: the
#                                  Windows build, arm64), an absolute path
#   run_on PLATFORM NAME ARG...    runs it in this shell's redirections, under the deadline
#                                  that the sourcing script's deadline_of PLATFORM gives

WINE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX="${WINEPREFIX:-$WINE_ROOT/build-win/wineprefix}"
export WINEDEBUG=-all
# Wine's console turns cells into the terminal's character set as the locale names it: without a
# UTF-8 locale every glyph beyond ASCII reaches the terminal as '?'.
WINE_LOCALE=C.UTF-8
# shellcheck disable=SC2034 # for the scripts that source this
WINE_RUN=(env LANG="$WINE_LOCALE" LC_ALL="$WINE_LOCALE" WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all
  wine)

wine_ready() {
  command -v wine >/dev/null 2>&1 || return 1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || return 1
  fi
}

# The first program under a server starts Wine's own services (services.exe, winedevice.exe and
# the like), and they keep that program's standard error open for as long as they run: under a
# persistent server, until it ends. A reader of that program's output through a pipe (ctest,
# for a test or its list of tests) would wait for the end of it for good. So the services are
# started here by a program whose output goes nowhere, as the server itself is. A second server
# cannot start beside a running one: a server an earlier run left is ended first, and the one
# that made the prefix is let wind down.
wine_serve() {
  wineserver -k >/dev/null 2>&1 || true
  wine_ready && wineserver -w && wineserver -p </dev/null >/dev/null 2>&1 &&
    "${WINE_RUN[@]}" cmd /c exit </dev/null >/dev/null 2>&1
}

program_path() {
  case $1 in
    linux) echo "$WINE_ROOT/build/bin/$2" ;;
    wine) echo "$WINE_ROOT/build-win/bin/$2.exe" ;;
    arm64) echo "$WINE_ROOT/build-arm64/bin/$2" ;;
  esac
}

run_on() {
  local platform=$1 path deadline
  path=$(program_path "$1" "$2")
  deadline=$(deadline_of "$1")
  shift 2
  if [ ! -x "$path" ]; then
    echo "  $path is not built" >&2
    return 127
  fi
  case $platform in
    linux) timeout -k 5 "$deadline" "$path" "$@" ;;
    wine)
      if ! wine_ready; then
        echo "  wine cannot run here" >&2
        return 127
      fi
      timeout -k 5 "$deadline" "${WINE_RUN[@]}" "$path" "$@"
      ;;
    arm64) timeout -k 5 "$deadline" "$WINE_ROOT/scripts/run-arm64.sh" "$path" "$@" ;;
  esac
}
