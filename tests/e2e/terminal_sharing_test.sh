#!/usr/bin/env bash
# The program shares its terminal (tmux) with the user and the shell: a window that changes
# size, a stop and a continue while the shell writes, input the terminal itself echoes, and a text
# that ends in the last cell. Nothing anyone else wrote is overwritten, the program's text goes on
# from where the cursor stands, and what follows the program on the terminal goes where it would
# go after `cat`.
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"

BIN=${E2E_BIN:-$E2E_ROOT/build/bin}
if ! e2e_require "$BIN" conprint; then
  e2e_finish
  exit
fi
# Deadlines only stop a hang.
DEADLINE=60

shown_times() { [ "$(e2e_capture "$1" | grep -cx -- "$2")" -ge "$3" ]; }
cursor_of() { e2e_pane "$1" '#{cursor_x},#{cursor_y}'; }
# cat, the measure of what a text on a terminal leaves, or one of ours.
program_of() { if [ "$1" = cat ]; then command -v cat; else echo "$BIN/$1"; fi; }
# lines PREFIX FIRST LAST: the lines PREFIXFIRST to PREFIXLAST, one a line.
lines() { seq -f "$1%g" "$2" "$3"; }
# feed_lines FD PREFIX FIRST LAST: the same lines for conprint, each after a line end, so that
# the cursor stays at the end of the last one.
feed_lines() {
  local i text=
  for ((i = $3; i <= $4; i++)); do text+=$'\r\n'$2$i; done
  printf '%s' "$text" >&"$1"
}

# ---- The window shrinks and grows ----
# Nobody set the view, so it is the window's rows as the first write found them, and it keeps
# them: a shrink clips it to the rows the terminal still has (its buffer is its window), a grow
# leaves it as it was. After each size change the text goes on in the view, the newest line at
# its foot and the cursor after it, and nothing is laid out below it: the rows below the view
# keep what the terminal showed there once it had the new size. On a grow tmux pulls lines of
# its history down into the window, and with them the cursor, below the view: those lines stay
# below the view as they were; where the terminal had nothing, nothing stands.
# name, sizes the window takes in turn (the first is the starting one)
for c in "shrink_grow 80x24 80x10 80x24" "grow 80x24 80x40"; do
  read -r name first sizes <<<"$c"
  feed_path=$E2E_TMP/$name.in
  mkfifo "$feed_path"
  e2e_start_watched "$name" "${first%x*}" "${first#*x}" catch "$feed_path" - "$BIN/conprint"
  exec {feed}<>"$feed_path"
  feed_lines "$feed" start 1 30
  e2e_poll "$DEADLINE" e2e_shows_line "$name" start30
  view=${first#*x}
  step=0
  for size in $sizes; do
    step=$((step + 1))
    e2e_resize "$name" "${size%x*}" "${size#*x}"
    rows=${size#*x}
    ((rows < view)) && view=$rows
    below=$(e2e_capture "$name" | sed -n "$((view + 1)),\$p")
    feed_lines "$feed" "s$step-" 1 50
    e2e_poll "$DEADLINE" e2e_shows_line "$name" "s$step-50"
    screen=$(e2e_capture "$name")
    e2e_expect "$name: at $size the text fills the view's $view rows" \
      "$(lines "s$step-" $((51 - view)) 50)" "$(sed -n "1,${view}p" <<<"$screen")"
    e2e_expect "$name: at $size nothing stands below the view but what the terminal put there" \
      "$below" "$(sed -n "$((view + 1)),\$p" <<<"$screen")"
    e2e_expect "$name: at $size the cursor stands after the newest line" \
      "5,$((view - 1))" "$(cursor_of "$name")"
  done
  exec {feed}>&-
  e2e_expect "$name: conprint ends with status 0" 0 "$(e2e_watched_status "$name" "$DEADLINE")"
done

# ---- Ctrl+Z, the shell writes, fg ----
# dash, for a shell with job control that prints nothing of its own on a continue but the job's
# command line. While conprint is stopped the shell writes; after fg conprint's text goes on
# below what the shell wrote, and no cell of conprint's lands over it.
name=suspend
feed_path=$E2E_TMP/$name.in
mkfifo "$feed_path"
exec {feed}<>"$feed_path"
e2e_start "$name" 80 24 env PS1='$ ' dash -i
e2e_check "$name: the shell is up" e2e_wait_screen "$name" '^\$'
e2e_keys "$name" "$BIN/conprint <$feed_path" Enter
printf 'first line\r\n' >&"$feed"
e2e_check "$name: conprint draws" e2e_poll "$DEADLINE" e2e_shows_line "$name" 'first line'
e2e_keys "$name" C-z
e2e_check "$name: conprint stopped" e2e_wait_screen "$name" 'Stopped'
e2e_keys "$name" 'echo shell-wrote-this' Enter
e2e_check "$name: the shell wrote" e2e_poll "$DEADLINE" e2e_shows_line "$name" 'shell-wrote-this'
e2e_keys "$name" fg Enter
# fg prints the job's command line alone on its line.
e2e_check "$name: conprint continues" e2e_wait_screen "$name" '^[^ ]*conprint 0<[^ ]*suspend\.in *$'
before=$(e2e_capture "$name" | sed '/^$/d')
printf 'after fg\r\n' >&"$feed"
e2e_poll "$DEADLINE" e2e_shows_line "$name" 'after fg'
e2e_expect "$name: the text after fg follows everything on the screen, which stays" \
  "$before"$'\n'"after fg" "$(e2e_capture "$name" | sed '/^$/d')"
exec {feed}>&-
e2e_check "$name: conprint ends" e2e_wait_screen "$name" '^\$ *$'

# ---- Typing while conprint reads the keyboard ----
# Its input is the terminal in the user's own mode, which echoes each line as it is typed: the
# copy of a line follows the line, as with cat, and every echo stays.
for prog in cat conprint; do
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start "echo_$prog" 80 24 bash -c '"$1"; echo "status $?"; exec sleep 600' _ \
    "$(program_of "$prog")"
done
for prog in cat conprint; do
  name=echo_$prog
  # Each key alone, as a person types them.
  e2e_keys "$name" o; e2e_keys "$name" n; e2e_keys "$name" e; e2e_keys "$name" Enter
  e2e_poll "$DEADLINE" shown_times "$name" one 2
  e2e_keys "$name" t; e2e_keys "$name" w; e2e_keys "$name" o; e2e_keys "$name" Enter
  e2e_poll "$DEADLINE" shown_times "$name" two 2
  e2e_keys "$name" C-d
  e2e_wait_screen "$name" '^status ' "$DEADLINE" >/dev/null
done
e2e_expect "echo: each line typed, then its copy, as with cat" "one
one
two
two
status 0" "$(e2e_capture echo_conprint | sed '/^$/d')"
e2e_expect "echo: the same screen as cat's" "$(e2e_capture echo_cat)" "$(e2e_capture echo_conprint)"

# ---- A text that ends in the last cell ----
# 40 x 10 characters in a 40 x 10 pane: what the shell writes next starts on a new line, as after
# cat, instead of over the last cell.
FULL=$E2E_TMP/full
for row in A B C D E F G H I J; do printf "$row%.0s" {1..40}; done >"$FULL"
for prog in cat conprint; do
  name=last_cell_$prog
  # shellcheck disable=SC2016 # expanded by the shell in the pane
  e2e_start "$name" 40 10 bash -c '"$1" <"$2"; printf END; exec sleep 600' _ \
    "$(program_of "$prog")" "$FULL"
  e2e_wait_screen "$name" '^END' "$DEADLINE" >/dev/null
done
e2e_expect "last_cell: END on a line of its own below the text" \
  "$(for row in B C D E F G H I J; do printf "$row%.0s" {1..40}; echo; done)"$'\n'END \
  "$(e2e_capture last_cell_conprint)"
e2e_expect "last_cell: the same screen as cat's" "$(e2e_capture last_cell_cat)" \
  "$(e2e_capture last_cell_conprint)"
e2e_expect "last_cell: the same cursor as cat's" "$(cursor_of last_cell_cat)" \
  "$(cursor_of last_cell_conprint)"

e2e_finish
