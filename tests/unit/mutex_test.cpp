#include "bench/mutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/choice_list.h"
#include "runtime/random/rnd.h"
#include "tests/unit/support/failing_allocator.h"

#if defined(SEMAPHORE_OF_THE_KERNEL)
#include <windows.h>
#endif

namespace {

#if defined(SEMAPHORE_OF_THE_KERNEL)
// Every take and give is a kernel call, under Wine a round trip to its server: the contended
// tests run fewer rounds there.
constexpr int ROUND_DIVISOR = 25;
#else
constexpr int ROUND_DIVISOR = 1;
#endif

// A waiter has come to wait for the held lock. On a word of our own it has marked the word
// (false if none has within a generous time); the kernel's semaphore shows no waiters, so there
// the waiter only has a moment to reach its wait. Nothing a test checks hangs on that moment.
bool a_waiter_marked(Mutex m) {
#if defined(SEMAPHORE_OF_THE_KERNEL)
  if (m->semaphore.object) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
#endif
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (m->semaphore.word.load() != SEMAPHORE_WAITED) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The count the platform holds for the lock: 1 free, 0 taken. The kernel's is read by taking
// it without waiting, as often as it lets itself be taken, and giving back as many.
int count_of(Mutex m) {
#if defined(SEMAPHORE_OF_THE_KERNEL)
  if (Handle h = m->semaphore.object) {
    int taken = 0;
    while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) ++taken;
    for (int i = 0; i < taken; ++i) ReleaseSemaphore(h, 1, nullptr);
    return taken;
  }
#endif
  const uint32_t word = m->semaphore.word.load();
  return word == SEMAPHORE_FREE ? 1 : word == SEMAPHORE_TAKEN || word == SEMAPHORE_WAITED ? 0 : -1;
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
  constexpr int ROUNDS = 50000 / ROUND_DIVISOR;
  uint64_t counter = 0;
  run_together(THREADS, [&](int) {
    for (int i = 0; i < ROUNDS; ++i) {
      mutex_lock(m);
      counter = counter + 1;
      mutex_unlock(m);
    }
  });
  EXPECT_EQ(counter, uint64_t{THREADS} * ROUNDS);
  EXPECT_EQ(count_of(m), 1);
}

// Threads add to, pick from and count one list at once. Every add must get an index of its own
// and land in it: two holders at once would hand out an index twice or lose an entry when the
// storage moves under the other.
void expect_list_hammered_exactly(ChoiceList& list) {
  constexpr int THREADS = 4;
  constexpr int ADDS = 1500 / ROUND_DIVISOR;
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

TEST(MutexTest, TakeAndReleaseMoveTheCountBetweenOneAndZero) {
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(count_of(m), 1);
  mutex_lock(m);
  EXPECT_EQ(count_of(m), 0);
  mutex_unlock(m);
  EXPECT_EQ(count_of(m), 1);
#if !defined(SEMAPHORE_OF_THE_KERNEL)
  // Uncontended, neither leaves a waiter's mark, so a release wakes no one.
  mutex_lock(m);
  EXPECT_EQ(m->semaphore.word.load(), SEMAPHORE_TAKEN);
  mutex_unlock(m);
  EXPECT_EQ(m->semaphore.word.load(), SEMAPHORE_FREE);
#endif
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

#if !defined(SEMAPHORE_ON_FUTEX)
// Where what waiters sleep on could not be made (no kernel semaphore, no condition variable),
// they yield and try again: the lock still guards, and a list on it still works.
TEST(MutexTest, LockWhoseSleepCouldNotBeMadeStillGuards) {
  MutexCell cell{};
  cell.semaphore.word = SEMAPHORE_FREE;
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
  EXPECT_EQ(count_of(m), 1);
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
  EXPECT_EQ(count_of(m), 1);
  mutex_destroy(m);
}

// Fails the test and ends the process when progress has not moved for a generous time while body
// runs: a lost wake-up leaves every thread asleep for ever.
template <class Body>
void under_watchdog(const std::atomic<uint64_t>& progress, Body body) {
  std::mutex guard;
  std::condition_variable finished;
  bool done = false;
  std::thread dog([&] {
    std::unique_lock<std::mutex> hold(guard);
    uint64_t seen = progress.load();
    while (!finished.wait_for(hold, std::chrono::seconds(30), [&] { return done; })) {
      const uint64_t now = progress.load();
      if (now == seen) {
        std::fprintf(stderr, "no progress for 30 s after %llu steps: a wake-up was lost\n",
                     static_cast<unsigned long long>(now));
        std::fflush(stderr);
        std::_Exit(1);
      }
      seen = now;
    }
  });
  body();
  {
    std::lock_guard<std::mutex> hold(guard);
    done = true;
  }
  finished.notify_one();
  dog.join();
}

// Two threads take and release one lock as fast as they can, so that a release often comes
// while the other has just marked the word and not yet gone to sleep. The condition-variable
// branch must look at the word again under its guard then: a sleeper that waits regardless
// misses that release's wake-up, and the last one sleeps for ever.
TEST(MutexTest, ContendedHandOffsLoseNoWakeUp) {
  constexpr int HANDOFFS = 200000 / ROUND_DIVISOR;
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  std::atomic<uint64_t> progress{0};
  uint64_t counter = 0;
  under_watchdog(progress, [&] {
    run_together(2, [&](int) {
      for (int i = 0; i < HANDOFFS / 2; ++i) {
        mutex_lock(m);
        counter = counter + 1;
        mutex_unlock(m);
        progress.fetch_add(1, std::memory_order_relaxed);
      }
    });
  });
  EXPECT_EQ(counter, uint64_t{HANDOFFS});
  mutex_destroy(m);
}

// Two locks used as signals in turn: every round one thread releases a lock that the other
// sleeps on. A lost wake-up would leave both asleep and the test would never end.
TEST(MutexTest, PingPongHandoffLosesNoWakeUp) {
  constexpr int ROUNDS = 5000 / ROUND_DIVISOR;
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
  EXPECT_EQ(count_of(m), 1);
  mutex_destroy(m);
}

}  // namespace
