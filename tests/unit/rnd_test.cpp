#include "runtime/random/rnd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "runtime/core/runtime.h"
#include "runtime/platform/virtual/virtual_console.h"
#include "runtime/random/timer.h"

namespace {

class RndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rnd_reset();
    timer_reset();
    rt_context.compat_mode = 0;
  }
  void TearDown() override { rt_context.compat_mode = 0; }
  VirtualConsole console;
  ScopedPlatform installed{console};
};

TEST_F(RndTest, FirstDrawInModeZeroSeedsTheTwisterWithZero) {
  EXPECT_EQ(rnd(1.0f), 1417766733 * 0x1p-32);
  EXPECT_EQ(rnd_current, &rnd_gen_mt);
  EXPECT_EQ(rnd_last, 1417766733 * 0x1p-32);
  EXPECT_DOUBLE_EQ(rnd_last, 0.3300995409954339);
  EXPECT_EQ(rnd(1.0f), 1413209507 * 0x1p-32);
  EXPECT_EQ(rnd(1.0f), 2286996103 * 0x1p-32);
}

TEST_F(RndTest, FirstDrawInModeTwoUsesTheTwentyFourBitGenerator) {
  rt_context.compat_mode = 2;
  EXPECT_EQ(rnd(1.0f), 11837123 * 0x1p-24);
  EXPECT_EQ(rnd_current, &rnd_gen_lcg24);
}

TEST_F(RndTest, FirstDrawInModeOneUsesTheCLibraryWithoutSeeding) {
  rt_context.compat_mode = 1;
  double r = rnd(1.0f);
  EXPECT_EQ(rnd_current, &rnd_gen_clib);
  EXPECT_GE(r, 0.0);
  EXPECT_LT(r, 1.0);
  EXPECT_EQ(std::fmod(r * 32768.0, 1.0), 0.0);
}

TEST_F(RndTest, Lcg32SeedZero) {
  rnd_seed(0.0, RND_ALG_LCG32);
  EXPECT_EQ(rnd(0.0f), 0.0);  // the scaled seed state, without stepping
  EXPECT_EQ(rnd(1.0f), 1013904223 * 0x1p-32);
  EXPECT_DOUBLE_EQ(rnd_last, 0.23606797284446657);
  EXPECT_EQ(rnd(0.0f), 1013904223 * 0x1p-32);
}

TEST_F(RndTest, Lcg24SeedOneAndNegativeArguments) {
  rnd_seed(1.0, RND_ALG_LCG24);
  EXPECT_EQ(rnd_lcg_state, 4190208u);
  EXPECT_EQ(rnd(0.0f), 0.249755859375);
  EXPECT_EQ(rnd(1.0f), 0.7648736834526062);
  // A negative argument reseeds from its own bits: always the same value.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(rnd(-1.0f), 3758214 * 0x1p-24);
    rnd(1.0f);
  }
}

// The seed's high word, halves XORed into bits 23..8, the old low byte kept. The expected states
// were worked out by hand from the seeds' bit patterns; halves with common bits (0.1: 0x3FB9 and
// 0x9999) tell an XOR from an OR.
TEST_F(RndTest, Lcg24SeedFoldsTheHalvesOfTheHighWord) {
  const struct {
    double seed;
    uint32_t old_state;
    uint32_t want_state;
    double want_next;  // rnd(1.0) after the seeding
  } cases[] = {
      {1.0, 327680, 0x3FF000, 12832451 * 0x1p-24},      // 0x3FF0 ^ 0x0000
      {0.1, 327680, 0xA62000, 5324483 * 0x1p-24},       // 0x3FB9 ^ 0x9999
      {0.1, 0x123456AB, 0xA620AB, 8235202 * 0x1p-24},   // the low byte carried over
      {123.456, 327680, 0x9D7100, 15682499 * 0x1p-24},  // 0x405E ^ 0xDD2F
      {-2.5, 327680, 0xC00400, 9671363 * 0x1p-24},      // 0xC004 ^ 0x0000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    rnd_lcg_state = c.old_state;
    rnd_seed(c.seed, RND_ALG_LCG24);
    EXPECT_EQ(rnd_lcg_state, c.want_state);
    EXPECT_EQ(rnd(1.0f), c.want_next);
  }
}

// A negative argument reseeds with the sum of its low 24 bits and its top byte. Only where both
// have bits in common (-0.1: 0xCCCCCD and 0xBD) does a sum differ from an XOR.
TEST_F(RndTest, Lcg24NegativeArgumentReseedsFromItsOwnBits) {
  const struct {
    float arg;
    uint32_t want;  // the result times 2^24
  } cases[] = {
      {-1.0f, 3758214},   // 0xBF800000: 0x800000 + 0xBF
      {-0.1f, 5758501},   // 0xBDCCCCCD: 0xCCCCCD + 0xBD
      {-0.5f, 12146822},  // 0xBF000000: 0x000000 + 0xBF
      {-3.75f, 6724739},  // 0xC0700000: 0x700000 + 0xC0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    for (uint32_t before : {327680u, 0xFFFFFFu, 0u}) {
      rnd_seed(0.0, RND_ALG_LCG24);
      rnd_lcg_state = before;
      EXPECT_EQ(rnd(c.arg), c.want * 0x1p-24) << "from state " << before;
    }
  }
}

TEST_F(RndTest, Lcg24SeedKeepsTheLowByteOfTheOldState) {
  rnd_lcg_state = 0x123456AB;
  rnd_seed(1.0, RND_ALG_LCG24);
  EXPECT_EQ(rnd_lcg_state, 0x3FF000u | 0xABu);
}

TEST_F(RndTest, ZeroArgumentRepeatsTheLastValueOfClibAndTwister) {
  EXPECT_EQ(rnd(0.0f), 0.0);  // before any draw the twister repeats rnd_last, 0.0
  rnd_seed(0.0, RND_ALG_MT);
  double first = rnd(1.0f);
  EXPECT_EQ(rnd(0.0f), first);
  EXPECT_EQ(rnd(-0.0f), first);
  EXPECT_EQ(rnd(1.0f), 1413209507 * 0x1p-32);  // nothing advanced
  rnd_seed(7.0, RND_ALG_CLIB);
  double c = rnd(1.0f);
  EXPECT_EQ(rnd(0.0f), c);
}

TEST_F(RndTest, NotANumberArgumentCountsAsPositive) {
  rnd_seed(0.0, RND_ALG_LCG32);
  EXPECT_EQ(rnd(std::numeric_limits<float>::quiet_NaN()), 1013904223 * 0x1p-32);
}

TEST_F(RndTest, ClibSequenceRepeatsForTheSameSeed) {
  rnd_seed(42.0, RND_ALG_CLIB);
  double a[5];
  for (double& v : a) v = rnd(1.0f);
  rnd_seed(42.9, RND_ALG_CLIB);  // truncates to the same seed
  for (double v : a) EXPECT_EQ(rnd(1.0f), v);
  for (int i = 0; i < 1000; ++i) {
    double r = rnd(1.0f);
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
    ASSERT_EQ(std::fmod(r * 32768.0, 1.0), 0.0);
  }
}

TEST_F(RndTest, Lcg32TruncatesTheSeedTowardZeroToItsLowBits) {
  rnd_seed(-5.7, RND_ALG_LCG32);
  EXPECT_EQ(rnd_lcg_state, 4294967291u);
  rnd_seed(4294967296.0 + 17.9, RND_ALG_LCG32);
  EXPECT_EQ(rnd_lcg_state, 17u);
}

// Seeds outside the integer's range, and NaN, truncate to the integer-indefinite value.
TEST_F(RndTest, OutOfRangeSeedsGiveTheIndefiniteInteger) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double seed : {nan, inf, -inf, 1e19, -1e19, 0x1p63}) {
    rnd_lcg_state = 99;
    rnd_seed(seed, RND_ALG_LCG32);
    EXPECT_EQ(rnd_lcg_state, 0u) << seed;
    rnd_seed(seed, RND_ALG_MT);
    EXPECT_EQ(rnd_mt.words[0], 0u) << seed;
  }
  // -2^63 itself is in range, and its low 32 bits are 0 too; -2^63 + 2^11 is not 0.
  rnd_seed(-0x1p63 + 2048.0, RND_ALG_LCG32);
  EXPECT_EQ(rnd_lcg_state, 2048u);

  // For the C library generator the 32-bit indefinite value, -2^31.
  rnd_seed(-2147483648.0, RND_ALG_CLIB);
  double expected = rnd(1.0f);
  for (double seed : {nan, 3e9, -3e9}) {
    rnd_seed(seed, RND_ALG_CLIB);
    EXPECT_EQ(rnd(1.0f), expected) << seed;
  }
}

TEST_F(RndTest, TwisterIsFilledByTheCongruentialGenerator) {
  rnd_seed(5.0, RND_ALG_MT);
  EXPECT_EQ(rnd_mt.words[0], 5u);
  EXPECT_EQ(rnd_mt.words[1], 5u * 1664525u + 1013904223u);
  EXPECT_EQ(rnd_mt.next_index, 624);
  rnd(1.0f);
  EXPECT_EQ(rnd_mt.next_index, 1);
}

TEST_F(RndTest, TwisterRegeneratesEvery624Draws) {
  rnd_seed(0.0, RND_ALG_MT);
  for (int i = 0; i < 624; ++i) rnd(1.0f);
  EXPECT_EQ(rnd_mt.next_index, 624);
  uint32_t before = rnd_mt.words[0];
  rnd(1.0f);
  EXPECT_EQ(rnd_mt.next_index, 1);
  EXPECT_NE(rnd_mt.words[0], before);
}

TEST_F(RndTest, UnseededTwisterSeedsItselfWith327680) {
  rnd_current = rnd_gen_mt;
  double first = rnd(1.0f);
  rnd_seed(327680.0, RND_ALG_MT);
  EXPECT_EQ(rnd(1.0f), first);
}

TEST_F(RndTest, UnknownCodesSelectTheTwister) {
  rnd_seed(11.0, RND_ALG_MT);
  double expected = rnd(1.0f);
  for (int code : {7, -3, 5, 1000}) {
    rnd_seed(11.0, code);
    EXPECT_EQ(rnd_current, &rnd_gen_mt) << code;
    EXPECT_EQ(rnd(1.0f), expected) << code;
  }
}

TEST_F(RndTest, DefaultCodeFollowsTheCompatMode) {
  const struct {
    int32_t mode;
    RndGenerator generator;
  } cases[] = {{0, rnd_gen_mt}, {1, rnd_gen_clib}, {2, rnd_gen_lcg24}, {3, rnd_gen_mt}};
  for (const auto& c : cases) {
    rt_context.compat_mode = c.mode;
    rnd_seed(1.0, RND_ALG_DEFAULT);
    EXPECT_EQ(rnd_current, c.generator) << c.mode;
  }
}

TEST_F(RndTest, OnlyMinusOneExactlySeedsFromTheClock) {
  console.frequency = 1000;
  console.now = 123456;  // 123.456 s
  rnd_seed(-1.0, RND_ALG_LCG32);
  EXPECT_EQ(rnd_lcg_state, 123u);
  rnd_seed(-1.5, RND_ALG_LCG32);
  EXPECT_EQ(rnd_lcg_state, 0xFFFFFFFFu);  // -1 truncated toward zero
}

TEST_F(RndTest, SeedingLeavesTheLastValue) {
  rnd_seed(0.0, RND_ALG_MT);
  double r = rnd(1.0f);
  rnd_seed(9.0, RND_ALG_LCG32);
  EXPECT_EQ(rnd_last, r);
}

}  // namespace
