# shellcheck shell=bash
# Helpers of the scripts that time whole runs of choice_bench; source it.
#
#   printed_rate CPU CMD...   runs CMD (choice_bench, or Wine and choice_bench.exe) pinned to CPU,
#                             input from /dev/null and output to a file, and prints the rate of
#                             its report's first line
#   spread FILE [FORMAT]      the median, lowest and highest of a file of numbers, one a line,
#                             each in printf FORMAT (default %.0f)

printed_rate() {
  local cpu=$1 report line
  shift
  report=$(mktemp)
  taskset -c "$cpu" "$@" </dev/null >"$report"
  line=$(head -n 1 "$report" | tr -d '\r')
  rm -f "$report"
  [[ $line == "Choices per second:  "* ]] || { echo "unexpected report: $line" >&2; return 1; }
  echo "${line#Choices per second:  }"
}

spread() {
  sort -g "$1" | awk -v f="${2:-%.0f}" '{ v[NR] = $1 }
    END {
      m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      printf f " " f " " f "\n", m, v[1], v[NR]
    }'
}
