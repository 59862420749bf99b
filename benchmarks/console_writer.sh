#!/usr/bin/env bash
# How fast the console writer gets a text onto a terminal, beside cat of the same text.
#
#   [CONPRINT=path] benchmarks/console_writer.sh [runs] [cpu] [tmux-cpu] [build-dir]
#
# The text: 1 MiB of lines of varied length (a tenth of them longer than the pane, some empty),
# words with tabs among them, made the same on every run of the script.
#
# 1. Into a tmux pane of 80 x 25: each run clears the pane, then the pane's command runs
#    conprint (or cat) on the text and writes a marker of its own; the time is taken from the
#    command's start to the marker showing in capture-pane, so it holds the program's run and
#    tmux's parsing of everything before the marker (and, alike for both, one tmux client
#    that tells the script the marker is written).
# 2. Redirected to /dev/null: the whole process, from start to exit.
# 2b. The same with 50 MB of random bytes (NULs and every control byte among them), which the
#    writer must pass on as fast as text.
# 3. System calls per layout write: conprint in the pane once more under strace. Each read of
#    the text that returns bytes is one layout write (the text holds no NUL). The first write
#    also meets the terminal (the cursor query); the calls from the second read of the text on,
#    by kind, divided by the layout writes from there, are the cost of every further write.
#    Needs strace (Debian package strace); skipped when it is missing.
#
# Prints the median, lowest and highest of each, and conprint's time as a multiple of cat's.
# The programs run pinned to one CPU and tmux's server to another, as a terminal and a program
# share a machine; the polling of the pane sleeps between looks and runs where it may. Build
# first: cmake --preset linux && cmake --build --preset linux.
set -euo pipefail

runs=${1:-11}
cpu=${2:-$(($(nproc) - 1))}
tmux_cpu=${3:-$((cpu > 0 ? cpu - 1 : 0))}
build=${4:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=benchmarks/rate_lib.sh
. "$here/benchmarks/rate_lib.sh"
conprint=${CONPRINT:-"$here/$build/bin/conprint"}
[[ -x $conprint ]] || { echo "missing $conprint: build the linux preset first" >&2; exit 2; }
command -v tmux >/dev/null || { echo "tmux is needed" >&2; exit 2; }

if locale -a 2>/dev/null | grep -qi '^c\.utf-\?8$'; then export LC_ALL=C.UTF-8; fi

work=$(mktemp -d)
socket="console-writer-$$"
tm() { tmux -u -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

text="$work/text"
# A linear congruential generator of its own, so the text does not hang on awk's rand().
awk -v total=1048576 'BEGIN {
  s = 12345
  words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor"
  nw = split(words, w, " ")
  out = 0
  while (out < total) {
    s = (s * 1103515245 + 12345) % 2147483648; r = s % 100
    len = r < 5 ? 0 : (r < 90 ? s % 79 : 81 + s % 160)
    line = ""
    while (length(line) < len) {
      s = (s * 1103515245 + 12345) % 2147483648
      sep = (s % 11 == 0) ? "\t" : " "
      line = line (line == "" ? "" : sep) w[1 + int(s / 65536) % nw]
    }
    line = substr(line, 1, len)
    if (out + length(line) + 1 > total) line = substr(line, 1, total - out - 1)
    printf "%s\n", line
    out += length(line) + 1
  }
}' >"$text"
binary="$work/binary"
head -c 50000000 /dev/urandom >"$binary"

taskset -c "$tmux_cpu" tmux -u -L "$socket" -f /dev/null start-server \; set-option -s exit-empty off \; set-option -g history-limit 2000
tm new-session -d -s bench -x 80 -y 25 "sleep 100000"
tm set-option -t bench -w window-size manual >/dev/null 2>&1 || true
tm set-option -t bench -w remain-on-exit on >/dev/null
size=$(tm display-message -p -t bench '#{pane_width}x#{pane_height}')
[[ $size == 80x25 ]] || { echo "the pane is $size, not 80x25" >&2; exit 1; }

now_us() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }
# Microseconds as milliseconds, exactly: the unit the figures are printed in.
ms() { printf '%d.%03d\n' $(($1 / 1000)) $(($1 % 1000)); }

# One run in the pane: prints the milliseconds from the command's start to its marker on screen.
pane_run() {
  local name=$1 n=$2 marker="DONE-$1-$2-$RANDOM"
  local run="$work/run.sh" start="$work/start"
  rm -f "$start"
  cat >"$run" <<EOF
printf '\\033[H\\033[2J'
t=\${EPOCHREALTIME/[.,]/}; echo \$((10#\$t)) >"$start.part"; mv "$start.part" "$start"
$(if [[ $name == cat ]]; then echo "taskset -c $cpu cat <\"$text\""; else echo "taskset -c $cpu \"$conprint\" <\"$text\""; fi)
printf '\\n%s\\n' "$marker"
tmux wait-for -S "$marker"
exec sleep 100000
EOF
  tm clear-history -t bench
  tm respawn-pane -k -t bench "bash $run"
  # Woken when the command has written its marker, then polling only for tmux to show it: no
  # polling while the text goes in, which would take the server's time from it.
  timeout 60 tmux -u -L "$socket" -f /dev/null wait-for "$marker" ||
    { echo "no marker from $name" >&2; exit 1; }
  local deadline=$(($(now_us) + 10000000)) end
  until tm capture-pane -p -t bench | grep -q "$marker"; do
    (($(now_us) < deadline)) || { echo "no marker from $name" >&2; exit 1; }
    sleep 0.001
  done
  end=$(now_us)
  until [[ -e $start ]]; do sleep 0.01; done
  ms $((end - $(cat "$start")))
}

null_run() {  # PROGRAM RUN [INPUT]
  local t0 t1 input=${3:-$text}
  if [[ $1 == cat ]]; then
    t0=$(now_us); taskset -c "$cpu" cat <"$input" >/dev/null; t1=$(now_us)
  else
    t0=$(now_us); taskset -c "$cpu" "$conprint" <"$input" >/dev/null; t1=$(now_us)
  fi
  ms $((t1 - t0))
}
binary_run() { null_run "$1" "$2" "$binary"; }

for kind in pane null binary; do
  : >"$work/$kind.cat"
  : >"$work/$kind.conprint"
  for ((i = 0; i < runs; ++i)); do
    for prog in cat conprint; do
      "${kind}_run" "$prog" "$i" >>"$work/$kind.$prog"
    done
  done
done

echo "text: $(wc -c <"$text") bytes, $(wc -l <"$text") lines," \
  "$(awk 'length > 80' "$text" | wc -l) longer than 80, $(grep -c $'\t' "$text") with tabs"
echo "programs on cpu $cpu, tmux on cpu $tmux_cpu, $runs runs each, $(lscpu | sed -n 's/^Model name: *//p'), $(tmux -V)"
printf '%-40s %10s %10s %10s\n' "" "median ms" "lowest" "highest"
for kind in pane null binary; do
  case $kind in
    pane) label="tmux pane 80x25" ;;
    null) label="/dev/null" ;;
    binary) label="50 MB random > /dev/null" ;;
  esac
  for prog in cat conprint; do
    read -r med lo hi < <(spread "$work/$kind.$prog" %.1f)
    printf '%-40s %10s %10s %10s\n' "$prog, $label" "$med" "$lo" "$hi"
    eval "${kind}_${prog}=$med"
  done
done
awk -v a="$pane_conprint" -v b="$pane_cat" -v c="$null_conprint" -v d="$null_cat" \
  -v e="$binary_conprint" -v f="$binary_cat" 'BEGIN {
  printf "conprint / cat, tmux pane: %.2f\n", a / b
  printf "conprint / cat, /dev/null: %.2f\n", c / d
  printf "conprint / cat, 50 MB random bytes > /dev/null: %.2f\n", e / f
}'

if ! command -v strace >/dev/null; then
  echo "strace missing: no count of system calls"
  exit 0
fi
trace="$work/trace"
cat >"$work/run.sh" <<EOF
printf '\\033[H\\033[2J'
taskset -c $cpu strace -o "$trace" "$conprint" <"$text"
printf '\\nTRACED\\n'
exec sleep 100000
EOF
tm respawn-pane -k -t bench "bash $work/run.sh"
deadline=$((SECONDS + 120))
until tm capture-pane -p -t bench | grep -q TRACED; do
  ((SECONDS < deadline)) || { echo "strace run did not end" >&2; exit 1; }
  sleep 0.05
done
# The calls from the second read of the text on; the lines of one call are "name(args) = result".
awk '
  function kind(line,   name) {
    name = line; sub(/\(.*/, "", name)
    if (name == "write" && line ~ /^write\(1,/) return "write to the terminal"
    if (name == "ioctl" && line ~ /TIOCGWINSZ/) return "ioctl TIOCGWINSZ"
    if (name == "read" && line ~ /^read\(0,/) return "read of the text"
    return name
  }
  /^\+\+\+|^---/ { next }
  { all++ }
  /^read\(0,/ { reads++; if ($NF + 0 > 0) writes++ }
  reads >= 2 {
    if ($0 ~ /^read\(0,/ && $NF + 0 > 0) steady++
    count[kind($0)]++; total++
  }
  END {
    printf "system calls in all: %d; layout writes: %d\n", all, writes
    printf "from the second layout write on (%d writes):\n", steady
    for (n in count)
      printf "  %-24s %7d  %6.2f per layout write\n", n, count[n], count[n] / steady
    printf "  %-24s %7d  %6.2f per layout write\n", "all", total, total / steady
  }' "$trace"
