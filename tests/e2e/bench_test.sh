#!/usr/bin/env bash
# The whole benchmark, end to end: choice_bench in a tmux pane on the Linux build, and the Windows
# build in Wine's console in a tmux pane. The report appears only once the timing is over, all
# seven lines at once, and the key wait begins after the last of them; any key ends the wait with
# status 0, Ctrl+C and a hang-up of the terminal end the program, and the terminal is left in the
# mode it started in. A redirected input or output never makes it wait for a terminal, and the
# report reaches a file byte for byte. redirect_test.sh runs the redirects that need no terminal;
# this script adds a line end as the only input, and the redirects that leave the other side on
# the terminal.
#
# Where Wine differs from Windows, in one place:
# - A hang-up of the terminal is no console close under Wine: its Unix console does not pass the
#   hang-up on as CTRL_CLOSE_EVENT, which Windows sends when the console window closes, so a
#   Windows program whose terminal hangs up with no signal waits on for ever. Only the SIGHUP that
#   a shell sends its jobs when its terminal hangs up ends it, by the signal's default action. The
#   bare hang-up is checked on Linux only.
# - Ctrl+C left to the default handling ends the process with status 0, where Windows gives
#   STATUS_CONTROL_C_EXIT; only the end is checked.
# - Wine's console hands the cells on to the terminal in batches, some milliseconds apart, so the
#   seven lines can reach the pane over a few polls: the report counts as coming at once when at
#   most PART_POLLS_AT_ONCE polls see part of it, or when those are few against the polls that
#   saw the empty screen of the timing.
# The timing takes a moment on both builds, so the polls may see no empty screen at all. On both, the terminal leaves the mode it started in only when the program first reads the
# console input, which is how the scripts see the key wait begin.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/wine_lib.sh
. "$(dirname "$0")/wine_lib.sh"
# shellcheck source=tests/e2e/report_lib.sh
. "$(dirname "$0")/report_lib.sh"

LINUX_BIN=${E2E_BIN:-$E2E_ROOT/build/bin}
WIN_BIN=${E2E_WIN_BIN:-$E2E_ROOT/build-win/bin}
# Deadlines only stop a hang; the Wine runs share one Wine server.
NATIVE_DEADLINE=120
WINE_DEADLINE=900
# A hang-up must end the program within this: the close it takes ends it at the next key test.
GONE_DEADLINE=10

PLATFORMS=()
if [ -x "$LINUX_BIN/choice_bench" ]; then
  PLATFORMS+=(linux)
else
  e2e_fail "linux: choice_bench is built" "missing: $LINUX_BIN/choice_bench"
fi
if [ -x "$WIN_BIN/choice_bench.exe" ] && wine_ready; then
  PLATFORMS+=(wine)
else
  e2e_fail "wine: choice_bench.exe is built and Wine runs" "missing: $WIN_BIN/choice_bench.exe or wine"
fi

bench_command() {  # PLATFORM: the command line in BENCH
  case $1 in
    linux) BENCH=("$LINUX_BIN/choice_bench") ;;
    wine) BENCH=("${WINE_RUN[@]}" "$WIN_BIN/choice_bench.exe") ;;
  esac
}
deadline_of() { if [ "$1" = wine ]; then echo "$WINE_DEADLINE"; else echo "$NATIVE_DEADLINE"; fi; }
platform_of() { echo "${1%%_*}"; }

# ---- Panes ----
# launch NAME HUP IN OUT: the benchmark of NAME's platform, watched in a pane of its own.
launch() {
  bench_command "$(platform_of "$1")"
  e2e_start_watched "$1" 80 24 "$2" "$3" "$4" "${BENCH[@]}"
}

exit_status() { e2e_watched_status "$1" "${2:-$(deadline_of "$(platform_of "$1")")}"; }  # NAME [SECONDS]
gone() {  # PID: ended, whether or not anyone has reaped it yet
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "${state:0:1}" = Z ]
}

# The terminal is out of the mode it started in: the program waits for a key (or, on Linux, for a
# moment before the report, the first output asks the terminal where its cursor is).
in_key_wait() { [ -s "$E2E_TMP/$1.before" ] && [ "$(e2e_pane_mode "$1")" != "$(e2e_before_mode "$1")" ]; }

# What the pane shows: empty, whole (seven lines at the top, nothing else) or part.
screen_state() {
  local screen
  screen=$(e2e_capture "$1")
  if [ -z "${screen//[[:space:]]/}" ]; then
    echo empty
  elif [ "$(grep -c . <<<"$screen")" -eq 7 ] && [ "$(head -n 7 <<<"$screen" | grep -c .)" -eq 7 ]; then
    echo whole
  else
    echo part
  fi
}

# watch_reports DEADLINE NAME...: polls the panes until each shows its whole report, has ended
# or the deadline passes. NAME.polls holds one line per poll: the state of the screen, then the
# terminal's mode as it was just before the screen was read.
watch_reports() {
  local deadline=$((SECONDS + $1)) name mode state
  shift
  local pending=("$@") left
  while [ ${#pending[@]} -gt 0 ] && [ "$SECONDS" -lt "$deadline" ]; do
    left=()
    for name in "${pending[@]}"; do
      mode=$(e2e_pane_mode "$name")
      state=$(screen_state "$name")
      echo "$state $mode" >>"$E2E_TMP/$name.polls"
      [ "$state" = whole ] || e2e_watched_ended "$name" || left+=("$name")
    done
    pending=("${left[@]}")
    [ ${#pending[@]} -eq 0 ] || sleep 0.05
  done
}
polls() { grep -c "^$2 " "$E2E_TMP/$1.polls" 2>/dev/null; }
# Polls 50 ms apart that may land between Wine's batches of one report (see the top).
PART_POLLS_AT_ONCE=2

# No poll saw the terminal in MODE, the key wait's, before the report was whole. (On Linux the
# cursor query of the first output takes the terminal out of its mode too, but into another.)
no_wait_before_report() {
  ! awk -v mode="$2" '$1 != "whole" && $2 == mode { found = 1 } END { exit !found }' \
    "$E2E_TMP/$1.polls"
}

# The checks of a report on the screen, once watch_reports is done with the pane; with no-wait,
# for a program that never waits for a key, the key wait's are left out.
expect_report_at_once() {  # NAME [no-wait]
  local name=$1 empty part desc wait_mode
  empty=$(polls "$name" empty)
  part=$(polls "$name" part)
  if [ "$(polls "$name" whole)" -eq 0 ]; then
    e2e_fail "$name: the whole report appears" "$(e2e_capture "$name")"
    return 1
  fi
  desc="$name: the screen is empty until the seven lines come at once"
  if [ "$part" -le "$PART_POLLS_AT_ONCE" ] || [ $((part * 10)) -le "$empty" ]; then
    e2e_pass "$desc"
  else
    e2e_fail "$desc" "polls that saw the screen empty: $empty, part of the report: $part"
  fi
  [ "${2:-}" = no-wait ] && return 0
  if ! waits_for_key "$name"; then
    e2e_fail "$name: the program waits for a key" "$(e2e_capture "$name")"
    return 1
  fi
  e2e_pass "$name: the program waits for a key"
  wait_mode=$(e2e_pane_mode "$name")
  e2e_check "$name: the key wait begins after the last line" \
    no_wait_before_report "$name" "$wait_mode"
}

# The program waits for a key: alive, with the terminal in its mode.
waits_for_key() {
  e2e_poll "$(deadline_of "$(platform_of "$1")")" in_key_wait "$1" && ! e2e_watched_ended "$1"
}

expect_screen_report() {  # NAME DESC
  local screen problems
  screen=$(e2e_capture "$1")
  problems=$(report_problems screen <<<"$screen")
  if [ -z "$problems" ]; then
    e2e_pass "$1: $2"
  else
    e2e_fail "$1: $2" "$problems"$'\n'"$screen"
  fi
}

# ---- The key wait in a terminal ----
# name suffix and the key that ends the wait, as tmux names it
KEYS=("a a" "enter Enter" "f1 F1" "alt_x M-x" "up Up")

# A shell with job control as the pane's own process, as a user runs the program: a hang-up of
# the terminal reaches the shell, which sends SIGHUP to its jobs. NAME.sh starts the program.
launch_in_shell() {
  local name=$1 base=$E2E_TMP/$1
  bench_command "$(platform_of "$name")"
  {
    echo "echo \$\$ >$(printf %q "$base.pid")"
    printf 'exec'
    printf ' %q' "${BENCH[@]}"
    echo
  } >"$base.sh"
  e2e_tmux new-session -d -s "$name" -x 80 -y 24 "exec env PS1='$ ' bash --norc --noprofile -i"
  e2e_tmux set-option -t "$name" -w window-size manual >/dev/null 2>&1 || true
}
shell_report_shown() { [ "$(e2e_capture "$1" | grep -cE '^(Choices per second:  [0-9]+| (0\.[0-9]+|0|1))$')" -ge 7 ]; }

for platform in "${PLATFORMS[@]}"; do
  deadline=$(deadline_of "$platform")
  names=()
  for k in "${KEYS[@]}"; do
    read -r suffix key <<<"$k"
    launch "${platform}_key_$suffix" catch - -
    names+=("${platform}_key_$suffix")
  done
  launch "${platform}_ctrl_c" catch - -
  launch "${platform}_from_null" catch /dev/null -
  launch "${platform}_to_file" catch - "$E2E_TMP/${platform}_to_file.out"
  names+=("${platform}_ctrl_c" "${platform}_from_null")
  if [ "$platform" = linux ]; then
    launch linux_hangup ignore - -
    names+=(linux_hangup)
  fi
  launch_in_shell "${platform}_shell_hangup"
  shell_up=0
  if e2e_wait_screen "${platform}_shell_hangup" '^\$' "$deadline"; then
    shell_up=1
    e2e_keys "${platform}_shell_hangup" -l "bash $E2E_TMP/${platform}_shell_hangup.sh"
    e2e_keys "${platform}_shell_hangup" Enter
  fi

  watch_reports "$deadline" "${names[@]}"

  for k in "${KEYS[@]}"; do
    read -r suffix key <<<"$k"
    name=${platform}_key_$suffix
    expect_report_at_once "$name" || continue
    e2e_keys "$name" "$key"
    e2e_expect "$name: $key ends the wait with status 0" 0 "$(exit_status "$name")"
    e2e_expect_restored "$name"
    expect_screen_report "$name" "the report stays on the screen, and nothing else"
  done

  name=${platform}_ctrl_c
  if expect_report_at_once "$name"; then
    e2e_keys "$name" C-c
    status=$(exit_status "$name")
    if [ "$platform" = linux ]; then
      e2e_expect "$name: Ctrl+C ends the program by SIGINT" 130 "$status"
    else
      e2e_check "$name: Ctrl+C ends the program" test "$status" != timeout
    fi
    e2e_expect_restored "$name"
  fi

  name=${platform}_from_null
  if expect_report_at_once "$name" no-wait; then
    e2e_expect "$name: with no input the program ends by itself with status 0" 0 \
      "$(exit_status "$name")"
    e2e_expect_restored "$name"
    expect_screen_report "$name" "the report is on the screen, and nothing else"
  fi

  name=${platform}_to_file
  out=$E2E_TMP/$name.out
  e2e_check "$name: the report reaches the file" e2e_poll "$deadline" e2e_lines_at_least "$out" 7
  e2e_check "$name: the program waits for a key" waits_for_key "$name"
  e2e_keys "$name" a
  e2e_expect "$name: a key on the terminal ends the wait with status 0" 0 "$(exit_status "$name")"
  e2e_check "$name: the file holds the seven lines, each ended by CR LF" report_file_ok "$out"
  e2e_expect "$name: nothing reached the terminal" empty "$(screen_state "$name")"
  e2e_expect_restored "$name"

  if [ "$platform" = linux ]; then
    # The program runs with SIGHUP ignored, as under nohup, when its terminal hangs up: the end of
    # its input is the console close that ends the wait.
    name=linux_hangup
    if expect_report_at_once "$name"; then
      pid=$(e2e_watched_pid "$name")
      e2e_tmux kill-pane -t "$name"
      e2e_check "$name: a hang-up of the terminal ends the program within ${GONE_DEADLINE} s" \
        e2e_poll "$GONE_DEADLINE" gone "$pid"
      e2e_expect "$name: the close ends the wait with status 0" 0 "$(exit_status "$name")"
    fi
  fi

  name=${platform}_shell_hangup
  if [ "$shell_up" = 1 ]; then
    e2e_check "$name: the report is on the screen" e2e_poll "$deadline" shell_report_shown "$name"
    pid=$(e2e_watched_pid "$name")
    e2e_tmux kill-session -t "$name"
    e2e_check "$name: the hang-up that the shell passes on ends the program within ${GONE_DEADLINE} s" \
      e2e_poll "$GONE_DEADLINE" gone "$pid"
  else
    e2e_fail "$name: the shell is up" "$(e2e_capture "$name")"
  fi
done

# ---- A line end as the only input: Enter, then the input's end ----
for platform in "${PLATFORMS[@]}"; do
  bench_command "$platform"
  out=$E2E_TMP/${platform}_echo.out
  echo | timeout -k 5 "$(deadline_of "$platform")" "${BENCH[@]}" >"$out" 2>"$E2E_TMP/stderr"
  e2e_expect "$platform: echo | choice_bench > file ends with status 0" 0 "${PIPESTATUS[1]}"
  e2e_check "$platform: echo | choice_bench > file writes the seven lines, each ended by CR LF" \
    report_file_ok "$out"
done

e2e_finish
