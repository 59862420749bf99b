// The draw rate of each of the four generators through rnd, beside the standard library's
// Mersenne Twister and minimal-standard congruential engine scaled to a double in [0, 1).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "runtime/random/rnd.h"

namespace {

void draw_with(benchmark::State& state, int32_t algorithm) {
  rnd_seed(12345.0, algorithm);
  for (auto _ : state) benchmark::DoNotOptimize(rnd(1.0f));
  state.SetItemsProcessed(state.iterations());
}

void BM_rnd_clib(benchmark::State& state) { draw_with(state, RND_ALG_CLIB); }
void BM_rnd_lcg32(benchmark::State& state) { draw_with(state, RND_ALG_LCG32); }
void BM_rnd_mt(benchmark::State& state) { draw_with(state, RND_ALG_MT); }
void BM_rnd_lcg24(benchmark::State& state) { draw_with(state, RND_ALG_LCG24); }
BENCHMARK(BM_rnd_clib);
BENCHMARK(BM_rnd_lcg32);
BENCHMARK(BM_rnd_mt);
BENCHMARK(BM_rnd_lcg24);

void BM_std_mt19937(benchmark::State& state) {
  std::mt19937 engine(12345);
  for (auto _ : state) benchmark::DoNotOptimize(static_cast<uint32_t>(engine()) * 0x1p-32);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_std_mt19937);

// minstd_rand yields 1 .. 2^31 - 2; one less, over 2^31 - 1, lies in [0, 1).
void BM_std_minstd_rand(benchmark::State& state) {
  std::minstd_rand engine(12345);
  for (auto _ : state)
    benchmark::DoNotOptimize(static_cast<double>(engine() - 1) * (1.0 / 2147483647.0));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_std_minstd_rand);

}  // namespace

BENCHMARK_MAIN();
