#include "bench/choice_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "runtime/random/rnd.h"
#include "tests/unit/support/failing_allocator.h"
#include "tests/unit/support/next_draw.h"

namespace {


class ChoiceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rnd_reset();
    choice_init(&list);
  }
  void TearDown() override { choice_destroy(&list); }
  void add_all(std::initializer_list<double> weights) {
    for (double w : weights) choice_add(&list, w);
  }
  std::vector<double> weights() { return {list.weights, list.weights + list.count}; }
  ChoiceList list;
};

TEST_F(ChoiceListTest, NewListIsEmptyAndPicksZeroWithoutDrawing) {
  EXPECT_EQ(choice_count(&list), 0u);
  EXPECT_NE(list.weights, nullptr);
  set_next_draw(0.5);
  uint32_t state = rnd_lcg_state;
  EXPECT_EQ(choice_pick(&list), 0u);
  EXPECT_EQ(rnd_lcg_state, state);
}

TEST_F(ChoiceListTest, PickFollowsTheRunningSum) {
  const struct {
    std::vector<double> weights;
    double r;
    uint32_t expected;
  } cases[] = {
      {{0.5, 0.5}, 0.25, 0},
      {{0.5, 0.5}, 0.5, 1},  // strict comparison: r equal to the sum goes on
      {{0.5, 0.5}, 0.999, 1},
      {{0.0, 1.0}, 0.0, 1},   // a zero weight is never picked, even where r falls
      {{0.2, 0.3}, 0.7, 2},   // above the total: the count
      {{0.0, 0.0, 0.0}, 0.1, 3},
      {{-1.0, 2.0}, 0.5, 1},  // the running sum after a negative weight is 1.0
      {{-1.0, 0.5, 0.75}, 0.125, 2},
      {{0.25, std::numeric_limits<double>::infinity()}, 0.5, 1},
      {{std::numeric_limits<double>::quiet_NaN(), 1.0}, 0.5, 2},  // NaN poisons the sum
  };
  for (const auto& c : cases) {
    choice_clear(&list);
    for (double w : c.weights) choice_add(&list, w);
    set_next_draw(std::ldexp(std::floor(std::ldexp(c.r, 32)), -32));
    EXPECT_EQ(choice_pick(&list), c.expected) << "r=" << c.r << " first=" << c.weights[0];
  }
}

TEST_F(ChoiceListTest, ZeroWeightsStillConsumeADraw) {
  add_all({0.0, 0.0});
  rnd_seed(0.0, RND_ALG_LCG32);
  EXPECT_EQ(choice_pick(&list), 2u);
  EXPECT_EQ(rnd_lcg_state, 1013904223u);
}

TEST_F(ChoiceListTest, AddRemoveSetClear) {
  add_all({1, 2, 3});
  EXPECT_EQ(choice_add(&list, 4), 3u);
  choice_remove(&list, 1);
  EXPECT_EQ(weights(), (std::vector<double>{1, 3, 4}));
  choice_remove(&list, 3);  // past the end: nothing
  EXPECT_EQ(weights(), (std::vector<double>{1, 3, 4}));
  choice_set(&list, 2, 9);
  choice_set(&list, 3, 7);  // past the end: nothing
  EXPECT_EQ(weights(), (std::vector<double>{1, 3, 9}));
  for (int i = 0; i < 3; ++i) choice_remove(&list, 0);
  EXPECT_EQ(choice_count(&list), 0u);
  EXPECT_EQ(choice_add(&list, 5), 0u);
  EXPECT_EQ(weights(), (std::vector<double>{5}));
  choice_clear(&list);
  EXPECT_EQ(choice_count(&list), 0u);
  EXPECT_EQ(choice_pick(&list), 0u);
}

TEST_F(ChoiceListTest, FixedSeedPicksPassAChiSquareTest) {
  choice_clear(&list);
  for (int i = 0; i < 6; ++i) choice_add(&list, 0.1666666666666667);
  rnd_seed(20261220.0, RND_ALG_MT);
  uint32_t counts[7] = {};
  for (int i = 0; i < 100000; ++i) ++counts[choice_pick(&list)];
  EXPECT_EQ(counts[6], 0u);
  double chi2 = 0;
  for (int i = 0; i < 6; ++i) {
    double d = counts[i] - 100000.0 / 6;
    chi2 += d * d / (100000.0 / 6);
  }
  EXPECT_LT(chi2, 15.086);  // 5 degrees of freedom, 1 %
}

class ChoiceListAllocationTest : public ::testing::Test {};

TEST_F(ChoiceListAllocationTest, FailedAddLeavesTheListAsItWas) {
  FailingAllocator failing;
  ChoiceList list;
  choice_init(&list);
  choice_add(&list, 1.0);
  choice_add(&list, 2.0);
  failing.fail_all = true;
  EXPECT_EQ(choice_add(&list, 3.0), CHOICE_ADD_FAILED);
  failing.fail_all = false;
  ASSERT_EQ(choice_count(&list), 2u);
  EXPECT_EQ(list.weights[0], 1.0);
  EXPECT_EQ(list.weights[1], 2.0);
  EXPECT_EQ(choice_add(&list, 3.0), 2u);
  choice_destroy(&list);
  EXPECT_EQ(failing.live, 0);
}

TEST_F(ChoiceListAllocationTest, FailedShrinkKeepsEveryEntry) {
  FailingAllocator failing;
  ChoiceList list;
  choice_init(&list);
  for (double w : {1.0, 2.0, 3.0}) choice_add(&list, w);
  failing.fail_all = true;
  choice_remove(&list, 0);
  failing.fail_all = false;
  ASSERT_EQ(choice_count(&list), 2u);
  EXPECT_EQ(list.weights[0], 2.0);
  EXPECT_EQ(list.weights[1], 3.0);
  choice_remove(&list, 0);
  choice_remove(&list, 0);  // the last entry: storage freed, no allocation needed
  EXPECT_EQ(choice_count(&list), 0u);
  choice_destroy(&list);
  EXPECT_EQ(failing.live, 0);
}

TEST_F(ChoiceListAllocationTest, ListWorksWithoutLockOrInitialBlock) {
  FailingAllocator failing;
  failing.fail_calls = {1, 2};  // the lock's cell, then the 1-byte block
  ChoiceList list;
  choice_init(&list);
  EXPECT_EQ(list.lock, nullptr);
  EXPECT_EQ(list.weights, nullptr);
  EXPECT_EQ(choice_pick(&list), 0u);
  EXPECT_EQ(choice_add(&list, 1.0), 0u);
  rnd_seed(0.0, RND_ALG_MT);
  EXPECT_EQ(choice_pick(&list), 0u);
  choice_clear(&list);
  EXPECT_EQ(choice_count(&list), 0u);
  choice_destroy(&list);
  EXPECT_EQ(failing.live, 0);
}

}  // namespace
