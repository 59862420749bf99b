/*
 * Scales a platform count to seconds; the first reading picks the source and stores it with its
 * scale in two globals that later readings reuse.
 */
#include "runtime/random/timer.h"

#include "runtime/platform/platform.h"

namespace {
constexpr double MS_TO_SECONDS = 0.001;
}

int32_t timer_mode = TIMER_UNDECIDED;
double timer_seconds_per_count = 0.0;

long double timer_seconds() {
  Platform& p = platform();
  if (timer_mode == TIMER_UNDECIDED) {
    int64_t frequency = 0;
    if (!p.counter_frequency(&frequency)) {
      timer_mode = TIMER_TICKS;
    } else {
      // Divided once, so later readings only multiply: at 10,000,000 counts a second, a count of
      // 25,000,000 gives about 2.5.
      timer_seconds_per_count = 1.0 / static_cast<double>(frequency);
      timer_mode = TIMER_COUNTER;
    }
  }
  // A product with the double 0.001, not a quotient by 1000: the two differ in the last bits.
  if (timer_mode == TIMER_TICKS)
    return static_cast<long double>(p.tick_count()) * static_cast<long double>(MS_TO_SECONDS);
  return static_cast<long double>(p.counter()) *
         static_cast<long double>(timer_seconds_per_count);
}

// The next reading asks the platform for its frequency again.
void timer_reset() {
  timer_mode = TIMER_UNDECIDED;
  timer_seconds_per_count = 0.0;
}
