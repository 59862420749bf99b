// choice_pick on the program's six weights as the program's timed loop calls it (one pick, one
// counter update), beside what a C++ user would write instead (the peer) and beside the cheapest
// locked pick there is (the floor). Each loop counts its results the same way.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bench/bench_driver.h"
#include "benchmarks/bench_support.h"

namespace {

template <class Picker>
void run_picks(benchmark::State& state, Picker& picker) {
  BenchCounts counts = {};
  for (auto _ : state) ++counts.by_result[picker.pick()];
  benchmark::DoNotOptimize(counts);
  state.SetItemsProcessed(state.iterations());
}

void BM_choice_pick(benchmark::State& state) {
  OursPick ours(BENCH_CHOICES);
  run_picks(state, ours);
}
BENCHMARK(BM_choice_pick);

void BM_peer_discrete_mutex(benchmark::State& state) {
  PeerPick peer(BENCH_CHOICES);
  run_picks(state, peer);
}
BENCHMARK(BM_peer_discrete_mutex);

void BM_floor_flag_mt_branchfree(benchmark::State& state) {
  FloorPick<InlineTwister> floor(BENCH_CHOICES);
  run_picks(state, floor);
}
BENCHMARK(BM_floor_flag_mt_branchfree);

// The same floor on the standard library's engine, slower here than the twister's own draw.
void BM_floor_flag_stdmt_branchfree(benchmark::State& state) {
  FloorPick<std::mt19937> floor(BENCH_CHOICES);
  run_picks(state, floor);
}
BENCHMARK(BM_floor_flag_stdmt_branchfree);

// The ratios in paired form (PairedPicks): the counters are the medians of the per-iteration
// ratios.
void BM_paired_ratios(benchmark::State& state) {
  PairedPicks pairs(2048);
  std::vector<double> over_floor, over_peer;
  for (auto _ : state) {
    const PickRound t = pairs.round();
    over_floor.push_back(t.floor / t.ours);
    over_peer.push_back(t.peer / t.ours);
  }
  benchmark::DoNotOptimize(pairs.counts());
  state.counters["ours_over_floor"] = median_of(over_floor);
  state.counters["ours_over_peer"] = median_of(over_peer);
}
BENCHMARK(BM_paired_ratios);

}  // namespace

BENCHMARK_MAIN();
