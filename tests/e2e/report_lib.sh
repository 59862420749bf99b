# shellcheck shell=bash
# The benchmark's report, checked as a script finds it: in a file it was redirected to, or on the
# screen of a pane. Source it.
#
#   report_problems MODE        what is wrong with the report on standard input (nothing when it
#                               is right); MODE file or screen
#   report_file_ok FILE         succeeds when FILE holds the report byte for byte, each line ended
#                               by CR LF and nothing else; says what is wrong on standard error

# The rate's digits (at most 16: the text of a double), then six shares, each near 1/6 (the bound
# lies ten standard deviations of 100000 draws away), together 1 to nine decimal places. FILE
# mode: exactly seven lines, each ended by CR (the LFs are checked by the caller); SCREEN mode:
# the seven lines at the top of the pane and nothing below them.
report_problems() {
  awk -v mode="$1" '
    mode == "file" {
      if (sub(/\r$/, "") != 1 || index($0, "\r") > 0) { print "line " NR " does not end in one CR"; bad = 1 }
      if (NR > 7) { print "line " NR " after the report"; bad = 1; next }
    }
    NR == 1 {
      label = "Choices per second:  "
      if ($0 !~ /^Choices per second:  [0-9]+$/ || length($0) > length(label) + 16) {
        print "line 1: [" $0 "]"; bad = 1
      }
      next
    }
    NR <= 7 {
      if ($0 !~ /^ (0\.[0-9]+|0|1)$/) { print "line " NR ": [" $0 "]"; bad = 1; next }
      share = $0 + 0
      sum += share
      if (share < 1 / 6 - 0.012 || share > 1 / 6 + 0.012) { print "share far from 1/6: " $0; bad = 1 }
      next
    }
    $0 != "" { print "line " NR " after the report: [" $0 "]"; bad = 1 }
    END {
      if (NR < 7) print "only " NR " lines"
      else if (!bad && sprintf("%.9f", sum) != "1.000000000") printf "the shares sum to %.17g\n", sum
    }'
}

report_file_ok() {
  local problems
  if [ ! -s "$1" ]; then
    echo "  no report in $1" >&2
    return 1
  fi
  problems=$(report_problems file <"$1")
  if [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' ')" != 0a ]; then
    problems+=$'\n'"the last line has no line end"
  fi
  [ -z "${problems//$'\n'/}" ] && return 0
  printf '%s\n' "$problems" | sed 's/^/  /' >&2
  od -c "$1" | head -n 12 | sed 's/^/  /' >&2
  return 1
}
