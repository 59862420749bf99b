# shellcheck shell=bash
# Wine for the end-to-end scripts; source it.
#
# The prefix is the build tree's own (scripts/test-all.sh prepares it once per run); a script run
# on its own prepares it here when it is missing.
#
#   wine_ready                     succeeds when Wine can run programs
#   "${WINE_RUN[@]}" PROG ARG...   runs a Windows program under Wine (for e2e_start, timeout ...)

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
