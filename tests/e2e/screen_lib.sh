# shellcheck shell=bash
# The helpers of the screen scripts, which run screen_probe in a pane and hold the pane against
# the in-memory console; source it after lib.sh. The sourcing script says how its probe runs:
#
#   SCREEN_PROBE=(CMD...)   the probe's command (the program, with Wine in front for the
#                           Windows build); the commands of a script follow it
#   SCREEN_REPORT_CRLF=1    the probe writes its reports with Windows line ends
#
#   start_probe NAME COLS ROWS COMMAND...   run the commands in a pane of their own, then hold
#                                           the screen until release NAME
#   probe NAME COLS ROWS COMMAND...         the same, and a check that every command reported
#   release NAME                            let the probe end; a check of its status
#   reported NAME COUNT                     succeeds once the report has COUNT lines
#   report NAME [LINES]                     the report (its first LINES lines)
#   expect_console_screen NAME COLS ROWS COMMAND...
#                                           a check that the pane shows what the in-memory
#                                           console holds after the same commands, drawn
#                                           with the reference glyphs of tests/data/cp437.tsv
#   expect_sane NAME ROWS X,Y               a check of the modes every call must leave behind
#   expect_bell                             checks that the beep rings the pane's bell, and
#                                           only the beep
#   bytes_text LO HI                        the bytes LO to HI as a TEXT operand
#   expect_glyph_rows NAME SCREEN           checks of the rows GLYPH_SCRIPT drew in SCREEN, a
#                                           capture of the pane
#   cell_styles ROW                         the glyph and SGR style of each cell of a capture
#
# and the probe scripts that both builds run alike: GLYPH_SCRIPT, COLOUR_SCRIPT, and PLAIN_SCRIPT
# with the PLAIN_REPORT it must give on output that is no screen.

# The Linux build's probe: with -v it makes its calls on the in-memory console and prints the
# bytes of the cells they leave, whichever build is on trial.
LINUX_PROBE="$E2E_ROOT/build/bin/screen_probe"
# The glyph of every byte, from the reference table: the expected screens
# are drawn with it, so that a wrong glyph in the runtime's table shows as a difference.
CP437_REFERENCE="$E2E_ROOT/tests/data/cp437.tsv"

start_probe() {
  local name=$1 cols=$2 rows=$3
  shift 3
  e2e_start "$name" "$cols" "$rows" "${SCREEN_PROBE[@]}" -r "$E2E_TMP/$name.rep" "$@" \
    "wait $E2E_TMP/$name.go"
}

probe() {
  local name=$1
  start_probe "$@" || return 1
  shift 3
  e2e_check "$name: the probe ran its $# commands" e2e_poll "$E2E_TIMEOUT" reported "$name" $#
}

release() {
  touch "$E2E_TMP/$1.go"
  e2e_expect "$1: the probe ends with status 0" 0 "$(e2e_wait_exit "$1")"
}

reported() { e2e_lines_at_least "$E2E_TMP/$1.rep" "$2"; }

# Only a report written in text mode loses its CRs: anywhere else a CR is a fault to be seen.
report() {
  local file="$E2E_TMP/$1.rep"
  if [ "${SCREEN_REPORT_CRLF:-}" == 1 ]; then
    { tr -d '\r' <"$file"; } 2>/dev/null
  else
    cat "$file"
  fi | head -n "${2:-1000}"
}

# Rows of hex cell bytes on standard input drawn as capture-pane prints a pane: each byte as its
# glyph in the reference table, the trailing U+0020 glyphs cut.
reference_screen() {
  awk -F '\t' '
    NR == FNR {
      if (FNR > 1) { glyph[substr($1, 3)] = $3; blank[substr($1, 3)] = $2 == "U+0020" }
      next
    }
    {
      n = split($0, cells, " ")
      line = ""; kept = ""
      for (i = 1; i <= n; i++) {
        if (!(cells[i] in glyph)) { print "no reference glyph for " cells[i]; exit 1 }
        line = line glyph[cells[i]]
        if (!blank[cells[i]]) kept = line
      }
      print kept
    }' "$CP437_REFERENCE" -
}

expect_console_screen() {
  local name=$1 cols=$2 rows=$3
  shift 3
  if [ ! -r "$CP437_REFERENCE" ]; then
    e2e_fail "$name: the reference glyphs can be read" "missing: $CP437_REFERENCE"
    return
  fi
  e2e_expect "$name: the pane shows what the console holds" \
    "$("$LINUX_PROBE" -v "${cols}x$rows" -r /dev/null "$@" | reference_screen)" \
    "$(e2e_capture "$name")"
}

# Autowrap on, no scroll region, the cursor where the program put it; GNU screen tells no
# scroll region, and autowrap only in a window wide enough (e2e_pane).
expect_sane() {
  local name=$1 rows=$2 cursor=$3 wrap=1 region="0 $(($2 - 1))" what="autowrap on, no scroll region"
  if [ "$E2E_EMULATOR" = screen ]; then
    region="? ?"
    what="autowrap on"
    if [ "$(e2e_pane "$name" '#{wrap_flag}')" = '?' ]; then
      wrap='?'
      what="autowrap not told in $(e2e_pane "$name" '#{pane_width}') columns"
    fi
  fi
  e2e_expect "$name: $what, cursor at $cursor" "$wrap $region $cursor" \
    "$(e2e_pane "$name" \
      '#{wrap_flag} #{scroll_region_upper} #{scroll_region_lower} #{cursor_x},#{cursor_y}')"
}

bell_rang() { [ "$(e2e_pane "$1" '#{window_bell_flag}')" == 1 ]; }

# Once the probe runs, and before it beeps, no bell has rung: starting it rings none.
expect_bell() {
  start_probe bell 20 3 "wait $E2E_TMP/bell.go1" beep || return
  e2e_check "bell: the probe started" e2e_poll "$E2E_TIMEOUT" test -e "$E2E_TMP/bell.rep"
  e2e_expect "bell: no bell before the beep" 0 "$(e2e_pane bell '#{window_bell_flag}')"
  touch "$E2E_TMP/bell.go1"
  e2e_check "bell: the beep rings the terminal's bell" e2e_poll "$E2E_TIMEOUT" bell_rang bell
  release bell
}

bytes_text() {
  local b text=
  for ((b = $1; b <= $2; b++)); do text+=$(printf '\\x%02x' "$b"); done
  printf '%s' "$text"
}

# Every byte from column 4, 32 to a row, in rows 1 to 4 and 7 to 10, and at column 26 of row 6 a
# text with an escape sequence, BEL, CR and LF in it; a script draws its own cells around these.
# shellcheck disable=SC2034
GLYPH_SCRIPT=(
  "draw 4 1 7 $(bytes_text 0 31)"
  "draw 4 2 7 $(bytes_text 32 63)"
  "draw 4 3 7 $(bytes_text 64 95)"
  "draw 4 4 7 $(bytes_text 96 127)"
  "draw 4 7 7 $(bytes_text 128 159)"
  "draw 4 8 7 $(bytes_text 160 191)"
  "draw 4 9 7 $(bytes_text 192 223)"
  "draw 4 10 7 $(bytes_text 224 255)"
  "draw 26 6 0x4E \\x1b[2J\\x07\\x0d\\x0a!"
)

expect_glyph_rows() {
  local name=$1 screen=$2
  e2e_expect "$name: control bytes show as glyphs" \
    "     ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼" "$(sed -n 2p <<<"$screen")"
  e2e_expect "$name: bytes 96 to 127 show as glyphs" \
    '    `abcdefghijklmnopqrstuvwxyz{|}~⌂' "$(sed -n 5p <<<"$screen")"
  e2e_expect "$name: bytes 128 to 159 show as code page 437 glyphs" \
    "    ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒ" "$(sed -n 8p <<<"$screen")"
}

# One line per cell of row ROW (1-based) of a capture-pane -e capture on standard input: the
# glyph, then the colours and flags in force for it as fg/bg/flags (- for the terminal's
# default). tmux carries the colours over from one line to the next, so every line before the
# row is read as well.
cell_styles() {
  local row=$1 fg=- bg=- flags='' p line n=0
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

# A cell of each kind of attribute in row 0 (R B D U V K G d), then attribute 0x2E over 40 cells
# from the start of row 1 and three characters over the first of them.
# shellcheck disable=SC2034 # for the scripts that source this
COLOUR_SCRIPT=(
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

# shellcheck disable=SC2034
PLAIN_SCRIPT=(info "draw 0 0 7 x" "fillchar 0 0 5 x" "scroll 0 1 9 2 0 0 \\s 7" "cursor 0 0"
  largest "window 0 0 79 24" beep)
# shellcheck disable=SC2034
PLAIN_REPORT="info failed
draw failed
fillchar failed 0
scroll failed
cursor failed
largest 0 0
window failed
beep ok"
