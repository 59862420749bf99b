#!/usr/bin/env bash
# Keys in the keyboard modes an earlier program may leave a terminal in, and mouse reports,
# which are no keys: the terminal is put into each mode first, then input_probe reads the keys
# typed at it and reports the key events the runtime would be given. xterm under Xvfb for
# xterm's own modes (modifyOtherKeys, its CSI u form, Sun function keys) and the mouse; tmux for
# the application keypad, which it sends for its pane in that mode.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/xterm_lib.sh
. "$(dirname "$0")/xterm_lib.sh"

PROBE=${E2E_BIN:-$E2E_ROOT/build/bin}/input_probe
if ! e2e_require "$(dirname "$PROBE")" input_probe; then
  e2e_finish
  exit
fi
DEADLINE=60

presses() { sed -n 's/^key 1 //p' "$E2E_TMP/$1.rep"; }

# ---- xterm ----
# mode_case NAME MODE-BYTES XTERM-OPTIONS KEYS EXPECTED: the probe in an xterm set to the mode,
# the keys typed (xdotool key names, or "click" for a click of the mouse, "motion" for the
# pointer moved across the window), then q, which ends the probe.
mode_case() {
  local name=$1 mode=$2 xterm_options=$3 keys=$4 expected=$5 key
  # shellcheck disable=SC2086,SC2016 # the options are words; expanded by the shell in the xterm
  xterm_start "$name" 60 10 $xterm_options -- bash -c 'printf "%b" "$1"; exec "$2" -r "$3"' _ \
    "$mode" "$PROBE" "$E2E_TMP/$name.rep"
  if ! xterm_focus "$name" || ! e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
    e2e_fail "$name: the probe looked at its input in an xterm"
    return
  fi
  local window
  window=$(xterm_window "$name")
  for key in $keys; do
    case $key in
      click) xterm_click "$name" ;;
      motion)
        local x
        for ((x = 20; x < 300; x += 7)); do
          DISPLAY=$XTERM_DISPLAY xdotool mousemove --window "$window" "$x" 40
        done
        ;;
      *) xterm_keys "$name" "$key" ;;
    esac
  done
  xterm_keys "$name" q
  e2e_expect "$name: the probe ends on q" 0 "$(xterm_wait_exit "$name")"
  e2e_expect "$name: the keys as a console reports them" "${expected:+$expected
}51 10 71 000" "$(presses "$name")"
}

# modifyOtherKeys (ESC [ > 4 ; 2 m): Ctrl+A is ESC [ 27 ; 5 ; 97 ~, Ctrl+Enter ESC [ 27;5;13 ~.
CTRL_KEYS="41 1E 01 008
0D 1C 0A 008
58 2D 78 002"
mode_case modify_other_keys '\e[>4;2m' "" "ctrl+a ctrl+Return alt+x" "$CTRL_KEYS"
# The same in the CSI u form (ESC [ 97 ; 5 u), as xterm sends it with formatOtherKeys.
mode_case csi_u '\e[>4;2m' "-xrm XTerm*formatOtherKeys:1" "ctrl+a ctrl+Return alt+x" "$CTRL_KEYS"
# Sun function keys: ESC [ 224 z is F1 ..., ESC [ 214 z Home.
mode_case sun_keys '' "-kt sun" "F1 F5 F10 F12 Home End Prior Next Insert Delete" "70 3B 00 000
74 3F 00 000
79 44 00 000
7B 58 00 000
24 47 00 100
23 4F 00 100
21 49 00 100
22 51 00 100
2D 52 00 100
2E 53 00 100"
# The application keypad (ESC =), xterm's own: Enter and the operators.
mode_case keypad '\e=' "" "KP_Enter KP_Multiply KP_Add KP_Subtract KP_Divide" "0D 1C 0D 100
6A 37 2A 000
6B 4E 2B 000
6D 4A 2D 000
6F 35 2F 100"
# Mouse reports, X10's (ESC [ M b x y), SGR's (ESC [ < b ; x ; y M) and urxvt's (ESC [ b;x;y M):
# no keys, and nothing of them leaks as one.
mode_case mouse_x10 '\e[?1000h' "" "click click" ""
mode_case mouse_sgr '\e[?1000h\e[?1006h' "" "click click" ""
mode_case mouse_urxvt '\e[?1000h\e[?1015h' "" "click click" ""
# Every motion reported (ESC [ ? 1003 h), in both encodings.
mode_case motion_x10 '\e[?1003h' "" "motion click motion" ""
mode_case motion_sgr '\e[?1003h\e[?1006h' "" "motion click motion" ""

# ---- tmux: the application keypad ----
# Its pane in that mode, tmux sends ESC O M for keypad Enter, ESC O p-y for the digits ...
name=tmux_keypad
# shellcheck disable=SC2016 # expanded by the shell in the pane
e2e_start "$name" 80 24 bash -c 'printf "\033="; exec "$1" -r "$2"' _ "$PROBE" "$E2E_TMP/$name.rep"
if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
  for key in KPEnter KP0 KP1 KP2 KP3 KP4 KP5 KP6 KP7 KP8 KP9 'KP*' KP/ KP- KP+ KP. q; do
    e2e_keys "$name" "$key"
  done
  e2e_expect "$name: the probe ends on q" 0 "$(e2e_wait_exit "$name" "$DEADLINE")"
  e2e_expect "$name: the keypad's keys as a console reports them" "0D 1C 0D 100
60 52 30 000
61 4F 31 000
62 50 32 000
63 51 33 000
64 4B 34 000
65 4C 35 000
66 4D 36 000
67 47 37 000
68 48 38 000
69 49 39 000
6A 37 2A 000
6F 35 2F 100
6D 4A 2D 000
6B 4E 2B 000
6E 53 2E 000
51 10 71 000" "$(presses "$name")"
else
  e2e_fail "$name: the probe looked at its input"
fi

e2e_finish
