#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, on the same machine, in one run.
#
#   benchmarks/windows_rate.sh [runs] [cpu]      (defaults: 9 runs, the last CPU)
#
# 1. choice_bench.exe under Wine and choice_bench, back to back, runs times each (output
#    redirected, input from /dev/null so that the key wait ends at once): the median, lowest and
#    highest printed rate of each, the ratio of the medians, and the median of the ratios of
#    each pair of runs.
# 2. pick_pairs on each build (choice_pick, the peer and the floor timed in interleaved chunks),
#    runs times each in turn: the medians of its figures over the runs.
# Everything runs pinned to one CPU. Build first: the linux and win presets (cmake --preset X &&
# cmake --build --preset X for both). On Windows every pick's lock is the kernel's semaphore, two
# kernel calls, so a run of choice_bench.exe under Wine takes seconds: each call is a round trip
# to Wine's server, and the Windows figures measure those round trips.
set -euo pipefail

runs=${1:-9}
cpu=${2:-$(($(nproc) - 1))}
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/e2e/wine_lib.sh
. "$here/tests/e2e/wine_lib.sh"
# shellcheck source=benchmarks/rate_lib.sh
. "$here/benchmarks/rate_lib.sh"
for f in build/bin/choice_bench build/bin/pick_pairs build-win/bin/choice_bench.exe \
  build-win/bin/pick_pairs.exe; do
  [[ -x "$here/$f" ]] || { echo "missing $here/$f: build the linux and win presets first" >&2; exit 2; }
done
wine_ready || { echo "Wine cannot run programs here" >&2; exit 2; }
# One server for the whole run, started before the first measurement.
wineserver -p >/dev/null 2>&1 || true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

: >"$work/linux"
: >"$work/wine"
for ((i = 0; i < runs; ++i)); do
  # The order turns, so that neither build always runs right after the other.
  if ((i % 2)); then
    printed_rate "$cpu" "${WINE_RUN[@]}" "$here/build-win/bin/choice_bench.exe" >>"$work/wine"
    printed_rate "$cpu" "$here/build/bin/choice_bench" >>"$work/linux"
  else
    printed_rate "$cpu" "$here/build/bin/choice_bench" >>"$work/linux"
    printed_rate "$cpu" "${WINE_RUN[@]}" "$here/build-win/bin/choice_bench.exe" >>"$work/wine"
  fi
  taskset -c "$cpu" "$here/build/bin/pick_pairs" >"$work/pairs_linux.$i"
  taskset -c "$cpu" "${WINE_RUN[@]}" "$here/build-win/bin/pick_pairs.exe" | tr -d '\r' \
    >"$work/pairs_wine.$i"
done
paste "$work/wine" "$work/linux" | awk '{ print $1 / $2 }' >"$work/pair"

echo "cpu $cpu, $runs runs each, $(lscpu | sed -n 's/^Model name: *//p'), $(wine --version)"
printf '%-44s %12s %12s %12s\n' "" median lowest highest
read -r l_med l_lo l_hi < <(spread "$work/linux")
read -r w_med w_lo w_hi < <(spread "$work/wine")
read -r p_med p_lo p_hi < <(spread "$work/pair" %.3g)
printf '%-44s %12s %12s %12s\n' "choice_bench, Linux (picks/s)" "$l_med" "$l_lo" "$l_hi"
printf '%-44s %12s %12s %12s\n' "choice_bench.exe, Wine (picks/s)" "$w_med" "$w_lo" "$w_hi"
awk -v w="$w_med" -v l="$l_med" \
  'BEGIN { printf "%-44s %12.3g\n", "Wine / Linux, ratio of the medians", w / l }'
printf '%-44s %12s %12s %12s\n' "Wine / Linux, paired runs" "$p_med" "$p_lo" "$p_hi"
for build in linux wine; do
  for key in "ours M picks/s" "peer M picks/s" "floor M picks/s" "paired ours/peer" \
    "paired ours/floor"; do
    for ((i = 0; i < runs; ++i)); do
      sed -n "s|^$key ||p" "$work/pairs_$build.$i"
    done >"$work/figure"
    read -r med lo hi < <(spread "$work/figure" %.4g)
    printf '%-44s %12s %12s %12s\n' "pick_pairs, $build: $key" "$med" "$lo" "$hi"
  done
done
