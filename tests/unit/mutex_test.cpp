#include "bench/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tests/unit/support/failing_allocator.h"

namespace {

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

// A plain counter, so that a lock that lets two holders in loses increments (and ThreadSanitizer
// reports the race).
TEST(MutexTest, ContendedIncrementsAreExact) {
  constexpr int THREADS = 6;
  constexpr int ROUNDS = 50000;
  Mutex m = mutex_create();
  ASSERT_NE(m, nullptr);
  uint64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        mutex_lock(m);
        counter = counter + 1;
        mutex_unlock(m);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, uint64_t{THREADS} * ROUNDS);
  mutex_destroy(m);
}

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
  // The main thread holds the lock, so the waiter cannot be past its lock yet.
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

}  // namespace
