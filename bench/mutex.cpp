#include "bench/mutex.h"

#include <new>

#include "runtime/core/alloc.h"

Mutex mutex_create() {
  void* block = rt_malloc(sizeof(MutexCell));
  if (!block) return nullptr;
  auto* m = new (block) MutexCell{};
  semaphore_make(&m->semaphore, 1);
  return m;
}

// The semaphore is freed whether or not it is held, as the list's destruction leaves it.
void mutex_destroy(Mutex m) {
  if (!m) return;
  semaphore_free(&m->semaphore);
  m->~MutexCell();
  rt_free(m);
}
