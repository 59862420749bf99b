#!/usr/bin/env bash
# Input that never was, that never ends, and that is no key: the Linux build with standard
# descriptors it was started without, with an endless input, with the answer to its cursor
# query coming too late or twice, with a flood of mouse reports and a character cut short (on a
# pseudo-terminal of its own: pty_run), and with characters that code page 437 lacks typed in a
# real terminal (tmux).
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/report_lib.sh
. "$(dirname "$0")/report_lib.sh"

BIN=${E2E_BIN:-$E2E_ROOT/build/bin}
if ! e2e_require "$BIN" choice_bench input_probe key_flood_probe pty_run; then
  e2e_finish
  exit
fi
# Deadlines only stop a hang.
DEADLINE=60

# ---- Standard descriptors the program was started without ----
# No input at all is one close, which ends the key wait; no output is output that goes nowhere.
# Neither may be mistaken for a pipe or a terminal the runtime opened for itself.
# name, redirections (the report goes to NAME.out unless standard output is closed)
for c in "no_input <&-" "no_output </dev/null >&-" "no_error </dev/null 2>&-" \
  "no_input_no_error <&- 2>&-" "none <&- >&- 2>&-"; do
  read -r name redirect <<<"$c"
  out=$E2E_TMP/$name.out
  case $redirect in *' >&-'*) ;; *) redirect+=" >$out" ;; esac
  eval "timeout $DEADLINE \"\$BIN/choice_bench\" $redirect"
  e2e_expect "$name: choice_bench $redirect ends with status 0" 0 "$?"
  case $redirect in *' >&-'*) ;; *) e2e_check "$name: the report was written" report_file_ok "$out" ;; esac
done
# The probe opens its report first: that file must not pass for standard input.
timeout "$DEADLINE" "$BIN/input_probe" -e -r "$E2E_TMP/closed_probe.rep" <&-
e2e_expect "closed_probe: ends with status 0 after the close" 0 "$?"
e2e_expect "closed_probe: one close and nothing else" "ctrl 2
end" "$(grep -v '^ready' "$E2E_TMP/closed_probe.rep")"

# ---- The number of a descriptor the program was started without ----
# It holds /dev/null, never a file the runtime opened for itself (its signal pipe, the terminal
# it asks where the cursor is), all of which are open at the key wait. choice_bench waits with
# its output or its error closed; with no input there is no wait, so for descriptor 0 it is
# input_probe, which takes the close and goes on reading (-t).
fd_is_dev_null() { [ "$(readlink "/proc/$1/fd/$2")" = /dev/null ]; }  # PID FD
has_pipe() { find "/proc/$1/fd" -lname 'pipe:*' | grep -q .; }       # PID
for fd in 1 2; do
  name=closed_$fd
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start_watched "$name" 80 24 catch - - bash -c 'exec "$0" '"$fd"'>&-' "$BIN/choice_bench"
  e2e_wait_file "$E2E_TMP/$name.pid" '' "$DEADLINE"
  pid=$(e2e_watched_pid "$name")
  e2e_check "$name: choice_bench $fd>&- reaches its key wait" e2e_poll "$DEADLINE" has_pipe "$pid"
  e2e_check "$name: descriptor $fd is /dev/null at the key wait" fd_is_dev_null "$pid" "$fd"
  e2e_keys "$name" a
  e2e_expect "$name: a key ends it with status 0" 0 "$(e2e_watched_status "$name" "$DEADLINE")"
done
"$BIN/input_probe" -t -r "$E2E_TMP/closed_0.rep" <&- &
pid=$!
e2e_check "closed_0: input_probe <&- takes the close" \
  e2e_wait_file "$E2E_TMP/closed_0.rep" '^ctrl 2$' "$DEADLINE"
e2e_check "closed_0: descriptor 0 is /dev/null while it reads on" fd_is_dev_null "$pid" 0
kill "$pid"
wait "$pid"

# ---- An input that never ends ----
# Every round of the key pump ends, so the key wait sees the first keys and ends.
timeout "$DEADLINE" "$BIN/choice_bench" </dev/urandom >"$E2E_TMP/urandom.out"
e2e_expect "urandom: choice_bench < /dev/urandom ends with status 0" 0 "$?"
e2e_check "urandom: the report was written" report_file_ok "$E2E_TMP/urandom.out"
timeout "$DEADLINE" "$BIN/choice_bench" < <(yes) >"$E2E_TMP/yes.out"
e2e_expect "yes: choice_bench < <(yes) ends with status 0" 0 "$?"

# ---- Terminals that answer the cursor query late, twice, or are flooded ----
# on_pty NAME [-a ANSWER] CMD [ARG...]: CMD on a pseudo-terminal of its own (pty_run), what it
# writes in NAME.screen; key_feed is the descriptor whose bytes are typed at it, pty_pid the
# runner's pid.
on_pty() {
  local name=$1
  shift
  local answer=()
  if [ "$1" = -a ]; then
    answer=(-a "$2")
    shift 2
  fi
  mkfifo "$E2E_TMP/$name.keys"
  : >"$E2E_TMP/$name.screen"
  "$BIN/pty_run" "${answer[@]}" "$E2E_TMP/$name.keys" "$E2E_TMP/$name.screen" "$@" \
    >"$E2E_TMP/$name.status" 2>&1 &
  pty_pid=$!
  exec {key_feed}<>"$E2E_TMP/$name.keys"
}
# pty_ended NAME: the runner's end, with the program's status 0.
pty_ended() {
  wait "$pty_pid"
  e2e_expect "$1: the program ends with status 0" 0 "$?"
  exec {key_feed}>&-
}
screen_has() { grep -qF -- "$2" "$E2E_TMP/$1.screen"; }
ring_of() { e2e_wait_file "$E2E_TMP/$1.rep" '^keys ' "$DEADLINE"; grep '^keys ' "$E2E_TMP/$1.rep"; }

# key_flood_probe prints a line (the first output asks where the cursor is; nothing answers, so
# after its wait the line goes out plainly), then tests the keyboard until '.' is the newest key.
# The answer then comes, and '.': the ring must hold the '.' alone, not F3 before it.
name=late_answer
on_pty "$name" "$BIN/key_flood_probe" "$E2E_TMP/$name.rep" "$E2E_TMP/$name.go" hello
e2e_check "$name: the probe asks for the cursor" e2e_poll "$DEADLINE" screen_has "$name" $'\e[6n'
e2e_check "$name: the line goes out once the wait is over" e2e_poll "$DEADLINE" screen_has "$name" hello
if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
  printf '\e[1;1R.' >&"$key_feed"
  if e2e_wait_file "$E2E_TMP/$name.rep" '^flooded$' "$DEADLINE"; then
    touch "$E2E_TMP/$name.go"
    e2e_expect "$name: the late answer is no key; the ring holds '.' alone" "keys 1 ." "$(ring_of "$name")"
  else
    e2e_fail "$name: '.' reaches the ring"
  fi
else
  e2e_fail "$name: the probe tests the keyboard" "$(cat -A "$E2E_TMP/$name.screen")"
fi
pty_ended "$name"

# A terminal that answers each question twice, for row 1, column 2 (the form of Shift+F3): the
# second answer is no key; a Ctrl+F3 typed later (the form of an answer for row 1, column 5) is.
name=answers_twice
on_pty "$name" -a $'\e[1;2R\e[1;2R' "$BIN/key_flood_probe" "$E2E_TMP/$name.rep" "$E2E_TMP/$name.go" hello
e2e_check "$name: the line is laid out" e2e_poll "$DEADLINE" screen_has "$name" hello
if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
  printf '\e[1;5R.' >&"$key_feed"
  if e2e_wait_file "$E2E_TMP/$name.rep" '^flooded$' "$DEADLINE"; then
    touch "$E2E_TMP/$name.go"
    e2e_expect "$name: the ring holds Ctrl+F3 (an extended key, ?) and '.', no Shift+F3" \
      "keys 2 ?." "$(ring_of "$name")"
  else
    e2e_fail "$name: '.' reaches the ring"
  fi
else
  e2e_fail "$name: the probe tests the keyboard" "$(cat -A "$E2E_TMP/$name.screen")"
fi
pty_ended "$name"

# 4 MB of mouse motion reports (what every motion sends with ESC [ ? 1003 h), no key among them,
# then '.': the key wait sees it at once, however much came before, and memory stays flat.
name=mouse_flood
on_pty "$name" "$BIN/key_flood_probe" "$E2E_TMP/$name.rep" "$E2E_TMP/$name.go"
if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
  pid=$(sed -n 's/^ready //p' "$E2E_TMP/$name.rep")
  rss_before=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  motion=$(printf '\e[<35;%d;40M' {100..1099})
  # The terminal takes the flood only as fast as the program reads it: the deadline runs from
  # the flood's first byte (at 7 KB a second it would take ten minutes).
  (for ((i = 0; i < 4000000 / ${#motion}; i++)); do printf '%s' "$motion"; done
    printf '.') >&"$key_feed" &
  flood_pid=$!
  if e2e_wait_file "$E2E_TMP/$name.rep" '^flooded$' "$DEADLINE"; then
    e2e_pass "$name: the '.' after the flood reaches the ring"
    rss_after=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    e2e_check "$name: memory stays flat (VmRSS $rss_before kB before, $rss_after kB after)" \
      test $((rss_after - rss_before)) -le 256
    touch "$E2E_TMP/$name.go"
    e2e_expect "$name: the ring holds '.' alone" "keys 1 ." "$(ring_of "$name")"
  else
    e2e_fail "$name: the '.' after the flood reaches the ring"
    kill "$flood_pid" "$pid" 2>/dev/null
  fi
else
  e2e_fail "$name: the probe tests the keyboard"
fi
pty_ended "$name"

# A UTF-8 lead byte with nothing after it (or an 8-bit terminal's e-acute, which is one) is given
# up once the input has been quiet, as a lone Esc is: the key '?'.
name=cut_character
on_pty "$name" "$BIN/input_probe" -r "$E2E_TMP/$name.rep"
if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
  printf '\xc3' >&"$key_feed"
  e2e_check "$name: the lead byte alone is '?'" \
    e2e_wait_file "$E2E_TMP/$name.rep" '^key 1 BF 35 3F 010$' "$DEADLINE"
  printf '\xe9' >&"$key_feed"
  e2e_check "$name: so is e9" e2e_poll "$DEADLINE" e2e_lines_at_least "$E2E_TMP/$name.rep" 5
  printf 'q' >&"$key_feed"
  e2e_expect "$name: '?', '?', then q" "BF 35 3F 010
BF 35 3F 010
51 10 71 000" "$(e2e_wait_file "$E2E_TMP/$name.rep" '^key 1 51' "$DEADLINE"; sed -n 's/^key 1 //p' "$E2E_TMP/$name.rep")"
else
  e2e_fail "$name: the probe looked at its input"
fi
pty_ended "$name"

# ---- Characters that code page 437 lacks ----
# A console gives '?' for them: the key that types '?', with Shift.
name=no_glyph
# shellcheck disable=SC2016 # expanded by the shell in the pane
e2e_start "$name" 80 24 bash -c '"$1" -r "$2"' _ "$BIN/input_probe" "$E2E_TMP/$name.rep"
if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
  for ch in '€' '日' 'é'; do e2e_keys "$name" -l "$ch"; done
  e2e_keys "$name" q
  e2e_expect "$name: the probe ends on q" 0 "$(e2e_wait_exit "$name" "$DEADLINE")"
  e2e_expect "$name: € and 日 are '?', é its code page byte" "BF 35 3F 010
BF 35 3F 010
00 00 82 000
51 10 71 000" "$(sed -n 's/^key 1 //p' "$E2E_TMP/$name.rep")"
else
  e2e_fail "$name: the probe looked at its input"
fi
for ch in '€' '日'; do
  name=bench_$([ "$ch" = '€' ] && echo euro || echo ideograph)
  e2e_start "$name" 80 24 "$BIN/choice_bench"
  if e2e_wait_screen "$name" '^ 0\.' "$DEADLINE"; then
    # The report is drawn before the key wait begins; a key typed before it is a key too.
    e2e_keys "$name" -l "$ch"
    e2e_expect "$name: $ch ends the key wait with status 0" 0 "$(e2e_wait_exit "$name" "$DEADLINE")"
  else
    e2e_fail "$name: choice_bench shows its report" "$(e2e_capture "$name")"
  fi
done

e2e_finish
