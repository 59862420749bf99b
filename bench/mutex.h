// A binary semaphore held through a small heap cell: no owner, no nesting, a wait without time
// limit. A null Mutex stands for no lock, and every operation does nothing on it.
#pragma once

struct MutexCell;
using Mutex = MutexCell*;

Mutex mutex_create();
void mutex_lock(Mutex m);
void mutex_unlock(Mutex m);
void mutex_destroy(Mutex m);
