// The monotonic clock in milliseconds, and a sleep that a signal does not cut short, for the
// terminal backend's timeouts and waits.
#pragma once

#include <time.h>

#include <cerrno>
#include <cstdint>

inline int64_t posix_now_ms() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

inline void posix_sleep_ms(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}
