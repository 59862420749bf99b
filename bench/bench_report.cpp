/*
 * Prints the rate as one labelled line and then each entry's share of the draws, so bench_measure
 * must have filled the counts first.
 */
#include "bench/bench_report.h"

#include "runtime/input/sleep.h"
#include "runtime/output/channels.h"
#include "runtime/strings/str_text.h"

namespace {
constexpr char LABEL[] = "Choices per second:  ";
constexpr int32_t LABEL_SIZE = 22;  // only marks the label as a zero-terminated text
constexpr int32_t CONSOLE_CHANNEL = 0;
}  // namespace

double bench_share(uint32_t count) {
  return static_cast<double>(static_cast<long double>(count) /
                             static_cast<long double>(BENCH_DRAWS));
}

void bench_report(const BenchCounts* counts, double rate) {
  StrDesc line = {};
  str_concat(&line, LABEL, LABEL_SIZE, str_from_double(rate), -1);
  print_string(CONSOLE_CHANNEL, &line, PRINT_END_LINE);
  // Stops before by_result[6], so picks that landed on no entry show only as shares summing below
  // 1.
  for (int i = 0; i < BENCH_CHOICES; ++i)
    print_number(CONSOLE_CHANNEL, bench_share(counts->by_result[i]), PRINT_END_LINE);
  rt_sleep(-1);
}
