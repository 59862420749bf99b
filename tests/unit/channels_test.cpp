/*
 * Tests the channel layer of the text output from both of its ends. Channel 0 leads to a virtual
 * console, whose rows, cursor and written bytes show the final result, while channel 1 is given a
 * recording device that keeps each write as it was handed over. The recorder and its log are
 * globals, since a device operation is a plain function, so the fixture resets them together with
 * the output modules before and after each test. Tests about ownership also watch the live
 * allocations and the temporary descriptors in use, because print_string takes over the text it is
 * given.
 */
#include "runtime/output/channels.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/output/con_writer.h"
#include "runtime/output/console.h"
#include "runtime/platform/virtual/virtual_console.h"
#include "runtime/strings/str_pool.h"
#include "tests/unit/support/failing_allocator.h"
#include "tests/unit/support/temp_text.h"

namespace {

// A device of our own behind channel 1, to see exactly what the channel layer hands a device.
struct DeviceLog {
  // One element per call, so a text and its line end sent as two writes stay distinguishable from
  // one joined write.
  std::vector<std::string> writes;
  // The answer to the next writes; a test sets it to an error code to make the device fail.
  ErrorCode result = ERR_NONE;
};
DeviceLog device_log;

// Logs the bytes before answering, so a write that is made to fail is still recorded. The text is
// taken by its length and needs no terminating zero.
ErrorCode recording_write(FileEntry*, const char* bytes, int32_t length) {
  device_log.writes.emplace_back(bytes, static_cast<size_t>(length));
  return device_log.result;
}
DeviceOps recording_ops{recording_write};

void reset_modules() {
  con_reset();
  con_device_reset();
  channels_reset();
  str_pool_reset();
  device_log = DeviceLog{};
  err_set(ERR_NONE);  // its slot is allocated on first use, which must not count below
}

// The console is declared before the object that installs it, so it is built first and destroyed
// last. SetUp and TearDown both run while it is installed, which lets the module resets use the
// platform.
class ChannelsTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_modules(); }
  void TearDown() override { reset_modules(); }

  // Replaces the whole entry of channel 1, so each case starts from exactly this column and width
  // whatever the previous case left. The returned entry is the live one: its column can be read
  // after a print.
  FileEntry* recorder(int32_t column, int32_t width) {
    FileEntry* e = channel_entry(1);
    *e = FileEntry{column, width, &recording_ops};
    return e;
  }
  // From here on channel 0 delivers bytes to con.written instead of laying out cells.
  void redirect() { con.output_is_console = false; }

  VirtualConsole con;
  ScopedPlatform installed{con};
};

using Writes = std::vector<std::string>;

TEST_F(ChannelsTest, ChannelNumbersNameTheirEntries) {
  FileEntry* console = channel_entry(0);
  FileEntry* reserved = channel_entry(-1);
  ASSERT_NE(console, nullptr);
  ASSERT_NE(reserved, nullptr);
  EXPECT_NE(console, reserved);
  FileEntry* first = channel_entry(1);
  EXPECT_EQ(channel_entry(2), first + 1);
  EXPECT_EQ(channel_entry(254), first + 253);
  // The extreme values would expose a range check whose arithmetic wraps around.
  for (int32_t none : {255, 256, -2, INT_MAX, INT_MIN}) EXPECT_EQ(channel_entry(none), nullptr);
}

TEST_F(ChannelsTest, PrintStringWritesTextThenLineEndAndReleasesTheText) {
  // Must exist before the text is made, so that the text's own block is counted and live returns
  // to 0 only if print_string frees it.
  FailingAllocator allocations;
  StrDesc* text = temp_with("hello");
  print_string(0, text, 1);
  EXPECT_EQ(con.row_text(0).substr(0, 6), "hello ");
  EXPECT_EQ(con.cursor.x, 0);
  EXPECT_EQ(con.cursor.y, 1);
  EXPECT_EQ(con.calls.set_cursor, 2);  // one layout write each
  EXPECT_EQ(channel_entry(0)->column, 0);
  EXPECT_EQ(str_temp_pool.in_use_count, 0);
  EXPECT_EQ(allocations.live, 0);

  recorder(0, 80);
  print_string(1, temp_with("hello"), 1);
  EXPECT_EQ(device_log.writes, (Writes{"hello", "\r\n"}));
}

TEST_F(ChannelsTest, EmptyOrNullTextWritesOnlyTheLineEnd) {
  FailingAllocator allocations;
  recorder(0, 80);
  struct Case {
    const char* what;
    // A function rather than a ready descriptor, because print_string consumes its text and each
    // pass over the flags needs a new one.
    StrDesc* (*make)();
  } cases[] = {
      {"null", [] { return static_cast<StrDesc*>(nullptr); }},
      {"pool descriptor without text", [] { return str_temp_take(); }},
      {"temporary of length 0", [] { return str_alloc_temp(nullptr, 0); }},
  };
  for (const Case& c : cases) {
    for (int32_t flags : {1, 0}) {
      SCOPED_TRACE(std::string(c.what) + ", flags " + std::to_string(flags));
      device_log.writes.clear();
      print_string(1, c.make(), flags);
      EXPECT_EQ(device_log.writes, flags ? Writes{"\r\n"} : Writes{});
      EXPECT_EQ(str_temp_pool.in_use_count, 0);
      EXPECT_EQ(allocations.live, 0);
    }
  }
}

// Flag 2 pads to the next zone: after "abc" the column is 3, so 11 spaces lead to 14. Flags 1 and
// 4 each end the line and win over the zone when combined with it, as 3 and 6 show. The value 8
// contains none of these bits and adds nothing.
TEST_F(ChannelsTest, EndFlagsChooseLineEndOverZone) {
  struct Case {
    int32_t flags;
    Writes writes;
    int32_t column;
  } cases[] = {
      {0, {"abc"}, 3},
      {1, {"abc", "\r\n"}, 0},
      {2, {"abc", std::string(11, ' ')}, 14},
      {3, {"abc", "\r\n"}, 0},
      {4, {"abc", "\r\n"}, 0},
      {6, {"abc", "\r\n"}, 0},
      {8, {"abc"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    FileEntry* e = recorder(0, 80);
    device_log.writes.clear();
    print_text(1, "abc", c.flags);
    EXPECT_EQ(device_log.writes, c.writes);
    EXPECT_EQ(e->column, c.column);
  }
}

// Zones are 14 columns wide. At width 80 a zone must start at column 66 or before to fit: from 55
// the next start is 56, one space away, but from 56 it would be 70, so the line ends instead.
// Width 0 means no limit, so 60 advances to 70. At width 10 the same 10 spaces are written and the
// column wraps, 70 modulo 10 being 0.
TEST_F(ChannelsTest, ZoneAdvanceFillsToTheNextZoneOrEndsTheLine) {
  struct Case {
    int32_t column, width;
    std::string written;
    int32_t after;
  } cases[] = {
      {0, 80, std::string(14, ' '), 14},
      {13, 80, " ", 14},
      {14, 80, std::string(14, ' '), 28},
      {55, 80, " ", 56},
      {56, 80, "\r\n", 0},
      {60, 80, "\r\n", 0},
      {60, 0, std::string(10, ' '), 70},
      {60, 10, std::string(10, ' '), 0},  // a width under one zone never ends the line
      {-1, 80, " ", 0},                   // where redirected output starts
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.column) + " at width " + std::to_string(c.width));
    FileEntry* e = recorder(c.column, c.width);
    device_log.writes.clear();
    print_zone(1);
    EXPECT_EQ(device_log.writes, Writes{c.written});
    EXPECT_EQ(e->column, c.after);
  }
}

// Both CR and LF restart the count, and the later one decides: in "\nabc\rd" only the d counts.
// Without a break the column wraps at the width, 78 + 4 = 82 giving 2 at width 80, and stays 82 at
// width 0.
TEST_F(ChannelsTest, ColumnCountsFromTheLastLineBreak) {
  struct Case {
    int32_t column, width;
    std::string bytes;
    int32_t after;
  } cases[] = {
      {0, 80, "ab\r\ncd", 2},
      {37, 80, "ab\r\ncd", 2},
      {78, 80, "abcd", 2},
      {78, 0, "abcd", 82},
      {5, 80, "xy\r", 0},
      {5, 80, "\nabc\rd", 1},
      {5, 80, "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    FileEntry* e = recorder(c.column, c.width);
    EXPECT_EQ(dev_write(e, c.bytes.data(), static_cast<int32_t>(c.bytes.size())), ERR_NONE);
    EXPECT_EQ(e->column, c.after);
  }
}

TEST_F(ChannelsTest, FailedWriteKeepsTheColumnAndReportsItsError) {
  FileEntry* e = recorder(7, 80);
  device_log.result = 3;
  // Had the bytes been counted despite the failure, the column would now be 2.
  EXPECT_EQ(dev_write(e, "a\nbc", 4), 3);
  EXPECT_EQ(err_get(), 3);
  EXPECT_EQ(e->column, 7);

  *e = FileEntry{7, 80, nullptr};
  // A device may have an operation table with no write in it; that gives an error as well, not a
  // call through null.
  DeviceOps no_write{nullptr};
  e->ops = &no_write;
  EXPECT_EQ(dev_write(e, "abc", 3), ERR_NO_OPERATION);
  EXPECT_EQ(e->column, 7);
}

TEST_F(ChannelsTest, ChannelsWithoutADeviceReportErrorOneAndStillReleaseText) {
  FailingAllocator allocations;
  redirect();
  // Both kinds of failure are covered: 255, 256 and -2 have no entry at all, while -1, 1 and 254
  // have an entry with no device behind it.
  for (int32_t channel : {255, -1, 1, 254, 256, -2}) {
    SCOPED_TRACE(channel);
    err_set(0);
    print_string(channel, temp_with("text"), 1);
    EXPECT_EQ(err_get(), ERR_NO_OPERATION);
    EXPECT_EQ(str_temp_pool.in_use_count, 0);
    EXPECT_EQ(allocations.live, 0);

    using Print = void (*)(int32_t);
    // The plus sign turns each lambda into a plain function pointer, giving the list one element
    // type. The error is cleared before each call, so a code left by the previous one cannot pass
    // for its result.
    for (Print op : {+[](int32_t ch) { print_text(ch, "x", 0); },
                     +[](int32_t ch) { print_raw(ch, ""); }, +[](int32_t ch) { print_end(ch, 1); },
                     +[](int32_t ch) { print_zone(ch); }, +[](int32_t ch) { print_number(ch, 1, 0); }}) {
      err_set(0);
      op(channel);
      EXPECT_EQ(err_get(), ERR_NO_OPERATION);
    }
  }
  EXPECT_EQ(con.written, "");
  EXPECT_EQ(dev_write(nullptr, "x", 1), ERR_NO_OPERATION);
}

// A number that is not negative gets a space where the minus would stand. Singles are formatted
// with their own precision: 0.1f prints as 0.1, without the extra digits it would show as a
// double.
TEST_F(ChannelsTest, NumbersHaveASignColumn) {
  redirect();
  struct Case {
    void (*print)();
    const char* text;
  } cases[] = {
      {[] { print_number(0, -2.5, 0); }, "-2.5"},
      {[] { print_number(0, 2.5, 0); }, " 2.5"},
      {[] { print_number(0, 1.0 / 3.0, 1); }, " 0.3333333333333333\r\n"},
      {[] { print_single(0, 0.1f, 0); }, " 0.1"},
      {[] { print_single(0, -1.0f / 3.0f, 0); }, "-0.3333333"},
  };
  for (const Case& c : cases) {
    con.written.clear();
    c.print();
    EXPECT_EQ(con.written, c.text);
  }
}

// The device gets a call even for zero bytes, and null counts as empty text.
TEST_F(ChannelsTest, PrintRawWritesEvenEmptyTextAndNoLineEnd) {
  recorder(4, 80);
  print_raw(1, "");
  print_raw(1, nullptr);
  print_raw(1, "ab\r\n");
  EXPECT_EQ(device_log.writes, (Writes{"", "", "ab\r\n"}));
  EXPECT_EQ(channel_entry(1)->column, 0);

  con.written.clear();
  redirect();
  print_raw(0, "");
  EXPECT_EQ(con.calls.write_file, 0);  // the console writer takes an empty text as nothing
}

TEST_F(ChannelsTest, ConsoleZonesFollowTheCursorAcrossTheLine) {
  for (int i = 0; i < 5; ++i) print_text(0, "a", 2);
  std::string expected(80, ' ');
  for (int col : {0, 14, 28, 42, 56}) expected[static_cast<size_t>(col)] = 'a';
  EXPECT_EQ(con.row_text(0), expected);
  EXPECT_EQ(con.cursor.x, 0);  // the fifth zone would start past column 66: the line ended
  EXPECT_EQ(con.cursor.y, 1);
  EXPECT_EQ(channel_entry(0)->column, 0);
}

// The cursor is moved behind the channel's back. The text ends at column 32 and 10 spaces reach
// the zone at 42; counting from a stale column 0 would pad by 12 and stop at 44.
TEST_F(ChannelsTest, ConsoleColumnStartsAtTheCursor) {
  con.cursor = {30, 2};
  print_text(0, "ab", 2);
  EXPECT_EQ(con.row_text(2).substr(30, 2), "ab");
  EXPECT_EQ(con.cursor.x, 42);
  EXPECT_EQ(channel_entry(0)->column, 42);
}

TEST_F(ChannelsTest, PrintPathAllocatesNothing) {
  // Made before the allocator starts to count, so the only calls it could see are those of the
  // printing itself.
  StrDesc* text = temp_with("rate");
  FailingAllocator allocations;
  allocations.fail_all = true;
  print_string(0, text, 2);
  print_number(0, 2.5, 2);
  print_single(0, -0.5f, 1);
  print_text(0, "x", 0);
  print_zone(0);
  print_raw(0, "y");
  print_end(0, 4);
  EXPECT_EQ(allocations.calls, 0);
  // "rate" is padded to 14, the number with its sign column ends at 18 and is padded to 28, where
  // -0.5 follows and ends the line.
  EXPECT_EQ(con.row_text(0).substr(0, 34), "rate           2.5          -0.5  ");
  EXPECT_EQ(con.row_text(1).substr(0, 17), "x             y  ");
  EXPECT_EQ(con.cursor.y, 2);
}

}  // namespace
