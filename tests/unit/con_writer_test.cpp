#include "runtime/output/con_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/core/error.h"
#include "runtime/output/channels.h"
#include "runtime/output/console.h"
#include "runtime/platform/virtual/virtual_console.h"

namespace {

// Keeps the count each write_file was asked to move.
class RecordingConsole : public VirtualConsole {
 public:
  using VirtualConsole::VirtualConsole;
  std::vector<uint32_t> counts;
  bool write_file(Handle out, const void* bytes, uint32_t count, uint32_t* done) override {
    counts.push_back(count);
    return VirtualConsole::write_file(out, bytes, count, done);
  }
};

void reset_output_modules() {
  con_reset();
  con_device_reset();
  channels_reset();
}

void write(const std::string& text, int32_t flags = 0) {
  con_write(text.data(), static_cast<int32_t>(text.size()), flags);
}

std::string label(int y) { return "r" + std::to_string(y); }
// The first three cells of a row that holds only its label.
std::string label3(int y) { return (label(y) + "  ").substr(0, 3); }

class ConWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_output_modules(); }
  void TearDown() override { reset_output_modules(); }

  void label_rows() {
    for (int y = 0; y < con.height(); ++y) con.put_text(0, y, label(y));
  }
  std::string row_start(int y, size_t n) const { return con.row_text(y).substr(0, n); }
  void expect_cursor(int x, int y) {
    EXPECT_EQ(con.cursor.x, x);
    EXPECT_EQ(con.cursor.y, y);
  }
  void expect_window(const Rect& w, int top, int bottom) {
    EXPECT_EQ(w.left, 0);
    EXPECT_EQ(w.top, top);
    EXPECT_EQ(w.right, con.width() - 1);
    EXPECT_EQ(w.bottom, bottom);
  }

  RecordingConsole con;
  ScopedPlatform installed{con};
};

TEST_F(ConWriterTest, EmptyTextWithoutAlwaysMakesNoPlatformCall) {
  write("");
  EXPECT_EQ(con.calls.total(), 0);
  con_device_init();
  int before = con.calls.total();
  write("");
  EXPECT_EQ(con.calls.total(), before);
}

TEST_F(ConWriterTest, EmptyTextWithAlwaysPlacesTheCursorWhereItIsAndRefreshes) {
  con.reset_screen(80, 50);
  con.place_window(Rect{0, 0, 79, 24});
  con_device_init();
  con.cursor = {7, 3};
  con.place_window(Rect{0, 10, 79, 34});  // seen only by the refresh after the write
  write("", CON_WRITE_ALWAYS);
  EXPECT_EQ(con.calls.set_cursor, 1);
  expect_cursor(7, 3);
  EXPECT_EQ(con.calls.write_cells + con.calls.scroll, 0);
  EXPECT_TRUE(con.window_moves.empty());
  EXPECT_EQ(con_geometry().area_top, 10);
}

TEST_F(ConWriterTest, EmptyTextWithAlwaysPerformsTheDeferredScroll) {
  label_rows();
  con_device_init();
  con.cursor = {79, 24};
  con_set_pending_wrap(1);
  write("", CON_WRITE_ALWAYS);
  EXPECT_EQ(con_device().pending_wrap, 0);
  EXPECT_EQ(con.calls.scroll, 1);
  EXPECT_EQ(row_start(0, 3), "r1 ");
  EXPECT_EQ(con.row_text(24), std::string(80, ' '));
  expect_cursor(0, 24);
}

TEST_F(ConWriterTest, RedirectedBytesPassUnchangedAndLeaveTheDeferredWrapAlone) {
  con.output_is_console = false;
  con_device_init();
  con_set_pending_wrap(1);
  std::string text = "a\r\n\tb\a\b";
  for (int b = 0; b < 256; ++b) text += static_cast<char>(b);
  int queries = con.calls.screen_info;
  write(text);
  EXPECT_EQ(con.written, text);
  EXPECT_EQ(con_device().pending_wrap, 1);
  EXPECT_EQ(con.calls.screen_info, queries);  // no geometry refresh
  EXPECT_EQ(con.calls.set_cursor, 0);
  EXPECT_EQ(con.calls.beep, 0);
}

TEST_F(ConWriterTest, PlainPathHandsTheWholeRemainderToEachWrite) {
  con.output_is_console = false;
  con.write_file_limit = 7;
  write("abcdefghijklmnopqrst");
  EXPECT_EQ(con.counts, (std::vector<uint32_t>{20, 13, 6}));
  EXPECT_EQ(con.written, "abcdefghijklmnopqrst");
}

TEST_F(ConWriterTest, PlainPathStopsAtAFailedWriteOrOneThatMovesNothing) {
  struct Case {
    const char* what;
    bool fails;
    uint32_t limit;
  } cases[] = {{"failed write", true, UINT32_MAX}, {"zero-byte write", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    con.counts.clear();
    con.output_is_console = false;
    con.write_file_fails = c.fails;
    con.write_file_limit = c.limit;
    write("abcdef");
    EXPECT_EQ(con.counts, std::vector<uint32_t>{6});
    EXPECT_EQ(con.written, "");
  }
}

TEST_F(ConWriterTest, TextEndingInTheBottomRightCellDefersItsScroll) {
  label_rows();
  con_device_init();
  con.cursor = {75, 24};
  write("abcde");
  EXPECT_EQ(con.row_text(24).substr(75), "abcde");
  expect_cursor(79, 24);
  EXPECT_EQ(con_device().pending_wrap, 1);
  EXPECT_EQ(con.calls.scroll, 0);
  EXPECT_EQ(row_start(0, 3), "r0 ");

  write("\r");
  EXPECT_EQ(con.calls.scroll, 1);
  EXPECT_EQ(con.row_text(23).substr(75), "abcde");
  EXPECT_EQ(row_start(0, 3), "r1 ");
  EXPECT_EQ(con.row_text(24), std::string(80, ' '));
  expect_cursor(0, 24);
  EXPECT_EQ(con_device().pending_wrap, 0);
}

TEST_F(ConWriterTest, WritingPastTheBottomSlidesTheWindowOverRowsBelow) {
  con.reset_screen(80, 30);
  con.place_window(Rect{0, 0, 79, 24});
  label_rows();
  con_device_init();
  con.cursor = {0, 24};

  write("a\nb\nc");
  ASSERT_EQ(con.window_moves.size(), 1u);
  expect_window(con.window(), 2, 26);
  expect_cursor(1, 26);
  EXPECT_EQ(row_start(0, 3), "r0 ");  // no cell moved
  EXPECT_EQ(row_start(24, 3), "a24");
  EXPECT_EQ(row_start(26, 3), "c26");

  // Three free rows are left; the other two lines move the buffer's content.
  write("\n\n\n\n\n");
  ASSERT_EQ(con.window_moves.size(), 2u);
  expect_window(con.window(), 5, 29);
  expect_cursor(0, 29);
  EXPECT_EQ(row_start(22, 3), "a24");
  EXPECT_EQ(row_start(0, 3), "r2 ");

  // At the buffer's end only the content moves.
  write("\n");
  EXPECT_EQ(con.window_moves.size(), 2u);
  expect_window(con.window(), 5, 29);
  EXPECT_EQ(row_start(21, 3), "a24");
  expect_cursor(0, 29);
}

// The ordinary console: a buffer much taller than its window, the window somewhere down it, with
// text above the window and free rows below it.
TEST_F(ConWriterTest, AWindowDownATallBufferSlidesToItsFootThenTheWholeBufferMoves) {
  con.reset_screen(40, 60);
  con.place_window(Rect{0, 20, 39, 29});
  for (int y = 0; y < con.height(); ++y) con.put_text(20, y, label(y));
  con_device_init();
  con.cursor = {0, 26};
  auto lines = [](char prefix, int n) {
    std::string text;
    for (int i = 1; i <= n; ++i) text += prefix + std::to_string(i) + "\n";
    return text;
  };
  auto label_at = [&](int y) { return con.row_text(y).substr(20, 3); };

  // Rows enough below: the window follows the text down, and no cell above it moves.
  write(lines('f', 25));
  ASSERT_EQ(con.window_moves.size(), 1u);
  expect_window(con.window(), 42, 51);
  expect_cursor(0, 51);
  for (int y = 0; y < con.height(); ++y) EXPECT_EQ(label_at(y), label3(y)) << y;
  EXPECT_EQ(row_start(25, 3), "   ");
  EXPECT_EQ(row_start(26, 3), "f1 ");
  EXPECT_EQ(row_start(50, 4), "f25 ");

  // Past the foot: the window takes the last 8 free rows, then the whole buffer moves up 12,
  // the rows above the window with it; the 12 rows it frees at the foot are blank.
  write(lines('g', 20));
  ASSERT_EQ(con.window_moves.size(), 2u);
  expect_window(con.window(), 50, 59);
  expect_cursor(0, 59);
  for (int y = 0; y < 48; ++y) EXPECT_EQ(label_at(y), label3(y + 12)) << y;
  for (int y = 48; y < 60; ++y) EXPECT_EQ(label_at(y), "   ") << y;
  EXPECT_EQ(row_start(13, 3), "   ");
  EXPECT_EQ(row_start(14, 3), "f1 ");
  EXPECT_EQ(row_start(39, 3), "g1 ");
  EXPECT_EQ(row_start(58, 4), "g20 ");
  EXPECT_EQ(con.row_text(59), std::string(40, ' '));
}

TEST_F(ConWriterTest, BandViewNeverMovesTheWindow) {
  con.reset_screen(80, 50);
  con.place_window(Rect{0, 0, 79, 24});
  label_rows();
  con_set_view_rows(5, 14);
  con_device_init();
  con.cursor = {0, 14};
  write("x\n\n\ny");
  EXPECT_EQ(con.calls.set_window, 0);
  expect_window(con.window(), 0, 24);
  expect_cursor(1, 14);
  for (int y = 5; y <= 10; ++y) EXPECT_EQ(row_start(y, 3), label3(y + 3)) << y;
  EXPECT_EQ(row_start(11, 3), "x14");
  EXPECT_EQ(con.row_text(12), std::string(80, ' '));
  EXPECT_EQ(con.row_text(13), std::string(80, ' '));
  EXPECT_EQ(row_start(14, 2), "y ");
  for (int y : {0, 4, 15, 24, 49}) EXPECT_EQ(row_start(y, 3), label3(y)) << y;
}

TEST_F(ConWriterTest, CursorBelowTheViewScrollsBeforeTheFirstCharacter) {
  label_rows();
  con_set_view_rows(0, 9);
  con_device_init();
  con.cursor = {3, 13};
  write("hi");
  for (int y = 0; y <= 5; ++y) EXPECT_EQ(row_start(y, 3), label3(y + 4)) << y;
  for (int y = 6; y <= 8; ++y) EXPECT_EQ(con.row_text(y), std::string(80, ' ')) << y;
  EXPECT_EQ(row_start(9, 6), "   hi ");
  EXPECT_EQ(row_start(13, 3), "r13");
  expect_cursor(5, 9);
}

TEST_F(ConWriterTest, FailedScreenQueryOnTheLayoutPathDrawsFromTheViewsTopLeft) {
  con.attribute = 0x1E;
  con_device_init();
  con.cursor = {40, 10};
  con.screen_info_fails = true;
  write("hi");
  EXPECT_EQ(row_start(0, 3), "hi ");
  EXPECT_EQ(con.cell(0, 0).attribute, 7);
  expect_cursor(2, 0);
  // The refresh after the write failed too, so the next write takes the plain path.
  EXPECT_TRUE(con_area_unset());
  write("z");
  EXPECT_EQ(con.written, "z");
}

// A console resized between two writes, its buffer resized with its window, as a terminal's is.
// The next write lays its text out in the new size, not in the area read before the resize,
// whose rows or columns the buffer no longer has.
class ConWriterResizeTest : public ConWriterTest {
 protected:
  // The console at its first size has taken one write; then it becomes width x height, its
  // rows labelled again and its cursor on the left of the given row.
  void resize_after_a_write(int width, int height, int cursor_row) {
    label_rows();
    con_device_init();
    con.cursor = {0, 0};
    write("");  // the device and the area are read at the first size
    write("#", CON_WRITE_ALWAYS);
    con.reset_screen(width, height);
    label_rows();
    con.cursor = {0, static_cast<int16_t>(cursor_row)};
  }
};

TEST_F(ConWriterResizeTest, AfterTheConsoleLosesRowsTheTextFillsTheNewWindow) {
  con.reset_screen(80, 24);
  resize_after_a_write(56, 16, 15);
  write("\r\nafter\r\nnext");
  EXPECT_EQ(row_start(13, 3), "r15");
  EXPECT_EQ(row_start(14, 6), "after ");
  EXPECT_EQ(row_start(15, 5), "next ");
  EXPECT_EQ(row_start(0, 3), "r2 ");
  expect_cursor(4, 15);
  EXPECT_TRUE(con.window_moves.empty());
  // And so on after it: the view is the new window's.
  write("\r\nlast");
  EXPECT_EQ(row_start(15, 5), "last ");
  EXPECT_EQ(row_start(14, 5), "next ");
}

TEST_F(ConWriterResizeTest, AfterTheConsoleLosesColumnsTheTextWrapsAtTheNewEdge) {
  con.reset_screen(80, 24);
  resize_after_a_write(40, 24, 5);
  write(std::string(50, 'x'));
  EXPECT_EQ(con.row_text(5), std::string(40, 'x'));
  EXPECT_EQ(row_start(6, 11), std::string(10, 'x') + " ");
  expect_cursor(10, 6);
}

TEST_F(ConWriterResizeTest, AfterTheConsoleGainsRowsTheViewKeepsItsRows) {
  // A default view, once computed, stays: the text goes on inside the rows it had, which now
  // scroll as a band of the grown window, and the new rows below keep what they hold.
  con.reset_screen(80, 16);
  resize_after_a_write(80, 24, 15);
  write("\r\nx\r\n\r\ny");
  EXPECT_EQ(row_start(0, 3), "r3 ");
  EXPECT_EQ(row_start(12, 3), "r15");
  EXPECT_EQ(row_start(13, 2), "x ");
  EXPECT_EQ(row_start(14, 1), " ");
  EXPECT_EQ(row_start(15, 2), "y ");
  for (int y = 16; y < 24; ++y) EXPECT_EQ(row_start(y, 3), label3(y)) << y;
  expect_cursor(1, 15);
  EXPECT_TRUE(con.window_moves.empty());
}

TEST_F(ConWriterResizeTest, ASizeThatLeavesNoAreaTakesThePlainPath) {
  // One row high, the console has no area to lay out in, as if it had been so from the start.
  con.reset_screen(80, 24);
  resize_after_a_write(80, 1, 0);
  write("ab\r\n");
  EXPECT_EQ(con.written, "ab\r\n");
  EXPECT_EQ(con.row_text(0).substr(0, 3), "r0 ");
  EXPECT_TRUE(con_area_unset());
}

TEST_F(ConWriterResizeTest, OnThePlainPathAfterTheResizeAFailedWriteIsADeviceWriteError) {
  // A terminal that hung up, say: it reports a size with no area, and its writes fail.
  struct Case {
    const char* what;
    std::string text;
    int32_t flags;
    bool fails;
    uint32_t limit;
    bool written;
  } cases[] = {
      {"every byte", "ab", 0, false, UINT32_MAX, true},
      {"failed write", "ab", 0, true, UINT32_MAX, false},
      {"write that moves nothing", "ab", 0, false, 0, false},
      {"empty write, made all the same", "", CON_WRITE_ALWAYS, true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_output_modules();
    con.reset_screen(80, 24);
    resize_after_a_write(80, 1, 0);
    con.written.clear();
    con.write_file_fails = c.fails;
    con.write_file_limit = c.limit;
    err_set(5);
    if (c.flags & CON_WRITE_ALWAYS) {
      EXPECT_EQ(con_write(c.text.data(), static_cast<int32_t>(c.text.size()), c.flags), c.written);
    } else {
      // Through the channel layer, as every print reaches the device.
      const ErrorCode expected = c.written ? ERR_NONE : ERR_DEVICE_WRITE;
      EXPECT_EQ(dev_write(channel_entry(0), c.text.data(), static_cast<int32_t>(c.text.size())),
                expected);
      EXPECT_EQ(err_get(), expected);
    }
    EXPECT_EQ(con.written, c.written ? c.text : "");
    EXPECT_TRUE(con_area_unset());
  }
}

TEST_F(ConWriterTest, DeviceIsPreparedOnceFromTheConsoleCursor) {
  con.reset_screen(100, 30);
  con.cursor = {17, 4};
  DeviceOps* ops = con_device_init();
  FileEntry* entry = channel_entry(0);
  EXPECT_EQ(ops, &con_device().ops);
  EXPECT_EQ(entry->ops, ops);
  EXPECT_EQ(ops->write, con_dev_write);
  EXPECT_EQ(entry->column, 17);
  EXPECT_EQ(entry->width, 100);

  // Later calls read nothing again, but fill an emptied write operation.
  con.cursor = {3, 4};
  con_device_reset();
  EXPECT_EQ(con_device_init()->write, con_dev_write);
  EXPECT_EQ(entry->column, 17);
}

TEST_F(ConWriterTest, RedirectedDeviceStartsAtColumnMinusOne) {
  con.output_is_console = false;
  con_device_init();
  EXPECT_EQ(channel_entry(0)->column, -1);
  EXPECT_EQ(channel_entry(0)->width, 80);
}

TEST_F(ConWriterTest, DeviceWriteReportsWhetherEveryByteWentOut) {
  struct Case {
    const char* what;
    bool fails;
    uint32_t limit;
    ErrorCode expected;
    int32_t column;  // after "abc" from the redirected start at -1
  } cases[] = {
      {"every byte", false, UINT32_MAX, ERR_NONE, 2},
      {"in pieces", false, 2, ERR_NONE, 2},
      {"failed write", true, UINT32_MAX, ERR_DEVICE_WRITE, -1},
      {"write that moves nothing", false, 0, ERR_DEVICE_WRITE, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_output_modules();
    con.output_is_console = false;
    con.write_file_fails = c.fails;
    con.write_file_limit = c.limit;
    err_set(5);
    // Through the channel layer, as every print reaches the device.
    EXPECT_EQ(dev_write(channel_entry(0), "abc", 3), c.expected);
    EXPECT_EQ(err_get(), c.expected);
    EXPECT_EQ(channel_entry(0)->column, c.column);  // a failed write moves no column
  }
}

TEST_F(ConWriterTest, LaidOutTextCountsAsWrittenWhateverTheConsoleMet) {
  con_device_init();
  con.write_cells_fails = true;
  EXPECT_EQ(dev_write(channel_entry(0), "abc", 3), ERR_NONE);
}

TEST_F(ConWriterTest, NegativeLengthWritesNothing) {
  con.output_is_console = false;
  con_device_init();
  con_write("abc", -3, 0);
  con_write("abc", -3, CON_WRITE_ALWAYS);
  EXPECT_EQ(con.calls.write_file, 0);
}

// ---- One write against one write per byte ----
//
// Text written in one piece leaves the same screen as the same bytes written one at a time. A
// deferred wrap is the one state that differs between the two in passing (one write leaves it
// pending where the next write performs it), so both end with the empty forced write that a
// following write would start with.

struct Screen {
  int width, height;
  Rect window;
  int32_t view_top, view_bottom;  // -1: the defaults
  Coord cursor;
};

uint32_t pick(std::mt19937& gen, uint32_t n) { return static_cast<uint32_t>(gen() % n); }

std::string random_text(std::mt19937& gen) {
  static const char pieces[] = {'\n', '\n', '\r', '\t', '\b', '\a', '\0', '\f'};
  size_t length = pick(gen, 300);
  std::string text;
  while (text.size() < length) {
    uint32_t k = pick(gen, 100);
    if (k < 65)
      text += static_cast<char>('a' + pick(gen, 26));
    else if (k < 90)
      text += pieces[pick(gen, sizeof pieces)];
    else if (k < 95)
      text += static_cast<char>(128 + pick(gen, 128));
    else
      text.append(1 + pick(gen, 30), '\n');
  }
  return text;
}

struct Outcome {
  std::vector<Cell> cells;
  Rect window;
  Coord cursor;
};

Outcome write_out(const Screen& s, const std::string& text, bool per_byte) {
  reset_output_modules();
  VirtualConsole con(s.width, s.height);
  ScopedPlatform installed(con);
  con.place_window(s.window);
  for (int y = 0; y < s.height; ++y) con.put_text(0, y, label(y));
  con.cursor = s.cursor;
  if (s.view_top != -1) con_set_view_rows(s.view_top, s.view_bottom);
  con_device_init();
  if (per_byte)
    for (char c : text) con_write(&c, 1, 0);
  else
    con_write(text.data(), static_cast<int32_t>(text.size()), 0);
  con_write("", 0, CON_WRITE_ALWAYS);
  Outcome out{{}, con.window(), con.cursor};
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) out.cells.push_back(con.cell(x, y));
  reset_output_modules();
  return out;
}

TEST(ConWriterBatching, OneWriteLeavesWhatOneWritePerByteLeaves) {
  const Screen screens[] = {
      {80, 25, {0, 0, 79, 24}, -1, -1, {0, 0}},
      {40, 40, {0, 0, 39, 19}, -1, -1, {0, 17}},   // rows below the window
      {80, 30, {0, 20, 79, 29}, -1, -1, {70, 29}},  // rows above it
      {80, 25, {0, 0, 79, 24}, 4, 12, {0, 12}},     // a band
  };
  std::mt19937 gen(5150);
  for (int iteration = 0; iteration < 160; ++iteration) {
    const Screen& s = screens[iteration % 4];
    std::string text = random_text(gen);
    SCOPED_TRACE("iteration " + std::to_string(iteration));
    Outcome whole = write_out(s, text, false);
    Outcome bytes = write_out(s, text, true);
    ASSERT_EQ(whole.cursor.x, bytes.cursor.x);
    ASSERT_EQ(whole.cursor.y, bytes.cursor.y);
    ASSERT_EQ(whole.window.top, bytes.window.top);
    ASSERT_EQ(whole.window.bottom, bytes.window.bottom);
    // Rows above a whole-window view are outside the promise (see layout_test).
    int first_row = s.view_top == -1 ? whole.window.top : 0;
    for (size_t i = static_cast<size_t>(first_row * s.width); i < whole.cells.size(); ++i) {
      ASSERT_EQ(whole.cells[i].ch, bytes.cells[i].ch)
          << "cell " << i % static_cast<size_t>(s.width) << "," << i / static_cast<size_t>(s.width);
      ASSERT_EQ(whole.cells[i].attribute, bytes.cells[i].attribute);
    }
  }
}

}  // namespace
