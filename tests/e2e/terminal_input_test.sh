#!/usr/bin/env bash
# The terminal backend's input in a real terminal: input_probe reads keys in a tmux pane and
# reports the key events the runtime would be given; signals and suspends must leave the user's
# terminal exactly as it was (stty -g before and after), however the program ends. Input that
# is no terminal (a pipe, nothing at all) is read as key presses and ends with one close.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

PROBE="${E2E_BIN:-$E2E_ROOT/build/bin}/input_probe"
if [ ! -x "$PROBE" ]; then
  e2e_fail "input_probe is built" "missing: $PROBE"
  e2e_finish
  exit
fi

# run_probe NAME ARG...: the probe in a pane of its own, between two snapshots of the pane's
# terminal mode (NAME.before, NAME.after); no core files from the deliberate crashes. Ctrl+C and
# Ctrl+\ reach the shells too: they catch them (the probe still gets the default disposition)
# so that they live on to take the second snapshot.
run_probe() {
  local name=$1
  shift
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start "$name" 80 24 bash -c \
    'trap : INT QUIT; ulimit -c 0; stty -g >"$1.before"; "$2" -r "$1.rep" "${@:3}"; s=$?
     stty -g >"$1.after"; exit $s' \
    _ "$E2E_TMP/$name" "$PROBE" "$@"
}

report() { cat "$E2E_TMP/$1.rep" 2>/dev/null; }
pid_of() { report "$1" | sed -n 's/^ready //p'; }
presses() { report "$1" | sed -n 's/^key 1 //p'; }
has_line() { report "$1" | grep -qx -- "$2"; }
press_count_at_least() { [ "$(presses "$1" | wc -l)" -ge "$2" ]; }

wait_ready() { e2e_check "$1: the probe looked at its input" e2e_wait_file "$E2E_TMP/$1.rep" '^ready '; }

# The mode of the pane's terminal as stty shows it, while the probe runs.
pane_mode() { stty -a -F "$(e2e_pane "$1" '#{pane_tty}')" 2>/dev/null; }
mode_has() { pane_mode "$1" | tr ' ' '\n' | grep -qx -- "$2"; }

# ---- Keys, decoded as a console reports them ----
run_probe keys
wait_ready keys
e2e_check "keys: non-canonical while reading" mode_has keys -icanon
e2e_check "keys: no echo while reading" mode_has keys -echo
e2e_check "keys: Ctrl+C stays a signal" mode_has keys isig
e2e_type_key_table keys
e2e_check "keys: every key arrived" \
  e2e_poll "$E2E_TIMEOUT" press_count_at_least keys "$E2E_KEY_TABLE_ROWS"
expected="41 1E 61 000
41 1E 41 010
31 02 31 000
31 02 21 010
0D 1C 0D 000
09 0F 09 000
08 0E 08 000
41 1E 01 008
58 2D 78 002
26 48 00 100
28 50 00 100
25 4B 00 100
27 4D 00 100
24 47 00 100
23 4F 00 100
2D 52 00 100
2E 53 00 100
21 49 00 100
22 51 00 100
70 3B 00 000
73 3E 00 000
74 3F 00 000
79 44 00 000
7A 57 00 000
7B 58 00 000
26 48 00 108
25 4B 00 110
28 50 00 102
27 4D 00 118
72 3D 00 010
74 3F 00 008
09 0F 09 010
00 00 82 000
1B 01 1B 000"
e2e_expect "keys: virtual key, scan code, character and state of each" "$expected" "$(presses keys)"
e2e_check "keys: every press has its release" \
  test "$(report keys | grep -c '^key 1 ')" -eq "$(report keys | grep -c '^key 0 ')"
e2e_expect "keys: nothing typed was echoed" "" "$(e2e_capture keys | tr -d ' \n')"
e2e_keys keys q
e2e_expect "keys: q ends the probe with status 0" 0 "$(e2e_wait_exit keys)"
e2e_expect_restored keys

# ---- Ctrl+C and Ctrl+\ passed on by the handler: the signal's own end ----
for c in "int C-c 0 130" "quit C-\\ 1 131"; do
  read -r name key type status <<<"$c"
  run_probe "$name"
  wait_ready "$name"
  e2e_keys "$name" "$key"
  e2e_expect "$name: the process ends by the signal" "$status" "$(e2e_wait_exit "$name")"
  e2e_check "$name: the handler saw control event $type" has_line "$name" "ctrl $type"
  e2e_expect_restored "$name"
done

# ---- Signals from outside ----
# name, probe option, signal, control event, exit status
for c in "term - TERM 6 143" "hup - HUP 2 129" "term_taken -t TERM 6 0" "hup_taken -t HUP 2 0" \
  "term_ends -e TERM 6 0"; do
  read -r name option signal type status <<<"$c"
  if [ "$option" == - ]; then run_probe "$name"; else run_probe "$name" "$option"; fi
  wait_ready "$name"
  kill -s "$signal" "$(pid_of "$name")"
  e2e_expect "$name: exit status after SIG$signal" "$status" "$(e2e_wait_exit "$name")"
  e2e_check "$name: the handler saw control event $type" has_line "$name" "ctrl $type"
  e2e_expect_restored "$name"
done

# ---- A crash ----
run_probe crash
wait_ready crash
e2e_keys crash S
e2e_expect "crash: the process ends by SIGSEGV" 139 "$(e2e_wait_exit crash)"
e2e_expect_restored crash

# ---- Ctrl+Z and fg, under a shell with job control ----
# dash, for it leaves the terminal's mode alone when a job stops or comes back (bash puts its own
# mode back on a stop, which would hide whether the program did).
gone() { ! kill -0 "$1" 2>/dev/null; }
e2e_start suspend 100 24 env PS1='$ ' dash -i
e2e_check "suspend: the shell is up" e2e_wait_screen suspend '^\$'
S="$E2E_TMP/suspend"
e2e_keys suspend "ulimit -c 0; stty -g >$S.before" Enter
e2e_wait_file "$S.before" . >/dev/null
e2e_keys suspend "$PROBE -r $S.rep" Enter
wait_ready suspend
e2e_check "suspend: our mode while reading" e2e_poll "$E2E_TIMEOUT" mode_has suspend -icanon
e2e_keys suspend C-z
e2e_check "suspend: the probe stopped" e2e_wait_screen suspend 'Stopped'
e2e_keys suspend "stty -g >$S.stopped" Enter
e2e_check "suspend: the shell has the terminal" e2e_wait_file "$S.stopped" .
e2e_expect "suspend: the terminal's mode is back while stopped" \
  "$(cat "$S.before")" "$(cat "$S.stopped" 2>/dev/null)"
e2e_keys suspend fg Enter
# fg prints the job's command line alone on its line.
e2e_check "suspend: the probe continues" e2e_wait_screen suspend "^$PROBE -r $S.rep *\$"
e2e_check "suspend: our mode again after fg" e2e_poll "$E2E_TIMEOUT" mode_has suspend -icanon
# A key without Enter reaches the probe only in non-canonical mode.
e2e_keys suspend x
e2e_check "suspend: keys are read again" e2e_poll "$E2E_TIMEOUT" has_line suspend "key 1 58 2D 78 000"
e2e_keys suspend q
e2e_check "suspend: the probe ended" e2e_poll "$E2E_TIMEOUT" gone "$(pid_of suspend)"
e2e_keys suspend "stty -g >$S.after" Enter
e2e_wait_file "$S.after" . >/dev/null
e2e_expect_restored suspend

# ---- The benchmark itself: its final key wait ends on a key, a close or a shutdown ----
BENCH="${E2E_BIN:-$E2E_ROOT/build/bin}/choice_bench"
# run_bench NAME: choice_bench in a pane, between two snapshots of the mode, its pid in NAME.pid.
run_bench() {
  # shellcheck disable=SC2016 # expanded by the shells in the pane
  e2e_start "$1" 80 24 bash -c \
    'trap : INT QUIT; stty -g >"$1.before"; bash -c '\''echo $$ >"$0.pid"; exec "$1"'\'' "$1" "$2"
     s=$?; stty -g >"$1.after"; exit $s' \
    _ "$E2E_TMP/$1" "$BENCH"
}
if [ -x "$BENCH" ]; then
  # name, what ends the wait, exit status
  for c in "bench_key key 0" "bench_hup HUP 0" "bench_term TERM 0" "bench_int C-c 130"; do
    read -r name how status <<<"$c"
    run_bench "$name"
    e2e_check "$name: the report is on the screen" e2e_wait_screen "$name" '^Choices per second:'
    case $how in
      key) e2e_keys "$name" x ;;
      C-c) e2e_keys "$name" C-c ;;
      *) kill -s "$how" "$(cat "$E2E_TMP/$name.pid")" ;;
    esac
    e2e_expect "$name: exit status" "$status" "$(e2e_wait_exit "$name")"
    e2e_expect_restored "$name"
  done
else
  e2e_fail "choice_bench is built" "missing: $BENCH"
fi

# ---- Input that is no terminal ----
pipe_rep="$E2E_TMP/pipe.rep"
printf 'ab\n' | timeout 60 "$PROBE" -e -r "$pipe_rep"
e2e_expect "pipe: ends with status 0 after the close" 0 "$?"
e2e_expect "pipe: bytes as keys, then one close" "key 1 41 1E 61 000
key 0 41 1E 61 000
key 1 42 30 62 000
key 0 42 30 62 000
key 1 0D 1C 0A 008
key 0 0D 1C 0A 008
ctrl 2
end" "$(grep -v '^ready' "$pipe_rep")"

for c in "devnull </dev/null" "closed <&-"; do
  read -r name redirect <<<"$c"
  eval "timeout 60 \"\$PROBE\" -e -r \"\$E2E_TMP/$name.rep\" $redirect"
  e2e_expect "$name: ends with status 0 after the close" 0 "$?"
  e2e_expect "$name: one close and nothing else" "ctrl 2
end" "$(grep -v '^ready' "$E2E_TMP/$name.rep")"
done

e2e_finish
