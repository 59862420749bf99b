/*
 * Tests a list of weights from which an index is picked at random in proportion to its weight.
 * Picks become predictable by fixing the next draw or seeding the generator, whose state is global
 * and is therefore reset for the fixture's tests. An index stays valid only until an earlier entry
 * is removed, since the later ones move down. The lock tests count semaphore waits and releases
 * around each operation, and the allocation tests make chosen allocations fail and then check both
 * the contents and that nothing stays allocated. Each list needs choice_init before its first use
 * and choice_destroy at the end.
 */
#include "bench/choice_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

#include "runtime/random/rnd.h"
#include "tests/unit/support/failing_allocator.h"
#include "tests/unit/support/lock_in_memory.h"
#include "tests/unit/support/next_draw.h"

namespace {


// lock_in_memory is built before SetUp calls choice_init, so it is in place when the list makes
// its lock, and it outlives the destruction in TearDown. A test that destroys the list itself must
// initialise it again.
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
  // Copies the entries, so the result stays valid when a later operation moves the list's storage.
  std::vector<double> weights() { return {list.weights, list.weights + list.count}; }
  LockInMemory lock_in_memory;
  ChoiceList list;
};

TEST_F(ChoiceListTest, NewListIsEmptyAndPicksZeroWithoutDrawing) {
  EXPECT_EQ(choice_count(&list), 0u);
  EXPECT_NE(list.weights, nullptr);
  set_next_draw(0.5);
  // Saved after the draw is prepared, so only choice_pick could account for a difference.
  uint32_t state = rnd_lcg_state;
  EXPECT_EQ(choice_pick(&list), 0u);
  EXPECT_EQ(rnd_lcg_state, state);
}

// The pick is the first index whose running sum is greater than r, or the count if there is none.
// For weights -1, 0.5 and 0.75 the sums are -1, -0.5 and 0.25, so r = 0.125 gives index 2. After a
// NaN each comparison is false, and the count comes back.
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
    // Rounds r down to a multiple of 2^-32. Values such as 0.5 and 0.125 are unchanged by this,
    // which keeps the case of r equal to the sum exact.
    set_next_draw(std::ldexp(std::floor(std::ldexp(c.r, 32)), -32));
    EXPECT_EQ(choice_pick(&list), c.expected) << "r=" << c.r << " first=" << c.weights[0];
  }
}

// Unlike an empty list, entries that add up to zero do not skip the generator: its state moves on
// from the seed, and as no sum exceeds r the count, 2, is returned.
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
  // Index 0 each time, because the remaining entries move down after each removal.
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
  // The weight lies just above 1/6, so the six add up to slightly more than 1 and a draw below 1
  // cannot run past the last entry.
  for (int i = 0; i < 6; ++i) choice_add(&list, 0.1666666666666667);
  rnd_seed(20261220.0, RND_ALG_MT);
  // Six results plus a seventh cell for the count, which choice_pick returns when nothing is
  // chosen.
  uint32_t counts[7] = {};
  for (int i = 0; i < 100000; ++i) ++counts[choice_pick(&list)];
  EXPECT_EQ(counts[6], 0u);
  double chi2 = 0;
  for (int i = 0; i < 6; ++i) {
    // The expected count is 16666.67; an actual 16689, for example, is off by 22.33 and adds about
    // 0.03 to the sum. The fixed seed makes the outcome the same on each run.
    double d = counts[i] - 100000.0 / 6;
    chi2 += d * d / (100000.0 / 6);
  }
  EXPECT_LT(chi2, 15.086);  // 5 degrees of freedom, 1 %
}

#if defined(SEMAPHORE_OF_THE_KERNEL)
// The lock is the kernel's semaphore, made with a count of 1. Each operation, early returns
// included, takes it once and gives it back once; the destruction takes it and closes it
// without giving it back.
TEST_F(ChoiceListTest, EachOperationTakesAndGivesTheSemaphoreOnce) {
  VirtualSemaphore* s = lock_in_memory.of(list.lock->semaphore);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->initial, 1u);
  EXPECT_EQ(s->waits, 1u);  // choice_init's
  EXPECT_EQ(s->releases, 1u);
  // The order matters, as the operations share one list: index 2 is past the end only while it
  // holds the two entries added before.
  const struct {
    const char* what;
    std::function<void()> run;
  } operations[] = {
      {"pick of an empty list", [&] { choice_pick(&list); }},
      {"add", [&] { choice_add(&list, 1.0); }},
      {"add", [&] { choice_add(&list, 2.0); }},
      {"set", [&] { choice_set(&list, 0, 3.0); }},
      {"set past the end", [&] { choice_set(&list, 2, 3.0); }},
      {"count", [&] { choice_count(&list); }},
      {"pick", [&] { choice_pick(&list); }},
      {"remove past the end", [&] { choice_remove(&list, 2); }},
      {"remove", [&] { choice_remove(&list, 0); }},
      {"clear", [&] { choice_clear(&list); }},
  };
  for (const auto& op : operations) {
    const uint64_t waits = s->waits, releases = s->releases;
    op.run();
    EXPECT_EQ(s->waits, waits + 1) << op.what;
    EXPECT_EQ(s->releases, releases + 1) << op.what;
  }
  const uint64_t releases = s->releases;
  choice_destroy(&list);
  // One wait from choice_init, ten from the table and one from choice_destroy make 12.
  EXPECT_EQ(s->waits, 1u + std::size(operations) + 1);
  EXPECT_EQ(s->releases, releases);
  EXPECT_TRUE(s->closed);
  EXPECT_EQ(lock_in_memory.made(), 1u);
  choice_init(&list);  // for the fixture's own destruction
}
#endif

// Has no list of its own: each test creates one after its FailingAllocator, so that all the list's
// blocks are counted and live can be expected to end at 0.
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
  // The failed add used up no index, so the retry gets 2.
  EXPECT_EQ(choice_add(&list, 3.0), 2u);
  choice_destroy(&list);
  EXPECT_EQ(failing.live, 0);
}

// Removal has to succeed even when no smaller block can be had: the entries move down and the
// count drops all the same.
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

// Both zeros from choice_pick look alike but differ: the first is the count of an empty list, the
// second the index of the only entry, whose weight of 1.0 exceeds any draw below 1.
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
