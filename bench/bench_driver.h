// The program's main routine: six equal weights, 100000 timed picks, the rate and the shares.
#pragma once

#include <cstdint>

#include "bench/choice_list.h"

constexpr uint32_t BENCH_DRAWS = 100000;
constexpr int BENCH_CHOICES = 6;
// The double nearest 1/6 but two units in the last place above it (0x3FC5555555555557), so that
// the six weights sum to more than any draw.
constexpr double BENCH_WEIGHT = 0.1666666666666667;

// One counter per pick result 0 to 6; result 6 would mean that no entry was picked.
struct BenchCounts {
  uint32_t by_result[BENCH_CHOICES + 1];
};

// Whole picks per second for BENCH_DRAWS picks in elapsed seconds: the quotient at extended
// precision, rounded down.
double bench_rate(double elapsed);

// Times BENCH_DRAWS picks from list, counting each result; returns bench_rate of the time taken.
double bench_measure(ChoiceList* list, BenchCounts* counts);

// Never returns: ends the process through rt_end(0).
[[noreturn]] int32_t bench_main(int32_t argc, char** argv);
