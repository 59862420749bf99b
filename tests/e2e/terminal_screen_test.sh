#!/usr/bin/env bash
# The terminal backend's screen in a real terminal: screen_probe makes its calls in a tmux pane,
# and the pane must show, cell by cell, what the in-memory console holds after the same calls
# (screen_probe -v), besides the checks written out below.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

PROBE="$E2E_ROOT/build/bin/screen_probe"
if [ ! -x "$PROBE" ]; then
  e2e_fail "screen_probe is built" "missing: $PROBE"
  e2e_finish
  exit
fi

# start_probe NAME COLS ROWS COMMAND...: runs the commands in a pane of their own, then holds
# the screen until release NAME. probe does the same and returns once every command reported.
start_probe() {
  local name=$1 cols=$2 rows=$3
  shift 3
  e2e_start "$name" "$cols" "$rows" "$PROBE" -r "$E2E_TMP/$name.rep" "$@" \
    "wait $E2E_TMP/$name.go"
}

probe() {
  local name=$1
  start_probe "$@" || return 1
  shift 3
  e2e_check "$name: the probe ran its $# commands" e2e_poll "$E2E_TIMEOUT" reported "$name" $#
}

bell_rang() { [ "$(e2e_pane "$1" '#{window_bell_flag}')" == 1 ]; }

reported() { [ -e "$E2E_TMP/$1.rep" ] && [ "$(wc -l <"$E2E_TMP/$1.rep")" -ge "$2" ]; }

report() { head -n "${2:-1000}" "$E2E_TMP/$1.rep"; }

release() {
  touch "$E2E_TMP/$1.go"
  e2e_expect "$1: the probe ends with status 0" 0 "$(e2e_wait_exit "$1")"
}

# The screen the in-memory console ends with after the same commands.
expected_screen() {
  local size=$1
  shift
  "$PROBE" -v "$size" -r /dev/null "$@"
}

# The terminal is left as every call must leave it: autowrap on, no scroll region, the cursor
# where the program put it.
expect_sane() {
  local name=$1 rows=$2 cursor=$3
  e2e_expect "$name: autowrap on, no scroll region, cursor at $cursor" \
    "1 0 $((rows - 1)) $cursor" \
    "$(e2e_pane "$name" '#{wrap_flag} #{scroll_region_upper} #{scroll_region_lower} #{cursor_x},#{cursor_y}')"
}

# The bytes lo to hi as a TEXT operand.
bytes_text() {
  local b text=
  for ((b = $1; b <= $2; b++)); do text+=$(printf '\\x%02x' "$b"); done
  printf '%s' "$text"
}

# One line per cell of row ROW (1-based) of a capture-pane -e capture on standard input: the
# glyph, then the colours and flags in force for it as fg/bg/flags (- for the terminal's
# default). tmux carries the colours over from one line to the next, so every line before the
# row is read as well.
cell_styles() {
  local row=$1 fg=- bg=- flags= p line n=0
  local esc=$'\e'
  while IFS= read -r line; do
    n=$((n + 1))
    while [ -n "$line" ]; do
      if [[ $line =~ ^$esc\[([0-9\;]*)m(.*)$ ]]; then
        line=${BASH_REMATCH[2]}
        IFS=';' read -ra codes <<<"${BASH_REMATCH[1]:-0}"
        for p in "${codes[@]}"; do
          case $p in
            0 | '') fg=- bg=- flags= ;;
            3[0-7] | 9[0-7]) fg=$p ;;
            39) fg=- ;;
            4[0-7] | 10[0-7]) bg=$p ;;
            49) bg=- ;;
            4) flags+=u ;;
            7) flags+=r ;;
            24) flags=${flags//u/} ;;
            27) flags=${flags//r/} ;;
          esac
        done
      else
        [ "$n" -eq "$row" ] && printf '%s %s/%s/%s\n' "${line:0:1}" "$fg" "$bg" "${flags:--}"
        line=${line:1}
      fi
    done
    [ "$n" -eq "$row" ] && return 0
  done
}

# ---- Drawing: positions, clipping, the last column, glyphs of every byte ----
draw_script=(
  "draw 0 0 7 first\\srow"
  "draw 30 0 0x0C edge-cells"
  "draw 35 11 0x1F ABCDE"
  "draw 38 5 7 XYZW"
  "draw -2 6 7 abcd"
  "block 10 10 14 10 3 2 1 0 0x70 abcdef"
  "draw 4 1 7 $(bytes_text 0 31)"
  "draw 4 2 7 $(bytes_text 32 63)"
  "draw 4 3 7 $(bytes_text 64 95)"
  "draw 4 4 7 $(bytes_text 96 127)"
  "draw 4 7 7 $(bytes_text 128 159)"
  "draw 4 8 7 $(bytes_text 160 191)"
  "draw 4 9 7 $(bytes_text 192 223)"
  "draw 4 10 7 $(bytes_text 224 254)"
  "draw 26 6 0x4E \\x1b[2J\\x07\\x0d\\x0a!"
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
    "$(grep '^info' "$E2E_TMP/draw.rep")"
  screen=$(e2e_capture draw)
  e2e_expect "draw: the pane shows what the console holds" \
    "$(expected_screen 40x12 "${draw_script[@]}")" "$screen"
  e2e_expect "draw: cells in the last column neither wrap nor scroll" \
    "first row                     edge-cells" "$(sed -n 1p <<<"$screen")"
  e2e_expect "draw: nothing reached the history" 12 "$(e2e_capture draw -S - | wc -l)"
  e2e_expect "draw: control bytes show as glyphs" \
    "     ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼" "$(sed -n 2p <<<"$screen")"
  e2e_expect "draw: bytes 96 to 127 show as glyphs" \
    '    `abcdefghijklmnopqrstuvwxyz{|}~⌂' "$(sed -n 5p <<<"$screen")"
  e2e_expect "draw: bytes 128 to 159 show as code page 437 glyphs" \
    "    ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ" "$(sed -n 8p <<<"$screen")"
  e2e_expect "draw: an escape sequence in the text is shown, not obeyed" \
    "cd                        ←[2J•♪◙!" "$(sed -n 7p <<<"$screen")"
  expect_sane draw 12 7,3
  release draw
fi

# ---- Colours: attributes as SGR, attribute 7 as the terminal's defaults ----
colour_script=(
  "draw 0 0 0x0C R"
  "draw 1 0 0x1F B"
  "draw 2 0 7 D"
  "draw 3 0 0x8007 U"
  "draw 4 0 0x4007 V"
  "draw 5 0 0x70 K"
  "draw 6 0 0x08 G"
  "draw 7 0 0x07 d"
  "fillattr 0 1 40 0x2E"
  "fillchar 0 1 3 *"
)
if probe colour 20 4 "${colour_script[@]}"; then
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
  e2e_expect "colour: the pane shows what the console holds" \
    "$(expected_screen 20x4 "${colour_script[@]}")" "$(e2e_capture colour)"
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
scroll failed" "$(grep '^scroll' "$E2E_TMP/scroll.rep")"
  e2e_expect "scroll: the pane shows what the console holds" \
    "$(expected_screen 30x8 "${scroll_script[@]}")" "$(e2e_capture scroll)"
  # tmux also keeps the lines that leave the top of a scroll region, where a console keeps none:
  # only the first line of the history is the console's.
  e2e_expect "scroll: the line that left the top is in the terminal's history" \
    "line0-abcdefghijabcdefghij" "$(e2e_capture scroll -S - -E -1 | head -n 1)"
  expect_sane scroll 8 29,7
  release scroll
fi

# ---- A resize between two queries: seen at the second, the drawn rows drawn again ----
# The terminal loses two rows with its cursor on the last one: the top two rows go, as the
# terminal's own would, and the cursor's row stays the last.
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
  touch "$E2E_TMP/resize.go1"
  e2e_poll "$E2E_TIMEOUT" reported resize 14
  e2e_expect "resize: the second query sees 40 x 6, the cursor kept inside" \
    "info size 40 6 cursor 3 5 attribute 7 window 0 0 39 5 max 40 6" \
    "$(sed -n 13p "$E2E_TMP/resize.rep")"
  e2e_expect "resize: the drawn rows are shown again at the new size" "line2
line3
line4
line5
line6
after" "$(e2e_capture resize)"
  expect_sane resize 6 3,5
  release resize
fi

# ---- The beep is the terminal's bell ----
if start_probe bell 20 3 "wait $E2E_TMP/bell.go1" beep; then
  e2e_expect "bell: no bell before the beep" 0 "$(e2e_pane bell '#{window_bell_flag}')"
  touch "$E2E_TMP/bell.go1"
  e2e_check "bell: the beep rings the terminal's bell" \
    e2e_poll "$E2E_TIMEOUT" bell_rang bell
  release bell
fi

# ---- Output that is not a terminal: every screen call fails and nothing is written ----
plain_script=(info "draw 0 0 7 x" "fillchar 0 0 5 x" "scroll 0 1 9 2 0 0 \\s 7" "cursor 0 0"
  largest "window 0 0 79 24" beep)
plain_report="info failed
draw failed
fillchar failed 0
scroll failed
cursor failed
largest 0 0
window failed
beep ok"
"$PROBE" -r "$E2E_TMP/file.rep" "${plain_script[@]}" >"$E2E_TMP/file.out"
e2e_expect "file: every screen call fails" "$plain_report" "$(cat "$E2E_TMP/file.rep")"
e2e_expect "file: nothing is written, not even the bell" 0 "$(wc -c <"$E2E_TMP/file.out")"
"$PROBE" -r "$E2E_TMP/pipe.rep" "${plain_script[@]}" | cat >"$E2E_TMP/pipe.out"
e2e_expect "pipe: every screen call fails" "$plain_report" "$(cat "$E2E_TMP/pipe.rep")"

e2e_finish
