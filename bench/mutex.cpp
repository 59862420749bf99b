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
