#include "runtime/random/timer.h"

#include <gtest/gtest.h>

#include "runtime/platform/virtual/virtual_console.h"

namespace {

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { timer_reset(); }
  VirtualConsole console;
  ScopedPlatform installed{console};
};

TEST_F(TimerTest, CounterModeMultipliesByTheReciprocalOfTheFrequency) {
  console.frequency = 4;
  console.now = 10;
  EXPECT_EQ(timer_seconds(), 2.5L);
  EXPECT_EQ(timer_mode, TIMER_COUNTER);
  EXPECT_EQ(timer_seconds_per_count, 0.25);
  console.now = 11;
  EXPECT_EQ(timer_seconds(), 2.75L);
}

TEST_F(TimerTest, ProductIsFormedAtExtendedPrecision) {
  console.frequency = 10'000'000;
  console.now = 123'456'789'012;
  long double expected = 123'456'789'012.0L * static_cast<long double>(1.0 / 10'000'000.0);
  EXPECT_EQ(timer_seconds(), expected);
}

TEST_F(TimerTest, FrequencyIsQueriedOnTheFirstCallOnly) {
  for (int i = 0; i < 5; ++i) timer_seconds();
  EXPECT_EQ(console.frequency_queries, 1);
}

TEST_F(TimerTest, FailedFrequencySelectsTheTickCountForGood) {
  console.frequency_fails = true;
  console.ticks = 1234;
  EXPECT_EQ(timer_seconds(), 1234.0L * static_cast<long double>(0.001));
  EXPECT_EQ(timer_mode, TIMER_TICKS);
  console.frequency_fails = false;
  console.ticks = 2000;
  EXPECT_EQ(timer_seconds(), 2000.0L * static_cast<long double>(0.001));
  EXPECT_EQ(console.frequency_queries, 1);
}

TEST_F(TimerTest, TickReadingsWrapWithTheTickCount) {
  console.frequency_fails = true;
  console.ticks = 0xFFFFFFFFu;
  EXPECT_NEAR(static_cast<double>(timer_seconds()), 4294967.295, 1e-6);
  console.ticks = 0;
  EXPECT_EQ(timer_seconds(), 0.0L);
}

}  // namespace
