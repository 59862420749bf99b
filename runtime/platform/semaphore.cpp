#include "runtime/platform/semaphore.h"

// The word is SEMAPHORE_FREE, SEMAPHORE_TAKEN, or SEMAPHORE_WAITED while a waiter may sleep. A
// waiter stores SEMAPHORE_WAITED before it sleeps, and whoever takes the count on the contended
// path leaves it marked so, since other waiters may still sleep; a give that finds the mark wakes
// one, at the price of a wake-up that may find no one. A take that finds the count 0 may have
// wiped the mark (and a give in between then wakes no one), but it comes here and marks the word
// again before it sleeps or takes the count, so the give after it wakes a sleeper. Each
// platform's sleep below returns once a give has come after the waiter's mark (and may return
// early: the waiter just tries again), so no wake-up is lost.

namespace {

// The object behind a semaphore of that initial count, or null; and its end.
Handle object_make(uint32_t initial);
void object_free(Handle object);
// Sleeps while the word may still be SEMAPHORE_WAITED; returns at the latest after the next
// semaphore_wake, which each platform's part below defines.
void sleep_while_waited(Semaphore* s);

}  // namespace

void semaphore_make(Semaphore* s, uint32_t initial) {
  s->word.store(initial ? SEMAPHORE_FREE : SEMAPHORE_TAKEN, std::memory_order_relaxed);
  s->object = object_make(initial);
}

void semaphore_free(Semaphore* s) {
  if (s->object) object_free(s->object);
  s->object = nullptr;
}

void semaphore_wait(Semaphore* s) {
  while (s->word.exchange(SEMAPHORE_WAITED, std::memory_order_acquire) != SEMAPHORE_FREE)
    sleep_while_waited(s);
}

#if defined(SEMAPHORE_OF_THE_KERNEL)
#include <windows.h>

#include <thread>

// The kernel's semaphore, one call per take and per give. The word serves only where the kernel
// made none: its waiters yield, since there is nothing to sleep on.
namespace {

Handle kernel_create(uint32_t initial) {
  return CreateSemaphoreA(nullptr, static_cast<LONG>(initial), 1, nullptr);
}
void kernel_wait(Handle s) { WaitForSingleObject(s, INFINITE); }
void kernel_release(Handle s) { ReleaseSemaphore(s, 1, nullptr); }
void kernel_close(Handle s) { CloseHandle(s); }

constexpr KernelSemaphore KERNEL{kernel_create, kernel_wait, kernel_release, kernel_close};
const KernelSemaphore* kernel = &KERNEL;

Handle object_make(uint32_t initial) { return kernel->create(initial); }
void object_free(Handle object) { kernel->close(object); }
void sleep_while_waited(Semaphore*) { std::this_thread::yield(); }

}  // namespace

void semaphore_install(const KernelSemaphore* calls) { kernel = calls ? calls : &KERNEL; }

void semaphore_take(Semaphore* s) {
  if (s->object)
    kernel->wait(s->object);
  else
    semaphore_take_word(s);
}

void semaphore_give(Semaphore* s) {
  if (s->object)
    kernel->release(s->object);
  else
    semaphore_give_word(s);
}

void semaphore_wake(Semaphore*) {}

#elif defined(SEMAPHORE_ON_FUTEX)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// A futex on the word itself: the kernel sleeps only while the word still holds
// SEMAPHORE_WAITED.
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel reads the futex word as a plain 32-bit integer");

void futex_call(Semaphore* s, int op, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s->word), op | FUTEX_PRIVATE_FLAG, value,
          nullptr, nullptr, 0);
}

Handle object_make(uint32_t) { return nullptr; }
void object_free(Handle) {}
// Returns early on a signal or when the word changed before the sleep.
void sleep_while_waited(Semaphore* s) { futex_call(s, FUTEX_WAIT, SEMAPHORE_WAITED); }

}  // namespace

void semaphore_wake(Semaphore* s) { futex_call(s, FUTEX_WAKE, 1); }

#else
#include <pthread.h>

#include <new>
#include <thread>

// The futex's test and sleep made of a mutex and a condition variable: a sleeper looks at the
// word and waits under the guard, and a give changes the word before it takes the guard to
// signal, so the give either comes before the look or finds the sleeper waiting.
namespace {

struct Sleep {
  pthread_mutex_t guard;
  pthread_cond_t woken;
};

Sleep* sleep_of(Semaphore* s) { return static_cast<Sleep*>(s->object); }

Handle object_make(uint32_t) {
  auto* sleep = new (std::nothrow) Sleep;
  if (!sleep) return nullptr;
  if (pthread_mutex_init(&sleep->guard, nullptr) != 0) {
    delete sleep;
    return nullptr;
  }
  if (pthread_cond_init(&sleep->woken, nullptr) != 0) {
    pthread_mutex_destroy(&sleep->guard);
    delete sleep;
    return nullptr;
  }
  return sleep;
}

void object_free(Handle object) {
  auto* sleep = static_cast<Sleep*>(object);
  pthread_cond_destroy(&sleep->woken);
  pthread_mutex_destroy(&sleep->guard);
  delete sleep;
}

void sleep_while_waited(Semaphore* s) {
  Sleep* sleep = sleep_of(s);
  if (!sleep) {
    std::this_thread::yield();
    return;
  }
  pthread_mutex_lock(&sleep->guard);
  if (s->word.load(std::memory_order_relaxed) == SEMAPHORE_WAITED)
    pthread_cond_wait(&sleep->woken, &sleep->guard);
  pthread_mutex_unlock(&sleep->guard);
}

}  // namespace

void semaphore_wake(Semaphore* s) {
  Sleep* sleep = sleep_of(s);
  if (!sleep) return;
  pthread_mutex_lock(&sleep->guard);
  pthread_cond_signal(&sleep->woken);
  pthread_mutex_unlock(&sleep->guard);
}
#endif
