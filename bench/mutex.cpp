#include "bench/mutex.h"

#include <new>

#include "runtime/core/alloc.h"

// The word is MUTEX_FREE, MUTEX_TAKEN, or MUTEX_WAITED while a waiter may sleep. A waiter stores
// MUTEX_WAITED before it sleeps, and whoever takes the lock on the contended path leaves it
// marked so, since other waiters may still sleep; a release that finds the mark wakes one, at
// the price of a wake-up that may find no one. A take that finds the lock taken may have wiped
// the mark (and a release in between then wakes no one), but it comes here and marks the word
// again before it sleeps or takes the lock, so the release after it wakes a sleeper. Each
// platform's sleep below returns once a release has come after the waiter's mark (and may
// return early: the waiter just tries again), so no wake-up is lost.

namespace {

void sleep_make(MutexSleep& s);
void sleep_unmake(MutexSleep& s);
// Sleeps while the word may still be MUTEX_WAITED; returns at the latest after the next
// mutex_wake, which each platform's part below defines.
void sleep_while_waited(Mutex m);

}  // namespace

Mutex mutex_create() {
  void* block = rt_malloc(sizeof(MutexCell));
  if (!block) return nullptr;
  auto* m = new (block) MutexCell{{MUTEX_FREE}, {}};
  sleep_make(m->sleep);
  return m;
}

void mutex_wait(Mutex m) {
  while (m->state.exchange(MUTEX_WAITED, std::memory_order_acquire) != MUTEX_FREE)
    sleep_while_waited(m);
}

void mutex_destroy(Mutex m) {
  if (!m) return;
  sleep_unmake(m->sleep);
  m->~MutexCell();
  rt_free(m);
}

#if defined(MUTEX_SLEEPS_ON_SEMAPHORE)
#include <windows.h>

// Waiters sleep on a semaphore that holds at most one wake-up (initial count 0, maximum 1). Its
// wait looks at no word, but a release that comes between a waiter's mark and its wait leaves
// its wake-up in the semaphore, and the wait then returns at once; a wake-up stored already
// makes a second one unneeded, since the waiter it wakes marks the word again. The one kernel
// call that a wait costs (a round trip to the server under Wine) is paid only under contention.
namespace {

void sleep_make(MutexSleep& s) { s.semaphore = CreateSemaphoreA(nullptr, 0, 1, nullptr); }

void sleep_unmake(MutexSleep& s) {
  if (s.semaphore) CloseHandle(s.semaphore);
}

void sleep_while_waited(Mutex m) {
  if (!m->sleep.semaphore || WaitForSingleObject(m->sleep.semaphore, INFINITE) != WAIT_OBJECT_0)
    SwitchToThread();
}

}  // namespace

void mutex_wake(Mutex m) {
  if (m->sleep.semaphore) ReleaseSemaphore(m->sleep.semaphore, 1, nullptr);
}

#elif defined(MUTEX_SLEEPS_ON_FUTEX)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// A futex on the word itself: the kernel sleeps only while the word still holds MUTEX_WAITED.
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel reads the futex word as a plain 32-bit integer");

void futex_call(Mutex m, int op, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m->state), op | FUTEX_PRIVATE_FLAG, value,
          nullptr, nullptr, 0);
}

void sleep_make(MutexSleep&) {}
void sleep_unmake(MutexSleep&) {}
// Returns early on a signal or when the word changed before the sleep.
void sleep_while_waited(Mutex m) { futex_call(m, FUTEX_WAIT, MUTEX_WAITED); }

}  // namespace

void mutex_wake(Mutex m) { futex_call(m, FUTEX_WAKE, 1); }

#else
#include <sched.h>

// The futex's test and sleep made of a mutex and a condition variable: a sleeper looks at the
// word and waits under the guard, and a release changes the word before it takes the guard to
// signal, so the release either comes before the look or finds the sleeper waiting.
namespace {

void sleep_make(MutexSleep& s) {
  s.made = false;
  if (pthread_mutex_init(&s.guard, nullptr) != 0) return;
  if (pthread_cond_init(&s.woken, nullptr) != 0) {
    pthread_mutex_destroy(&s.guard);
    return;
  }
  s.made = true;
}

void sleep_unmake(MutexSleep& s) {
  if (!s.made) return;
  pthread_cond_destroy(&s.woken);
  pthread_mutex_destroy(&s.guard);
}

void sleep_while_waited(Mutex m) {
  MutexSleep& s = m->sleep;
  if (!s.made) {
    sched_yield();
    return;
  }
  pthread_mutex_lock(&s.guard);
  if (m->state.load(std::memory_order_relaxed) == MUTEX_WAITED)
    pthread_cond_wait(&s.woken, &s.guard);
  pthread_mutex_unlock(&s.guard);
}

}  // namespace

void mutex_wake(Mutex m) {
  MutexSleep& s = m->sleep;
  if (!s.made) return;
  pthread_mutex_lock(&s.guard);
  pthread_cond_signal(&s.woken);
  pthread_mutex_unlock(&s.guard);
}
#endif
