#!/usr/bin/env bash
# The terminal's character set, in a real terminal that is not UTF-8: xterm in its 8-bit mode
# (+u8) under Xvfb, which takes bytes 0x80-0x9F as C1 controls (0x9B is CSI) and shows the rest
# as ISO-8859-1. conprint's text, laid out and on the plain path, must show as its glyphs, or
# their ASCII stand-ins, and nothing of it may act; keys typed there are read in the same set.
# Where the locale says nothing (C), the terminal shows at the first cursor question what it
# speaks: an 8-bit xterm gets ASCII, a UTF-8 one UTF-8.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/xterm_lib.sh
. "$(dirname "$0")/xterm_lib.sh"

BIN=${E2E_BIN:-$E2E_ROOT/build/bin}
if ! e2e_require "$BIN" conprint input_probe; then
  e2e_finish
  exit
fi
DEADLINE=60

# An ISO-8859-1 locale of the script's own, for this machine may have none.
LOCALES=$E2E_TMP/locales
mkdir -p "$LOCALES"
if ! localedef -i en_US -f ISO-8859-1 "$LOCALES/en_US.ISO-8859-1" >"$E2E_TMP/localedef.log" 2>&1; then
  e2e_fail "an ISO-8859-1 locale can be made (the package locales)" "$(cat "$E2E_TMP/localedef.log")"
  e2e_finish
  exit
fi
# Command prefixes that run a command under one locale alone (lib.sh sets LC_ALL for the
# scripts, to C.UTF-8). These and the screens below are used by name, from the table of cases.
# shellcheck disable=SC2034
LATIN1=(env -u LC_ALL -u LC_CTYPE LOCPATH="$LOCALES" LANG=en_US.ISO-8859-1)
# shellcheck disable=SC2034
C_LOCALE=(env -u LC_CTYPE -u LANG LC_ALL=C)
# shellcheck disable=SC2034
UTF8=(env)

# The text, in code page 437: an empty line, the text that cleared an 8-bit terminal's screen
# and turned it red when its glyphs went out as UTF-8 (0xBE's glyph is E2 95 9B), letters and
# signs ISO-8859-1 has, box lines, shades and arrows it lacks, and a last line.
TEXT=$E2E_TMP/text
printf '\nbefore\n\xbe2J\xbe31mRED\n\x82\x81\xa0\xab\xe1\xf8\n\xda\xc4\xbf\xb3\xb0\xdb\x1b\x1a\x01\nafter\n' >"$TEXT"

# The screen as each terminal shows the text, after "prompt> " (where the character of the
# question that learns the set is written, and blanked again).
# shellcheck disable=SC2034
LATIN1_SCREEN='prompt>
before
+2J+31mRED
éüá½ß°
+-+|##<>?
after'
# shellcheck disable=SC2034
ASCII_SCREEN='prompt>
before
+2J+31mRED
eua???
+-+|##<>?
after'
# shellcheck disable=SC2034
UTF8_SCREEN='prompt>
before
╛2J╛31mRED
éüá½ß°
┌─┐│░█←→☺
after'

text_lines() { xterm_screen "$1" | sed -n '1,6p' | sed 's/ *$//'; }
questions() { grep -o $'\e\\[6n' "$E2E_TMP/$1.log" | wc -l; }
# Bytes 0x80-0x9F anywhere in what the terminal was sent.
c1_bytes() { xterm_log_bytes "$1" | grep -c '^[89][0-9a-f]$'; }
# Bytes above 0x7F other than those of the question's character (C3 A9).
high_bytes() { xterm_log_bytes "$1" | grep -v -e '^c3$' -e '^a9$' | grep -c '^[89a-f][0-9a-f]$'; }

# name, xterm's locale and mode, the program's locale, TERM, the screen, cursor questions. An
# 8-bit xterm is one in the locale it was started in, as a user's terminal is; the C locale is
# also that of a program on a UTF-8 terminal whose environment says nothing.
for c in "latin1_layout LATIN1 +u8 LATIN1 xterm LATIN1_SCREEN 1" \
  "latin1_plain LATIN1 +u8 LATIN1 dumb LATIN1_SCREEN 0" \
  "c_8bit C_LOCALE +u8 C_LOCALE xterm ASCII_SCREEN 2" \
  "c_utf8 UTF8 -u8 C_LOCALE xterm UTF8_SCREEN 2"; do
  read -r name terminal_locale mode locale term screen asked <<<"$c"
  declare -n terminal_env=$terminal_locale run=$locale
  XTERM_ENV=("${terminal_env[@]}")
  # shellcheck disable=SC2016 # expanded by the shell in the xterm
  xterm_start "$name" 40 10 "$mode" -- "${run[@]}" TERM="$term" \
    bash -c 'printf "prompt> "; exec "$1" "$2"' _ "$BIN/conprint" "$TEXT"
  e2e_expect "$name: conprint ends with status 0" 0 "$(xterm_wait_exit "$name")"
  e2e_expect "$name: the screen shows the glyphs, nothing of the text acted" "${!screen}" \
    "$(text_lines "$name")"
  e2e_expect "$name: cursor questions" "$asked" "$(questions "$name")"
  if [ "$mode" = +u8 ]; then
    e2e_expect "$name: no byte 0x80-0x9F went to the terminal" 0 "$(c1_bytes "$name")"
  fi
  if [ "$screen" = ASCII_SCREEN ]; then
    e2e_expect "$name: nothing but ASCII, besides the question's character" 0 "$(high_bytes "$name")"
  fi
  unset -n terminal_env run
done

# ---- Keys typed at an ISO-8859-1 terminal ----
# e-acute and u-diaeresis are one byte each there (E9, FC), and so is Alt+a (E1, a-acute): the
# code page's bytes for them.
name=latin1_keys
XTERM_ENV=("${LATIN1[@]}")
xterm_start "$name" 40 10 +u8 -- "$BIN/input_probe" -r "$E2E_TMP/$name.rep"
if xterm_focus "$name"; then
  if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
    xterm_type "$name" 'é'
    xterm_type "$name" 'ü'
    xterm_keys "$name" alt+a q
    e2e_expect "$name: the probe ends on q" 0 "$(xterm_wait_exit "$name")"
    e2e_expect "$name: é, ü and Alt+a as their code page bytes" "00 00 82 000
00 00 81 000
00 00 A0 000
51 10 71 000" "$(sed -n 's/^key 1 //p' "$E2E_TMP/$name.rep")"
  else
    e2e_fail "$name: the probe looked at its input"
  fi
else
  e2e_fail "$name: xterm starts"
fi

e2e_finish
