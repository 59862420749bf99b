#!/usr/bin/env bash
# The terminal is the program's only while it holds it, in tmux and in GNU screen: a resize at
# any moment (while the program runs, or in the first milliseconds of choice_bench) leaves what
# the shell wrote on the screen or in the history, in order; modes and state an earlier program
# left (autowrap off, a scroll region, origin mode, colours) neither break the layout nor, where
# the terminal tells them, stay changed; and a text that ends in the last cell is followed, by
# the shell or by another program of ours, as it is after cat.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=tests/e2e/screen_lib.sh
. "$(dirname "$0")/screen_lib.sh"

BIN=${E2E_BIN:-$E2E_ROOT/build/bin}
if ! e2e_require "$BIN" conprint choice_bench; then
  e2e_finish
  exit
fi
# Deadlines only stop a hang.
DEADLINE=60
# Start-up resizes per emulator.
STARTS=${E2E_STARTS:-24}

# in_order TEXT LINE...: every LINE is a line of TEXT, each below the one before.
in_order() {
  local text=$1
  shift
  awk -v want="$(printf '%s\n' "$@")" '
    BEGIN { n = split(want, w, "\n"); i = 1 }
    i <= n && $0 == w[i] { i++ }
    END { if (i <= n) { print "missing, or out of order: [" w[i] "]"; exit 1 } }' <<<"$text"
}
expect_in_order() {
  local desc=$1 text=$2 problem
  shift 2
  if problem=$(in_order "$text" "$@"); then
    e2e_pass "$desc"
  else
    e2e_fail "$desc" "$problem"$'\n'"$text"
  fi
}
# Everything the terminal still has of what was written: the history, then the screen.
everything() { e2e_capture "$1" -S -; }
shown_times() { [ "$(e2e_capture "$1" | grep -cx -- "$2")" -ge "$3" ]; }
# resized_and_kept NAME SIZE: resizes the pane and prints the lines the terminal kept.
resized_and_kept() {
  e2e_resize "$1" "${2%x*}" "${2#*x}"
  e2e_poll "$DEADLINE" settled "$1"
  everything "$1" | sed '/^$/d'
}
settled() {
  local shown
  shown=$(everything "$1")
  sleep 0.1
  [ "$(everything "$1")" = "$shown" ]
}
# expect_kept DESC NAME KEPT LINE...: the lines kept, then the new LINEs, in order.
expect_kept() {
  local desc=$1 name=$2 kept=$3 lines=()
  shift 3
  mapfile -t lines <<<"$kept"
  expect_in_order "$desc: what the terminal kept through it stays, in order" \
    "$(everything "$name")" "${lines[@]}" "$@"
}
cursor_of() { e2e_pane "$1" '#{cursor_x},#{cursor_y}'; }
# choice_bench has reported and waits for its key, in its own mode on the terminal.
reported_and_waiting() {
  local tty
  tty=$(e2e_pane "$1" '#{pane_tty}')
  [ -n "$tty" ] && stty -F "$tty" -a 2>/dev/null | grep -q -- ' -icanon' &&
    everything "$1" | grep -q '^Choices per second:  [0-9]'
}
# The shell's lines, then the report's first line right below the last of them: all six lines
# in tmux; in GNU screen, which drops the top lines of a window that shrinks below its cursor,
# the last few, or none.
shell_then_report() {
  local first=1
  [ "$E2E_EMULATOR" = screen ] && first=7
  awk -v first="$first" '
    /^shell [0-9]+$/ {
      if (last ? $2 != last + 1 : $2 > first) bad = bad "[" $0 "] "
      last = $2; at = NR; next
    }
    /^Choices per second:  [0-9]/ {
      if (last ? last != 6 || NR != at + 1 : first == 1) bad = bad "the report not right below shell 6 "
      report = 1; exit
    }
    END {
      if (!report) bad = bad "no report "
      if (bad) { print bad; exit 1 }
    }' <<<"$1"
}

# The text of forty cells on the screen, and the shell's prompt the last line of it.
prompt_after_edge() {
  local shown
  shown=$(e2e_capture "$1" | sed '/^$/d')
  grep -qx 'e\{40\}' <<<"$shown" && [ "$(tail -n 1 <<<"$shown")" = '$' ]
}
# start_after_shell_lines NAME N: in a 40 x 10 pane, N shell lines, then conprint reading the
# fifo whose other end is feed (the caller's).
start_after_shell_lines() {
  local feed_path=$E2E_TMP/$1.in
  mkfifo "$feed_path"
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start "$1" 40 10 bash -c 'seq -f "shell %g" 1 "$2"; exec "$0" <"$1"' "$BIN/conprint" \
    "$feed_path" "$2"
  exec {feed}<>"$feed_path"
}

ownership_checks() {
# ---- A resize while the program runs ----
# Shell lines, then conprint, whose text comes in two parts with a resize between them: whatever
# the terminal kept of the shell's lines and of the first part through the resize (GNU screen
# drops the top lines of a window that shrinks below its cursor, history and all) is still
# there, in order, once the program has written again. The text comes from a fifo, and from the
# terminal itself (typed and echoed, as cat shows it).
local c name size feed kept
for c in "grow 40x12" "shrink 40x7" "narrow 30x10" "wide 60x14"; do
  read -r name size <<<"$c"
  start_after_shell_lines "$name" 4
  printf 'one\r\n' >&"$feed"
  e2e_poll "$DEADLINE" e2e_shows_line "$name" one
  kept=$(resized_and_kept "$name" "$size")
  printf 'two\r\n' >&"$feed"
  e2e_poll "$DEADLINE" e2e_shows_line "$name" two
  expect_kept "resize to $size while conprint runs" "$name" "$kept" two
  exec {feed}>&-
done
name=typed
# shellcheck disable=SC2016 # expanded by the shell in the pane
e2e_start "$name" 40 10 bash -c 'seq -f "shell %g" 1 4; exec "$0"' "$BIN/conprint"
e2e_poll "$DEADLINE" e2e_shows_line "$name" "shell 4"
e2e_keys "$name" -l one
e2e_keys "$name" Enter
e2e_poll "$DEADLINE" shown_times "$name" one 2
kept=$(resized_and_kept "$name" 40x12)
e2e_keys "$name" -l two
e2e_keys "$name" Enter
e2e_poll "$DEADLINE" shown_times "$name" two 2
expect_kept "resize while conprint copies typed lines" "$name" "$kept" two two

# ---- A grow that brings lines of the history back into the window ----
# Twelve shell lines and the program's first text fill a 40 x 10 window with four lines in the
# history; the window grows to 16 rows. Both emulators pull the four lines down into the window,
# and the cursor with them, below the view, which keeps the ten rows of the first write: tmux
# puts the two new rows at the window's foot (the cursor four rows lower), GNU screen at its top
# (six rows lower). The next text comes at the foot of the view: the view's rows scroll up (tmux
# keeps the lines that leave the window's top in its history, GNU screen only those of a
# scroll of the whole window), and every row below the view keeps what the terminal put there.
name=pulled
start_after_shell_lines "$name" 12
printf 'one\r\ntwo' >&"$feed"
e2e_poll "$DEADLINE" e2e_shows_line "$name" two
e2e_resize "$name" 40 16
e2e_poll "$DEADLINE" settled "$name"
local before pulled pulled_to=13 shell_lines=(1 2 3 4 5 6 7 8 9 10 11 12)
before=$(e2e_capture "$name")
pulled=$(seq -f 'shell %g' 1 12; printf 'one\ntwo')
if [ "$E2E_EMULATOR" = screen ]; then
  pulled=$'\n\n'$pulled
  pulled_to=15
  shell_lines=(7 8 9 10 11 12)
fi
e2e_expect "grow that pulls the history down: the terminal's lines after it" "$pulled" "$before"
e2e_expect "grow that pulls the history down: the cursor after it" "3,$pulled_to" \
  "$(cursor_of "$name")"
printf '\r\nthree\r\nfour' >&"$feed"
e2e_poll "$DEADLINE" e2e_shows_line "$name" four
e2e_expect "grow that pulls the history down: the text at the foot of the view, the rest kept" \
  "$(e2e_view_foot "$before" 10 "$pulled_to" 2 three four)" "$(e2e_capture "$name")"
e2e_expect "grow that pulls the history down: the cursor after the text" 4,9 "$(cursor_of "$name")"
expect_in_order "grow that pulls the history down: the shell's lines the terminal keeps, in order" \
  "$(everything "$name")" "${shell_lines[@]/#/shell }"
exec {feed}>&-

# ---- Resizes in the first milliseconds of choice_bench ----
# The shell writes, then starts choice_bench and a resize of the window from inside, each after
# a random few milliseconds (a resize takes tmux a few more to be told): before the program's
# first query, between its size query and the cursor's answer, or in the middle of the report,
# the first query coming a millisecond or two after the program starts. Nothing
# the shell wrote is painted over. Bytes that the program sent before the resize reached it and
# that the terminal reads after it are placed in the new window as they were in the old: no
# program that places its text can help that, and in two cases it shows. tmux takes the new
# size in its own picture a moment before it tells the program's terminal device; the text
# then placed lands on the rows the picture lost, over the program's own text (so the report
# need not be whole). GNU screen keeps a window's lines at its foot when its height changes,
# grown or shrunk, so that they move up or down under the text on its way: there only the
# width changes.
local i resize start cols rows report moment
for ((i = 1; i <= STARTS; i++)); do
  name=start$i
  resize=$((RANDOM % 8))
  start=$((RANDOM % 8))
  cols=$((30 + RANDOM % 50))
  rows=$((8 + RANDOM % 20))
  [ "$E2E_EMULATOR" = screen ] && rows=14
  moment="resized to ${cols}x$rows $resize ms after the shell's lines, started $start ms after"
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start "$name" 60 14 bash -c 'seq -f "shell %g" 1 6
    (sleep "0.00$1"; tmux -L "$3" resize-window -t "$4" -x "$5" -y "$6") &
    sleep "0.00$2"; exec "$7"' _ "$resize" "$start" "$E2E_SOCKET" "$name" "$cols" "$rows" \
    "$BIN/choice_bench"
  # The key wait has begun once the report is out (the terminal's mode is the program's).
  if ! e2e_poll "$DEADLINE" reported_and_waiting "$name"; then
    e2e_fail "start $i, $moment: choice_bench reports" "$(everything "$name")"
    continue
  fi
  e2e_poll "$DEADLINE" settled "$name"
  report=$(everything "$name")
  if problem=$(shell_then_report "$report"); then
    e2e_pass "start $i, $moment: the shell's lines stay"
  else
    e2e_fail "start $i, $moment: the shell's lines stay" "$problem"$'\n'"$report"
  fi
  e2e_keys "$name" a
  e2e_wait_exit "$name" >/dev/null
done

# ---- Modes an earlier program left ----
# Autowrap off: the layout still wraps at the edge (the runtime decides where text goes), and
# the terminal's autowrap is on after it, for neither tmux nor screen tells what it was (a
# terminal that answers the question gets its own back).
# (The panes whose modes are read are 50 columns wide: GNU screen tells them only in a wide one.)
local line60
line60=$E2E_TMP/line60
printf 'x%.0s' {1..60} >"$line60"
name=autowrap
# shellcheck disable=SC2016 # expanded by the shell in the pane
e2e_start "$name" 50 6 bash -c 'printf "\033[?7l"; "$0" <"$1"; printf "|END"; exec sleep 600' \
  "$BIN/conprint" "$line60"
e2e_wait_screen "$name" 'END' "$DEADLINE" >/dev/null
e2e_expect "autowrap off before: the text still wraps at the edge" \
  "$(printf 'x%.0s' {1..50})"$'\n'"xxxxxxxxxx|END" "$(e2e_capture "$name" | sed '/^$/d')"
e2e_expect "autowrap off before: on after, the terminal not telling what it was" 1 \
  "$(e2e_pane "$name" '#{wrap_flag}')"

# A scroll region with the cursor inside it, and origin mode on as well: the program lays out
# the whole window from the cursor, no line over another, and the terminal is left with the
# whole screen as its region and origin mode off (neither tmux nor screen tells them).
local setup
for c in "region 3;10r" "origin 3;12r\\033[?6h"; do
  read -r name setup <<<"$c"
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start "$name" 50 12 bash -c 'printf "\033[$1\033[3;1H"; seq 1 60 | "$0"; printf END
    exec sleep 600' "$BIN/conprint" "$setup"
  e2e_wait_screen "$name" '^END' "$DEADLINE" >/dev/null
  e2e_expect "$name: 60 lines from a cursor in the region: the last of them, in order" \
    "$(seq 50 60)"$'\n'END "$(e2e_capture "$name")"
  e2e_expect "$name: origin mode off after" 0 "$(e2e_pane "$name" '#{origin_flag}')"
  if [ "$E2E_EMULATOR" = tmux ]; then
    e2e_expect "$name: the whole screen the region after" "0 11" \
      "$(e2e_pane "$name" '#{scroll_region_upper} #{scroll_region_lower}')"
  fi
done
# With origin mode on and the cursor placed in the region, one line lands where cat puts it.
local prog
for prog in cat conprint; do
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start "origin_$prog" 30 12 bash -c 'printf "\033[3;12r\033[?6h\033[4;1H"
    echo here | "$0"; printf END; exec sleep 600' "$(command -v "$prog" || echo "$BIN/$prog")"
  e2e_wait_screen "origin_$prog" 'END' "$DEADLINE" >/dev/null
done
e2e_expect "origin mode on: the text where cat puts it" "$(e2e_capture origin_cat)" \
  "$(e2e_capture origin_conprint)"

# Colours and attributes set before the run: the program's text is in the terminal's default
# colours, and so is what follows it (the console's attribute is the program's while it writes).
name=colours
# shellcheck disable=SC2016 # expanded by the shell in the pane
e2e_start "$name" 30 4 bash -c 'printf "\033[1;4;31m"; echo text | "$0"; printf AFTER
  exec sleep 600' "$BIN/conprint"
e2e_wait_screen "$name" 'AFTER' "$DEADLINE" >/dev/null
e2e_expect "colours set before: the text and what follows in the default colours" \
  "t -/-/- A -/-/-" \
  "$(e2e_capture "$name" -e | cell_styles 1 | head -n 1 | tr '\n' ' ')$(
    e2e_capture "$name" -e | cell_styles 2 | head -n 1)"

# ---- A text that ends in the last cell, then another ----
# seq 1 40, two texts of forty cells in a 40-column pane, then END: as with cat, each text on a
# row of its own and END on the next, whichever program writes which.
local edge first second
edge=$E2E_TMP/edge40
printf 'e%.0s' {1..40} >"$edge"
for first in cat conprint; do
  for second in cat conprint; do
    # shellcheck disable=SC2016 # expanded by the shell in the pane
    e2e_start "edge_${first}_$second" 40 12 bash -c 'seq 1 40; "$0" <"$2"; "$1" <"$2"
      printf END; exec sleep 600' "$(command -v "$first" || echo "$BIN/$first")" \
      "$(command -v "$second" || echo "$BIN/$second")" "$edge"
  done
done
for first in cat conprint; do
  for second in cat conprint; do
    name=edge_${first}_$second
    e2e_wait_screen "$name" '^END' "$DEADLINE" >/dev/null
    e2e_expect "$first then $second: the two texts and END on rows of their own" \
      "$(printf 'e%.0s' {1..40})"$'\n'"$(printf 'e%.0s' {1..40})"$'\n'END \
      "$(e2e_capture "$name" | tail -n 3)"
    [ "$name" = edge_cat_cat ] && continue
    e2e_expect "$first then $second: the same screen and cursor as cat then cat" \
      "$(e2e_capture edge_cat_cat; cursor_of edge_cat_cat)" \
      "$(e2e_capture "$name"; cursor_of "$name")"
  done
done
# The shell's prompt after a full last row, in an interactive shell: where it is after cat.
# Both programs go by the same name, so that the command lines are alike.
for prog in cat conprint; do
  mkdir -p "$E2E_TMP/$prog.bin"
  ln -sf "$(command -v "$prog" || echo "$BIN/$prog")" "$E2E_TMP/$prog.bin/c"
  e2e_start "prompt_$prog" 40 12 env PATH="$E2E_TMP/$prog.bin:$PATH" PS1='$ ' \
    bash --norc --noprofile -i
  e2e_wait_screen "prompt_$prog" '^\$' "$DEADLINE" >/dev/null
  e2e_keys "prompt_$prog" -l "clear; seq 1 30; c <$edge"
  e2e_keys "prompt_$prog" Enter
done
for prog in cat conprint; do
  e2e_poll "$DEADLINE" prompt_after_edge "prompt_$prog"
done
e2e_expect "the prompt after a full last row: where it is after cat" \
  "$(e2e_capture prompt_cat; cursor_of prompt_cat)" \
  "$(e2e_capture prompt_conprint; cursor_of prompt_conprint)"
}

e2e_each_emulator ownership_checks
e2e_finish
