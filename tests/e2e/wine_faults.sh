#!/usr/bin/env bash
# Where Wine's console, not the runtime, is at fault: each case makes the Windows console calls
# with console_probe.exe alone (no runtime code), in Wine's console in a tmux pane, and shows what
# Wine does against what a Windows console does. Each case passes while Wine still shows the
# fault, so that a Wine that no longer does it fails here and the notes at the top of
# wine_screen_test.sh and in the README can go. It is not one of the suites; run it by hand
# after the win build:
#
#   bash tests/e2e/wine_faults.sh
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/wine_lib.sh
. "$(dirname "$0")/wine_lib.sh"

PROBE="$E2E_ROOT/build-win/bin/console_probe.exe"
if [ ! -e "$PROBE" ] || ! wine_ready; then
  e2e_fail "console_probe.exe is built and Wine runs" "missing: $PROBE or wine"
  e2e_finish
  exit
fi

report() { tr -d '\r' <"$E2E_TMP/$1.rep" 2>/dev/null; }
reported() { e2e_file_matches "$E2E_TMP/$1.rep" "$2"; }
# The processes of the pane's session: the probe and the console host that Wine starts for it.
session_of() { e2e_pane "$1" '#{pane_pid}'; }
host_of() { pgrep -s "$1" -f 'conhost\.exe'; }
reported_presses() { [ "$(report keys | grep -c '^key 1 ')" -ge "$1" ]; }
probe_of() { pgrep -s "$1" -f '^[^ ]*console_probe\.exe'; }
stop_session() {  # SID: ends what is left of the probe and its host, by their ids
  local pid
  for pid in $(probe_of "$1") $(host_of "$1"); do kill -KILL "$pid" 2>/dev/null; done
}

# ---- Cells of a buffer taller than the window ----
# The window shows rows 20 to 29 of a buffer of 60, and each of those rows is drawn. A Windows
# console shows the window's rows: row-20 at the top of the pane, row-29 at its foot. Wine's
# draws each cell on the terminal's row of the cell's buffer row, the rows past the terminal's
# foot all on its last one, and draws nothing again when the window moves.
draws=()
for ((y = 20; y < 30; y++)); do draws+=("draw 0 $y row-$y"); done
e2e_start tall 40 10 "${WINE_RUN[@]}" "$PROBE" -r "$E2E_TMP/tall.rep" "buffer 40 60" \
  "window 0 20 39 29" "${draws[@]}" "cursor 0 29" info "wait $E2E_TMP/tall.go"
if e2e_check "tall: the calls were made" e2e_wait_file "$E2E_TMP/tall.rep" '^info'; then
  windows_screen=$(for ((y = 20; y < 30; y++)); do echo "row-$y"; done)
  e2e_expect "tall: the console's window is rows 20 to 29" \
    "info size 40 60 cursor 0 29 window 0 20 39 29" "$(report tall | grep '^info')"
  # Wine's cells come in batches: wait for the last draw to be out. A pane without it would
  # differ from the window's rows for no fault of the drawing.
  e2e_check "tall: the last row drawn reached the pane" e2e_wait_screen tall 'row-29'
  screen=$(e2e_capture tall)
  e2e_check "tall: Wine's pane does not show the window's rows" test "$screen" != "$windows_screen"
  printf 'the pane:\n%s\n' "$screen" | sed 's/^/    /'
fi
touch "$E2E_TMP/tall.go"

# ---- A shell's lines on the terminal before the program ----
# A Unix shell writes three lines; then the program asks where the cursor is, draws three rows
# and puts the cursor below them. On Windows the shell's lines are in the console's buffer and
# the cursor stands below them. Wine's console takes the terminal as blank with its cursor at the
# top, and reaches the rows drawn now by relative moves, now by absolute ones: its pane matches
# neither its own buffer nor the terminal.
e2e_start shell 40 10 bash -c 'printf "shell-1\nshell-2\nshell-3\n"; exec "$@"' _ \
  "${WINE_RUN[@]}" "$PROBE" -r "$E2E_TMP/shell.rep" info "draw 0 0 AAAA" "draw 0 1 BBBB" \
  "draw 0 2 CCCC" "cursor 0 3" info "wait $E2E_TMP/shell.go"
if e2e_check "shell: the calls were made" e2e_poll "$E2E_TIMEOUT" reported shell 'cursor ok'; then
  e2e_expect "shell: Wine's console has its cursor at the top, above the shell's three lines" \
    "info size 40 10 cursor 0 0 window 0 0 39 9" "$(report shell | grep '^info' | head -n 1)"
  e2e_check "shell: the last row drawn reached the pane" e2e_wait_screen shell 'CCCC'
  screen=$(e2e_capture shell)
  e2e_check "shell: the pane does not show the console's buffer (AAAA, BBBB, CCCC on rows 1 to 3)" \
    test "$(sed -n 1,3p <<<"$screen")" != "AAAA
BBBB
CCCC"
  printf 'the pane:\n%s\n' "$screen" | sed 's/^/    /'
fi
touch "$E2E_TMP/shell.go"

# ---- A hang-up of the terminal closes nothing ----
# The probe reads the console input with its control handler registered, SIGHUP ignored, as
# under nohup; then the terminal hangs up. A Windows console whose window closes sends
# CTRL_CLOSE_EVENT. Wine's console sends nothing, and every call answers as before, the input
# empty: a program that waits for a key waits for ever. Its host lives on, busy on the dead
# terminal.
e2e_start hangup 40 10 bash -c 'trap "" HUP; exec "$@"' _ "${WINE_RUN[@]}" "$PROBE" \
  -r "$E2E_TMP/hangup.rep" input
if e2e_check "hangup: the probe reads its input" e2e_wait_file "$E2E_TMP/hangup.rep" '^input ready'
then
  sid=$(session_of hangup)
  e2e_tmux kill-session -t hangup
  # A close would come at once; a few seconds show that none comes.
  sleep 3
  e2e_expect "hangup: no control event, no failed call" "input ready" \
    "$(report hangup | sed 's/ [0-9]*$//')"
  e2e_check "hangup: the probe waits on" test -n "$(probe_of "$sid")"
  e2e_check "hangup: the console's host lives on" test -n "$(host_of "$sid")"
  stop_session "$sid"
fi

# ---- Home and End from tmux ----
# tmux and GNU screen send Home and End as ESC [ 1 ~ and ESC [ 4 ~. Wine's console knows only
# xterm's forms of them and gives these two as a key without virtual key, scan code or character.
e2e_start keys 40 10 "${WINE_RUN[@]}" "$PROBE" -r "$E2E_TMP/keys.rep" input
if e2e_check "keys: the probe reads its input" e2e_wait_file "$E2E_TMP/keys.rep" '^input ready'
then
  for seq in "1b 5b 31 7e" "1b 5b 34 7e" "1b 5b 48" "1b 5b 46" "1b 4f 48" "1b 4f 46"; do
    read -ra bytes <<<"$seq"
    e2e_tmux send-keys -t keys -H "${bytes[@]}"
  done
  e2e_poll "$E2E_TIMEOUT" reported_presses 6
  e2e_expect "keys: ESC [1~ and ESC [4~ are no key; ESC [H, ESC [F, ESC OH, ESC OF Home and End" \
    "key 1 00 00 00 000
key 1 00 00 00 000
key 1 24 47 00 000
key 1 23 4F 00 000
key 1 24 47 00 000
key 1 23 4F 00 000" "$(report keys | grep '^key 1 ')"
  stop_session "$(session_of keys)"
fi

e2e_finish
