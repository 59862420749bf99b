// Picks per second against the length of the list: ours beside the peer (discrete_distribution
// under std::mutex), and a raw loop that only sums the weights, whose cost per entry is the
// yardstick of the pick's walk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "benchmarks/bench_support.h"

namespace {

void sizes(benchmark::internal::Benchmark* b) {
  for (int64_t n : {6, 64, 512, 4096}) b->Arg(n);
}

void BM_scaling_choice_pick(benchmark::State& state) {
  OursPick ours(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ours.pick());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_scaling_choice_pick)->Apply(sizes);

void BM_scaling_peer(benchmark::State& state) {
  PeerPick peer(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(peer.pick());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_scaling_peer)->Apply(sizes);

// One addition per entry in order, as the pick's running sum needs, and nothing else. Out of
// line, as choice_pick is, so that every caller runs the same tight loop: in line, the
// compiler has been seen to carry the sum through an integer register at every step.
struct RawSum {
  std::vector<double> weights;
  explicit RawSum(int64_t n) : weights(static_cast<size_t>(n), weight_for(n)) {}
  [[gnu::noinline]] double sum() const {
    double total = 0.0;
    for (double w : weights) total = w + total;
    return total;
  }
};

void BM_scaling_raw_sum(benchmark::State& state) {
  RawSum raw(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(raw.sum());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_scaling_raw_sum)->Apply(sizes);

// The cost per entry in paired form: each iteration times a chunk of picks on lists of a and b
// entries and a chunk of raw sums over a and b weights, close together in time; the counter is
// the median over iterations of ours' slope, (t(b) - t(a)) / (b - a), over the raw loop's.
// Ours leaves its walk at the entry picked, half-way on average, where the raw loop sums all.
void BM_paired_slope(benchmark::State& state) {
  constexpr int CHUNK = 64;
  const int64_t a = state.range(0), b = state.range(1);
  OursPick ours_a(a), ours_b(b);
  RawSum raw_a(a), raw_b(b);
  auto picks = [&](OursPick& ours) {
    return seconds_of([&] {
      for (int i = 0; i < CHUNK; ++i) benchmark::DoNotOptimize(ours.pick());
    });
  };
  auto sums = [&](const RawSum& raw) {
    return seconds_of([&] {
      for (int i = 0; i < CHUNK; ++i) benchmark::DoNotOptimize(raw.sum());
    });
  };
  std::vector<double> ratios, ours_ns, raw_ns;
  const double entries = static_cast<double>(b - a) * CHUNK;
  for (auto _ : state) {
    double ours_slope = (picks(ours_b) - picks(ours_a)) / entries;
    double raw_slope = (sums(raw_b) - sums(raw_a)) / entries;
    ratios.push_back(ours_slope / raw_slope);
    ours_ns.push_back(ours_slope * 1e9);
    raw_ns.push_back(raw_slope * 1e9);
  }
  state.counters["ours_over_raw"] = median_of(ratios);
  state.counters["ours_ns_per_entry"] = median_of(ours_ns);
  state.counters["raw_ns_per_entry"] = median_of(raw_ns);
}
BENCHMARK(BM_paired_slope)->Args({64, 512})->Args({512, 4096});

}  // namespace

BENCHMARK_MAIN();
