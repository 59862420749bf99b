// Semaphores in memory in place of the kernel's, for the Windows build: there each take and each
// give of the lock is a kernel call, under Wine a round trip to its server (some hundred
// microseconds a pick), so the tests and probes whose point is not the kernel's semaphore install
// these for their life. They behave as the kernel's with a maximum count of 1 (a take waits until
// the count is 1, a give of a full one changes nothing), and each counts the calls made on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "runtime/platform/semaphore.h"

#if defined(SEMAPHORE_OF_THE_KERNEL)

struct VirtualSemaphore {
  std::mutex guard;
  std::condition_variable given;
  uint32_t count = 0;
  // The calls made on it.
  uint32_t initial = 0;
  uint64_t waits = 0;
  uint64_t releases = 0;
  bool closed = false;
};

// Installs the semaphores in memory for its life, then puts the kernel's calls back. One at a
// time; every semaphore made under it must be freed before it ends.
class VirtualSemaphores {
 public:
  VirtualSemaphores();
  ~VirtualSemaphores();
  VirtualSemaphores(const VirtualSemaphores&) = delete;
  VirtualSemaphores& operator=(const VirtualSemaphores&) = delete;

  // The semaphore in memory that is s's object, null for one this did not make. Read its counts
  // while no other thread uses it.
  VirtualSemaphore* of(const Semaphore& s);
  // How many were made.
  size_t made();

  // The calls, on the one installed.
  static Handle create(uint32_t initial);
  static void wait(Handle s);
  static void release(Handle s);
  static void close(Handle s);

 private:
  std::mutex guard_;
  std::deque<VirtualSemaphore> made_;  // never moved, so the handles stay valid
};

#endif
