// A binary semaphore held through a small heap cell: no owner, no nesting, a wait without time
// limit. A null Mutex stands for no lock, and every operation does nothing on it.
//
// Every pick of the choice list takes and releases it, so on every platform the lock is a word
// of our own whose uncontended take and release are one atomic operation each, in line; only a
// thread that must wait reaches the platform, to sleep until a release wakes it: on a futex of
// the word on Linux, on a semaphore on Windows, on a mutex and condition variable elsewhere.
#pragma once

#include <atomic>
#include <cstdint>

#if defined(_WIN32)
#define MUTEX_SLEEPS_ON_SEMAPHORE 1
#elif defined(__linux__) && !defined(MUTEX_SLEEPS_ON_CONDVAR)
#define MUTEX_SLEEPS_ON_FUTEX 1
#elif !defined(MUTEX_SLEEPS_ON_CONDVAR)
// Also chosen on Linux by defining it, so that a test builds this branch too.
#define MUTEX_SLEEPS_ON_CONDVAR 1
#endif

#if defined(MUTEX_SLEEPS_ON_CONDVAR)
#include <pthread.h>
#endif

constexpr uint32_t MUTEX_TAKEN = 0;
constexpr uint32_t MUTEX_FREE = 1;
constexpr uint32_t MUTEX_WAITED = 2;  // taken, and a waiter may be asleep

// Where a waiter sleeps. Where that could not be made, a waiter yields and tries again: the lock
// still guards, at the price of a busy wait.
struct MutexSleep {
#if defined(MUTEX_SLEEPS_ON_SEMAPHORE)
  void* semaphore;  // a HANDLE from CreateSemaphoreA, or null
#elif defined(MUTEX_SLEEPS_ON_CONDVAR)
  pthread_mutex_t guard;  // orders a sleeper's look at the word against the release's signal
  pthread_cond_t woken;
  bool made;
#endif
};

struct MutexCell {
  std::atomic<uint32_t> state;
  MutexSleep sleep;
};
using Mutex = MutexCell*;

Mutex mutex_create();
void mutex_destroy(Mutex m);

// The contended paths: sleep until the lock is free and take it; wake one sleeper.
void mutex_wait(Mutex m);
void mutex_wake(Mutex m);

// An exchange rather than a compare-and-swap, which costs more on the processors measured. Found
// taken, it may have wiped a waiter's mark; the contended path then stores the mark again before
// it can sleep or take the lock, so a sleeper is still woken by a later release.
inline void mutex_lock(Mutex m) {
  if (m && m->state.exchange(MUTEX_TAKEN, std::memory_order_acquire) != MUTEX_FREE) mutex_wait(m);
}

// A release of a free lock leaves it free.
inline void mutex_unlock(Mutex m) {
  if (m && m->state.exchange(MUTEX_FREE, std::memory_order_release) == MUTEX_WAITED)
    mutex_wake(m);
}
