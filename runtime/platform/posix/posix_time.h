// The monotonic clock in milliseconds, a sleep that a signal does not cut short and a wait for
// another thread's flag, for the terminal backend's timeouts and waits.
#pragma once

#include <poll.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

inline int64_t posix_now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// To a deadline on the clock, not for a length of time: a sleep taken up again after each
// signal would lose the time the handlers took, and a steady stream of signals would never let
// it end. Async-signal-safe.
inline void posix_sleep_ms(uint32_t ms) {
  timespec until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += static_cast<time_t>(ms / 1000);
  until.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
  if (until.tv_nsec >= 1'000'000'000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

// Waits, a millisecond at a time, while flag is not 0, until deadline at most: for a call under
// way on another thread, which may be the very one a signal handler cut short. Async-signal-safe.
inline void posix_wait_while(const std::atomic<int>& flag, int64_t deadline) {
  while (flag.load() != 0 && posix_now_ms() < deadline) poll(nullptr, 0, 1);
}
