#include "bench/bench_driver.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>

#include "runtime/platform/virtual/virtual_console.h"
#include "runtime/random/rnd.h"
#include "runtime/random/timer.h"
#include "tests/unit/support/lock_in_memory.h"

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
  LockInMemory lock_in_memory;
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

#if defined(SEMAPHORE_OF_THE_KERNEL)
// The list's lock is the kernel's semaphore, made with a count of 1, and each pick takes it
// with one wait and gives it back with one release: the timed loop makes exactly one pair a pick.
TEST_F(BenchDriverTest, EveryTimedPickTakesAndGivesTheSemaphoreOnce) {
  VirtualSemaphore* s = lock_in_memory.of(list.lock->semaphore);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->initial, 1u);
  EXPECT_EQ(lock_in_memory.made(), 1u);
  const uint64_t waits = s->waits, releases = s->releases;
  bench_measure(&list, &counts);
  EXPECT_EQ(s->waits - waits, BENCH_DRAWS);
  EXPECT_EQ(s->releases - releases, BENCH_DRAWS);
  EXPECT_FALSE(s->closed);
}
#endif

TEST_F(BenchDriverTest, TimedRegionReadsTheClockTwice) {
  console.counter_step = 1000;
  bench_measure(&list, &counts);
  EXPECT_EQ(console.now, 2000);
}

// Whether r is floor(100000 / elapsed) exactly: r × elapsed <= 100000 < (r + 1) × elapsed, each
// side formed with one rounding, which keeps its sign.
bool is_exact_rate(double r, double elapsed) {
  return std::fma(r, elapsed, -100000.0) <= 0 && std::fma(r + 1, elapsed, -100000.0) > 0;
}

TEST(BenchRateTest, QuotientIsRoundedDownAtExtendedPrecision) {
  struct Case {
    double elapsed, rate;
  } cases[] = {
      {0.6, 166666},     // 166666.67 rounds down, never to the nearest
      {0.1, 999999},     // 999999.99999999994: a double quotient would round it up to 1000000
      {2.0, 50000},      // a whole quotient stays
      {1e-7, 1e12},      // 1000000000000.0000452
      {100000.0, 1},     // exactly one
      {300000.0, 0},     // less than one pick per second
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "elapsed " << c.elapsed);
    EXPECT_EQ(bench_rate(c.elapsed), c.rate);
    EXPECT_TRUE(is_exact_rate(c.rate, c.elapsed));
  }
  EXPECT_EQ(std::floor(100000.0 / 0.1), 1000000.0);
  EXPECT_TRUE(std::isinf(bench_rate(0.0)));
  EXPECT_GT(bench_rate(0.0), 0);
}

// The x87's 64-bit significand rounds a quotient that lies less than half its last place below a
// whole number up to that number, and the floor keeps it; a 113-bit significand (ARM64) tells
// them apart for every rate below 2^60. This one lies 9.4e-16 below 35374, half a last place
// of the 64-bit significand there being 1.8e-15.
TEST(BenchRateTest, AQuotientJustBelowAWholeNumberReachesItOnlyAtA64BitSignificand) {
  const double elapsed = 0x1.69d901ddfc7f5p+1;
  ASSERT_TRUE(is_exact_rate(35373, elapsed));
  EXPECT_EQ(bench_rate(elapsed), LDBL_MANT_DIG == 64 ? 35374 : 35373);
}

// Elapsed times whose quotient lies next to a whole number, from 2 to 10^8 picks per second: the
// rate is the exact floor, or (64-bit significand only) the whole number just above a quotient
// less than half its last place below it.
TEST(BenchRateTest, RateIsTheExactFloorButForTheX87sRoundingUpToAWholeNumber) {
  int rounded_up = 0;
  for (double n = 2; n < 1e8; n = std::floor(n * 1.0001) + 1) {
    double elapsed = 100000.0 / n;
    for (int step = 0; step < 3; ++step) elapsed = std::nextafter(elapsed, 0.0);
    for (int step = 0; step < 7; ++step, elapsed = std::nextafter(elapsed, 1e9)) {
      double r = bench_rate(elapsed);
      if (is_exact_rate(r, elapsed)) continue;
      SCOPED_TRACE(testing::Message() << "elapsed " << std::hexfloat << elapsed);
      ASSERT_EQ(LDBL_MANT_DIG, 64) << "rate " << r;
      ASSERT_TRUE(is_exact_rate(r - 1, elapsed)) << "rate " << r;
      // r - 100000 / elapsed, at most half the last place of r in a 64-bit significand.
      EXPECT_LE(std::fma(r, elapsed, -100000.0) / elapsed, std::ldexp(r, -64));
      ++rounded_up;
    }
  }
  if (LDBL_MANT_DIG == 64) {
    EXPECT_GT(rounded_up, 0);
  }
}

void run_bench_main() {
  VirtualConsole console;
  platform_install(&console);
  [[maybe_unused]] LockInMemory lock_in_memory;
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
