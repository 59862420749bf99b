#include "bench/bench_report.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

#include "runtime/input/keyboard.h"
#include "runtime/output/channels.h"
#include "runtime/output/con_writer.h"
#include "runtime/output/console.h"
#include "runtime/platform/virtual/virtual_console.h"
#include "runtime/strings/str_pool.h"

namespace {

class BenchReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con_reset();
    con_device_reset();
    channels_reset();
    key_reset();
    // A key is waiting, so the report's wait ends at its first test.
    console.push_key(0x41, 0x1E, 'a', 0);
  }
  void TearDown() override {
    con_reset();
    con_device_reset();
    channels_reset();
    key_reset();
  }
  VirtualConsole console;
  ScopedPlatform installed{console};
  BenchCounts counts = {{16689, 16573, 16667, 16671, 16700, 16700, 0}};
};

TEST_F(BenchReportTest, RedirectedOutputIsSevenLinesEndedByCrLf) {
  console.output_is_console = false;
  bench_report(&counts, 27548209.0);
  EXPECT_EQ(console.written,
            "Choices per second:  27548209\r\n"
            " 0.16689\r\n 0.16573\r\n 0.16667\r\n 0.16671\r\n 0.167\r\n 0.167\r\n");
  // The wait tested the keyboard before it slept: the key was already there.
  EXPECT_TRUE(console.sleeps.empty());
  EXPECT_EQ(str_temp_pool.in_use_count, 0);
}

TEST_F(BenchReportTest, SharesAreTheCountsOverTheDraws) {
  console.output_is_console = false;
  BenchCounts all_first = {{100000, 0, 0, 0, 0, 0, 0}};
  bench_report(&all_first, 1.0);
  EXPECT_EQ(console.written, "Choices per second:  1\r\n 1\r\n 0\r\n 0\r\n 0\r\n 0\r\n 0\r\n");
}

// A double rounding (to the long double's significand, then to double) could move a share to
// the neighbouring double; for these quotients neither the x87's 64-bit significand nor the
// 113-bit one of ARM64 does, so every build prints the same shares.
TEST(BenchShareTest, EveryCountGivesTheCorrectlyRoundedQuotient) {
  uint32_t wrong = 0, first_wrong = 0;
  for (uint32_t count = 0; count <= BENCH_DRAWS; ++count) {
    if (bench_share(count) == count / 100000.0) continue;
    if (wrong++ == 0) first_wrong = count;
  }
  EXPECT_EQ(wrong, 0u) << "first at count " << first_wrong;
}

TEST_F(BenchReportTest, InfiniteRateHasTheTextOfAnInfiniteDouble) {
  console.output_is_console = false;
  bench_report(&counts, std::numeric_limits<double>::infinity());
  EXPECT_EQ(console.written.substr(0, console.written.find('\r')), "Choices per second:  inf");
}

TEST_F(BenchReportTest, InAConsoleTheLinesAreLaidOutCellByCell) {
  console.reset_screen(40, 10);
  bench_report(&counts, 27548209.0);
  EXPECT_EQ(console.dump(),
            "Choices per second:  27548209\n 0.16689\n 0.16573\n 0.16667\n 0.16671\n"
            " 0.167\n 0.167\n\n\n\n");
  EXPECT_EQ(console.cursor.x, 0);
  EXPECT_EQ(console.cursor.y, 7);
  EXPECT_TRUE(console.written.empty());
}

TEST_F(BenchReportTest, WaitGoesOnUntilAKeyArrives) {
  console.output_is_console = false;
  console.input.clear();
  int slices = 0;
  console.on_sleep = [&](uint32_t) {
    if (++slices == 3) console.push_key(0x0D, 0x1C, '\r', 0);
  };
  bench_report(&counts, 5.0);
  EXPECT_EQ(console.sleeps, (std::vector<uint32_t>{50, 50, 50}));
}

}  // namespace
