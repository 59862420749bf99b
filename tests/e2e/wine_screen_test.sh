#!/usr/bin/env bash
# The Windows build on Wine's console in a real terminal. screen_probe.exe makes the real Windows
# console calls in a tmux pane under Wine, and the pane must show, cell by cell, what the
# in-memory console holds after the same calls (the Linux build's screen_probe -v), with the
# checks of terminal_screen_test.sh beside. console_probe.exe sets the console up as a user's
# often is (a buffer taller than the window, lines written before) and runs conprint.exe on it,
# and the buffer must hold what the in-memory console holds after the same text.
# choice_bench.exe lays its report out on Wine's console and waits for a key, input_probe.exe
# reports the keys typed at the pane as Wine's console hands them to the runtime, and
# key_wait_probe.exe waits for a key as choice_bench does.
#
# Where Wine's console (Wine 8, on a Unix terminal) differs from a Windows console, in one place:
# - A write whose target starts left of or above the buffer draws nothing and returns its
#   rectangle unchanged, and a scroll whose source reaches outside the buffer fails; Windows
#   clips both to the buffer. The scripts below keep their rectangles inside the buffer (the
#   runtime's layout engine does the same).
# - The buffer starts as the terminal's window (a program can make it taller), and a resize of
#   the terminal is not seen: the console keeps the size it started with. There is no resize
#   check here.
# - A BEL in text written to the console acts (it takes no cell) but rings no bell; the beep
#   call rings it.
# - The underscore and reverse-video attribute bits (0x8000, 0x4000) are dropped.
# - Keys: the cursor block comes without ENHANCED_KEY (0x100). Esc comes with character 0 (the
#   runtime takes the key's own, 27). Home and End come with no virtual key, scan code or
#   character: Wine's console reads them only in xterm's forms (ESC [ H, ESC [ F, ESC O H,
#   ESC O F), and tmux sends ESC [ 1 ~ and ESC [ 4 ~ whatever the pane's terminal type, so no key
#   code can be made of them.
# - Cells of a buffer taller than the window go to the terminal's row of their buffer row,
#   whatever rows the window shows (every row past the terminal's foot onto its last one), and a
#   move of the window draws nothing again; only text written as text scrolls the terminal.
#   Where the buffer is taller than the window, the buffer is read back and the pane left alone.
# - The console starts blank with its cursor at the top left, whatever a Unix shell wrote on the
#   terminal before, and reaches the rows it draws now by relative and now by absolute moves of
#   the terminal's cursor, so that cells land over the shell's lines or below them as those fall.
#   The cases with lines written before the program write them through the console, as a
#   Windows shell's are.
# - A hang-up of the terminal closes nothing: every call answers as before, with no input and no
#   control event (see also bench_test.sh). When the console's host ends, Wine ends the programs
#   on it (status 0) before most of them see their handles fail. The console that goes away is
#   one the program lets go of.
# - A cell that holds a control character (text written with processed output off) reaches the
#   terminal as '?', where Windows draws the font's glyph (♪ for CR, ◙ for LF).
# - Ctrl+C left to the default handling ends the process with status 0, where Windows gives
#   STATUS_CONTROL_C_EXIT.
# Wine does as Windows does in this: modifier keys come as presses and releases of their own.
# tests/e2e/wine_faults.sh shows Home and End, the tall buffer, the shell's lines and the hang-up
# with the console calls alone.
set -u
E2E_TIMEOUT=${E2E_TIMEOUT:-180}
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/wine_lib.sh
. "$(dirname "$0")/wine_lib.sh"
# shellcheck source=tests/e2e/screen_lib.sh
. "$(dirname "$0")/screen_lib.sh"

PROBE="$E2E_ROOT/build-win/bin/screen_probe.exe"
KEYS_PROBE="$E2E_ROOT/build-win/bin/input_probe.exe"
CONSOLE_PROBE="$E2E_ROOT/build-win/bin/console_probe.exe"
WAIT_PROBE="$E2E_ROOT/build-win/bin/key_wait_probe.exe"
SCREEN_PROBE=("${WINE_RUN[@]}" "$PROBE")
# The probes write their reports in text mode.
SCREEN_REPORT_CRLF=1
missing=
for f in "$PROBE" "$KEYS_PROBE" "$CONSOLE_PROBE" "$WAIT_PROBE" "$LINUX_PROBE"; do
  [ -e "$f" ] || missing+=" $f"
done
wine_ready || missing+=" wine"
if [ -n "$missing" ]; then
  e2e_fail "the probes and Wine are there" "missing:$missing"
  e2e_finish
  exit
fi

# One line per cell of row ROW (1-based) of a capture-pane -e capture on standard input: the
# glyph and the console attribute that its colours stand for (background and foreground digit,
# the terminal's default colours taken as the console's grey on black), then u or r for an
# underlined or reversed cell.
cell_attributes() {
  local line fg bg flags
  cell_styles "$1" | while IFS= read -r line; do
    IFS=/ read -r fg bg flags <<<"${line:2}"
    printf '%s %X%X%s\n' "${line:0:1}" "$(console_colour "$bg" 0)" "$(console_colour "$fg" 7)" \
      "${flags#-}"
  done
}

# console_colour SGR DEFAULT: the console's colour number of a cell_styles colour (30-37 or
# 40-47, 90-97 or 100-107 bright), DEFAULT for the terminal's default (-).
CONSOLE_OF_ANSI=(0 4 2 6 1 5 3 7)
console_colour() {
  case $1 in
    -) echo "$2" ;;
    [34]?) echo "${CONSOLE_OF_ANSI[$1 % 10]}" ;;
    9? | 10?) echo $((CONSOLE_OF_ANSI[$1 % 10] + 8)) ;;
  esac
}

# ---- Drawing: positions, clipping, the last column, glyphs ----
draw_script=(
  "draw 0 0 7 first\\srow"
  "draw 30 0 0x0C edge-cells"
  "draw 35 11 0x1F ABCDE"
  "draw 38 5 7 XYZW"
  "block 10 10 14 10 3 2 1 0 0x70 abcdef"
  "${GLYPH_SCRIPT[@]}"
  "cursor 7 3"
  "info"
)
if probe draw 40 12 "${draw_script[@]}"; then
  e2e_expect "draw: the calls answer as the console's" \
    "draw ok 0 0 8 0
draw ok 30 0 39 0
draw ok 35 11 39 11
draw ok 38 5 39 5
block ok 10 10 11 10" "$(report draw 5)"
  e2e_expect "draw: the screen query reports the pane" \
    "info size 40 12 cursor 7 3 attribute 7 window 0 0 39 11 max 40 12" \
    "$(report draw | grep '^info')"
  expect_console_screen draw 40 12 "${draw_script[@]}"
  screen=$(e2e_capture draw)
  e2e_expect "draw: cells in the last column neither wrap nor scroll" \
    "first row                     edge-cells" "$(sed -n 1p <<<"$screen")"
  e2e_expect "draw: nothing reached the history" 12 "$(e2e_capture draw -S - | wc -l)"
  expect_glyph_rows draw "$screen"
  e2e_expect "draw: an escape sequence in the text is shown, not obeyed" \
    "                          ←[2J•♪◙!" "$(sed -n 7p <<<"$screen")"
  e2e_expect "draw: bytes 224 to 255 show as code page 437 glyphs" \
    "    αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■ " "$(sed -n 11p <<<"$screen")"
  expect_sane draw 12 7,3
  release draw
fi

# ---- Colours: each cell shows the colours of its attribute ----
if probe colour 20 4 "${COLOUR_SCRIPT[@]}"; then
  e2e_expect "colour: fills count cells row after row" "fillattr ok 40
fillchar ok 3" "$(report colour | tail -n 2)"
  # U and V: Wine drops the underscore and reverse bits (see the top).
  e2e_expect "colour: each cell has the colours of its attribute" \
    "R 0C
B 1F
D 07
U 07
V 07
K 70
G 08
d 07" "$(e2e_capture colour -e | cell_attributes 1)"
  e2e_expect "colour: a filled attribute keeps the filled characters" \
    "* 2E
* 2E
* 2E" "$(e2e_capture colour -e -N | cell_attributes 2 | head -n 3)"
  e2e_expect "colour: the attribute fill runs on into the next rows" \
    "  2E" "$(e2e_capture colour -e -N | cell_attributes 3 | tail -n 1)"
  expect_console_screen colour 20 4 "${COLOUR_SCRIPT[@]}"
  expect_sane colour 4 0,0
  release colour
fi

# ---- Scrolling: bands, parts of rows, a clip rectangle, a source outside the buffer ----
scroll_script=()
for y in 0 1 2 3 4 5 6 7; do
  scroll_script+=("draw 0 $y 7 line$y-$(printf 'abcdefghij%.0s' 1 2)")
done
scroll_script+=(
  "scroll 0 1 29 7 0 0 \\s 7"
  "scroll 0 3 29 5 0 2 \\s 7"
  "scroll 2 0 9 1 12 4 # 0x1F"
  "scroll 0 0 29 1 0 1 \\s 7"
  "scroll 0 6 29 7 0 5 = 0x70"
  "scroll 0 0 3 1 2 2 . 7 0 0 29 2"
  "scroll 0 9 29 9 0 0 \\s 7"
  "cursor 29 7"
)
if probe scroll 30 8 "${scroll_script[@]}"; then
  e2e_expect "scroll: the calls answer as the console's" "$(printf 'scroll ok\n%.0s' 1 2 3 4 5 6)
scroll failed" "$(report scroll | grep '^scroll')"
  expect_console_screen scroll 30 8 "${scroll_script[@]}"
  # A console keeps no line that leaves the top of its buffer, and Wine redraws what moves.
  e2e_expect "scroll: nothing reached the history" 8 "$(e2e_capture scroll -S - | wc -l)"
  expect_sane scroll 8 29,7
  release scroll
fi

# ---- The beep is the terminal's bell ----
expect_bell

# ---- Text on the plain path, in the console's mode as the user left it ----
# Every byte but CR, LF, BS, TAB and BEL is its glyph, so that no mode lets a sequence act: with
# processed output, alone (0x3) or with virtual terminal processing (0x7), those five act and
# everything else shows, and the mode stays the user's. A title sequence in the text sets no
# title.
PLAIN_TEXT='ab\x09c\x01\x1b]2;pwned\x07\x1b[2J\x0dX\x0aline2\x08Y\x7f\x00z'
PLAIN_SCREEN="Xb      c☺←]2;pwned←[2J
lineY⌂ z"
for mode in 0x3 0x7; do
  name=text_$mode
  start_probe "$name" 40 4 "outmode $mode" "wait $E2E_TMP/$name.go1" "write $PLAIN_TEXT" outmode \
    || continue
  e2e_check "$name: the probe set the mode" e2e_poll "$E2E_TIMEOUT" reported "$name" 1
  title=$(e2e_pane "$name" '#{pane_title}')
  touch "$E2E_TMP/$name.go1"
  if e2e_check "$name: the probe wrote" e2e_poll "$E2E_TIMEOUT" reported "$name" 4; then
    e2e_expect "$name: every byte was written, and the mode stays the user's" \
      "outmode ok $mode
wait ok
write ok 32
outmode ok $mode" "$(report "$name")"
    e2e_expect "$name: control bytes act or show as glyphs" \
      "$PLAIN_SCREEN" "$(e2e_capture "$name" | sed -n 1,2p)"
    e2e_expect "$name: the cursor stands after the text" 8,1 \
      "$(e2e_pane "$name" '#{cursor_x},#{cursor_y}')"
    e2e_expect "$name: the title sequence set no title" "$title" \
      "$(e2e_pane "$name" '#{pane_title}')"
  fi
  release "$name"
done

# With processed output off, CR and LF act no more than any other byte: the text shows as a
# plain WriteFile of the same bytes shows it, on one row, with the cursor after it.
name=text_0x0
if probe "$name" 40 4 "outmode 0" "write one\x0d\x0atwo" info "cursor 0 2" \
  "rawwrite one\x0d\x0atwo" info outmode; then
  e2e_expect "$name: both writes left the cursor on their row, after the text" \
    "info size 40 4 cursor 8 0 attribute 7 window 0 0 39 3 max 40 4
info size 40 4 cursor 8 2 attribute 7 window 0 0 39 3 max 40 4
outmode ok 0x0" "$(report "$name" | grep -E '^(info|outmode ok 0x0$)' | tail -n 3)"
  screen=$(e2e_capture "$name")
  # Wine shows a cell of CR or LF as '?' (see the top).
  e2e_expect "$name: the text shows as the plain WriteFile's" "one??two
one??two" "$(sed -n '1p;3p' <<<"$screen")"
  e2e_expect "$name: nothing went to another row" "" "$(sed -n '2p;4p' <<<"$screen" | tr -d ' ')"
  release "$name"
fi

# ---- Glyphs in the console's output code page ----
# Code page 1252 has glyphs of its own for most bytes (0x80 is €), none for 0x7F (DEL) or 0x81:
# those show as code page 437's, in cells, in text and in fills, never as the raw byte. A fill
# of code page 437's 0xDB is its block glyph, not the byte.
name=cp1252
if probe "$name" 40 4 "outcp 1252" "draw 0 0 7 A\x7fB\x80\x81" "cursor 0 1" "write W\x7fX\x80\x81" \
  "fillchar 0 2 3 \x7f"; then
  e2e_expect "$name: the console's output code page is 1252" "outcp ok 1252" "$(report "$name" 1)"
  e2e_expect "$name: DEL and 0x81 show as glyphs in cells, text and fills" "A⌂B€ü
W⌂X€ü
⌂⌂⌂" "$(e2e_capture "$name" | sed -n 1,3p)"
  release "$name"
fi
name=fill_437
if probe "$name" 40 4 "fillchar 0 0 3 \xdb" "fillchar 3 0 3 \xb0"; then
  e2e_expect "$name: a fill of 0xDB and 0xB0 shows their glyphs" "███░░░" \
    "$(e2e_capture "$name" | sed -n 1p)"
  release "$name"
fi

# ---- conprint lays a title sequence, a screen clear and a colour out as glyphs ----
# The pane of a program that writes nothing has the title that any pane starts with.
CONPRINT="$E2E_ROOT/build-win/bin/conprint.exe"
printf 'one\033]2;pwned\007\033[2J\033[31mred\r\ntwo\r\n' >"$E2E_TMP/osc.txt"
e2e_tmux new-session -d -s title -x 40 -y 4 sleep 3600
title=$(e2e_pane title '#{pane_title}')
e2e_start_watched conprint 40 4 catch "$E2E_TMP/osc.txt" - "${WINE_RUN[@]}" "$CONPRINT"
if e2e_check "conprint: the text is on the screen" e2e_wait_screen conprint '^two'; then
  e2e_expect "conprint: the sequences show as glyphs and act on nothing" \
    "one←]2;pwned←[2J←[31mred
two" "$(e2e_capture conprint | sed -n 1,2p)"
  e2e_expect "conprint: no colour was set" "" \
    "$(e2e_capture conprint -e | sed -n 1p | grep -o $'\e\\[[0-9;]*3[0-9]m')"
  e2e_expect "conprint: the title sequence set no title" "$title" \
    "$(e2e_pane conprint '#{pane_title}')"
  e2e_expect "conprint: it ends with status 0" 0 "$(e2e_watched_status conprint "$E2E_TIMEOUT")"
fi

# ---- Text laid out where the user's console stands ----
# console_probe.exe makes the console what a user's often is (a buffer taller than the window,
# the window further down it, lines written before), runs conprint.exe on it and reads the whole
# buffer back; the Linux build's screen_probe sets the in-memory console up alike and lays the
# same text out on it with the runtime's writer. Cells drawn before the text stand for what was
# there already.

# lines_text PREFIX N END: PREFIX-1 to PREFIX-N, each followed by END, as a TEXT operand
lines_text() {
  local i
  for ((i = 1; i <= $2; i++)); do printf '%s-%d%s' "$1" "$i" "$3"; done
}
# file_of_lines N: the path of a file of the lines file-1 to file-N, each ended by LF
file_of_lines() {
  local file=$E2E_TMP/lines$1.txt
  [ -e "$file" ] || lines_text file "$1" $'\n' >"$file"
  printf '%s' "$file"
}
# run_conprint FILE: the console_probe command that runs conprint.exe on FILE
run_conprint() { printf 'run "%s" "%s"' "$CONPRINT" "$1"; }

# start_console NAME COLS ROWS COMMAND...: console_probe's commands in a pane of its own; the
# probe then holds the console until release NAME
start_console() {
  local name=$1 cols=$2 rows=$3
  shift 3
  e2e_start "$name" "$cols" "$rows" "${WINE_RUN[@]}" "$CONSOLE_PROBE" -r "$E2E_TMP/$name.rep" \
    "$@" "wait $E2E_TMP/$name.go"
}
# model NAME COLS ROWS COMMAND...: screen_probe's commands on an in-memory console of COLS x
# ROWS; the rows it ends with, as the pane would show them, go to NAME.model, its report to
# NAME.model.rep
model() {
  local name=$1 cols=$2 rows=$3
  shift 3
  "$LINUX_PROBE" -v "${cols}x$rows" -r "$E2E_TMP/$name.model.rep" "$@" | reference_screen \
    >"$E2E_TMP/$name.model"
}
# The rows of the buffer in console_probe's dump, and the cursor and window of a report's last
# info line.
dumped_rows() { report "$1" | sed -n 's/^row [0-9]* //p'; }
cursor_window() {
  sed -n 's/^info .*\(cursor [0-9]* [0-9]*\) .*\(window [0-9]* [0-9]* [0-9]* [0-9]*\).*/\1 \2/p' |
    tail -n 1
}
dumped() { e2e_file_matches "$E2E_TMP/$1.rep" "^row $(($2 - 1)) "; }
pane_is_model() { [ "$(e2e_capture "$1")" == "$(cat "$E2E_TMP/$1.model")" ]; }
expect_buffer_of_model() {
  local name=$1
  e2e_expect "$name: conprint.exe ends with status 0" "run exit 0" "$(report "$name" | grep '^run')"
  e2e_expect "$name: the buffer holds what the in-memory console holds" \
    "$(cat "$E2E_TMP/$name.model")" "$(dumped_rows "$name")"
  e2e_expect "$name: the cursor and the window are the in-memory console's" \
    "$(cursor_window <"$E2E_TMP/$name.model.rep")" "$(report "$name" | cursor_window)"
}

# A buffer of 60 rows under a window of 10, the window at the rows given and a mark at column 30
# of every tenth row; the cursor starts on the left of the row given. Wine's console does not
# show such a buffer on the terminal (see the top): the buffer is read back instead.
# name window_top cursor_row file_lines
TALL_CASES=(
  "tall_top 0 0 25"      # the window slides down over the rows below it
  "tall_middle 20 26 25" # rows above and below the window
  "tall_foot 50 58 6"    # at the buffer's foot the whole buffer moves up, rows above included
  "tall_past 30 35 40"   # the window slides down to the foot, then the buffer moves
)
TALL_ROWS=60
for c in "${TALL_CASES[@]}"; do
  read -r name top row lines <<<"$c"
  marks=() model_marks=()
  for ((r = 0; r < TALL_ROWS; r += 10)); do
    marks+=("draw 30 $r mark-$r")
    model_marks+=("draw 30 $r 7 mark-$r")
  done
  start_console "$name" 40 10 "buffer 40 $TALL_ROWS" "window 0 $top 39 $((top + 9))" \
    "${marks[@]}" "cursor 0 $row" "$(run_conprint "$(file_of_lines "$lines")")" dump
  model "$name" 40 "$TALL_ROWS" "window 0 $top 39 $((top + 9))" "${model_marks[@]}" \
    "cursor 0 $row" "conwrite $(lines_text file "$lines" '\x0a')" info
done
for c in "${TALL_CASES[@]}"; do
  read -r name _ <<<"$c"
  if e2e_check "$name: the buffer was read back" e2e_poll "$E2E_TIMEOUT" dumped "$name" "$TALL_ROWS"
  then
    expect_buffer_of_model "$name"
  fi
  release "$name"
done

# Lines written before the program, on a console whose buffer is its window: the text goes on
# below them, over as many lines as it needs, and the cursor ends after it. The lines are the
# console's own text, as a shell's on Windows are (a Unix shell's reach Wine's console unseen:
# see the top).
SHELL_CASES=()
for shell_lines in 1 3 9; do
  for lines in 2 5 12; do SHELL_CASES+=("shell${shell_lines}_file$lines $shell_lines $lines"); done
done
for c in "${SHELL_CASES[@]}"; do
  read -r name shell_lines lines <<<"$c"
  shell_draws=()
  for ((r = 0; r < shell_lines; r++)); do shell_draws+=("draw 0 $r 7 shell-$((r + 1))"); done
  start_console "$name" 40 10 "print $(lines_text shell "$shell_lines" '\x0d\x0a')" \
    "$(run_conprint "$(file_of_lines "$lines")")" dump
  model "$name" 40 10 "${shell_draws[@]}" "cursor 0 $shell_lines" \
    "conwrite $(lines_text file "$lines" '\x0a')" info
done
for c in "${SHELL_CASES[@]}"; do
  read -r name _ <<<"$c"
  if e2e_check "$name: the buffer was read back" e2e_poll "$E2E_TIMEOUT" dumped "$name" 10; then
    expect_buffer_of_model "$name"
    e2e_poll "$E2E_TIMEOUT" pane_is_model "$name"
    e2e_expect "$name: the pane shows the buffer" "$(cat "$E2E_TMP/$name.model")" \
      "$(e2e_capture "$name")"
    e2e_expect "$name: the pane's cursor stands after the text" \
      "$(cursor_window <"$E2E_TMP/$name.model.rep" | awk '{print $2 "," $3}')" \
      "$(e2e_pane "$name" '#{cursor_x},#{cursor_y}')"
  fi
  release "$name"
done

# ---- Output that is not a console: every screen call fails and nothing is written ----
"${SCREEN_PROBE[@]}" -r "$E2E_TMP/file.rep" "${PLAIN_SCRIPT[@]}" </dev/null \
  >"$E2E_TMP/file.out" 2>/dev/null
e2e_expect "file: every screen call fails" "$PLAIN_REPORT" "$(report file)"
e2e_expect "file: nothing is written, not even the bell" 0 "$(wc -c <"$E2E_TMP/file.out")"
"${SCREEN_PROBE[@]}" -r "$E2E_TMP/pipe.rep" "${PLAIN_SCRIPT[@]}" </dev/null 2>/dev/null |
  cat >"$E2E_TMP/pipe.out"
e2e_expect "pipe: every screen call fails" "$PLAIN_REPORT" "$(report pipe)"

# ---- choice_bench on Wine's console: its report laid out by the runtime, then a key ----
BENCH="$E2E_ROOT/build-win/bin/choice_bench.exe"
shares_on_screen() { [ "$(e2e_capture bench | grep -Ec '^ [0-9.]+$')" -ge 6 ]; }
if [ -e "$BENCH" ]; then
  e2e_start bench 60 12 "${WINE_RUN[@]}" "$BENCH"
  if e2e_check "bench: the report is on the screen" e2e_poll "$E2E_TIMEOUT" shares_on_screen bench
  then
    screen=$(e2e_capture bench)
    e2e_check "bench: the rate on the first row" \
      grep -Eq '^Choices per second:  [0-9]+$' <<<"$(sed -n 1p <<<"$screen")"
    e2e_check "bench: a share on each of the next six rows" \
      test "$(sed -n 2,7p <<<"$screen" | grep -Ec '^ 0\.[0-9]+$')" -eq 6
    e2e_expect "bench: nothing below the report" "" "$(sed -n '8,$p' <<<"$screen" | tr -d ' \n')"
    e2e_expect "bench: the cursor waits at the start of the next row" 0,7 \
      "$(e2e_pane bench '#{cursor_x},#{cursor_y}')"
    e2e_keys bench x
    e2e_expect "bench: a key ends it with status 0" 0 "$(e2e_wait_exit bench)"
  fi
else
  e2e_fail "bench: choice_bench.exe is built" "missing: $BENCH"
fi

# ---- Keys as Wine's console reports them ----
# Presses of keys other than Shift, Ctrl and Alt themselves, whose own events the table leaves out.
presses() { report "$1" | sed -n 's/^key 1 //p' | grep -Ev '^1[012] '; }
press_count_at_least() { [ "$(presses "$1" | wc -l)" -ge "$2" ]; }
start_keys() { e2e_start "$1" 80 24 "${WINE_RUN[@]}" "$KEYS_PROBE" -r "$E2E_TMP/$1.rep"; }

start_keys keys
e2e_check "keys: the probe looked at its input" e2e_wait_file "$E2E_TMP/keys.rep" '^ready '
e2e_type_key_table keys
e2e_check "keys: every key arrived" \
  e2e_poll "$E2E_TIMEOUT" press_count_at_least keys "$E2E_KEY_TABLE_ROWS"
# Up to Right, Ins to PgDn and the modified cursor keys: no 0x100; Home, End and Esc: see the top.
expected="41 1E 61 000
41 1E 41 010
31 02 31 000
31 02 21 010
0D 1C 0D 000
09 0F 09 000
08 0E 08 000
41 1E 01 008
58 2D 78 002
26 48 00 000
28 50 00 000
25 4B 00 000
27 4D 00 000
00 00 00 000
00 00 00 000
2D 52 00 000
2E 53 00 000
21 49 00 000
22 51 00 000
70 3B 00 000
73 3E 00 000
74 3F 00 000
79 44 00 000
7A 57 00 000
7B 58 00 000
26 48 00 008
25 4B 00 010
28 50 00 002
27 4D 00 018
72 3D 00 010
74 3F 00 008
09 0F 09 010
00 00 82 000
1B 01 00 000"
e2e_expect "keys: virtual key, scan code, character and state of each" "$expected" "$(presses keys)"
e2e_expect "keys: Shift, Ctrl and Alt come as keys of their own before the keys they modify" \
  "10 2A 00 010
41 1E 41 010" "$(report keys | sed -n 's/^key 1 //p' | sed -n 2,3p)"
e2e_check "keys: every press has its release" \
  test "$(report keys | grep -c '^key 1 ')" -eq "$(report keys | grep -c '^key 0 ')"
e2e_expect "keys: nothing typed was echoed" "" "$(e2e_capture keys | tr -d ' \n')"
e2e_keys keys q
e2e_expect "keys: q ends the probe with status 0" 0 "$(e2e_wait_exit keys)"

start_keys ctrl_c
e2e_check "ctrl_c: the probe looked at its input" e2e_wait_file "$E2E_TMP/ctrl_c.rep" '^ready '
e2e_keys ctrl_c C-c
# Status 0 where Windows gives STATUS_CONTROL_C_EXIT: see the top. Once in many runs the process
# has not ended after the handler passed the event on; what Wine's processes and threads were
# doing then is shown with the failure, to find out why.
ctrl_c_status=$(e2e_wait_exit ctrl_c)
if [ "$ctrl_c_status" = 0 ]; then
  e2e_pass "ctrl_c: the default handling ends the process"
else
  e2e_fail "ctrl_c: the default handling ends the process" "status $ctrl_c_status; then:
$(ps -eLo pid,tid,stat,wchan:24,args | grep -i -e wine -e '\.exe' | grep -v ' grep ')"
fi
e2e_expect "ctrl_c: the handler saw control event 0" "ctrl 0" "$(report ctrl_c | grep '^ctrl')"

# ---- A key wait as choice_bench's: Esc ends it, and so does a console that goes away ----
# A close that ends the wait ends it at the next key test.
GONE_DEADLINE=10
e2e_start esc 80 24 "${WINE_RUN[@]}" "$WAIT_PROBE" "$E2E_TMP/esc.rep"
if e2e_check "esc: the probe waits for a key" e2e_wait_file "$E2E_TMP/esc.rep" '^ready '; then
  e2e_keys esc Escape
  e2e_expect "esc: Esc ends the wait with status 0" 0 "$(e2e_wait_exit esc)"
  e2e_expect "esc: Esc is the key 27" "key 1B" "$(report esc | grep '^key')"
fi

# The terminal hangs up under a program that ignores the hang-up, which closes nothing on Wine
# (see the top); then the console goes away under it, as when its host ends: its handles stop
# working, which the key wait must take as the console's close, Alt+F4.
e2e_start_watched gone 80 24 ignore - - "${WINE_RUN[@]}" "$WAIT_PROBE" "$E2E_TMP/gone.rep" \
  "$E2E_TMP/gone.free"
if e2e_check "gone: the probe waits for a key" e2e_wait_file "$E2E_TMP/gone.rep" '^ready '; then
  e2e_tmux kill-session -t gone
  touch "$E2E_TMP/gone.free"
  e2e_wait_file "$E2E_TMP/gone.rep" '^gone'
  e2e_expect "gone: the console went away" gone "$(report gone | grep '^gone')"
  e2e_expect "gone: the wait ends within ${GONE_DEADLINE} s, with status 0" 0 \
    "$(e2e_watched_status gone "$GONE_DEADLINE")"
  e2e_expect "gone: the close is the key Alt+F4" "key 6BFF" "$(report gone | grep '^key')"
fi
# A probe that waits on after a failed check is ended here, not left behind.
pid=$(e2e_watched_pid gone)
[ -z "$pid" ] || e2e_watched_ended gone || kill "$pid" 2>/dev/null

e2e_finish
