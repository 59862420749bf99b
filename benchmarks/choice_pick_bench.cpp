// choice_pick on the program's six weights, beside what a C++ user would write instead and
// beside the same walk without a lock (the floor).
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>

#include "bench/bench_driver.h"
#include "bench/choice_list.h"
#include "runtime/random/rnd.h"

namespace {

void BM_choice_pick(benchmark::State& state) {
  rnd_seed(12345.0, RND_ALG_MT);
  ChoiceList list;
  choice_init(&list);
  for (int i = 0; i < BENCH_CHOICES; ++i) choice_add(&list, BENCH_WEIGHT);
  for (auto _ : state) benchmark::DoNotOptimize(choice_pick(&list));
  choice_destroy(&list);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_choice_pick);

void BM_discrete_distribution_mutex(benchmark::State& state) {
  std::mt19937 engine(12345);
  std::discrete_distribution<> dist({BENCH_WEIGHT, BENCH_WEIGHT, BENCH_WEIGHT, BENCH_WEIGHT,
                                     BENCH_WEIGHT, BENCH_WEIGHT});
  std::mutex m;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(m);
    benchmark::DoNotOptimize(dist(engine));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_discrete_distribution_mutex);

// The walk of choice_pick with the same generator and no lock.
void BM_walk_unlocked(benchmark::State& state) {
  rnd_seed(12345.0, RND_ALG_MT);
  const double weights[BENCH_CHOICES] = {BENCH_WEIGHT, BENCH_WEIGHT, BENCH_WEIGHT,
                                         BENCH_WEIGHT, BENCH_WEIGHT, BENCH_WEIGHT};
  for (auto _ : state) {
    double r = rnd(1.0f);
    uint32_t result = BENCH_CHOICES;
    double sum = 0.0;
    for (uint32_t i = 0; i < BENCH_CHOICES; ++i) {
      sum = weights[i] + sum;
      if (weights[i] == 0.0) continue;
      if (r < sum) {
        result = i;
        break;
      }
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_walk_unlocked);

}  // namespace

BENCHMARK_MAIN();
