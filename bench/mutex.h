// The list's lock: a heap cell that holds one binary semaphore of the platform, made with a
// count of 1 (runtime/platform/semaphore.h). No owner, no nesting, a wait without time limit. A
// null Mutex stands for no lock, and every operation does nothing on it.
#pragma once

#include "runtime/platform/semaphore.h"

struct MutexCell {
  Semaphore semaphore;
};
using Mutex = MutexCell*;

Mutex mutex_create();
void mutex_destroy(Mutex m);

// Every pick takes and releases the lock, so both stay in line where the platform's take and
// give are.
inline void mutex_lock(Mutex m) {
  if (m) semaphore_take(&m->semaphore);
}

// A release of a free lock leaves it free.
inline void mutex_unlock(Mutex m) {
  if (m) semaphore_give(&m->semaphore);
}
