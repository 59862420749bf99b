#include "bench/mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/choice_list.h"
#include "runtime/random/rnd.h"
#include "tests/unit/support/failing_allocator.h"

namespace {

// A waiter has marked the lock as waited for; false if none has within a generous time.
bool a_waiter_marked(Mutex m) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (m->state.load() != MUTEX_WAITED) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Starts each body on a thread of its own, all released at once so that they contend from their
// first round (thread start-up is slow under Wine and would otherwise run them one by one).
template <class Body>
void run_together(int threads, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> started;
  for (int t = 0; t < threads; ++t)
    started.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  go = true;
  for (auto& t : started) t.join();
}

// A plain counter, so that a lock that lets two holders in loses increments (and ThreadSanitizer
// reports the race).
void expect_contended_increments_exact(Mutex m) {
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 50000;
  uint64_t counter = 0;
  run_together(THREADS, [&](int) {
    for (int i = 0; i < ROUNDS; ++i) {
      mutex_lock(m);
      counter = counter + 1;
      mutex_unlock(m);
    }
  });
  EXPECT_EQ(counter, uint64_t{THREADS} * ROUNDS);
  EXPECT_EQ(m->state.load(), MUTEX_FREE);
}

// Threads add to, pick from and count one list at once. Every add must get an index of its own
// and land in it: two holders at once would hand out an index twice or lose an entry when the
// storage moves under the other.
void expect_list_hammered_exactly(ChoiceList& list) {
  constexpr int THREADS = 4;
  constexpr int ADDS = 1500;
  rnd_seed(7.0, RND_ALG_MT);
  std::vector<std::vector<uint32_t>> indexes(THREADS);
  std::atomic<int> bad_picks{0};
  run_together(THREADS, [&](int t) {
    for (int i = 0; i < ADDS; ++i) {
      indexes[t].push_back(choice_add(&list, t + 1.0));
      const uint32_t count = choice_count(&list);
      if (choice_pick(&list) >= std::max(count, 1u)) ++bad_picks;
    }
  });
  EXPECT_EQ(bad_picks.load(), 0);
  ASSERT_EQ(choice_count(&list), uint32_t{THREADS * ADDS});
  std::vector<int> seen(THREADS * ADDS, 0);
  for (int t = 0; t < THREADS; ++t)
    for (uint32_t index : indexes[t]) {
      ASSERT_LT(index, uint32_t{THREADS * ADDS});
      ++seen[index];
      EXPECT_EQ(list.weights[index], t + 1.0) << "index " << index;
    }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), THREADS * ADDS);
}

TEST(MutexTest, NullMutexDoesNothing) {
  Mutex none = nullptr;
  mutex_lock(none);
  mutex_lock(none);  // would block for ever on a real lock
  mutex_unlock(none);
  mutex_destroy(none);
}

TEST(MutexTest, CellThatCannotBeAllocatedGivesNull) {
  FailingAllocator failing;
  failing.fail_all = true;
  EXPECT_EQ(mutex_create(), nullptr);
}

TEST(MutexTest, UncontendedTakeAndReleaseLeaveNoMark) {
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  mutex_lock(m);
  EXPECT_EQ(m->state.load(), MUTEX_TAKEN);
  mutex_unlock(m);
  EXPECT_EQ(m->state.load(), MUTEX_FREE);
  mutex_destroy(m);
}

TEST(MutexTest, ContendedIncrementsAreExact) {
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  expect_contended_increments_exact(m);
  mutex_destroy(m);
}

TEST(MutexTest, ThreadsHammeringOneListKeepItsCountsExact) {
  ChoiceList list;
  choice_init(&list);
  ASSERT_NE(list.lock, nullptr);
  expect_list_hammered_exactly(list);
  choice_destroy(&list);
}

#if !defined(MUTEX_SLEEPS_ON_FUTEX)
// Where the waiters' sleep could not be made (no semaphore, no condition variable), waiters
// yield and try again: the lock still guards, and a list on it still works.
TEST(MutexTest, LockWhoseSleepCouldNotBeMadeStillGuards) {
  MutexCell cell{{MUTEX_FREE}, {}};
  expect_contended_increments_exact(&cell);
  ChoiceList list;
  choice_init(&list);
  mutex_destroy(list.lock);
  list.lock = &cell;
  expect_list_hammered_exactly(list);
  list.lock = nullptr;
  choice_destroy(&list);
}
#endif

// The lock has no owner: a thread that did not take it may release it, and that release wakes
// a thread that waits for it.
TEST(MutexTest, ReleaseByAnotherThreadWakesTheWaiter) {
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  mutex_lock(m);
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    mutex_lock(m);
    acquired = true;
  });
  ASSERT_TRUE(a_waiter_marked(m));
  EXPECT_FALSE(acquired.load());
  std::thread releaser([&] { mutex_unlock(m); });
  releaser.join();
  waiter.join();
  EXPECT_TRUE(acquired.load());
  mutex_unlock(m);  // released by the main thread, which took it from no one
  mutex_lock(m);
  mutex_unlock(m);
  mutex_destroy(m);
}

// No nesting: the holder's second take waits like anyone's, until some thread releases.
TEST(MutexTest, SecondTakeByTheHolderWaits) {
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  std::atomic<int> takes{0};
  std::thread holder([&] {
    mutex_lock(m);
    ++takes;
    mutex_lock(m);
    ++takes;
  });
  ASSERT_TRUE(a_waiter_marked(m));
  EXPECT_EQ(takes.load(), 1);
  mutex_unlock(m);
  holder.join();
  EXPECT_EQ(takes.load(), 2);
  mutex_unlock(m);
  mutex_destroy(m);
}

// Binary: releases of a free lock store nothing up, so after them one take holds it and the
// next one waits.
TEST(MutexTest, ReleasingAFreeLockLeavesItFree) {
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  mutex_unlock(m);
  mutex_unlock(m);
  EXPECT_EQ(m->state.load(), MUTEX_FREE);
  mutex_lock(m);
  std::atomic<bool> acquired{false};
  std::thread second([&] {
    mutex_lock(m);
    acquired = true;
    mutex_unlock(m);
  });
  ASSERT_TRUE(a_waiter_marked(m));
  EXPECT_FALSE(acquired.load());
  mutex_unlock(m);
  second.join();
  EXPECT_TRUE(acquired.load());
  EXPECT_EQ(m->state.load(), MUTEX_FREE);
  mutex_destroy(m);
}

// Two locks used as signals in turn: every round one thread releases a lock that the other
// sleeps on. A lost wake-up would leave both asleep and the test would never end.
TEST(MutexTest, PingPongHandoffLosesNoWakeUp) {
  constexpr int ROUNDS = 5000;
  Mutex ping = mutex_create();
  Mutex pong = mutex_create();
  ASSERT_NE(ping, nullptr);
  ASSERT_NE(pong, nullptr);
  mutex_lock(ping);
  mutex_lock(pong);
  int served = 0;
  std::thread server([&] {
    for (int i = 0; i < ROUNDS; ++i) {
      mutex_lock(ping);
      ++served;
      mutex_unlock(pong);
    }
  });
  for (int i = 0; i < ROUNDS; ++i) {
    mutex_unlock(ping);
    mutex_lock(pong);
    ASSERT_EQ(served, i + 1);
  }
  server.join();
  mutex_destroy(ping);
  mutex_destroy(pong);
}

// Many threads asleep on one held lock, then one release: each wakes the next as it leaves, so
// all of them get through. A wake-up lost when several are owed at once would hang here.
TEST(MutexTest, EveryWaiterOfAHeldLockGetsThrough) {
  constexpr int WAITERS = 8;
  constexpr int ROUNDS = 50;
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  for (int round = 0; round < ROUNDS; ++round) {
    mutex_lock(m);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < WAITERS; ++i)
      waiters.emplace_back([&] {
        mutex_lock(m);
        ++through;
        mutex_unlock(m);
      });
    ASSERT_TRUE(a_waiter_marked(m));
    mutex_unlock(m);
    for (auto& t : waiters) t.join();
    ASSERT_EQ(through.load(), WAITERS);
  }
  EXPECT_EQ(m->state.load(), MUTEX_FREE);
  mutex_destroy(m);
}

}  // namespace
