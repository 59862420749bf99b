#include "bench/bench_driver.h"

#include <cfloat>
#include <cmath>

#include "bench/bench_report.h"
#include "runtime/core/runtime.h"
#include "runtime/random/rnd.h"
#include "runtime/random/timer.h"

// A double quotient would round 100000 / 0.1 (the double just above 0.1) up to 1000000 before
// the floor; the x87's 64-bit significand and the 113-bit one of ARM64 both keep it below.
static_assert(LDBL_MANT_DIG >= 64, "the rate needs a long double wider than double");

double bench_rate(double elapsed) {
  // Rounded down: 0.6 s gives 166666, not 166667; an elapsed time of 0 gives +inf, since
  // floating-point exceptions are masked.
  return static_cast<double>(
      std::floor(static_cast<long double>(BENCH_DRAWS) / static_cast<long double>(elapsed)));
}

double bench_measure(ChoiceList* list, BenchCounts* counts) {
  double start = static_cast<double>(timer_seconds());
  for (uint32_t i = 0; i < BENCH_DRAWS; ++i) ++counts->by_result[choice_pick(list)];
  double elapsed = static_cast<double>(timer_seconds() - start);
  return bench_rate(elapsed);
}

int32_t bench_main(int32_t argc, char** argv) {
  rt_run_constructors();
  rt_start(argc, argv, 0);
  rnd_seed(static_cast<double>(timer_seconds()), RND_ALG_DEFAULT);
  ChoiceList list;
  choice_init(&list);
  BenchCounts counts = {};
  for (int i = 0; i < BENCH_CHOICES; ++i) choice_add(&list, BENCH_WEIGHT);
  double rate = bench_measure(&list, &counts);
  bench_report(&counts, rate);
  choice_destroy(&list);
  rt_end(0);
}
