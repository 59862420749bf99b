# shellcheck shell=bash
# The harness of the end-to-end scripts; source it. Every script gets a tmux server of its own
# (its own socket, no configuration file), a scratch directory, and checks that print one line
# each; e2e_finish prints "N passed, M failed" and gives the script's exit status. The server
# and the scratch directory go away when the script exits, however it exits.
#
# Nothing here sleeps for a fixed time to let something happen: every wait polls for what it
# waits for, up to a deadline generous enough for a busy machine and a slow Wine start.
#
#   e2e_start NAME COLS ROWS CMD [ARG...]   run CMD in a new COLS x ROWS pane called NAME
#   e2e_start_watched NAME COLS ROWS HUP IN OUT CMD [ARG...]
#                                           the same, watched: see below
#   e2e_wait_screen NAME REGEX [SECONDS]    wait until the pane's screen matches REGEX
#   e2e_shows_line NAME TEXT                succeeds when a line of the pane's screen is TEXT
#   e2e_wait_file FILE [REGEX] [SECONDS]    wait until FILE exists (and holds a line matching REGEX)
#   e2e_lines_at_least FILE N               succeeds when FILE exists with N lines or more
#   e2e_capture NAME [ARG...]               the pane's screen exactly (ARG: -e, -S -, ...)
#   e2e_keys NAME KEY...                    tmux send-keys to the pane
#   e2e_type_key_table NAME                 type E2E_KEY_TABLE's keys, then é and Escape
#   e2e_resize NAME COLS ROWS               resize the pane's window; returns once the pane's
#                                           terminal device has the new size
#   e2e_pane NAME FORMAT                    a tmux format of the pane (#{cursor_x}, ...)
#   e2e_pane_mode NAME                      the pane's terminal mode now (stty -g)
#   e2e_expect_restored NAME                the mode after the program is the one before it
#   e2e_wait_exit NAME [SECONDS]            wait for CMD to end; prints its exit status
#   e2e_pass DESC / e2e_fail DESC [DETAIL]  record a check
#   e2e_check DESC CMD [ARG...]             passes when CMD succeeds
#   e2e_expect DESC EXPECTED ACTUAL         passes when the two texts are equal (else a diff)
#   e2e_finish                              the summary line; returns non-zero on any failure
#   e2e_require DIR PROG...                 fails one check and returns non-zero unless every
#                                           DIR/PROG is built
#   e2e_view_foot BEFORE VIEW ROW FEEDS LINE...
#                                           the screen a program of ours leaves when the
#                                           terminal showed BEFORE with the cursor on ROW (from
#                                           0, at the foot of the top VIEW rows or below) and
#                                           its text of FEEDS line feeds ends in the LINEs
#   e2e_each_emulator FUNC                  runs FUNC once per terminal emulator (below), each
#                                           time with a scratch directory of its own and the
#                                           checks named after the emulator
#
# The emulator the programs talk to is E2E_EMULATOR: tmux itself (the default), or GNU screen
# ("screen"), run inside a tmux pane of the asked size that serves only as its display and its
# keyboard. With screen, the pane's screen is read from that display (screen's own readout,
# hardcopy, has only the low byte of each character), the history from hardcopy -h (exact for
# ASCII text), the cursor and the modes from screen -Q info (the modes in a window of about 35
# columns or more); the scroll region cannot be read.

# shellcheck disable=SC2034 # for the scripts that source this
E2E_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# The project's version, as the programs and the packages name it.
E2E_VERSION=$(sed -n 's/^project(choice_bench VERSION \([0-9.]*\).*/\1/p' "$E2E_ROOT/CMakeLists.txt")
E2E_TIMEOUT=${E2E_TIMEOUT:-60}
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/e2e.XXXXXX")
E2E_SCRATCH=$E2E_TMP  # E2E_TMP itself moves into a directory per emulator (e2e_each_emulator)
E2E_SOCKET="e2e-$(basename "$0" .sh)-$$-$RANDOM"
E2E_PASSED=0
E2E_FAILED=0

# Glyphs go in and out as UTF-8, whatever the caller's locale.
if locale -a 2>/dev/null | grep -qi '^c\.utf-\?8$'; then
  export LC_ALL=C.UTF-8
fi

e2e_tmux() { tmux -u -L "$E2E_SOCKET" -f /dev/null "$@"; }

E2E_EMULATOR=${E2E_EMULATOR:-tmux}
E2E_EMULATORS=(tmux screen)
E2E_LABEL=
# GNU screen with nothing of its own in the way: no messages over the screen, no visual bell,
# no flow control, an escape key nobody types.
export SCREENDIR=$E2E_SCRATCH/screens
mkdir -m 700 "$SCREENDIR"
E2E_SCREENRC=$E2E_SCRATCH/screenrc
printf '%s\n' 'startup_message off' 'vbell off' 'msgwait 0' 'msgminwait 0' 'defflow off' \
  'deflogin off' 'defutf8 on' 'defscrollback 1000' 'escape ^]]' 'autodetach off' >"$E2E_SCREENRC"
E2E_SCREENS=0

# One server for the whole script, kept up between panes: a pane that has ended leaves nothing
# to ask about, but the server is still there to say so. A server that is on its way out (just
# killed) may take the option and leave the next one without it: asked again until it holds.
e2e_server_up() { [ "$(e2e_tmux show-options -s exit-empty 2>/dev/null)" = "exit-empty off" ]; }
e2e_server() {
  e2e_server_up || { e2e_tmux start-server \; set-option -s exit-empty off >/dev/null 2>&1
    e2e_server_up; }
}

e2e_cleanup() {
  local session
  e2e_tmux kill-server >/dev/null 2>&1 || true
  for session in "$SCREENDIR"/*; do
    [ -e "$session" ] && screen -S "${session##*/}" -X quit >/dev/null 2>&1
  done
  rm -rf "$E2E_SCRATCH"
}
trap e2e_cleanup EXIT
trap 'exit 130' INT TERM HUP

# Polls CMD until it succeeds or the deadline passes.
e2e_poll() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

e2e_poll 10 e2e_server

e2e_lines_at_least() { [ -e "$1" ] && [ "$(wc -l <"$1")" -ge "$2" ]; }

e2e_start() {
  local name=$1 cols=$2 rows=$3
  shift 3
  local run="$E2E_TMP/$name.run" host
  rm -f "$E2E_TMP/$name.status"
  {
    # The program's terminal, for a look at its mode and size from outside.
    printf 'tty >%q\n' "$E2E_TMP/$name.tty"
    printf '%q ' "$@"
    printf '\necho $? > %q.part && mv %q.part %q\n' "$E2E_TMP/$name.status" \
      "$E2E_TMP/$name.status" "$E2E_TMP/$name.status"
  } >"$run"
  host="bash $(printf %q "$run")"
  if [ "$E2E_EMULATOR" = screen ]; then
    # A session name that is no other's prefix, for screen -S takes a prefix.
    E2E_SCREENS=$((E2E_SCREENS + 1))
    echo "s$E2E_SCREENS-$name" >"$E2E_TMP/$name.screen"
    host="screen -U -c $(printf %q "$E2E_SCREENRC") -S s$E2E_SCREENS-$name $host"
  fi
  # The window keeps the asked size with no client on it.
  e2e_tmux new-session -d -s "$name" -x "$cols" -y "$rows" "$host" || return 1
  e2e_tmux set-option -t "$name" -w window-size manual >/dev/null 2>&1 || true
}

# GNU screen's commands to the session of the pane NAME. On a busy machine screen now and then
# does not take a command at once ("No screen session found"): it is given again.
e2e_screen() {
  local name=$1
  shift
  screen -S "$(cat "$E2E_TMP/$name.screen" 2>/dev/null)" "$@"
}
# screen's info on its window: "(column,row)/(width,height)+history flags ...", 1-based, cut
# to the window's width.
e2e_screen_info() { e2e_poll 10 e2e_screen_info_now "$1"; }
e2e_screen_info_now() {
  local info
  info=$(e2e_screen "$1" -Q info 2>/dev/null) && [[ $info == '('* ]] && printf '%s\n' "$info"
}
# The history and the screen of the pane NAME into NAME.hardcopy, once screen has written it
# whole: the file is there before its lines are, so it must hold a line for each row at least
# and have stopped growing.
e2e_screen_hardcopy() {
  rm -f "$E2E_TMP/$1.hardcopy"
  e2e_screen "$1" -X hardcopy -h "$E2E_TMP/$1.hardcopy" >/dev/null 2>&1 &&
    e2e_poll 2 e2e_written_whole "$E2E_TMP/$1.hardcopy" "$(e2e_pane "$1" '#{pane_height}')"
}
e2e_written_whole() {
  local size
  e2e_lines_at_least "$1" "$2" || return 1
  size=$(wc -c <"$1")
  sleep 0.05
  [ "$(wc -c <"$1")" = "$size" ]
}

# screen's display shows its window once it has drawn what the window got: the display's cursor
# stands where the window's does, and the display no longer changes.
e2e_screen_display() {
  local name=$1 info cursor shown
  shift
  info=$(e2e_screen_info "$name")
  [[ $info =~ ^\(([0-9]+),([0-9]+)\) ]] || return 1
  cursor="$((BASH_REMATCH[1] - 1)),$((BASH_REMATCH[2] - 1))"
  [ "$(e2e_tmux display-message -p -t "$name" '#{cursor_x},#{cursor_y}')" = "$cursor" ] ||
    return 1
  shown=$(e2e_tmux capture-pane -p -t "$name" "$@")
  sleep 0.05
  [ "$(e2e_tmux capture-pane -p -t "$name" "$@")" = "$shown" ] && printf '%s\n' "$shown"
}

# e2e_start_watched NAME COLS ROWS HUP IN OUT CMD [ARG...]: CMD in a pane of its own, its standard
# input and output IN and OUT (- for the terminal), between two snapshots of the terminal's mode
# (NAME.before, NAME.after); e2e_watched_pid NAME is its pid, e2e_watched_status NAME SECONDS its
# exit status. When the fifo NAME.go exists, CMD starts once a line is written to it. Ctrl+C and
# Ctrl+\ reach the wrapping shell too: it catches them (CMD still gets the default disposition)
# so that it lives on to take the second snapshot. HUP "ignore" starts CMD with SIGHUP ignored, as
# nohup does; "catch" leaves it the default, and the shell lives on through a hang-up as well.
# Core files stay out of the way of deliberate crashes. Afterwards the shell holds the pane, so
# that the screen CMD left can be read, until the script's files go away.
e2e_start_watched() {
  local name=$1 cols=$2 rows=$3 hup=$4 in=$5 out=$6 base=$E2E_TMP/$1
  shift 6
  mkfifo "$base.hold"
  # shellcheck disable=SC2016 # expanded by the shells in the pane
  e2e_start "$name" "$cols" "$rows" bash -c '
    base=$1
    trap : INT QUIT
    if [ "$2" = ignore ]; then trap "" HUP; else trap : HUP; fi
    shift 2
    ulimit -c 0
    stty -g >"$base.before"
    [ ! -p "$base.go" ] || read -r _ <"$base.go"
    bash -c '\''echo $$ >"$0.pid"; [ "$1" = - ] || exec <"$1"; [ "$2" = - ] || exec >"$2"
      shift 2; exec "$@"'\'' "$base" "$@"
    s=$?
    stty -g >"$base.after" 2>/dev/null
    [ -d "${base%/*}" ] && echo $s >"$base.exit.part" && mv "$base.exit.part" "$base.exit"
    # Held open once, the fifo is a wait that creates nothing, while the clean-up empties the
    # directory; the hold ends once the directory is gone.
    exec 3<>"$base.hold"
    while [ -d "${base%/*}" ]; do read -r -t 1 -u 3 _; done' \
    _ "$base" "$hup" "$in" "$out" "$@"
}

e2e_watched_pid() { cat "$E2E_TMP/$1.pid" 2>/dev/null; }
e2e_watched_ended() { [ -e "$E2E_TMP/$1.exit" ]; }
e2e_watched_status() {
  if e2e_poll "$2" e2e_watched_ended "$1"; then cat "$E2E_TMP/$1.exit"; else echo timeout; fi
}

e2e_capture() {
  local name=$1 shown='' deadline=$((SECONDS + 10))
  shift
  if [ "$E2E_EMULATOR" != screen ]; then
    e2e_tmux capture-pane -p -t "$name" "$@" 2>/dev/null
  elif [ "${1:-}" = -S ]; then
    # The history and the screen: -S - alone, or -S - -E -1, the history alone.
    e2e_poll 10 e2e_screen_hardcopy "$name" || return 1
    if [ "${3:-}" = -E ]; then
      head -n "-$(e2e_pane "$name" '#{pane_height}')" "$E2E_TMP/$name.hardcopy"
    else
      cat "$E2E_TMP/$name.hardcopy"
    fi
  else
    until shown=$(e2e_screen_display "$name" "$@"); do
      # A screen that never settles still shows what it shows.
      if [ "$SECONDS" -ge "$deadline" ]; then
        e2e_tmux capture-pane -p -t "$name" "$@" 2>/dev/null
        return
      fi
      sleep 0.05
    done
    printf '%s\n' "$shown"
  fi
}

e2e_screen_matches() { e2e_capture "$1" | grep -Eq -- "$2"; }

e2e_wait_screen() { e2e_poll "${3:-$E2E_TIMEOUT}" e2e_screen_matches "$1" "$2"; }

e2e_shows_line() { e2e_capture "$1" | grep -qx -- "$2"; }

e2e_file_matches() {
  [ -e "$1" ] || return 1
  [ -z "${2:-}" ] || grep -Eq -- "$2" "$1"
}

e2e_wait_file() { e2e_poll "${3:-$E2E_TIMEOUT}" e2e_file_matches "$1" "${2:-}"; }

e2e_keys() {
  local name=$1
  shift
  e2e_tmux send-keys -t "$name" "$@"
}

# The keys of the input scripts' key tables, in the tables' order: each typed alone, so that tmux
# cannot merge them into something else, then é, and Escape last of all keys that start with ESC
# (a pause follows for the lone ESC to be decided). E2E_KEY_TABLE_ROWS presses in all.
E2E_KEY_TABLE=(a A 1 '!' Enter Tab BSpace C-a M-x Up Down Left Right Home End IC DC PPage NPage
  F1 F4 F5 F10 F11 F12 C-Up S-Left M-Down C-S-Right S-F3 C-F5 BTab)
# shellcheck disable=SC2034 # for the scripts that source this
E2E_KEY_TABLE_ROWS=$((${#E2E_KEY_TABLE[@]} + 2))
e2e_type_key_table() {
  local k
  for k in "${E2E_KEY_TABLE[@]}"; do e2e_keys "$1" "$k"; done
  e2e_keys "$1" -l 'é'
  e2e_keys "$1" Escape
}

# tmux holds a pane's new size back for a moment after a run of quick resizes, while its own
# picture of the pane has the new size already; a program sees only what the terminal device
# says, so the wait is for that.
e2e_resize() {
  e2e_tmux resize-window -t "$1" -x "$2" -y "$3" &&
    e2e_poll "$E2E_TIMEOUT" e2e_tty_size_is "$1" "$3 $2"
}
e2e_tty_size_is() { [ "$(stty -F "$(e2e_pane "$1" '#{pane_tty}')" size 2>/dev/null)" = "$2" ]; }

# With screen, the formats that tell of the terminal are screen's: its cursor, its modes (origin
# and insert mode are shown by info; autowrap only when off) and its window's terminal. The
# scroll region is not known, nor are the modes in a window too narrow for info to show them
# whole: "?". The rest (the bell, the size) are the display's, which screen keeps equal to its
# window.
e2e_pane() {
  local name=$1 format=$2 info flags
  if [ "$E2E_EMULATOR" = screen ] && [[ $format =~ cursor_|_flag|pane_tty|scroll_region ]]; then
    info=$(e2e_screen_info "$name")
    [[ $info =~ ^\(([0-9]+),([0-9]+)\)/\(([0-9]+),([0-9]+)\)[^\ ]*\ (.*)$ ]] || return 1
    flags=" ${BASH_REMATCH[5]} "
    format=${format//'#{cursor_x}'/$((BASH_REMATCH[1] - 1))}
    format=${format//'#{cursor_y}'/$((BASH_REMATCH[2] - 1))}
    # The modes come before the encoding: in a window too narrow for them, they are not known.
    if [[ $flags == *' UTF-8 '* ]]; then
      format=${format//'#{wrap_flag}'/$([[ $flags == *' -wrap '* ]] && echo 0 || echo 1)}
      format=${format//'#{origin_flag}'/$([[ $flags == *' org '* ]] && echo 1 || echo 0)}
      format=${format//'#{insert_flag}'/$([[ $flags == *' ins '* ]] && echo 1 || echo 0)}
    fi
    format=${format//'#{wrap_flag}'/?}
    format=${format//'#{origin_flag}'/?}
    format=${format//'#{insert_flag}'/?}
    format=${format//'#{pane_tty}'/$(cat "$E2E_TMP/$name.tty" 2>/dev/null)}
    format=${format//'#{scroll_region_upper}'/?}
    format=${format//'#{scroll_region_lower}'/?}
  fi
  e2e_tmux display-message -p -t "$name" "$format" 2>/dev/null
}

# A program run between two snapshots of its terminal's mode, `stty -g` into E2E_TMP/NAME.before
# before it starts and NAME.after once it ended, must leave the terminal as it found it.
e2e_pane_mode() { stty -g -F "$(e2e_pane "$1" '#{pane_tty}')" 2>/dev/null; }
e2e_before_mode() { cat "$E2E_TMP/$1.before" 2>/dev/null; }
e2e_expect_restored() {
  local name=$1
  e2e_check "$name: the terminal's mode was read before the program started" \
    grep -q . "$E2E_TMP/$name.before"
  e2e_expect "$name: the terminal's mode is as it was before the program" \
    "$(e2e_before_mode "$name")" "$(cat "$E2E_TMP/$name.after" 2>/dev/null)"
}

e2e_wait_exit() {
  local status="$E2E_TMP/$1.status"
  e2e_wait_file "$status" '' "${2:-$E2E_TIMEOUT}" || {
    echo timeout
    return 1
  }
  cat "$status"
}

e2e_pass() {
  E2E_PASSED=$((E2E_PASSED + 1))
  echo "ok - $E2E_LABEL$1"
}

e2e_fail() {
  E2E_FAILED=$((E2E_FAILED + 1))
  echo "FAIL - $E2E_LABEL$1"
  [ -z "${2:-}" ] || printf '%s\n' "$2" | sed 's/^/    /'
}

e2e_check() {
  local desc=$1
  shift
  if "$@"; then e2e_pass "$desc"; else e2e_fail "$desc"; fi
}

e2e_expect() {
  if [ "$2" == "$3" ]; then
    e2e_pass "$1"
  else
    e2e_fail "$1" "$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | cat -A)"
  fi
}

e2e_finish() {
  echo "$E2E_PASSED passed, $E2E_FAILED failed"
  [ "$E2E_FAILED" -eq 0 ]
}

e2e_require() {
  local dir=$1 prog missing=
  shift
  for prog in "$@"; do [ -x "$dir/$prog" ] || missing+=" $dir/$prog"; done
  [ -z "$missing" ] && return
  e2e_fail "the programs are built" "missing:$missing"
  return 1
}

# A view nobody set keeps the rows the first write found, though the terminal grew since and
# moved its lines and the cursor its own way: the text ends at the view's foot, the view's rows
# above it are what the terminal showed there scrolled up by as many rows as the line feeds went
# past the foot from the cursor, and the rows below the view stay as the terminal showed them.
e2e_view_foot() {
  local before=$1 view=$2 row=$3 feeds=$4
  shift 4
  awk -v view="$view" -v row="$row" -v feeds="$feeds" -v m=$# -v foot="$(printf '%s\n' "$@")" '
    { was[NR] = $0 }
    END {
      split(foot, text, "\n")
      scrolled = row + feeds - (view - 1)
      if (scrolled < 0) scrolled = 0
      for (i = 1; i <= view - m; i++) print (i + scrolled <= view ? was[i + scrolled] : "")
      for (i = 1; i <= m; i++) print text[i]
      for (i = view + 1; i <= NR; i++) print was[i]
    }' <<<"$before"
}

e2e_each_emulator() {
  for E2E_EMULATOR in "${E2E_EMULATORS[@]}"; do
    E2E_TMP=$E2E_SCRATCH/$E2E_EMULATOR
    mkdir -p "$E2E_TMP"
    E2E_LABEL="[$E2E_EMULATOR] "
    "$@"
    # The panes of one emulator go before the next one's, whose names are the same.
    e2e_tmux kill-server >/dev/null 2>&1
    e2e_poll 10 e2e_server
  done
  E2E_TMP=$E2E_SCRATCH
  E2E_EMULATOR=tmux
  E2E_LABEL=
}
