#!/usr/bin/env bash
# Builds the benchmarks (preset linux) and runs every benchmark binary several times, pinned to
# one core, each run with 7 interleaved repetitions. Each figure of a run is the median of its
# repetitions; the summary gives, for every figure, the median of the runs and the lowest and
# highest run. Writes benchmarks/results/summary.md (the table of benchmarks/README.md),
# benchmarks/results/scaling.dat and, through benchmarks/plot.sh, the plot.
#
# Usage: scripts/run-benchmarks.sh [cpu] [runs] [build-dir]   (defaults: cpu 2, 5 runs, build)
set -euo pipefail
cd "$(dirname "$0")/.."

cpu=${1:-2}
runs=${2:-5}
build=${3:-build}
binaries=(choice_pick_bench choice_scaling_bench rnd_bench mutex_bench)
raw=$build/benchmarks
results=benchmarks/results

cmake --preset linux -B "$build" >/dev/null
cmake --build "$build" --target "${binaries[@]}" >/dev/null
mkdir -p "$raw" "$results"
rm -f "$raw"/*.json

for run in $(seq "$runs"); do
  for b in "${binaries[@]}"; do
    echo "run $run/$runs: $b" >&2
    taskset -c "$cpu" "$build/bin/$b" --benchmark_repetitions=7 \
      --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
      --benchmark_display_aggregates_only=true \
      --benchmark_out="$raw/$b.$run.json" --benchmark_out_format=json >/dev/null 2>"$raw/$b.$run.log"
  done
done

# One line per run, benchmark and figure of its median record: "run name key value". Google
# Benchmark's JSON writer puts one key on a line, which is all this reading relies on.
for f in "$raw"/*.json; do
  run=${f%.json}
  run=${run##*.}
  awk -v run="$run" '
    /^    {/ { name = ""; median = 0; n = 0 }
    /"run_name":/ { name = $2; gsub(/[",]/, "", name) }
    /"aggregate_name": "median"/ { median = 1 }
    /^      "[a-z_]+": -?[0-9]/ { k = $1; gsub(/[":]/, "", k); v = $2; sub(/,$/, "", v); key[++n] = k; val[n] = v }
    /^    }/ { if (median) for (i = 1; i <= n; i++) print run, name, key[i], val[i] }
  ' "$f"
done >"$raw/medians.txt"

# Every figure per run, then its median, lowest and highest over the runs.
awk -v runs="$runs" '
  { v[$1, $2, $3] = $4 }
  function ips(r, name) { return v[r, name, "items_per_second"] }
  function ns_per_pick(r, name) { return 1e9 / ips(r, name) }
  function figure(group, label, r, value) {
    if (!((group, label) in seen)) { seen[group, label] = 1; order[++count] = group SUBSEP label }
    data[group, label, r] = value
  }
  END {
    for (r = 1; r <= runs; r++) {
      g = "1. pick on the six weights"
      figure(g, "ours, choice_pick (M picks/s)", r, ips(r, "BM_choice_pick") / 1e6)
      figure(g, "peer, discrete_distribution + mt19937 + std::mutex (M picks/s)", r, ips(r, "BM_peer_discrete_mutex") / 1e6)
      figure(g, "floor, inline twister + branch-free walk + atomic_flag (M picks/s)", r, ips(r, "BM_floor_flag_mt_branchfree") / 1e6)
      figure(g, "floor on std::mt19937 (M picks/s)", r, ips(r, "BM_floor_flag_stdmt_branchfree") / 1e6)
      figure(g, "ours / peer (target >= 1.25)", r, ips(r, "BM_choice_pick") / ips(r, "BM_peer_discrete_mutex"))
      figure(g, "ours / floor (target >= 0.65)", r, ips(r, "BM_choice_pick") / ips(r, "BM_floor_flag_mt_branchfree"))
      figure(g, "ours / floor on std::mt19937", r, ips(r, "BM_choice_pick") / ips(r, "BM_floor_flag_stdmt_branchfree"))
      figure(g, "paired: ours / peer", r, v[r, "BM_paired_ratios", "ours_over_peer"])
      figure(g, "paired: ours / floor", r, v[r, "BM_paired_ratios", "ours_over_floor"])

      g = "2. scaling with the list length"
      split("6 64 512 4096", sizes, " ")
      for (i = 1; i <= 4; i++) {
        n = sizes[i]
        figure(g, "n=" n ": ours (M picks/s)", r, ips(r, "BM_scaling_choice_pick/" n) / 1e6)
        figure(g, "n=" n ": peer (M picks/s)", r, ips(r, "BM_scaling_peer/" n) / 1e6)
        figure(g, "n=" n ": ours / peer", r, ips(r, "BM_scaling_choice_pick/" n) / ips(r, "BM_scaling_peer/" n))
      }
      split("64 512 4096", upper, " ")
      for (i = 1; i <= 2; i++) {
        a = sizes[i + 1]; b = upper[i + 1]
        ours = (ns_per_pick(r, "BM_scaling_choice_pick/" b) - ns_per_pick(r, "BM_scaling_choice_pick/" a)) / (b - a)
        rawsum = (ns_per_pick(r, "BM_scaling_raw_sum/" b) - ns_per_pick(r, "BM_scaling_raw_sum/" a)) / (b - a)
        figure(g, "slope " a "->" b ": ours (ns per entry)", r, ours)
        figure(g, "slope " a "->" b ": raw sum (ns per entry)", r, rawsum)
        figure(g, "slope " a "->" b ": ours / raw sum (target <= 1.2)", r, ours / rawsum)
        figure(g, "paired slope " a "->" b ": ours / raw sum", r, v[r, "BM_paired_slope/" a "/" b, "ours_over_raw"])
      }

      g = "5. draws per second"
      split("clib lcg32 mt lcg24", gens, " ")
      for (i = 1; i <= 4; i++)
        figure(g, "rnd, " gens[i] " (M draws/s)", r, ips(r, "BM_rnd_" gens[i]) / 1e6)
      figure(g, "std::mt19937 (M draws/s)", r, ips(r, "BM_std_mt19937") / 1e6)
      figure(g, "std::minstd_rand (M draws/s)", r, ips(r, "BM_std_minstd_rand") / 1e6)
      figure(g, "rnd mt / std::mt19937", r, ips(r, "BM_rnd_mt") / ips(r, "BM_std_mt19937"))
      figure(g, "rnd lcg32 / std::minstd_rand", r, ips(r, "BM_rnd_lcg32") / ips(r, "BM_std_minstd_rand"))

      g = "lock and release, uncontended"
      split("ours posix_sem std atomic_flag two_rmw", locks, " ")
      for (i = 1; i <= 5; i++)
        figure(g, "mutex " locks[i] " (ns per pair)", r, ns_per_pick(r, "BM_mutex_" locks[i]))
    }
    printf "| Figure | Median of %d runs | Lowest run | Highest run |\n|---|---|---|---|\n", runs
    last = ""
    for (i = 1; i <= count; i++) {
      split(order[i], parts, SUBSEP)
      if (parts[1] != last) { printf "| **%s** | | | |\n", parts[1]; last = parts[1] }
      m = 0
      for (r = 1; r <= runs; r++) s[++m] = data[parts[1], parts[2], r]
      for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (s[y] < s[x]) { t = s[x]; s[x] = s[y]; s[y] = t }
      med = m % 2 ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2
      printf "| %s | %.3g | %.3g | %.3g |\n", parts[2], med, s[1], s[m]
    }
  }
' "$raw/medians.txt" >"$results/summary.md"

# The plot's data: list length, then the median over the runs of ours and of the peer.
awk -v runs="$runs" '
  $2 ~ /^BM_scaling_(choice_pick|peer)\// && $3 == "items_per_second" {
    split($2, p, "/"); who = p[1] ~ /peer/ ? "peer" : "ours"; n = p[2]
    rates[who, n] = rates[who, n] " " $4; ns[n] = 1
  }
  function median(list,   a, m, x, y, t) {
    m = split(list, a, " ")
    for (x = 1; x <= m; x++) for (y = x + 1; y <= m; y++) if (a[y] + 0 < a[x] + 0) { t = a[x]; a[x] = a[y]; a[y] = t }
    return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
  }
  END {
    print "# entries  ours_picks_per_s  peer_picks_per_s"
    split("6 64 512 4096", sizes, " ")
    for (i = 1; i <= 4; i++) printf "%d %.6g %.6g\n", sizes[i], median(rates["ours", sizes[i]]), median(rates["peer", sizes[i]])
  }
' "$raw/medians.txt" >"$results/scaling.dat"

benchmarks/plot.sh "$results/scaling.dat" "$results/picks_per_second.png"
{
  echo "cpu: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; pinned to cpu $cpu"
  echo "runs: $runs, 7 repetitions each"
} >"$results/machine.txt"
cat "$results/machine.txt" "$results/summary.md"
