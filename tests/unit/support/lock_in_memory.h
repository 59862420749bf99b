// The list's lock in memory for a test's life. On the Windows build every take and give of the
// kernel's semaphore is a kernel call, under Wine a round trip to its server (some hundred
// microseconds a pick), so the suites that pick by the hundred thousand and are not about the
// lock put semaphores in memory in its place; elsewhere the lock is a word in memory already.
#pragma once

#include "runtime/platform/virtual/virtual_semaphore.h"

#if defined(SEMAPHORE_OF_THE_KERNEL)
using LockInMemory = VirtualSemaphores;
#else
struct LockInMemory {};
#endif
