// The platform's binary semaphore, behind the choice list's lock. Its count is 0 or 1: a take
// waits, without time limit, until the count is 1 and makes it 0; a give makes it 1 and wakes a
// waiter, and a give while it is 1 leaves it 1. It has no owner: any thread may give.
//
// On Windows it is the kernel's semaphore, made by CreateSemaphoreA with a maximum count of 1, and
// every take and every give is one kernel call (WaitForSingleObject, ReleaseSemaphore): that pair
// is what a pick's lock costs there, and what the benchmark's figure includes. Elsewhere it is a
// word of our own whose uncontended take and give are one atomic operation each, in line; only a
// take that must wait and a give that finds a waiter reach the operating system, to sleep and to
// wake: a futex of the word on Linux, a mutex and a condition variable on other POSIX systems.
// Where what it sleeps on could not be made, a waiter yields and tries again: the semaphore still
// guards, at the price of a busy wait.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/platform/platform.h"

#if defined(_WIN32)
#define SEMAPHORE_OF_THE_KERNEL 1
#elif defined(__linux__) && !defined(SEMAPHORE_ON_CONDVAR)
#define SEMAPHORE_ON_FUTEX 1
#elif !defined(SEMAPHORE_ON_CONDVAR)
// Also chosen on Linux by defining it, so that a test builds this branch too.
#define SEMAPHORE_ON_CONDVAR 1
#endif

// The word's values: the count, and a count of 0 with a waiter that may be asleep.
constexpr uint32_t SEMAPHORE_TAKEN = 0;
constexpr uint32_t SEMAPHORE_FREE = 1;
constexpr uint32_t SEMAPHORE_WAITED = 2;

struct Semaphore {
  // The count where the semaphore is a word of our own; on Windows only while the kernel could
  // make no semaphore.
  std::atomic<uint32_t> word;
  // The platform's object behind it: on Windows the kernel's semaphore itself, taken and given
  // in place of the word; on the condition-variable branch the guard and condition variable
  // that the word's waiters sleep on. Null where the futex sleeps on the word itself, and where
  // none could be made (the word then stands alone, and its waiters yield).
  Handle object;
};

// Makes s in place with the initial count (0 or 1); a semaphore is always made.
void semaphore_make(Semaphore* s, uint32_t initial);
// Frees the object behind s; s must not be used afterwards.
void semaphore_free(Semaphore* s);

// The contended paths of the word: sleep until the count is 1 and take it; wake one sleeper.
void semaphore_wait(Semaphore* s);
void semaphore_wake(Semaphore* s);

// An exchange rather than a compare-and-swap, which costs more on the processors measured. Found
// taken, it may have wiped a waiter's mark; the contended path then stores the mark again before
// it can sleep or take the count, so a sleeper is still woken by a later give.
inline void semaphore_take_word(Semaphore* s) {
  if (s->word.exchange(SEMAPHORE_TAKEN, std::memory_order_acquire) != SEMAPHORE_FREE)
    semaphore_wait(s);
}

inline void semaphore_give_word(Semaphore* s) {
  if (s->word.exchange(SEMAPHORE_FREE, std::memory_order_release) == SEMAPHORE_WAITED)
    semaphore_wake(s);
}

#if defined(SEMAPHORE_OF_THE_KERNEL)
// The kernel's semaphore calls. Each is a kernel call (under Wine a round trip to its server,
// some hundred microseconds a pair), so tests and probes whose point is not the lock install
// others, and a test installs counting ones. Install before a semaphore is made, and go back only
// after it is freed.
struct KernelSemaphore {
  Handle (*create)(uint32_t initial);  // maximum count 1; null when none can be made
  void (*wait)(Handle s);              // without time limit
  void (*release)(Handle s);           // by one
  void (*close)(Handle s);
};
// Null goes back to the kernel's own calls.
void semaphore_install(const KernelSemaphore* calls);

void semaphore_take(Semaphore* s);
void semaphore_give(Semaphore* s);
#else
inline void semaphore_take(Semaphore* s) { semaphore_take_word(s); }
inline void semaphore_give(Semaphore* s) { semaphore_give_word(s); }
#endif
