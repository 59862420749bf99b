// The report phase: the rate and the six observed shares on channel 0, then a wait for a key.
#pragma once

#include "bench/bench_driver.h"

// count ÷ BENCH_DRAWS, formed at extended precision and rounded once, to double.
double bench_share(uint32_t count);

void bench_report(const BenchCounts* counts, double rate);
