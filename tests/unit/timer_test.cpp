#include "runtime/random/timer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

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

// Stored as a double, a reading is rounded twice: to the long double's significand, then to
// double. With the 113-bit significand of ARM64 the first rounding is exact for any count below
// 2^60, so the stored reading is the correctly rounded product; the x87's 64-bit significand can
// land a product just off the midpoint of two doubles on it, and the tie then goes to even.
TEST_F(TimerTest, StoredReadingIsTheCorrectlyRoundedProductButForTheX87sDoubleRounding) {
  for (int64_t frequency : {int64_t{1'000'000'000}, int64_t{10'000'000}}) {
    timer_reset();
    console.frequency = frequency;
    const double per_count = 1.0 / static_cast<double>(frequency);
    int off_by_one = 0;
    uint64_t state = 1;
    for (int i = 0; i < 100'000; ++i) {
      state = state * 6364136223846793005u + 1442695040888963407u;
      // Counts below 2^50: a clock running for weeks; each is exact as a double.
      const int64_t count = static_cast<int64_t>(state >> 14);
      console.now = count;
      const double stored = static_cast<double>(timer_seconds());
      const double correct = static_cast<double>(count) * per_count;
      if (stored == correct) continue;
      SCOPED_TRACE(testing::Message() << "count " << count << " at " << frequency << " Hz");
      ASSERT_EQ(LDBL_MANT_DIG, 64);
      ASSERT_TRUE(stored == std::nextafter(correct, 0.0) ||
                  stored == std::nextafter(correct, 1e300));
      ++off_by_one;
    }
    if (LDBL_MANT_DIG == 64) {
      EXPECT_GT(off_by_one, 0);
    }
  }
}

// One such product: 281428405138371 × 1e-9 lies 0.03 of the 64-bit significand's last place
// below the midpoint between two doubles.
TEST_F(TimerTest, AProductNextToTheMidpointOfTwoDoublesIsRoundedUpOnlyAtA64BitSignificand) {
  console.frequency = 1'000'000'000;
  console.now = 281'428'405'138'371;
  EXPECT_EQ(static_cast<double>(timer_seconds()),
            LDBL_MANT_DIG == 64 ? 0x1.12d519edc97d8p+18 : 0x1.12d519edc97d7p+18);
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
