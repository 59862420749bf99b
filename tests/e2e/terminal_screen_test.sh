#!/usr/bin/env bash
# The terminal backend's screen in real terminals: screen_probe makes its calls in a tmux pane,
# and again in GNU screen, and the terminal must show, cell by cell, what the in-memory console
# holds after the same calls (screen_probe -v), drawn with the reference glyphs, besides the
# checks written out below.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/screen_lib.sh
. "$(dirname "$0")/screen_lib.sh"

SCREEN_PROBE=("$LINUX_PROBE")
if [ ! -x "$LINUX_PROBE" ]; then
  e2e_fail "screen_probe is built" "missing: $LINUX_PROBE"
  e2e_finish
  exit
fi

layout_checks() {
# ---- Drawing: positions, clipping, the last column, glyphs of every byte ----
draw_script=(
  "draw 0 0 7 first\\srow"
  "draw 30 0 0x0C edge-cells"
  "draw 35 11 0x1F ABCDE"
  "draw 38 5 7 XYZW"
  "draw -2 6 7 abcd"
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
draw ok 0 6 1 6
block ok 10 10 11 10" "$(report draw 6)"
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
    "cd                        ←[2J•♪◙!" "$(sed -n 7p <<<"$screen")"
  expect_sane draw 12 7,3
  release draw
fi

# ---- Colours: attributes as SGR, attribute 7 as the terminal's defaults ----
if probe colour 20 4 "${COLOUR_SCRIPT[@]}"; then
  e2e_expect "colour: fills count cells row after row" "fillattr ok 40
fillchar ok 3" "$(report colour | tail -n 2)"
  e2e_expect "colour: each cell has the colours of its attribute" \
    "R 91/-/-
B 97/44/-
D -/-/-
U -/-/u
V -/-/r
K 30/47/-
G 90/-/-
d -/-/-" "$(e2e_capture colour -e | cell_styles 1)"
  e2e_expect "colour: a filled attribute keeps the filled characters" \
    "* 93/42/-
* 93/42/-
* 93/42/-" "$(e2e_capture colour -e -N | cell_styles 2 | head -n 3)"
  e2e_expect "colour: the attribute fill runs on into the next rows" \
    "  93/42/-" "$(e2e_capture colour -e -N | cell_styles 3 | tail -n 1)"
  expect_console_screen colour 20 4 "${COLOUR_SCRIPT[@]}"
  expect_sane colour 4 0,0
  release colour
fi

# ---- Scrolling: whole rows through the terminal's own scrolling, the rest redrawn ----
scroll_script=()
for y in 0 1 2 3 4 5 6 7; do scroll_script+=("draw 0 $y 7 line$y-$(printf 'abcdefghij%.0s' 1 2)"); done
scroll_script+=(
  "scroll 0 1 29 7 0 0 \\s 7"
  "scroll 0 3 29 5 0 2 \\s 7"
  "scroll 2 0 9 1 12 4 # 0x1F"
  "scroll 0 0 29 1 0 1 \\s 7"
  "scroll -5 6 40 7 -5 5 = 0x70"
  "scroll 0 0 3 1 2 2 . 7 0 0 29 2"
  "scroll 0 9 29 9 0 0 \\s 7"
  "cursor 29 7"
)
if probe scroll 30 8 "${scroll_script[@]}"; then
  e2e_expect "scroll: the calls answer as the console's" "$(printf 'scroll ok\n%.0s' 1 2 3 4 5 6)
scroll failed" "$(report scroll | grep '^scroll')"
  expect_console_screen scroll 30 8 "${scroll_script[@]}"
  # tmux also keeps the lines that leave the top of a scroll region, where a console keeps none:
  # only the first line of the history is the console's.
  e2e_expect "scroll: the line that left the top is in the terminal's history" \
    "line0-abcdefghijabcdefghij" "$(e2e_capture scroll -S - -E -1 | head -n 1)"
  expect_sane scroll 8 29,7
  release scroll
fi

# ---- A resize between two queries: seen at the second, nothing painted again ----
# The terminal loses two rows with its cursor on the last one and moves its lines as it sees
# fit: the second query takes the terminal as it then is, cursor and all, and nothing drawn
# before is painted over what the terminal made of it.
resize_script=()
for y in 0 1 2 3 4 5 6 7; do resize_script+=("draw 0 $y 7 line$y"); done
resize_script+=("draw 0 1 0x1F row1-$(printf 'x%.0s' {1..25})" "cursor 3 7" info
  "wait $E2E_TMP/resize.go1" info "draw 0 5 7 after")
if start_probe resize 30 8 "${resize_script[@]}" && e2e_poll "$E2E_TIMEOUT" reported resize 11; then
  e2e_expect "resize: the first query sees 30 x 8" \
    "info size 30 8 cursor 3 7 attribute 7 window 0 0 29 7 max 30 8" \
    "$(report resize 11 | tail -n 1)"
  # The program must see the new size before it asks again.
  e2e_check "resize: the pane is 40 x 6" e2e_resize resize 40 6
  resized=$(e2e_capture resize)
  cursor=$(e2e_pane resize '#{cursor_x} #{cursor_y}')
  touch "$E2E_TMP/resize.go1"
  e2e_poll "$E2E_TIMEOUT" reported resize 14
  e2e_expect "resize: the second query sees 40 x 6 and the terminal's cursor" \
    "info size 40 6 cursor $cursor attribute 7 window 0 0 39 5 max 40 6" \
    "$(sed -n 13p "$E2E_TMP/resize.rep")"
  e2e_expect "resize: the rows stay as the terminal left them, the new cells alone drawn" \
    "$(sed '6s/^.\{0,5\}/after/' <<<"$resized")" "$(e2e_capture resize)"
  expect_sane resize 6 "${cursor/ /,}"
  release resize
fi

# ---- The beep is the terminal's bell ----
expect_bell

# ---- Output that is not a terminal: every screen call fails and nothing is written ----
"${SCREEN_PROBE[@]}" -r "$E2E_TMP/file.rep" "${PLAIN_SCRIPT[@]}" >"$E2E_TMP/file.out"
e2e_expect "file: every screen call fails" "$PLAIN_REPORT" "$(report file)"
e2e_expect "file: nothing is written, not even the bell" 0 "$(wc -c <"$E2E_TMP/file.out")"
"${SCREEN_PROBE[@]}" -r "$E2E_TMP/pipe.rep" "${PLAIN_SCRIPT[@]}" | cat >"$E2E_TMP/pipe.out"
e2e_expect "pipe: every screen call fails" "$PLAIN_REPORT" "$(report pipe)"
}

e2e_each_emulator layout_checks
e2e_finish
