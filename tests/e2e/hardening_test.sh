#!/usr/bin/env bash
# The Linux build under abuse, in a real terminal (tmux): signals at choice_bench's key wait,
# while conprint streams, to a job stopped with Ctrl+Z and continued in the background, and
# while the first output waits for the terminal to say where its cursor is; a terminal resized under a stream; a flood of keys into a program that waits for
# one. However the program ends, the terminal is left in the mode it started in (stty -g inside
# the pane, before and after).
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

BIN=${E2E_BIN:-$E2E_ROOT/build/bin}
if ! e2e_require "$BIN" choice_bench conprint key_flood_probe; then
  e2e_finish
  exit
fi
# Deadlines only stop a hang; SHOW_DEADLINE for a few lines to be drawn once written.
DEADLINE=120
SHOW_DEADLINE=30

exit_status() { e2e_watched_status "$1" "$DEADLINE"; }
started() { [ -s "$E2E_TMP/$1.before" ] && [ -s "$E2E_TMP/$1.pid" ]; }

tty_of() { e2e_pane "$1" '#{pane_tty}'; }
# The program has taken the terminal out of the mode it started in.
mode_changed() {
  [ -s "$E2E_TMP/$1.before" ] && [ "$(stty -g -F "$2" 2>/dev/null)" != "$(e2e_before_mode "$1")" ]
}
in_key_wait() { mode_changed "$1" "$(tty_of "$1")"; }

# Autowrap on and no scroll region, as the terminal was before the program drew.
expect_sane() {
  e2e_expect "$1: autowrap on and no scroll region" "1 0 $(($2 - 1))" \
    "$(e2e_pane "$1" '#{wrap_flag} #{scroll_region_upper} #{scroll_region_lower}')"
}

report_shown() { e2e_capture "$1" | grep -q '^Choices per second:  [0-9]'; }
waiting_for_key() { report_shown "$1" && in_key_wait "$1" && ! e2e_watched_ended "$1"; }

# signals_while KIND DOING READY IN PROGRAM "SIG STATUS"...: one PROGRAM (standard input IN) per
# signal, all started first, so that they get going side by side; once READY holds for one of
# them it gets its signal. It must end with STATUS and leave the terminal's mode as it was
# before it, autowrap on and no scroll region.
signals_while() {
  local kind=$1 doing=$2 ready=$3 in=$4 program=$5 prog=${5##*/} c sig status name
  shift 5
  for c in "$@"; do e2e_start_watched "${kind}_${c%% *}" 80 24 catch "$in" - "$program"; done
  for c in "$@"; do
    read -r sig status <<<"$c"
    name=${kind}_$sig
    if ! e2e_poll "$DEADLINE" "$ready" "$name"; then
      e2e_fail "$name: $prog $doing" "$(e2e_capture "$name")"
      continue
    fi
    kill -s "$sig" "$(e2e_watched_pid "$name")"
    e2e_expect "$name: SIG$sig while $prog $doing ends it with status $status" "$status" \
      "$(exit_status "$name")"
    e2e_expect_restored "$name"
    expect_sane "$name" 24
  done
}

# ---- Signals at choice_bench's key wait ----
# The runtime's control handler takes a close (SIGHUP) and a shutdown (SIGTERM) as Alt+F4, which
# ends the key wait with status 0; Ctrl+C (SIGINT), Ctrl+Break (SIGQUIT) and a crash keep the
# default action, with the terminal's mode put back first.
signals_while wait "waits for a key" waiting_for_key - "$BIN/choice_bench" \
  "INT 130" "QUIT 131" "TERM 0" "HUP 0" "SEGV 139"

# ---- Signals while conprint streams ----
# conprint never tests the keyboard, so no control handler is registered: every signal has its
# default action, and the terminal must still be left as it was, autowrap included, whatever
# draw the signal cut short.
STREAM=$E2E_TMP/stream
yes | head -c 20M >"$STREAM"
# The screen of a 24-row pane has filled up, so every line now scrolls it.
filled_up() { [ -n "$(e2e_capture "$1" | sed -n 23p)" ]; }
streaming() { started "$1" && filled_up "$1" && ! e2e_watched_ended "$1"; }
signals_while stream streams streaming "$STREAM" "$BIN/conprint" \
  "INT 130" "QUIT 131" "TERM 143" "HUP 129" "SEGV 139"

# ---- A job stopped with Ctrl+Z, then continued in the background, then signalled ----
# In an interactive shell: choice_bench at its key wait, Ctrl+Z, bg, then kill. The job is in the
# background and its mode already given back, so it must end as the signal says (Ctrl+C's default
# action, 130; a shutdown that its handler takes, 0 after the grace) without touching the
# terminal's mode: a process in the background that did would be stopped again (by SIGTTOU,
# "Stopped (tty output)", status 150). The shell's mode is the same before and after.
for c in "INT 130" "TERM 0"; do
  read -r sig status <<<"$c"
  name=job_$sig
  e2e_start "$name" 80 24 env PS1='$ ' bash --norc --noprofile -i
  e2e_wait_screen "$name" '^\$' "$DEADLINE"
  e2e_keys "$name" -l "stty -g >$E2E_TMP/$name.before; $BIN/choice_bench"
  e2e_keys "$name" Enter
  if ! e2e_poll "$DEADLINE" waiting_for_key "$name"; then
    e2e_fail "$name: choice_bench waits for a key in the shell" "$(e2e_capture "$name")"
    continue
  fi
  e2e_keys "$name" C-z
  if ! e2e_wait_screen "$name" 'Stopped' "$DEADLINE"; then
    e2e_fail "$name: Ctrl+Z stops choice_bench" "$(e2e_capture "$name")"
    continue
  fi
  e2e_keys "$name" -l "bg; kill -$sig %1; wait %1; echo status=\$?; stty -g >$E2E_TMP/$name.after"
  e2e_keys "$name" Enter
  e2e_wait_screen "$name" '^status=' "$DEADLINE"
  e2e_expect "$name: SIG$sig to choice_bench continued in the background: status $status" \
    "status=$status" "$(e2e_capture "$name" | grep '^status=')"
  e2e_expect "$name: the job was stopped by Ctrl+Z only, not for touching the terminal" 1 \
    "$(e2e_capture "$name" | grep -c 'Stopped')"
  e2e_poll "$DEADLINE" test -s "$E2E_TMP/$name.after"
  e2e_expect_restored "$name"
  e2e_keys "$name" -l 'kill -9 %1 2>/dev/null; exit'
  e2e_keys "$name" Enter
done

# ---- Signals while the first output waits for the terminal's answer ----
# The first output asks the terminal where its cursor is and waits for the answer with the
# terminal out of canonical mode for that time. With the tmux server stopped, nothing answers,
# and the question waits out its time: a signal then must still find the terminal's own mode
# put back. The program starts only once the server is stopped.
tmux_server_pid() { e2e_tmux display-message -p '#{pid}'; }
QUERY_SIGNALS=("choice_bench INT 130" "choice_bench TERM 143" "conprint HUP 129")
printf 'hello\r\n' >"$E2E_TMP/hello"
for c in "${QUERY_SIGNALS[@]}"; do
  read -r prog sig status <<<"$c"
  name=query_${prog}_$sig
  mkfifo "$E2E_TMP/$name.go"
  if [ "$prog" = conprint ]; then
    e2e_start_watched "$name" 80 24 catch "$E2E_TMP/hello" - "$BIN/conprint"
  else
    e2e_start_watched "$name" 80 24 catch - - "$BIN/choice_bench"
  fi
  e2e_poll "$DEADLINE" test -s "$E2E_TMP/$name.before"
  tty=$(tty_of "$name")
  server=$(tmux_server_pid)
  # Whatever happens, the server runs again before the script's clean-up talks to it.
  trap 'kill -CONT "$server" 2>/dev/null; e2e_cleanup' EXIT
  kill -STOP "$server"
  echo >"$E2E_TMP/$name.go"
  if e2e_poll "$DEADLINE" mode_changed "$name" "$tty"; then
    kill -s "$sig" "$(e2e_watched_pid "$name")"
    got=$(exit_status "$name")
    kill -CONT "$server"
    e2e_expect "$name: SIG$sig while $prog waits for the terminal's answer: status $status" \
      "$status" "$got"
    e2e_expect_restored "$name"
  else
    kill -CONT "$server"
    e2e_fail "$name: $prog asks the terminal where its cursor is"
  fi
  trap e2e_cleanup EXIT
done

# ---- A terminal resized while conprint streams ----
# The stream goes on at each new size. Then, with the stream stopped, text written after a resize
# must lose nothing and overwrite nothing: after a blank view with "sync" at its foot, each resize
# is followed by two lines. Nobody set the view: it is the window's 24 rows at the first write,
# clipped by each shrink to the rows the terminal still has (its buffer is its window), and a
# grow leaves it as it was; 12 rows after the stream's resizes, 10 after the last shrink. The
# terminal keeps its lines through a resize its own way (tmux pulls lines of its history down on
# a grow, and the cursor with them, below the view), and the program takes it as it then is: the
# two lines come at the foot of the view, the cursor on the row below them, the rows of the view
# above them are what the terminal showed there scrolled up by as many rows as the line feeds
# went past the view's foot from the cursor, and every row below the view stays as the terminal
# showed it. Last, a known text after more line feeds than the view has rows must leave the view
# exactly as the program believes it is, and the rows below it as they were.
name=resize
feed_path=$E2E_TMP/resize.in
mkfifo "$feed_path"
e2e_start_watched "$name" 80 24 catch "$feed_path" - "$BIN/conprint"
# Read and write, so that opening never waits for the reader and the end comes only with close.
exec {feed}<>"$feed_path"
awk 'BEGIN { s = "abcdefghijklmnopqrstuvwxyz0123456789"; s = s s s s s
  for (i = 1; ; i++) print "line " i " " substr(s, 1, i % 150) }' >&"$feed" &
writer=$!
drawn_since() { [ "$(e2e_capture "$1")" != "$2" ] && ! e2e_watched_ended "$1"; }
# The stream goes on once the terminal has SIZE: what the pane showed then changes.
goes_on_at() {
  local shown
  e2e_resize "$1" "${2%x*}" "${2#*x}" || return 1
  shown=$(e2e_capture "$1")
  e2e_poll "$DEADLINE" drawn_since "$1" "$shown"
}
e2e_check "$name: conprint streams" e2e_poll "$DEADLINE" streaming "$name"
for size in 60x20 100x30 40x12 120x40; do
  e2e_check "$name: the stream goes on at $size" goes_on_at "$name" "$size"
done
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null

blank_view_then() { printf '\n%.0s' {1..200} >&"$feed"; printf '%s' "$1" >&"$feed"; }
view=24
for size in 60x20 100x30 40x12 120x40; do ((${size#*x} < view)) && view=${size#*x}; done
blank_view_then sync
if e2e_poll "$SHOW_DEADLINE" e2e_shows_line "$name" sync; then
  e2e_pass "$name: the rest of the stream is drawn"
else
  e2e_fail "$name: the rest of the stream is drawn" "$(e2e_capture "$name")"
fi
for size in 56x16 90x28 40x10 70x18; do
  e2e_resize "$name" "${size%x*}" "${size#*x}"
  ((${size#*x} < view)) && view=${size#*x}
  before=$(e2e_capture "$name")
  cursor_row=$(e2e_pane "$name" '#{cursor_y}')
  printf '\r\nafter-%s\r\nnext-%s\r\n' "$size" "$size" >&"$feed"
  e2e_poll "$SHOW_DEADLINE" e2e_shows_line "$name" "next-$size"
  e2e_expect "$name: text written after the resize to $size loses and overwrites nothing" \
    "$(e2e_view_foot "$before" "$view" "$cursor_row" 3 "after-$size" "next-$size" "")" \
    "$(e2e_capture "$name")"
  e2e_expect "$name: after the resize to $size the cursor stands below the text" \
    "0,$((view - 1))" "$(e2e_pane "$name" '#{cursor_x},#{cursor_y}')"
  blank_view_then sync
  e2e_poll "$SHOW_DEADLINE" e2e_shows_line "$name" sync
done
before=$(e2e_capture "$name")
cursor_row=$(e2e_pane "$name" '#{cursor_y}')
blank_view_then $'final-1\r\nfinal-2\r\nfinal-3'
exec {feed}>&-
e2e_expect "$name: conprint ends with status 0" 0 "$(exit_status "$name")"
e2e_expect "$name: the pane shows exactly the final text at the foot of the $view-row view" \
  "$(e2e_view_foot "$before" "$view" "$cursor_row" 202 final-1 final-2 final-3)" \
  "$(e2e_capture "$name")"
e2e_expect "$name: the cursor stands after the text" "7,$((view - 1))" \
  "$(e2e_pane "$name" '#{cursor_x},#{cursor_y}')"
expect_sane "$name" 18
e2e_expect_restored "$name"

# ---- A flood of keys into a program that waits for one ----
# 100000 key bytes, the last one '.': the key ring keeps the newest 511 of them and the program's
# memory stays where it was; choice_bench's key wait ends at the first test with status 0.
FLOOD_CHUNKS=100
chunk=$(awk 'BEGIN { s = "abcdefghijklmnopqrstuvwxyz0123456789"; for (i = 0; i < 1000; i++) printf "%s", substr(s, i * 7 % 36 + 1, 1) }')
flood() {
  local i
  for ((i = 1; i < FLOOD_CHUNKS; i++)); do e2e_keys "$1" -l "$chunk"; done
  e2e_keys "$1" -l "${chunk:0:999}."
}
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# More than the pages the ring and the input queue may touch, far less than a key a byte.
RSS_MARGIN_KB=256

name=flood_probe
e2e_start_watched "$name" 80 24 catch - - \
  "$BIN/key_flood_probe" "$E2E_TMP/$name.rep" "$E2E_TMP/$name.go"
if e2e_wait_file "$E2E_TMP/$name.rep" '^ready ' "$DEADLINE"; then
  pid=$(sed -n 's/^ready //p' "$E2E_TMP/$name.rep")
  rss_before=$(rss_kb "$pid")
  flood "$name"
  e2e_check "$name: the last key of the flood reaches the ring" \
    e2e_wait_file "$E2E_TMP/$name.rep" '^flooded$' "$DEADLINE"
  rss_after=$(rss_kb "$pid")
  e2e_check "$name: memory stays flat (VmRSS $rss_before kB before, $rss_after kB after)" \
    test $((rss_after - rss_before)) -le "$RSS_MARGIN_KB"
  touch "$E2E_TMP/$name.go"
  e2e_expect "$name: the probe ends with status 0" 0 "$(exit_status "$name")"
  flood_tail=${chunk:0:999}.
  e2e_expect "$name: the ring holds the newest 511 keys of the flood" \
    "keys 511 ${flood_tail: -511}" "$(grep '^keys ' "$E2E_TMP/$name.rep")"
  e2e_expect_restored "$name"
else
  e2e_fail "$name: the probe tests the keyboard"
fi

name=flood_bench
e2e_start_watched "$name" 80 24 catch - - "$BIN/choice_bench"
if e2e_poll "$DEADLINE" waiting_for_key "$name"; then
  flood "$name"
  e2e_expect "$name: the flood ends choice_bench's key wait with status 0" 0 "$(exit_status "$name")"
  e2e_expect_restored "$name"
else
  e2e_fail "$name: choice_bench waits for a key" "$(e2e_capture "$name")"
fi

e2e_finish
