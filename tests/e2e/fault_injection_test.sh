#!/usr/bin/env bash
# Out of memory at every allocation site, on the Linux build and on the sanitizer build: the
# benchmark and conprint's print path run under fault_probe with allocation call n failing (n
# alone, n and n + 1, and every call from n on), for n = 1, 2, ... until n passes the last call
# of a run without failures. Each run must end with status 0 and write exactly what the program
# writes when those allocations fail:
#
#   site (in the order of the calls)      when it cannot be had
#   the list's lock cell (malloc)         the list works without a lock: the report as usual
#   the list's 1-byte block (malloc 1)    the first add's resize allocates: as usual
#   each of the six adds (realloc 8 x k)  that add does not happen; with e entries left the
#                                         picks 0..e-1 get about 1/6 each and the misses
#                                         (about (6 - e)/6) count as result e; an empty list
#                                         picks 0 every time
#   the rate's temporary (malloc 37,      str_from_double gives empty_string: the first line is
#     then the exact size, malloc 25)     "Choices per second:  " and nothing after the label
#   the line's storage (36 per started    str_concat leaves the line empty: the first line is
#     32 bytes + 1, then the exact size)  empty
#   the error number's slot (calloc 4)    the number lives in the runtime's fallback: as usual
#
# The exact-size retry means a site fails only when both of its calls do. Nothing else may
# allocate: the print path and the key wait allocate nothing, and a trace with another call in
# it fails. conprint's path allocates only the error slot, and its output is its input, byte for
# byte, whatever fails.
#
# The Windows build runs under Wine as well, when it is built (FAULT_WINE=0 leaves it out).
set -u
# shellcheck source=tests/e2e/lib.sh
. "$(dirname "$0")/lib.sh"
cd "$E2E_ROOT" || exit 1

# Deadlines only stop a hang.
DEADLINE=120
WINE_DEADLINE=600
LABEL='Choices per second:  '

# run_probe PROBE FIRST COUNT MODE: output in $E2E_TMP/out, trace in $E2E_TMP/trace, status in $status.
# A probe ending in .exe runs under Wine.
run_probe() {
  local probe=$1 first=$2 count=$3 mode=$4 input=/dev/null
  [ "$mode" = print ] && input=$E2E_TMP/print_input
  if [[ $probe == *.exe ]]; then
    # Wine now and then fails to start a program on a busy machine; a probe that ran, whatever
    # its end, has written its count of calls. One that never started is started again, twice
    # at most: a probe that dies before its count fails the same way every time.
    local _try
    for _try in 1 2 3; do
      timeout -k 5 "$WINE_DEADLINE" "${WINE_RUN[@]}" "$probe" "$first" "$count" "$mode" \
        <"$input" >"$E2E_TMP/out" 2>"$E2E_TMP/trace"
      status=$?
      if [ "$status" = 0 ] || grep -q '^calls ' "$E2E_TMP/trace"; then break; fi
    done
  else
    timeout -k 5 "$DEADLINE" "$probe" "$first" "$count" "$mode" <"$input" >"$E2E_TMP/out" \
      2>"$E2E_TMP/trace"
    status=$?
  fi
}

# The sites of a benchmark run, read from its trace: prints "lock block adds_failed rate line
# slot rate_target rate_exact line_target line_exact" (ok/failed per site, sizes as seen, - where
# there was no such call), or "bad: why" when the calls are not the benchmark's sites in order.
bench_sites() {
  awk '
    function bad(why) { print "bad: call " i ": " why; broken = 1; exit }
    /^call / { n++; kind[n] = $3; size[n] = $4; st[n] = $5; next }
    /^calls / { total = $2; next }
    END {
      if (broken) exit
      i = 1
      if (kind[i] != "malloc") bad("not the lock cell")
      lock = st[i++]
      if (kind[i] != "malloc" || size[i] != 1) bad("not the list block")
      block = st[i++]
      entries = 0; adds_failed = 0
      for (a = 1; a <= 6; a++) {
        if (kind[i] != "realloc" || size[i] != 8 * (entries + 1)) bad("not add " a)
        if (st[i++] == "ok") entries++; else adds_failed++
      }
      if (kind[i] != "malloc" || size[i] != 37) bad("not the rate temporary")
      rate_target = size[i]; rate_exact = "-"; rate = st[i++]
      if (rate == "failed") {
        if (kind[i] != "malloc" || size[i] != 25) bad("not the rate at its exact size")
        rate_exact = size[i]; rate = st[i++]
      }
      if (kind[i] != "malloc") bad("not the line storage")
      line_target = size[i]; line_exact = "-"; line = st[i++]
      if (line == "failed") {
        if (kind[i] != "malloc") bad("not the line at its exact size")
        line_exact = size[i]; line = st[i++]
      }
      if (kind[i] != "calloc" || size[i] != 4) bad("not the error slot")
      slot = st[i++]
      if (i - 1 != total) bad("a call after the last site")
      print lock, block, adds_failed, rate, line, slot, rate_target, rate_exact, line_target, line_exact
    }' "$1"
}

# check_report OUT ADDS_FAILED RATE LINE LINE_TARGET LINE_EXACT: the seven lines as the sites say.
check_report() {
  local out=$1 adds_failed=$2 rate=$3 line=$4 line_target=$5 line_exact=$6
  # Seven lines, each ended by CR LF, and nothing else.
  local crlf lf
  crlf=$(grep -c $'\r$' "$out")
  lf=$(tr -cd '\n' <"$out" | wc -c)
  [ "$crlf" = 7 ] && [ "$lf" = 7 ] && [ "$(tail -c 2 "$out" | od -An -c | tr -d ' ')" = '\r\n' ] ||
    { echo "not seven lines ended by CR LF"; return 1; }
  local first
  first=$(head -n 1 "$out" | tr -d '\r')
  if [ "$line" = failed ]; then
    [ -z "$first" ] || { echo "first line '$first', want an empty line"; return 1; }
  elif [ "$rate" = failed ]; then
    [ "$first" = "$LABEL" ] || { echo "first line '$first', want the label alone"; return 1; }
  else
    [[ $first =~ ^"$LABEL"([0-9]+|inf)$ ]] ||
      { echo "first line '$first', want the label and the rate"; return 1; }
  fi
  # The line's storage follows the capacity policy for the length of that line.
  if [ "$line" = ok ]; then
    local len=${#first} want
    want=$(((len + 31) / 32 * 36 + 1))
    if [ "$line_exact" = - ]; then
      [ "$line_target" = "$want" ] || { echo "line storage $line_target, want $want"; return 1; }
    else
      [ "$line_target" = "$want" ] && [ "$line_exact" = $((len + 1)) ] ||
        { echo "line storage $line_target then $line_exact, want $want then $((len + 1))"; return 1; }
    fi
  fi
  # The shares: a space and the share's text, counts that add up to 100000, and each near the
  # share that the list's entries give it.
  tail -n +2 "$out" | tr -d '\r' | awk -v failed="$adds_failed" '
    function bad(why) { print "share line " NR ": " why; broken = 1; exit 1 }
    {
      if ($0 !~ /^ (0|1|0\.[0-9]+)$/) bad("\"" $0 "\" is not a share")
      scaled = substr($0, 2) * 100000
      count = sprintf("%.0f", scaled) + 0
      if (scaled - count > 1e-6 || count - scaled > 1e-6) bad("\"" $0 "\" is no count of 100000")
      sum += count
      entries = 6 - failed
      i = NR - 1
      if (entries == 0) want = (i == 0) ? 1 : 0
      else if (i < entries) want = 1 / 6
      else if (i == entries) want = failed / 6
      else want = 0
      d = substr($0, 2) - want
      if (d < -0.01 || d > 0.01) bad("share " $0 ", want about " want)
    }
    END { if (!broken && sum != 100000) { print "counts add up to " sum; exit 1 } }'
}

# check_bench PROBE FIRST COUNT: one run, every check on it.
check_bench() {
  local probe=$1 first=$2 count=$3 sites why
  run_probe "$probe" "$first" "$count" bench
  [ "$status" = 0 ] || { echo "exit status $status; its standard error ends: $(tail -n 3 "$E2E_TMP/trace")"; return 1; }
  sites=$(bench_sites "$E2E_TMP/trace")
  [[ $sites == bad:* ]] && { echo "$sites"; return 1; }
  read -r _lock _block adds_failed rate line _slot _rt _re line_target line_exact <<<"$sites"
  why=$(check_report "$E2E_TMP/out" "$adds_failed" "$rate" "$line" "$line_target" "$line_exact") ||
    { echo "$why"; return 1; }
}

check_print() {
  local probe=$1 first=$2 count=$3
  run_probe "$probe" "$first" "$count" print
  [ "$status" = 0 ] || { echo "exit status $status; its standard error ends: $(tail -n 3 "$E2E_TMP/trace")"; return 1; }
  cmp -s "$E2E_TMP/print_input" "$E2E_TMP/out" || { echo "output differs from the input"; return 1; }
  # Only the error slot allocates on this path.
  if grep '^call ' "$E2E_TMP/trace" | grep -vq ' calloc 4 '; then
    echo "an allocation other than the error slot: $(grep '^call ' "$E2E_TMP/trace" | head -3)"
    return 1
  fi
}

calls_of() { sed -n 's/^calls //p' "$E2E_TMP/trace"; }

# What conprint is given: every byte value, NULs in runs, CR LF and a bell among text.
{
  for ((i = 0; i < 256; i++)); do printf "\\$(printf %03o "$i")"; done
  printf 'line one\r\n\0\0\0tab\there\abell\r\n'
} >"$E2E_TMP/print_input"

trees=(build build-asan)
if [ "${FAULT_WINE:-1}" = 1 ] && [ -d build-win ]; then
  source tests/e2e/wine_lib.sh
  if wine_ready; then
    trees+=(build-win)
  else
    e2e_fail "build-win: wine runs programs" "wine cannot run here"
  fi
fi

for tree in "${trees[@]}"; do
  probe=$tree/bin/fault_probe
  [ "$tree" = build-win ] && probe=$probe.exe
  if [ ! -d "$tree" ]; then
    echo "skip - $tree: not configured"
    continue
  fi
  if [ ! -x "$probe" ]; then
    e2e_fail "$tree: fault_probe is built" "$probe is missing"
    continue
  fi

  for mode in bench print; do
    # A run without failures gives the number of calls.
    if ! why=$("check_$mode" "$probe" 0 0); then
      e2e_fail "$tree: $mode without failures" "$why"
      continue
    fi
    total=$(calls_of)
    e2e_pass "$tree: $mode without failures ($total allocation calls)"
    for ((n = 1; n <= total + 1; n++)); do
      for count in 1 2 0; do
        case $count in
          1) what="call $n fails" ;;
          2) what="calls $n and $((n + 1)) fail" ;;
          0) what="every call from $n on fails" ;;
        esac
        if why=$("check_$mode" "$probe" "$n" "$count"); then
          e2e_pass "$tree: $mode, $what"
        else
          e2e_fail "$tree: $mode, $what" "$why"
        fi
      done
    done
    # Past the last site nothing fails: n has covered every call.
    run_probe "$probe" $((total + 1)) 0 "$mode"
    if grep -q ' failed$' "$E2E_TMP/trace"; then
      e2e_fail "$tree: $mode makes no call after call $total" "$(grep ' failed$' "$E2E_TMP/trace" | head -3)"
    else
      e2e_pass "$tree: $mode makes no call after call $total"
    fi
  done
done

e2e_finish
