// choice_pick and the twister's draw against plain reference versions written from the rules
// they follow, on generated lists and draws: the production code is tuned for speed, and these
// tests hold it to the same results bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "bench/choice_list.h"
#include "runtime/core/runtime.h"
#include "runtime/random/rnd.h"
#include "tests/unit/support/lock_in_memory.h"
#include "tests/unit/support/next_draw.h"

namespace {

// The walk as the rule states it: the running sum rounded to double at each entry, a zero weight
// skipped, the first entry whose sum lies strictly above r wins, and count when none does.
uint32_t reference_pick(const std::vector<double>& w, double r) {
  auto count = static_cast<uint32_t>(w.size());
  double sum = 0.0;
  for (uint32_t i = 0; i < count; ++i) {
    sum = w[i] + sum;
    if (w[i] == 0.0) continue;
    if (r < sum) return i;
  }
  return count;
}


constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();
constexpr double DENORMAL = std::numeric_limits<double>::denorm_min();

// A weight from a mix that favours ordinary values but gives every special value its turn.
double generate_weight(std::mt19937_64& gen) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  switch (gen() % 16) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return -unit(gen);
    case 3: return NAN_VALUE;
    case 4: return INF;
    case 5: return -INF;
    case 6: return DENORMAL * static_cast<double>(1 + gen() % 1000);
    case 7: return -DENORMAL;
    case 8: return std::numeric_limits<double>::max();  // two of them overflow the sum to +inf
    case 9: return unit(gen) * 1e-3;
    default: return unit(gen) / 4;
  }
}

// A weight that is a multiple of 2^-10, so that every running sum is exact and a draw can be
// made to equal one of them.
double generate_grid_weight(std::mt19937_64& gen) {
  if (gen() % 5 == 0) return gen() % 2 ? 0.0 : -0.0;
  return static_cast<double>(static_cast<int>(gen() % 160) - 32) * 0x1p-10;
}

class ChoicePickDiffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rnd_reset();
    rt_context.compat_mode = 0;
    choice_init(&list);
  }
  void TearDown() override { choice_destroy(&list); }

  void load(const std::vector<double>& weights) {
    choice_clear(&list);
    for (double w : weights) ASSERT_NE(choice_add(&list, w), CHOICE_ADD_FAILED);
  }

  // One pick with r as the next draw, checked against the reference and for the draw it used.
  void expect_pick(const std::vector<double>& weights, double r) {
    set_next_draw(r);
    uint32_t expected = reference_pick(weights, r);
    uint32_t got = choice_pick(&list);
    ASSERT_EQ(got, expected) << describe(weights, r);
    if (!weights.empty()) {
      ASSERT_EQ(rnd_last, r);
    }
  }

  static std::string describe(const std::vector<double>& weights, double r) {
    std::string text = "r=" + std::to_string(r) + " (" + std::to_string(r * 0x1p32) + " * 2^-32)";
    text += " weights:";
    for (double w : weights) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, " %a", w);
      text += buffer;
    }
    return text;
  }

  LockInMemory lock_in_memory;
  ChoiceList list;
};

TEST_F(ChoicePickDiffTest, GeneratedListsWithSpecialWeights) {
  std::mt19937_64 gen(20261221);
  for (uint32_t length = 0; length <= 40; ++length) {
    for (int list_round = 0; list_round < 60; ++list_round) {
      std::vector<double> weights(length);
      // Some lists are all ordinary, so that picks inside the list are common too.
      bool plain = list_round % 3 == 0;
      for (double& w : weights)
        w = plain ? std::ldexp(static_cast<double>(1 + gen() % 64), -6) / length
                  : generate_weight(gen);
      load(weights);
      for (int draw = 0; draw < 40; ++draw) {
        double r = draw == 0 ? 0.0
                 : draw == 1 ? 1.0 - 0x1p-32
                             : static_cast<double>(gen() >> 32) * 0x1p-32;
        expect_pick(weights, r);
      }
    }
  }
}

TEST_F(ChoicePickDiffTest, DrawsEqualToARunningSum) {
  std::mt19937_64 gen(7);
  for (uint32_t length = 1; length <= 40; ++length) {
    for (int list_round = 0; list_round < 40; ++list_round) {
      std::vector<double> weights(length);
      for (double& w : weights) w = generate_grid_weight(gen);
      load(weights);
      double sum = 0.0;
      for (double w : weights) {
        sum = w + sum;
        if (!(sum >= 0.0 && sum < 1.0)) continue;
        expect_pick(weights, sum);  // equal: the comparison is strict, so this entry loses
        if (sum >= 0x1p-32) expect_pick(weights, sum - 0x1p-32);  // just below: it may win
      }
    }
  }
}

TEST_F(ChoicePickDiffTest, EmptyListDrawsNothing) {
  rnd_seed(99.0, RND_ALG_MT);
  MtState before = rnd_mt;
  EXPECT_EQ(choice_pick(&list), 0u);
  EXPECT_EQ(std::memcmp(&before, &rnd_mt, sizeof before), 0);
  EXPECT_EQ(rnd_last, 0.0);
}

// The pick through the twister, the generator the program uses: the production pick and the
// reference see the same draw from the same generator state.
TEST_F(ChoicePickDiffTest, PicksFromTheTwisterMatchTheReference) {
  std::mt19937_64 gen(3);
  rnd_seed(20261221.0, RND_ALG_MT);
  for (uint32_t length = 1; length <= 40; ++length) {
    std::vector<double> weights(length);
    for (double& w : weights) w = length % 2 ? generate_weight(gen) : 1.0 / length;
    load(weights);
    for (int draw = 0; draw < 200; ++draw) {
      MtState before = rnd_mt;
      double r = rnd(1.0f);
      MtState after = rnd_mt;
      rnd_mt = before;
      ASSERT_EQ(choice_pick(&list), reference_pick(weights, r)) << describe(weights, r);
      ASSERT_EQ(std::memcmp(&after, &rnd_mt, sizeof after), 0);
      ASSERT_EQ(rnd_last, r);
    }
  }
}

// No generator of the runtime draws below 0 or a NaN, but rnd_current may be any generator; the
// pick keeps the rule for such draws too.
double stub_draw_value = 0.0;
double stub_draw(float) { return stub_draw_value; }

TEST_F(ChoicePickDiffTest, DrawsOutsideTheUnitIntervalFollowTheRule) {
  std::mt19937_64 gen(11);
  rnd_current = stub_draw;
  const double draws[] = {-0.0, -0x1p-32, -0.5, -INF, NAN_VALUE, 1.0, 2.5, INF};
  for (uint32_t length = 0; length <= 40; ++length) {
    std::vector<double> weights(length);
    for (int list_round = 0; list_round < 20; ++list_round) {
      for (double& w : weights) w = generate_weight(gen);
      load(weights);
      for (double r : draws) {
        stub_draw_value = r;
        ASSERT_EQ(choice_pick(&list), reference_pick(weights, r)) << describe(weights, r);
      }
    }
  }
}

// MT19937 as the generator's rule states it: the block regenerated in index order with the
// partner index taken modulo 624, then one word tempered per draw.
class ReferenceTwister {
 public:
  explicit ReferenceTwister(uint32_t seed) {
    words_[0] = seed;
    for (int i = 1; i < 624; ++i) words_[i] = words_[i - 1] * 1664525u + 1013904223u;
  }
  double draw() {
    if (index_ >= 624) {
      for (int i = 0; i < 624; ++i) {
        uint32_t y = (words_[i] & 0x80000000u) | (words_[(i + 1) % 624] & 0x7FFFFFFFu);
        words_[i] = words_[(i + 397) % 624] ^ (y >> 1) ^ ((y & 1) ? 0x9908B0DFu : 0u);
      }
      index_ = 0;
    }
    uint32_t y = words_[index_++];
    y ^= y >> 11;
    y ^= (y << 7) & 0x9D2C5680u;
    y ^= (y << 15) & 0xEFC60000u;
    y ^= y >> 18;
    return y * 0x1p-32;
  }

 private:
  uint32_t words_[624];
  int index_ = 624;
};

TEST_F(ChoicePickDiffTest, TwisterDrawsMatchTheReferenceOverSeveralBlocks) {
  for (uint32_t seed : {0u, 1u, 327680u, 20261221u, 0xFFFFFFFFu}) {
    rnd_seed(static_cast<double>(seed), RND_ALG_MT);
    ReferenceTwister reference(seed);
    double last = 0.0;
    for (int i = 0; i < 3 * 624 + 5; ++i) {
      if (i % 97 == 0) {
        ASSERT_EQ(rnd(0.0f), rnd_last);  // repeats, and must not advance
      }
      // Negative and not-a-number arguments draw as 1.0 does.
      float arg = i % 5 == 0 ? -1.0f : i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 1.0f;
      last = reference.draw();
      ASSERT_EQ(rnd(arg), last) << "seed " << seed << " draw " << i;
    }
    EXPECT_EQ(rnd_last, last);
  }
}

// A generator other than the twister keeps its own rules behind rnd: a zero argument repeats
// without stepping, and the pick draws through it.
TEST_F(ChoicePickDiffTest, OtherGeneratorsStillDrawThroughTheirOwnPath) {
  rnd_seed(0.0, RND_ALG_LCG32);
  EXPECT_EQ(rnd(0.0f), 0.0);
  EXPECT_EQ(rnd(1.0f), 1013904223 * 0x1p-32);
  load({0.5, 0.5});
  uint32_t state = rnd_lcg_state * 1664525u + 1013904223u;
  EXPECT_EQ(choice_pick(&list), state * 0x1p-32 < 0.5 ? 0u : 1u);
  EXPECT_EQ(rnd_lcg_state, state);
}

}  // namespace
