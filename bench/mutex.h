// A binary semaphore held through a small heap cell: no owner, no nesting, a wait without time
// limit. A null Mutex stands for no lock, and every operation does nothing on it.
#pragma once

struct MutexCell;
using Mutex = MutexCell*;

Mutex mutex_create();
void mutex_destroy(Mutex m);

#if defined(__linux__)
#include <atomic>
#include <cstdint>

// On Linux the lock is a futex word of our own, and its uncontended paths, one atomic operation
// each, are in line: every pick of the choice list takes and releases it.
struct MutexCell {
  std::atomic<uint32_t> state;
};

constexpr uint32_t MUTEX_TAKEN = 0;
constexpr uint32_t MUTEX_FREE = 1;
constexpr uint32_t MUTEX_WAITED = 2;  // taken, and a waiter may be asleep on the word

// The contended paths: sleep until the lock is free and take it; wake one sleeper.
void mutex_wait(Mutex m);
void mutex_wake(Mutex m);

inline void mutex_lock(Mutex m) {
  if (!m) return;
  uint32_t expected = MUTEX_FREE;
  if (!m->state.compare_exchange_strong(expected, MUTEX_TAKEN, std::memory_order_acquire,
                                        std::memory_order_relaxed))
    mutex_wait(m);
}

inline void mutex_unlock(Mutex m) {
  if (m && m->state.exchange(MUTEX_FREE, std::memory_order_release) == MUTEX_WAITED)
    mutex_wake(m);
}
#else
void mutex_lock(Mutex m);
void mutex_unlock(Mutex m);
#endif
