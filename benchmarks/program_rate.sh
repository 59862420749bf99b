#!/usr/bin/env bash
# Does choice_bench's own "Choices per second" agree with the harness's rate of the same loop?
#
#   benchmarks/program_rate.sh [runs] [cpu] [build-dir]
#
# Runs choice_bench (output redirected, standard input from /dev/null, so the key wait ends at
# once) and BM_choice_pick of choice_pick_bench in turn, runs times each, both pinned to the same
# CPU, and prints the median and the spread of each, and their ratio. Turns alternate so that a
# drift of the host's speed over the measurement reaches both sides alike.
#
# The harness's items_per_second counts CPU time; the program divides by the clock. On a guest
# that loses time to its host the two part ways for reasons that have nothing to do with the
# loop, so the harness's wall-clock rate (from its real_time) is printed as well and the ratio is
# given against both. Build first: cmake --preset linux && cmake --build --preset linux.
set -euo pipefail

runs=${1:-21}
cpu=${2:-$(($(nproc) - 1))}
build=${3:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
bin="$here/$build/bin"
# shellcheck source=benchmarks/rate_lib.sh
. "$here/benchmarks/rate_lib.sh"

for b in choice_bench choice_pick_bench; do
  [[ -x "$bin/$b" ]] || { echo "missing $bin/$b: build the linux preset first" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Prints the harness's CPU-time rate and its wall-clock rate, picks per second.
harness_rates() {
  taskset -c "$cpu" "$bin/choice_pick_bench" --benchmark_filter='^BM_choice_pick$' \
    --benchmark_min_time=0.1 --benchmark_format=json 2>/dev/null |
    awk -F': ' '
      /"real_time"/ { gsub(/,/, "", $2); real = $2 }
      /"time_unit"/ { unit = $2 }
      /"items_per_second"/ { gsub(/,/, "", $2); items = $2 }
      END {
        if (unit !~ /"ns"/ || real == "" || items == "") exit 1
        printf "%.0f %.0f\n", items, 1e9 / real
      }'
}

: >"$work/program"
: >"$work/cpu"
: >"$work/real"
for ((i = 0; i < runs; ++i)); do
  printed_rate "$cpu" "$bin/choice_bench" >>"$work/program"
  read -r by_cpu by_clock < <(harness_rates)
  echo "$by_cpu" >>"$work/cpu"
  echo "$by_clock" >>"$work/real"
done

read -r p_med p_lo p_hi < <(spread "$work/program")
read -r c_med c_lo c_hi < <(spread "$work/cpu")
read -r r_med r_lo r_hi < <(spread "$work/real")
# Each run beside the harness run right after it: the host's drift between the two is smallest.
paste "$work/program" "$work/cpu" | awk '{ print $1 / $2 }' >"$work/pair_cpu"
paste "$work/program" "$work/real" | awk '{ print $1 / $2 }' >"$work/pair_real"
pair() { local med lo hi; read -r med lo hi < <(spread "$1" %.3f); echo "$med ($lo to $hi)"; }

echo "cpu $cpu, $runs runs each, $(lscpu | sed -n 's/^Model name: *//p')"
printf '%-36s %14s %14s %14s\n' "" "median" "lowest" "highest"
printf '%-36s %14s %14s %14s\n' "choice_bench (picks/s)" "$p_med" "$p_lo" "$p_hi"
printf '%-36s %14s %14s %14s\n' "BM_choice_pick per CPU s (picks/s)" "$c_med" "$c_lo" "$c_hi"
printf '%-36s %14s %14s %14s\n' "BM_choice_pick per wall s (picks/s)" "$r_med" "$r_lo" "$r_hi"
awk -v p="$p_med" -v c="$c_med" -v r="$r_med" 'BEGIN {
  printf "ratio of the medians, choice_bench / harness per CPU s:  %.3f\n", p / c
  printf "ratio of the medians, choice_bench / harness per wall s: %.3f\n", p / r
}'
echo "median of the paired ratios, per CPU s:  $(pair "$work/pair_cpu")"
echo "median of the paired ratios, per wall s: $(pair "$work/pair_real")"
