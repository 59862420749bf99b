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

// The ratios in paired form: each iteration times a chunk of picks of each of the three, in
// turn, and the counters are the medians of the per-iteration ratios. The host's speed drifts by
// tens of percent over seconds on a shared machine; chunks a few tens of microseconds apart see
// the same speed, so these ratios are steadier than ratios of separately measured rates.
void BM_paired_ratios(benchmark::State& state) {
  constexpr int CHUNK = 2048;
  OursPick ours(BENCH_CHOICES);
  PeerPick peer(BENCH_CHOICES);
  FloorPick<InlineTwister> floor(BENCH_CHOICES);
  BenchCounts counts = {};
  auto chunk_of = [&](auto& picker) {
    return seconds_of([&] {
      for (int i = 0; i < CHUNK; ++i) ++counts.by_result[picker.pick()];
    });
  };
  std::vector<double> over_floor, over_peer;
  int turn = 0;
  for (auto _ : state) {
    double t_ours = 0, t_peer = 0, t_floor = 0;
    // The order turns from iteration to iteration so that none of the three always goes first.
    for (int k = 0; k < 3; ++k) {
      switch ((turn + k) % 3) {
        case 0: t_ours = chunk_of(ours); break;
        case 1: t_peer = chunk_of(peer); break;
        default: t_floor = chunk_of(floor); break;
      }
    }
    ++turn;
    over_floor.push_back(t_floor / t_ours);
    over_peer.push_back(t_peer / t_ours);
  }
  benchmark::DoNotOptimize(counts);
  state.counters["ours_over_floor"] = median_of(over_floor);
  state.counters["ours_over_peer"] = median_of(over_peer);
}
BENCHMARK(BM_paired_ratios);

}  // namespace

BENCHMARK_MAIN();
