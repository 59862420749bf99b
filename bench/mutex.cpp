#include "bench/mutex.h"

#include <new>

#include "runtime/core/alloc.h"

#if defined(_WIN32)
#include <windows.h>

// The results of the semaphore calls are not examined: a semaphore that could not be created
// leaves a lock that neither blocks nor guards.
struct MutexCell {
  HANDLE handle;
};

Mutex mutex_create() {
  void* block = rt_malloc(sizeof(MutexCell));
  if (!block) return nullptr;
  return new (block) MutexCell{CreateSemaphoreA(nullptr, 1, 1, nullptr)};
}

void mutex_lock(Mutex m) {
  if (m) WaitForSingleObject(m->handle, INFINITE);
}

void mutex_unlock(Mutex m) {
  if (m) ReleaseSemaphore(m->handle, 1, nullptr);
}

void mutex_destroy(Mutex m) {
  if (!m) return;
  CloseHandle(m->handle);
  rt_free(m);
}

#elif defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// A binary semaphore on a futex word, where the POSIX semaphore pays for a counter and a
// waiter count besides. A release finds MUTEX_WAITED whenever a waiter may sleep, because every
// waiter stores it before it sleeps and sleeps only while it is still there; so no wake-up is
// lost.
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the kernel reads the futex word as a plain 32-bit integer");

void futex_call(Mutex m, int op, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m->state), op | FUTEX_PRIVATE_FLAG, value,
          nullptr, nullptr, 0);
}

}  // namespace

Mutex mutex_create() {
  void* block = rt_malloc(sizeof(MutexCell));
  if (!block) return nullptr;
  return new (block) MutexCell{MUTEX_FREE};
}

// Whoever takes the lock here leaves it marked as waited for, since other waiters may still
// sleep; its release then wakes one, at the price of a wake-up that may find no one. A wait
// that returns early (a signal, or the word changed before the sleep) just tries again.
void mutex_wait(Mutex m) {
  while (m->state.exchange(MUTEX_WAITED, std::memory_order_acquire) != MUTEX_FREE)
    futex_call(m, FUTEX_WAIT, MUTEX_WAITED);
}

void mutex_wake(Mutex m) { futex_call(m, FUTEX_WAKE, 1); }

void mutex_destroy(Mutex m) {
  if (!m) return;
  m->~MutexCell();
  rt_free(m);
}

#else
#include <semaphore.h>

#include <cerrno>

struct MutexCell {
  sem_t sem;
  bool valid;  // sem_init failed: the lock neither blocks nor guards, as on Windows
};

Mutex mutex_create() {
  void* block = rt_malloc(sizeof(MutexCell));
  if (!block) return nullptr;
  auto* m = new (block) MutexCell;
  m->valid = sem_init(&m->sem, 0, 1) == 0;
  return m;
}

void mutex_lock(Mutex m) {
  if (!m || !m->valid) return;
  // A signal handler may interrupt the wait; the lock must still be taken.
  while (sem_wait(&m->sem) != 0 && errno == EINTR) {
  }
}

void mutex_unlock(Mutex m) {
  if (m && m->valid) sem_post(&m->sem);
}

void mutex_destroy(Mutex m) {
  if (!m) return;
  if (m->valid) sem_destroy(&m->sem);
  rt_free(m);
}
#endif
