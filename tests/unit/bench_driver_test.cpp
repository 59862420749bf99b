#include "bench/bench_driver.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "runtime/platform/virtual/virtual_console.h"
#include "runtime/random/rnd.h"
#include "runtime/random/timer.h"

namespace {

class BenchDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timer_reset();
    rnd_reset();
    rnd_seed(1.0, RND_ALG_MT);
    choice_init(&list);
    for (int i = 0; i < BENCH_CHOICES; ++i) choice_add(&list, BENCH_WEIGHT);
  }
  void TearDown() override { choice_destroy(&list); }
  VirtualConsole console;
  ScopedPlatform installed{console};
  ChoiceList list;
  BenchCounts counts = {};
};

TEST(BenchConstants, WeightIsTwoUnitsAboveTheNearestSixth) {
  EXPECT_EQ(std::bit_cast<uint64_t>(BENCH_WEIGHT), 0x3FC5555555555557u);
  double sum = 0;
  for (int i = 0; i < BENCH_CHOICES; ++i) sum = BENCH_WEIGHT + sum;
  EXPECT_EQ(sum, 1.0000000000000002);
}

TEST_F(BenchDriverTest, RateIsRoundedDown) {
  console.frequency = 10'000'000;
  console.counter_step = 6'000'000;  // 0.6 s between the two readings
  double rate = bench_measure(&list, &counts);
  EXPECT_EQ(rate, 166666.0);
}

TEST_F(BenchDriverTest, ZeroElapsedTimeGivesInfinity) {
  console.counter_step = 0;
  double rate = bench_measure(&list, &counts);
  EXPECT_TRUE(std::isinf(rate));
  EXPECT_GT(rate, 0);
}

TEST_F(BenchDriverTest, CountsSumToTheDrawsAndNoPickIsMissed) {
  console.counter_step = 1;
  bench_measure(&list, &counts);
  uint64_t sum = 0;
  for (int i = 0; i < BENCH_CHOICES; ++i) {
    EXPECT_GT(counts.by_result[i], 0u);
    sum += counts.by_result[i];
  }
  EXPECT_EQ(sum, BENCH_DRAWS);
  EXPECT_EQ(counts.by_result[BENCH_CHOICES], 0u);
}

TEST_F(BenchDriverTest, TimedRegionReadsTheClockTwice) {
  console.counter_step = 1000;
  bench_measure(&list, &counts);
  EXPECT_EQ(console.now, 2000);
}

void run_bench_main() {
  VirtualConsole console;
  platform_install(&console);
  // A key waiting, for a program that waits for one before it ends.
  console.push_key(0x41, 0x1E, 'a', 0);
  char name[] = "choice_bench";
  char* argv[] = {name, nullptr};
  bench_main(1, argv);
}

TEST(BenchDriverDeathTest, MainExitsWithStatusZero) {
  EXPECT_EXIT(run_bench_main(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
