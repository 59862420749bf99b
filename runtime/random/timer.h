// Seconds from the performance counter, or from the millisecond tick count where the platform
// has no counter; which one is decided on the first reading, for good.
#pragma once

#include <cstdint>

constexpr int32_t TIMER_UNDECIDED = 0;
constexpr int32_t TIMER_TICKS = 1;
constexpr int32_t TIMER_COUNTER = 2;

extern int32_t timer_mode;
extern double timer_seconds_per_count;

// The reading at extended precision; callers round it to double when they store it.
long double timer_seconds();

// Back to undecided. For tests.
void timer_reset();
