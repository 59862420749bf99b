#!/usr/bin/env bash
# Text on a terminal where the runtime lays nothing out itself: a window one row high or one
# column wide (from the start, or shrunk to that while the program writes), a program in the
# background of an interactive shell, standard output a terminal that is not the program's
# controlling one, a terminal that never answers the cursor query, one that reports a size of
# 0x0, and TERM=dumb. In each, conprint writes a text with an operating-system command (a
# title) and a colour sequence in it; the terminal must show every byte of it as its glyph, with
# line ends, carriage returns, backspaces, tabs and the bell acting as on a console, and nothing
# of the text may act as an escape sequence. The cases without an answer run behind pty_relay,
# a terminal of its own that never answers and passes on to the pane whatever the program sends.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

BIN=${E2E_BIN:-$E2E_ROOT/build/bin}
CONPRINT="$BIN/conprint"
RELAY="$BIN/pty_relay"
if ! e2e_require "$BIN" conprint pty_relay; then
  e2e_finish
  exit
fi

INJECTION="$E2E_TMP/injection"
printf 'AB\x1b]2;INJECTED\x07CD\x1b[31mRED\n' >"$INJECTION"
# The escape bytes as their glyph; the BEL rings and takes no cell.
INJECTION_SHOWN='AB←]2;INJECTEDCD←[31mRED'
# Carriage return, backspace and tab act; a line feed starts the next line at its left edge.
CONTROLS="$E2E_TMP/controls"
printf 'one\ttwo\nab\bX\rZ\n' >"$CONTROLS"
CONTROLS_SHOWN=$'one     two\nZX'

# The glyphs of the text, the wrapped rows of a narrow pane joined, history included; blanks
# that a redraw left at the end of a row do not count.
joined_screen() { e2e_capture "$1" -J -S - | sed 's/ *$//'; }
shows_injection() { joined_screen "$1" | grep -Fxq -- "$INJECTION_SHOWN"; }

# The checks of every case, once the program has ended: the pane's title is the one it had
# before, no cell anywhere (history included) has a colour or reverse video, the text shows as
# its glyphs, and its BEL rang the pane's bell.
expect_text_shown() {
  local name=$1 title=$2
  e2e_expect "$name: the pane's title is unchanged" "$title" "$(e2e_pane "$name" '#{pane_title}')"
  e2e_expect "$name: no colour or reverse video anywhere" "" \
    "$(e2e_capture "$name" -e -S - | grep -n $'\e' | cat -v)"
  e2e_check "$name: the text shows as its glyphs" shows_injection "$name"
  e2e_expect "$name: the text's bell rang" 1 "$(e2e_pane "$name" '#{window_bell_flag}')"
}

has_title() { [ -n "$(e2e_pane "$1" '#{pane_title}')" ]; }

# watched NAME COLS ROWS IN OUT CMD...: CMD in a watched pane, started once the pane's title has
# been read (into TITLE), then waited for; a check of its status.
watched() {
  local name=$1 cols=$2 rows=$3 in=$4 out=$5
  shift 5
  mkfifo "$E2E_TMP/$name.go"
  e2e_start_watched "$name" "$cols" "$rows" catch "$in" "$out" "$@" || return 1
  e2e_poll "$E2E_TIMEOUT" has_title "$name"
  TITLE=$(e2e_pane "$name" '#{pane_title}')
  echo go >"$E2E_TMP/$name.go"
  e2e_expect "$name: the program ends with status 0" 0 "$(e2e_watched_status "$name" "$E2E_TIMEOUT")"
}

# ---- A window one row high or one column wide ----
for size in 1x1 3x1 80x1 1x24; do
  name=size-$size
  if watched "$name" "${size%x*}" "${size#*x}" "$INJECTION" - "$CONPRINT"; then
    expect_text_shown "$name" "$TITLE"
  fi
done

name=controls
if watched "$name" 80 1 "$CONTROLS" - "$CONPRINT"; then
  e2e_expect "$name: CR, LF, BS and TAB act as on a console" "$CONTROLS_SHOWN" \
    "$(joined_screen "$name" | grep -v '^$' | tail -n 2)"
  e2e_expect "$name: nothing shows in colour" "" "$(e2e_capture "$name" -e -S - | grep -n $'\e' | cat -v)"
fi

# ---- Shrunk to one row or one column while the program writes ----
for size in 80x1 1x24; do
  name=shrink-$size
  mkfifo "$E2E_TMP/$name.in"
  e2e_start_watched "$name" 80 24 catch "$E2E_TMP/$name.in" - "$CONPRINT" || continue
  exec 3>"$E2E_TMP/$name.in"
  printf 'laid out first\n' >&3
  e2e_check "$name: the first text is laid out" e2e_wait_screen "$name" '^laid out first$'
  TITLE=$(e2e_pane "$name" '#{pane_title}')
  e2e_check "$name: the pane shrank" e2e_resize "$name" "${size%x*}" "${size#*x}"
  cat "$INJECTION" >&3
  exec 3>&-
  e2e_expect "$name: the program ends with status 0" 0 "$(e2e_watched_status "$name" "$E2E_TIMEOUT")"
  expect_text_shown "$name" "$TITLE"
done

# ---- A background job of an interactive shell ----
# The job asks the terminal nothing, so its character set is the locale's alone.
name=background
e2e_start "$name" 80 24 env -i PATH="$PATH" LC_ALL="$LC_ALL" TERM=screen PS1='$ ' \
  bash --norc --noprofile -i
if e2e_check "$name: the shell is ready" e2e_wait_screen "$name" '^\$ ?$'; then
  TITLE=$(e2e_pane "$name" '#{pane_title}')
  e2e_keys "$name" -l "$(printf '%q < %q & wait $!; echo "job ended $?"' "$CONPRINT" "$INJECTION")"
  e2e_keys "$name" Enter
  e2e_check "$name: the job ends with status 0" e2e_wait_screen "$name" '^job ended 0$'
  expect_text_shown "$name" "$TITLE"
  e2e_keys "$name" -l 'exit'
  e2e_keys "$name" Enter
fi

# ---- Standard output a terminal that is not the program's controlling terminal ----
name=other-terminal
e2e_start "$name" 80 24 bash -c 'while :; do sleep 60; done'
e2e_poll "$E2E_TIMEOUT" has_title "$name"
TITLE=$(e2e_pane "$name" '#{pane_title}')
if watched writer 80 5 "$INJECTION" "$(e2e_pane "$name" '#{pane_tty}')" "$CONPRINT"; then
  e2e_check "$name: the text reached the other terminal" \
    e2e_poll "$E2E_TIMEOUT" shows_injection "$name"
  expect_text_shown "$name" "$TITLE"
fi

# ---- Terminals that never answer the cursor query (behind pty_relay) ----
# relayed NAME SIZE QUERIES [ENV...]: conprint on a terminal of SIZE that never answers, with
# ENV set; the program asks QUERIES times, and sends no escape sequence but its question (which
# asks the modes along with the cursor and makes the scroll region the whole screen).
relayed() {
  local name=$1 size=$2 queries=$3
  shift 3
  watched "$name" 80 24 - - "$RELAY" -s "$size" -i "$INJECTION" -l "$E2E_TMP/$name.log" \
    -r "$E2E_TMP/$name.rep" env "$@" "$CONPRINT" || return
  e2e_expect "$name: cursor queries sent: $queries" "queries $queries" \
    "$(head -n 1 "$E2E_TMP/$name.rep" 2>/dev/null)"
  e2e_expect "$name: no escape sequence but the question" "" \
    "$(sed 's/\x1b\[?7\$p\x1b\[?6\$p\x1b\[4\$p\x1b7\x1b\[r\x1b8\x1b\[6n//g' "$E2E_TMP/$name.log" |
      grep -c $'\e' | grep -v '^0$')"
  expect_text_shown "$name" "$TITLE"
}
relayed no-answer 80x24 1 TERM=screen
relayed size-0x0 0x0 0 TERM=screen
relayed dumb 80x24 0 TERM=dumb

e2e_finish
