// The report phase: the rate and the six observed shares on channel 0, then a wait for a key.
#pragma once

#include "bench/bench_driver.h"

void bench_report(const BenchCounts* counts, double rate);
