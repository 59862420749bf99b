/*
 * Drives the layout engine with short texts against an in-memory console, then checks the cells,
 * the tracked cursor and the number of console calls. The fixture keeps a console, a screen target
 * and a context that points at that target; the context carries cursor and view from one layout
 * call to the next, and a test sets these up before it lays text. Draws go through a function held
 * in the context, so a test can swap in one that logs each piece or fails a chosen one. The
 * closing test builds random scenes and texts and compares one call for the whole text with one
 * call per byte.
 */
#include "runtime/output/layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "runtime/platform/virtual/virtual_console.h"

namespace {

// What the engine handed to draw, for the tests that look at pieces and their order.
struct DrawLog {
  // Must be set before logged_draw runs, which reads it unchecked; SetUp does so right after it
  // clears the log.
  VirtualConsole* con = nullptr;
  std::vector<int32_t> lengths;
  std::vector<int> beeps_before;  // beeps heard before each draw
  int fail_call = 0;              // this draw (1-based) fails; 0 none
};
// At namespace scope because logged_draw receives only the context, the run and its length, and so
// has no other way to reach the log.
DrawLog draw_log;

// Logs the piece before deciding whether to fail it, so a refused draw still shows in lengths. The
// size after the push is the draw's 1-based number, which is why a fail_call of 0 matches none. A
// failed draw writes no cell.
int32_t logged_draw(LayoutContext& ctx, const char* run, int32_t length) {
  draw_log.lengths.push_back(length);
  draw_log.beeps_before.push_back(draw_log.con->calls.beep);
  if (static_cast<int>(draw_log.lengths.size()) == draw_log.fail_call) return 0;
  return con_draw_run(ctx, run, length);
}

// Neighbours differ by 1 across and by 3 down, modulo 26, so a cell moved by one row or one column
// shows up as a wrong letter.
char pattern_char(int x, int y) { return static_cast<char>('A' + (x + 3 * y) % 26); }

class LayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    draw_log = DrawLog{};
    draw_log.con = &con;
  }

  // A buffer whose every row is labelled with its number ("r7"), to follow rows as they move.
  void label_rows(int width, int height) {
    con.reset_screen(width, height);
    for (int y = 0; y < height; ++y) con.put_text(0, y, "r" + std::to_string(y));
    // The target holds its own copy of the buffer size, apart from the console's. Both must change
    // together, or the engine would lay text out for a buffer the console no longer has.
    screen.buffer_width = width;
    screen.buffer_height = height;
  }
  std::string label(int y) const { return "r" + std::to_string(y); }
  std::string row_start(int y, size_t n) const { return con.row_text(y).substr(0, n); }

  // All four edges are inclusive, and a bottom of -1 means the view has none. A band of 1 confines
  // scrolling to the view's cells; with 0 the view is a whole window that can slide down the
  // buffer and scroll all of it.
  void view(int left, int top, int right, int bottom, int band) {
    ctx.left = left;
    ctx.top = top;
    ctx.right = right;
    ctx.bottom = bottom;
    screen.band = band;
  }
  void at(int col, int row) {
    ctx.col = col;
    ctx.row = row;
  }
  // Passes the length explicitly, so a zero byte in the text doesn't end it.
  void lay(const std::string& text, int32_t lf_returns = 1) {
    layout_text(ctx, text.data(), static_cast<int32_t>(text.size()), lf_returns);
  }
  void expect_cursor(int col, int row) {
    EXPECT_EQ(ctx.col, col);
    EXPECT_EQ(ctx.row, row);
  }

  VirtualConsole con;
  // Has to stay below con: members are built in order and destroyed in reverse, so the console
  // outlives its installation as the platform.
  ScopedPlatform installed{con};
  ScreenTarget screen{80, 25, 7, con.output_handle(), 0};
  // Points at screen rather than copying it, so a test may change the attribute, band or buffer
  // size afterwards and the next layout call sees it.
  LayoutContext ctx{&screen, con_scroll_view, con_draw_run, 0, 0, 79, 24, 0, 0};
};

TEST_F(LayoutTest, BackspaceStopsAtTheLeftEdgeAfterTheRunIsDrawn) {
  view(10, 2, 69, 20, 1);
  at(10, 5);
  // "ab" fills columns 10 and 11 and leaves the cursor at 12. The backspaces take it to 11, to 10,
  // and then no further, so X replaces the a.
  lay("ab\b\b\bX");
  EXPECT_EQ(con.row_text(5).substr(10, 2), "Xb");
  expect_cursor(11, 5);
  // The dump leaves out trailing blanks: five newlines for rows 0 to 4, row 5 itself, and 19
  // newlines for rows 6 to 24.
  EXPECT_EQ(con.dump(), std::string(5, '\n') + std::string(10, ' ') + "Xb\n" +
                            std::string(19, '\n'));
}

TEST_F(LayoutTest, TabStopsCountFromTheViewsLeftEdge) {
  view(3, 0, 60, 24, 1);
  // A tab writes 8 - offset % 8 spaces, so offset 8 gives a full 8 again. With left at 3, offset 5
  // is screen column 8; stops counted from the screen's edge would give 8 spaces there instead of
  // 3.
  struct Case {
    int offset;  // tracked column minus left
    int spaces;
  } cases[] = {{0, 8}, {5, 3}, {7, 1}, {8, 8}, {15, 1}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // Dots make the tab's spaces visible: it overwrites the cells it crosses and does not merely
    // move the cursor.
    con.put_text(0, row, std::string(80, '.'));
    at(3 + c.offset, row);
    lay("\t");
    expect_cursor(3 + c.offset + c.spaces, row);
    std::string expected = std::string(80, '.');
    expected.replace(static_cast<size_t>(3 + c.offset), static_cast<size_t>(c.spaces),
                     static_cast<size_t>(c.spaces), ' ');
    EXPECT_EQ(con.row_text(row), expected);
    ++row;
  }
}

TEST_F(LayoutTest, TabAtTheEndOf78WideViewWrapsItsSpaces) {
  view(1, 0, 78, 24, 1);
  con.put_text(0, 5, std::string(80, '.'));
  con.put_text(0, 6, std::string(80, '.'));
  at(77, 5);  // left + 76
  // Offset 76 is 4 past a stop, so 4 spaces are due: columns 77 and 78 here, then 1 and 2 on the
  // next row, with Z at 3. The dots in columns 0, 76 and 79 must survive.
  lay("\tZ");
  EXPECT_EQ(con.row_text(5).substr(76), ".  .");
  EXPECT_EQ(con.row_text(6).substr(0, 5), ".  Z.");
  expect_cursor(4, 6);
}

TEST_F(LayoutTest, LineFeedReturnsToTheLeftEdgeOnlyWhenAsked) {
  view(4, 0, 70, 24, 1);
  struct Case {
    int32_t lf_returns;
    // "ab" ends at column 12, where "cd" goes on when the line feed only moves down; otherwise it
    // starts at left, 4.
    int cd_col;
  } cases[] = {{1, 4}, {0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lf_returns);
    con.reset_screen(80, 25);
    at(10, 3);
    lay("ab\ncd", c.lf_returns);
    EXPECT_EQ(con.row_text(3).substr(10, 2), "ab");
    EXPECT_EQ(con.row_text(4).substr(static_cast<size_t>(c.cd_col), 2), "cd");
    expect_cursor(c.cd_col + 2, 4);
  }
}

TEST_F(LayoutTest, CarriageReturnGoesToTheLeftEdgeOfTheSameRow) {
  view(4, 0, 70, 24, 1);
  at(10, 3);
  // The 0 turns off the return on line feeds, which must not affect a carriage return.
  lay("abc\rX", 0);
  EXPECT_EQ(con.row_text(3).substr(4, 9), "X     abc");
  expect_cursor(5, 3);
}

TEST_F(LayoutTest, BellSoundsBeforeEarlierTextIsDrawn) {
  ctx.draw = logged_draw;
  at(0, 0);
  // The bell sounds as soon as it is reached, while "ab" is still gathered and undrawn, so the one
  // draw already finds a beep counted. It takes no column.
  lay("ab\a");
  ASSERT_EQ(draw_log.lengths, std::vector<int32_t>{2});
  EXPECT_EQ(draw_log.beeps_before[0], 1);
  ASSERT_EQ(con.beeps.size(), 1u);
  EXPECT_EQ(con.beeps[0], (std::pair<uint32_t, uint32_t>{1000, 250}));
  EXPECT_EQ(row_start(0, 3), "ab ");
  expect_cursor(2, 0);
}

TEST_F(LayoutTest, ControlLikeAndHighBytesAreOrdinaryCells) {
  screen.attribute = 0x1E;
  const char bytes[] = {'\v', '\f', '\0', '\x1b', '\x7f', '\x80', '\xc8', '\xff'};
  at(2, 1);
  // Called directly with the array's size, since the zero byte in the middle would cut short a
  // string built from a literal.
  layout_text(ctx, bytes, sizeof bytes, 1);
  for (int i = 0; i < static_cast<int>(sizeof bytes); ++i) {
    Cell c = con.cell(2 + i, 1);
    // Plain char may be signed, so without the cast the bytes from 0x80 up would compare as
    // negative numbers.
    EXPECT_EQ(c.ch, static_cast<uint8_t>(bytes[i])) << i;
    EXPECT_EQ(c.attribute, 0x1E) << i;
  }
  expect_cursor(10, 1);
  EXPECT_EQ(con.beeps.size(), 0u);
}

TEST_F(LayoutTest, LongRunsAreDrawnInPiecesOfAtMostTheRunBufferAndOneRow) {
  struct Case {
    int width;
    // Text is gathered 1024 bytes at a time and each batch is cut at the right edge. At width 1500
    // the first batch fits in row 0, the second splits into 476 to finish that row and 548 on the
    // next, and the last 452 bytes follow. At width 1000 the batches split as 1000+24, 976+48 and
    // 452.
    std::vector<int32_t> pieces;
  } cases[] = {
      {1500, {1024, 476, 548, 452}},
      {1000, {1000, 24, 976, 48, 452}},
  };
  std::string text;
  for (int i = 0; i < 2500; ++i) text += static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    con.reset_screen(c.width, 5);
    screen.buffer_width = c.width;
    screen.buffer_height = 5;
    view(0, 0, c.width - 1, 4, 0);
    at(0, 0);
    draw_log.lengths.clear();
    ctx.draw = logged_draw;
    lay(text);
    EXPECT_EQ(draw_log.lengths, c.pieces);
    for (int i = 0; i < 2500; ++i)
      ASSERT_EQ(con.cell(i % c.width, i / c.width).ch, static_cast<uint8_t>(text[i])) << i;
    expect_cursor(2500 % c.width, 2500 / c.width);
  }
}

TEST_F(LayoutTest, RunEndingAtTheRightEdgeMovesTheCursorBelowWithoutScrolling) {
  at(75, 24);
  lay("abcde");
  // Column 80 wraps to column 0 of row 25, one below the view's bottom, and the call leaves it
  // there.
  expect_cursor(0, 25);
  EXPECT_EQ(con.row_text(24).substr(75), "abcde");
  EXPECT_EQ(con.calls.scroll + con.calls.fill_character, 0);
  // The scroll it calls for comes with whatever is drawn next.
  lay("f");
  EXPECT_EQ(con.calls.scroll, 1);
  EXPECT_EQ(con.row_text(23).substr(75), "abcde");
  EXPECT_EQ(row_start(24, 2), "f ");
  expect_cursor(1, 24);
}

TEST_F(LayoutTest, LineFeedsOnTheBottomRowAreGatheredIntoOneScroll) {
  label_rows(80, 25);
  at(3, 24);
  // Unlike a run that just fills the last row, trailing line feeds do scroll within their own
  // call: five rows at once, not one row five times.
  lay("\n\n\n\n\n");
  EXPECT_EQ(con.calls.scroll, 1);
  EXPECT_EQ(con.calls.fill_character, 0);
  for (int y = 0; y < 20; ++y) EXPECT_EQ(row_start(y, label(y + 5).size()), label(y + 5));
  for (int y = 20; y < 25; ++y) EXPECT_EQ(con.row_text(y), std::string(80, ' '));
  expect_cursor(0, 24);
}

TEST_F(LayoutTest, WithoutABottomNothingEverScrolls) {
  view(0, 0, 79, -1, 0);
  at(0, 20);
  // The x belongs on row 50 of a 25-row buffer, so the cursor counts it but no cell shows it.
  lay(std::string(30, '\n') + "x");
  expect_cursor(1, 50);
  EXPECT_EQ(con.calls.scroll + con.calls.fill_character + con.calls.fill_attribute, 0);
  EXPECT_EQ(con.dump(), std::string(25, '\n'));
}

TEST_F(LayoutTest, RowsPastTheCoordinateRangeAreClippedNotWrapped) {
  label_rows(80, 25);
  const std::string before = con.dump();
  view(0, 0, 79, -1, 0);
  at(0, 0);
  // Row 65538 cut to 16 bits would be row 2 of the buffer.
  lay(std::string(65538, '\n') + "X");
  EXPECT_EQ(con.dump(), before);
  expect_cursor(1, 65538);
}

TEST_F(LayoutTest, WholeWindowSlidesOverRowsBelowBeforeItScrolls) {
  label_rows(80, 28);
  at(0, 24);
  // Three of the five lines are met by sliding the view from rows 0-24 to 3-27, the buffer's last
  // row. Only the other two need a scroll.
  lay("\n\n\n\n\n");
  EXPECT_EQ(ctx.top, 3);
  EXPECT_EQ(ctx.bottom, 27);
  expect_cursor(0, 27);
  EXPECT_EQ(con.calls.scroll, 1);
  // The whole buffer moved up by the two lines that found no free row.
  for (int y = 0; y < 26; ++y) EXPECT_EQ(row_start(y, label(y + 2).size()), label(y + 2));
  EXPECT_EQ(con.row_text(26), std::string(80, ' '));
  EXPECT_EQ(con.row_text(27), std::string(80, ' '));
}

TEST_F(LayoutTest, SlideAloneMovesNoCell) {
  label_rows(80, 28);
  at(0, 24);
  lay("\n\n");
  EXPECT_EQ(ctx.top, 2);
  EXPECT_EQ(ctx.bottom, 26);
  expect_cursor(0, 26);
  EXPECT_EQ(con.calls.scroll + con.calls.fill_character, 0);
  // Row 0 keeps its label although the view now starts at row 2.
  EXPECT_EQ(row_start(0, 3), "r0 ");
}

TEST_F(LayoutTest, ScrollByAnyAmountShowsWhatStoodThatManyRowsLower) {
  // Differs from the 7 that labelled cells carry, so the checks can tell moved cells, which keep
  // their attribute, from blanked ones, which take the target's.
  screen.attribute = 0x1E;
  // Amounts below, at and above half of the ten rows, one short of all of them, exactly all, and
  // more than there are.
  for (int n : {1, 4, 5, 6, 9, 10, 15}) {
    SCOPED_TRACE(n);
    label_rows(80, 10);
    view(0, 0, 79, 9, 0);
    at(0, 9);
    lay(std::string(static_cast<size_t>(n), '\n'));
    for (int y = 0; y < 10; ++y) {
      if (y + n < 10) {
        EXPECT_EQ(row_start(y, label(y + n).size() + 1), label(y + n) + " ") << y;
        EXPECT_EQ(con.cell(0, y).attribute, 7) << y;
      } else {
        EXPECT_EQ(con.row_text(y), std::string(80, ' ')) << y;
        EXPECT_EQ(con.cell(0, y).attribute, 0x1E) << y;
        EXPECT_EQ(con.cell(79, y).attribute, 0x1E) << y;
      }
    }
    expect_cursor(0, 9);
  }
}

TEST_F(LayoutTest, WholeWindowScrollMovesRowsAboveTheViewUnlessItBlanksTheView) {
  // Rows 0 to 2 lie above a window on rows 3 to 9 at the end of the buffer.
  label_rows(80, 10);
  view(0, 3, 79, 9, 0);
  at(0, 9);
  // Eight lines exceed the view's 7 rows but not the buffer's 10, so the whole buffer still moves
  // and the last two labels end up above the view.
  lay(std::string(8, '\n'));
  EXPECT_EQ(row_start(0, 3), "r8 ");
  EXPECT_EQ(row_start(1, 3), "r9 ");
  for (int y = 2; y < 10; ++y) EXPECT_EQ(con.row_text(y), std::string(80, ' ')) << y;

  // Restores the cells but not the call counters, so the scroll count at the end covers both
  // halves.
  label_rows(80, 10);
  at(0, 9);
  // Ten lines reach the buffer's height: the view is blanked in place and the rows above it stay.
  lay(std::string(10, '\n'));
  for (int y = 0; y < 3; ++y) EXPECT_EQ(row_start(y, 3), label(y) + " ") << y;
  for (int y = 3; y < 10; ++y) EXPECT_EQ(con.row_text(y), std::string(80, ' ')) << y;
  EXPECT_EQ(con.calls.scroll, 1);  // only the first of the two moved cells
}

TEST_F(LayoutTest, BandScrollMovesOnlyTheBandsCells) {
  screen.attribute = 0x2F;
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) con.put_cell(x, y, Cell{static_cast<uint8_t>(pattern_char(x, y)), 7});
  view(10, 5, 69, 14, 1);
  at(10, 14);
  lay("\n\n\n");
  expect_cursor(10, 14);
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) {
      Cell c = con.cell(x, y);
      bool in_band = x >= 10 && x <= 69 && y >= 5 && y <= 14;
      if (!in_band) {
        ASSERT_EQ(c.ch, pattern_char(x, y)) << x << "," << y;
        ASSERT_EQ(c.attribute, 7) << x << "," << y;
      } else if (y <= 11) {
        // Three lines up, so rows 5 to 11 of the band show what stood on rows 8 to 14.
        ASSERT_EQ(c.ch, pattern_char(x, y + 3)) << x << "," << y;
      } else {
        ASSERT_EQ(c.ch, ' ') << x << "," << y;
        ASSERT_EQ(c.attribute, 0x2F) << x << "," << y;
      }
    }

  // More lines than the band's ten rows: all of it turns blank, and the cells around it must still
  // hold their pattern.
  lay(std::string(12, '\n'));
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 80; ++x) {
      bool in_band = x >= 10 && x <= 69 && y >= 5 && y <= 14;
      ASSERT_EQ(con.cell(x, y).ch, in_band ? ' ' : pattern_char(x, y)) << x << "," << y;
    }
}

TEST_F(LayoutTest, FailedDrawDropsTheRestOfItsRun) {
  ctx.draw = logged_draw;
  draw_log.fail_call = 2;
  at(0, 3);
  lay(std::string(100, 'a'));
  EXPECT_EQ(draw_log.lengths, (std::vector<int32_t>{80, 20}));
  EXPECT_EQ(con.row_text(3), std::string(80, 'a'));
  EXPECT_EQ(con.row_text(4), std::string(80, ' '));
  // A failed piece does not advance the cursor, which stays where that piece would have begun, at
  // the start of row 4.
  expect_cursor(0, 4);
}

TEST_F(LayoutTest, AfterAFailedDrawMovesApplyAsDifferencesFromTheTrackedColumn) {
  ctx.draw = logged_draw;
  draw_log.fail_call = 1;
  at(10, 2);
  lay("abc\bZ");  // the backspace takes one column from where "abc" failed to begin
  // Z lands in column 9, one left of 10. Had "abc" been drawn, the cursor would have stood at 13
  // and Z would have gone to 12.
  EXPECT_EQ(con.row_text(2).substr(8, 6), " Z    ");
  expect_cursor(10, 2);
}

TEST_F(LayoutTest, DrawRunRefusesLengthsItHasNoCellsFor) {
  std::string big(static_cast<size_t>(LAYOUT_RUN_MAX + 1), 'q');
  EXPECT_EQ(con_draw_run(ctx, big.data(), LAYOUT_RUN_MAX + 1), 0);
  EXPECT_EQ(con_draw_run(ctx, big.data(), 0), 0);
  // Both bad lengths, one too long and one zero, are turned away before the console is asked to
  // write.
  EXPECT_EQ(con.calls.write_cells, 0);
  con.write_cells_fails = true;
  EXPECT_EQ(con_draw_run(ctx, big.data(), 3), 0);
  con.write_cells_fails = false;
  EXPECT_EQ(con_draw_run(ctx, big.data(), 3), 1);
}

TEST_F(LayoutTest, CursorRightOfTheViewStartsOnTheNextRow) {
  // The buffer grew wider after the view was taken, and the cursor went with it.
  view(0, 0, 39, 24, 1);
  at(60, 3);
  // Column 60 is past the right edge, 39, so the wrap comes before the first cell is drawn and row
  // 3 stays blank.
  lay("xy");
  EXPECT_EQ(row_start(4, 3), "xy ");
  EXPECT_EQ(con.row_text(3), std::string(80, ' '));
  expect_cursor(2, 4);
}

// ---- One call against one call per byte ----
//
// The engine promises that batching is invisible: a text laid out in one call leaves the same
// cursor, view and cells as the same bytes laid out one call at a time, each call starting from
// the cursor the previous one left (as a caller carrying the context does), provided draws
// succeed. The only cells outside the promise are the rows above a whole-window view: a batch
// of at least the buffer's height blanks the view alone, where the same lines one by one would
// have pushed those rows out too.

struct Scene {
  int width, height;
  LayoutContext view;  // left, top, right, bottom, col, row; the operations are filled later
  int band;
  int32_t lf_returns;
};

// Gives 0 to n - 1; n must not be 0. The standard fixes the generator's sequence but not that of
// its distributions, so a plain remainder makes the same scenes with any library.
uint32_t pick(std::mt19937& gen, uint32_t n) { return static_cast<uint32_t>(gen() % n); }

Scene random_setup(std::mt19937& gen) {
  static const int widths[] = {5, 8, 13, 40, 78, 80};
  Scene s{};
  s.width = widths[pick(gen, 6)];
  // Heights run from 4 to 30. The minimum matters to the whole-window case, which needs a row left
  // below its top for every top it can pick.
  s.height = 4 + static_cast<int>(pick(gen, 27));
  s.lf_returns = static_cast<int32_t>(pick(gen, 2));
  LayoutContext& v = s.view;
  switch (pick(gen, 3)) {
    case 0: {  // whole-window view, with rows above and below it now and then
      s.band = 0;
      v.left = 0;
      v.right = s.width - 1;
      v.top = static_cast<int32_t>(pick(gen, static_cast<uint32_t>(s.height / 2)));
      // At least two rows, ending within the buffer: with height 10 and top 4, bottom falls
      // between 5 and 9.
      v.bottom = v.top + 1 +
                 static_cast<int32_t>(pick(gen, static_cast<uint32_t>(s.height - v.top - 1)));
      break;
    }
    case 1: {  // a band somewhere inside
      s.band = 1;
      v.left = static_cast<int32_t>(pick(gen, static_cast<uint32_t>(s.width)));
      // The range is at least 1 even when left is the last column, so a band may be a single
      // column wide, and likewise a single row high.
      v.right = v.left + static_cast<int32_t>(pick(gen, static_cast<uint32_t>(s.width - v.left)));
      v.top = static_cast<int32_t>(pick(gen, static_cast<uint32_t>(s.height)));
      v.bottom = v.top + static_cast<int32_t>(pick(gen, static_cast<uint32_t>(s.height - v.top)));
      break;
    }
    default: {  // no bottom
      s.band = 1;
      v.left = 0;
      v.right = s.width - 1;
      v.top = 0;
      v.bottom = -1;
      break;
    }
  }
  // Without a bottom the cursor still starts inside the buffer, though the text may then carry it
  // past the end.
  int32_t last_row = v.bottom == -1 ? s.height - 1 : v.bottom;
  v.col = v.left + static_cast<int32_t>(pick(gen, static_cast<uint32_t>(v.right - v.left + 1)));
  v.row = v.top + static_cast<int32_t>(pick(gen, static_cast<uint32_t>(last_row - v.top + 1)));
  return s;
}

std::string random_text(std::mt19937& gen) {
  // Repeats set the odds: of 12 entries three are line feeds and two are tabs.
  static const char controls[] = {'\n', '\n', '\n', '\r', '\t', '\t', '\b', '\a',
                                  '\0', '\v', '\f', '\x1b'};
  // One text in eight has 1000 bytes or more, enough to overflow the 1024-byte gathering; the
  // others have 0 to 299, so empty texts occur too. A closing burst may overshoot the chosen
  // length.
  size_t length = pick(gen, 8) == 0 ? 1000 + pick(gen, 1800) : pick(gen, 300);
  std::string text;
  while (text.size() < length) {
    uint32_t k = pick(gen, 100);
    if (k < 55)
      text += static_cast<char>('a' + pick(gen, 26));
    else if (k < 80)
      text += controls[pick(gen, sizeof controls)];
    else if (k < 92)
      text += static_cast<char>(128 + pick(gen, 128));
    else if (k < 96)
      text.append(1 + pick(gen, 40), '\n');  // a burst, gathered into one scroll
    else
      text.append(1 + pick(gen, 12), '\t');
  }
  return text;
}

struct Laid {
  VirtualConsole con;
  ScreenTarget screen{};
  LayoutContext ctx{};

  // Fills the buffer with the pattern under attribute 7, while the target draws with 0x1E, so a
  // cell that was written differs from one left alone even where the letters agree.
  explicit Laid(const Scene& s) : con(s.width, s.height) {
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        con.put_cell(x, y, Cell{static_cast<uint8_t>(pattern_char(x, y)), 7});
    screen = ScreenTarget{s.width, s.height, 0x1E, con.output_handle(), s.band};
    ctx = s.view;
    // Points into this same object, so a copied Laid would still lay text out through the target
    // of the one it was copied from.
    ctx.screen = &screen;
    ctx.scroll = con_scroll_view;
    ctx.draw = con_draw_run;
  }
};

TEST(LayoutBatching, OneCallLeavesWhatOneCallPerByteLeaves) {
  std::mt19937 gen(20261220);
  for (int iteration = 0; iteration < 600; ++iteration) {
    Scene s = random_setup(gen);
    std::string text = random_text(gen);
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ", " + std::to_string(s.width) + "x" +
                 std::to_string(s.height) + ", view " + std::to_string(s.view.left) + "," +
                 std::to_string(s.view.top) + "-" + std::to_string(s.view.right) + "," +
                 std::to_string(s.view.bottom) + ", band " + std::to_string(s.band) +
                 ", length " + std::to_string(text.size()));

    Laid whole(s), bytes(s);
    {
      // Each run has its own block, so one console is uninstalled before the other is installed.
      ScopedPlatform p(whole.con);
      layout_text(whole.ctx, text.data(), static_cast<int32_t>(text.size()), s.lf_returns);
    }
    {
      ScopedPlatform p(bytes.con);
      // The context keeps cursor and view between these calls, which is what makes them comparable
      // to the single call.
      for (char c : text) layout_text(bytes.ctx, &c, 1, s.lf_returns);
    }

    ASSERT_EQ(whole.ctx.col, bytes.ctx.col);
    ASSERT_EQ(whole.ctx.row, bytes.ctx.row);
    ASSERT_EQ(whole.ctx.top, bytes.ctx.top);
    ASSERT_EQ(whole.ctx.bottom, bytes.ctx.bottom);
    // Compares only how many bells sounded; their timing against draws may differ, since a batch
    // sounds them before its gathered text is drawn.
    ASSERT_EQ(whole.con.beeps.size(), bytes.con.beeps.size());
    // Read after the run, since the view may have slid down and its top with it.
    int first_row = s.band == 0 ? whole.ctx.top : 0;
    for (int y = first_row; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        Cell a = whole.con.cell(x, y), b = bytes.con.cell(x, y);
        ASSERT_EQ(a.ch, b.ch) << "cell " << x << "," << y;
        ASSERT_EQ(a.attribute, b.attribute) << "cell " << x << "," << y;
      }
  }
}

}  // namespace
