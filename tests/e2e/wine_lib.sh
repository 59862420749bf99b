# Wine for the end-to-end scripts. Source it after cd to the repository root.
#
# The prefix is the build tree's own (scripts/test-all.sh prepares it once per run); a script run
# on its own prepares it here when it is missing.

export WINEPREFIX="${WINEPREFIX:-$PWD/build-win/wineprefix}"
export WINEDEBUG=-all
# Wine's console turns cells into the terminal's character set as the locale names it: without a
# UTF-8 locale every glyph beyond ASCII reaches the terminal as '?'.
WINE_LOCALE=C.UTF-8

# Succeeds when Wine can run programs, preparing the prefix first if need be.
wine_ready() {
  command -v wine >/dev/null 2>&1 || return 1
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || return 1
  fi
}

# The command line that runs a Windows program under Wine, quoted for a shell (tmux takes one).
wine_command() {
  local line="env LANG=$WINE_LOCALE LC_ALL=$WINE_LOCALE WINEPREFIX=$(printf %q "$WINEPREFIX")"
  line+=" WINEDEBUG=-all wine"
  local arg
  for arg in "$@"; do line+=" $(printf %q "$arg")"; done
  printf '%s\n' "$line"
}

# Runs a Windows program under Wine with the locale above, in this shell's redirections.
wine_run() {
  LANG=$WINE_LOCALE LC_ALL=$WINE_LOCALE wine "$@"
}
