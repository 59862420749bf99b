# shellcheck shell=bash
# xterm under a virtual X server (Xvfb), for what tmux cannot be: a terminal of an 8-bit
# character set, a terminal in xterm's keyboard modes, a terminal clicked with a mouse. Source it
# after lib.sh; the server and every xterm go away when the script exits.
#
#   xterm_start NAME COLS ROWS [XTERM-OPTION...] -- CMD [ARG...]
#                              CMD in a new xterm of COLS x ROWS, xterm itself run under the
#                              command prefix XTERM_ENV (its locale, say) when that is set:
#                              every byte xterm was sent is logged in NAME.log; once CMD has
#                              ended, the screen is printed to NAME.screen (its characters in
#                              UTF-8, one line a row), then CMD's exit status goes to
#                              NAME.status and the xterm closes.
#   xterm_focus NAME           waits for the window and puts the pointer over it, which gives
#                              it the keyboard (there is no window manager)
#   xterm_keys NAME KEY...     key presses at the window (xdotool key names: ctrl+a, KP_Enter)
#   xterm_type NAME TEXT       the characters of TEXT typed at the window
#   xterm_click NAME           a click of the first button inside the window
#   xterm_wait_exit NAME       CMD's exit status once the screen is printed ("timeout" if not)
#   xterm_screen NAME          the printed screen
#   xterm_log_bytes NAME       the log as hexadecimal bytes, one a line

XTERM_DISPLAY=
XTERM_SERVER_PID=
XTERM_PIDS=()
XTERM_ENV=()

xterm_cleanup() {
  local pid
  for pid in "${XTERM_PIDS[@]}"; do kill "$pid" 2>/dev/null; done
  [ -z "$XTERM_SERVER_PID" ] || kill "$XTERM_SERVER_PID" 2>/dev/null
  e2e_cleanup
}
trap xterm_cleanup EXIT

# The server, started once; -displayfd gives a display number no other server holds.
xterm_server() {
  [ -n "$XTERM_DISPLAY" ] && return
  local number=$E2E_TMP/xvfb.display
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$number" >"$E2E_TMP/xvfb.log" 2>&1 &
  XTERM_SERVER_PID=$!
  e2e_poll "$E2E_TIMEOUT" grep -q '[0-9]' "$number" || return 1
  XTERM_DISPLAY=:$(tr -dc 0-9 <"$number")
}

xterm_start() {
  local cols=$2 rows=$3 base=$E2E_TMP/$1
  shift 3
  local options=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  xterm_server || return 1
  rm -f "$base.screen" "$base.status"
  # The screen is printed by xterm itself (media copy, ESC [ i), once CMD has ended; the
  # wrapper stays until the print is in its file.
  # shellcheck disable=SC2016 # expanded by the shell in the xterm
  DISPLAY=$XTERM_DISPLAY "${XTERM_ENV[@]}" xterm -geometry "${cols}x${rows}" -l -lf "$base.log" \
    -xrm "XTerm*printerCommand: cat >'$base.print' && mv '$base.print' '$base.screen'" \
    -xrm 'XTerm*printAttributes: 0' -xrm 'XTerm*printerAutoClose: true' \
    -xrm 'XTerm*printerExtent: true' "${options[@]}" \
    -e bash -c '"${@:2}"; s=$?; printf "\033[i"
      until [ -e "$1.screen" ]; do sleep 0.05; done; echo $s >"$1.status"' _ "$base" "$@" \
    >"$base.xterm.log" 2>&1 &
  XTERM_PIDS+=($!)
  echo $! >"$base.xterm.pid"
}

xterm_pid() { cat "$E2E_TMP/$1.xterm.pid"; }
xterm_window() {
  DISPLAY=$XTERM_DISPLAY timeout "$E2E_TIMEOUT" xdotool search --sync --pid "$(xterm_pid "$1")" |
    head -1
}
xterm_focus() {
  local window
  window=$(xterm_window "$1")
  [ -n "$window" ] && DISPLAY=$XTERM_DISPLAY xdotool mousemove --window "$window" 20 20
}
# The window that has the pointer gets the keys: NAME only says which one that is.
xterm_keys() {
  shift
  DISPLAY=$XTERM_DISPLAY xdotool key --delay 30 "$@"
}
xterm_type() { DISPLAY=$XTERM_DISPLAY xdotool type --delay 30 "$2"; }
xterm_click() {
  DISPLAY=$XTERM_DISPLAY xdotool mousemove --window "$(xterm_window "$1")" 40 30 click 1
}
xterm_gone() { ! kill -0 "$(xterm_pid "$1")" 2>/dev/null; }
# The xterm is gone too: its log is complete.
xterm_wait_exit() {
  if ! e2e_wait_file "$E2E_TMP/$1.status" '' "$E2E_TIMEOUT" ||
    ! e2e_poll "$E2E_TIMEOUT" xterm_gone "$1"; then
    echo timeout
    return 1
  fi
  cat "$E2E_TMP/$1.status"
}
xterm_screen() { cat "$E2E_TMP/$1.screen" 2>/dev/null; }
xterm_log_bytes() { od -An -v -tx1 "$E2E_TMP/$1.log" 2>/dev/null | tr -s ' ' '\n' | sed '/^$/d'; }
