/*
 * Checks the console geometry functions by pointing them at a VirtualConsole whose buffer, window
 * and failures the tests control. The functions keep handles, window area and view rows between
 * calls, so the fixture calls con_reset around each test, and a loop that needs a fresh state
 * calls it again. A test shapes the buffer and window, calls con_ functions, and compares the
 * numbers they return and the console's call counters. A window moved after the first query shows
 * only once con_refresh_geometry has run, so the order of those steps is part of what is tested.
 */
#include "runtime/output/console.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/platform/virtual/virtual_console.h"

namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  // GoogleTest runs SetUp after the fixture's members are built and TearDown before they are
  // destroyed, so both resets run while con and installed are alive.
  void SetUp() override { con_reset(); }
  void TearDown() override { con_reset(); }

  // A buffer of the given size whose window shows rows top to bottom over the full width.
  void show_rows(int width, int height, int top, int bottom) {
    con.reset_screen(width, height);
    // Rect edges are inclusive: a width of 120 ends at column 119, and rows 300 to 349 make 50
    // rows.
    con.place_window(Rect{0, static_cast<int16_t>(top), static_cast<int16_t>(width - 1),
                          static_cast<int16_t>(bottom)});
  }

  VirtualConsole con;
  // Declared after con because it refers to con; members are destroyed in reverse order, so it
  // goes first.
  ScopedPlatform installed{con};
};

struct Extent {
  // No test expects -7, so an output that con_window_extent leaves unwritten shows up as a
  // failure.
  int32_t left = -7, top = -7, width = -7, height = -7;
};

Extent extent() {
  Extent e;
  con_window_extent(&e.left, &e.top, &e.width, &e.height);
  return e;
}

TEST_F(ConsoleTest, HandlesAreObtainedOnceAndCtrlCBecomesAControlEvent) {
  // Bit 0, the Windows processed-input flag, is clear here; setting it gives 0x1F6 | 1 = 0x1F7,
  // and Ctrl+C then raises a control event.
  con.input_mode = 0x1F6;
  EXPECT_EQ(con_handles(0), con.output_handle());
  EXPECT_EQ(con_handles(1), con.input_handle());
  EXPECT_EQ(con.input_mode, 0x1F7u);  // the other bits stay as they were
  EXPECT_EQ(con.calls.std_handle, 2);
  EXPECT_EQ(con.calls.set_mode, 1);

  const ConsoleHandles& h = con_handle_table();
  EXPECT_EQ(h.std_output, con.output_handle());
  EXPECT_EQ(h.outputs[0], con.output_handle());
  EXPECT_EQ(h.outputs[1], nullptr);
  EXPECT_EQ(h.active, 0);

  con_handles(0);
  // Still 2, one lookup each for output and input: the repeated call is answered from the table.
  EXPECT_EQ(con.calls.std_handle, 2);
}

TEST_F(ConsoleTest, InputThatIsNoConsoleKeepsItsModeAndItsHandle) {
  con.input_is_console = false;
  EXPECT_EQ(con_handles(1), con.input_handle());
  EXPECT_EQ(con.calls.set_mode, 0);
}

TEST_F(ConsoleTest, FailedQueryFallsBackEverywhere) {
  // No screen query can succeed now, so each function has to show its own fallback.
  con.output_is_console = false;
  int32_t cols = 0, rows = 0;
  con_screen_size(&cols, &rows);
  EXPECT_EQ(cols, 80);
  EXPECT_EQ(rows, 25);
  Extent e = extent();
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.top, 0);
  EXPECT_EQ(e.width, 0);
  EXPECT_EQ(e.height, 0);
  int32_t top = 0, bottom = 0;
  con_view_rows(&top, &bottom);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(bottom, 25);
  // A cursor away from column 0 tells the fallback 0 apart from a real answer, which would be 8.
  con.cursor = {7, 3};
  EXPECT_EQ(con_cursor_col(), 0);
  int32_t x = 5, y = 310, x2 = 9, y2 = 11;
  // Without a known area the mapping leaves all coordinates alone; it does not even add the 1 of
  // one-based view positions.
  con_to_view(&x, &y, &x2, &y2);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 310);
  con_from_view(&x, &y, &x2, &y2);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 310);
  EXPECT_EQ(x2, 9);
  EXPECT_EQ(y2, 11);
  EXPECT_TRUE(con_area_unset());
}

TEST_F(ConsoleTest, WideBufferScrolledDownGivesTheWindowsRows) {
  show_rows(120, 400, 300, 349);
  Extent e = extent();
  EXPECT_EQ(e.left, 0);
  EXPECT_EQ(e.top, 300);
  // Inclusive edges: 119 - 0 + 1 = 120 columns and 349 - 300 + 1 = 50 rows.
  EXPECT_EQ(e.width, 120);
  EXPECT_EQ(e.height, 50);
  const ConsoleGeometry& g = con_geometry();
  EXPECT_EQ(g.area_right, 119);
  EXPECT_EQ(g.area_bottom, 349);

  int32_t cols = 0, rows = 0;
  con_screen_size(&cols, &rows);
  EXPECT_EQ(cols, 120);
  EXPECT_EQ(rows, 50);
  int32_t top = 0, bottom = 0;
  con_view_rows(&top, &bottom);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(bottom, 50);

  // Buffer positions count from 0, view positions from 1 at the window's corner: y 310 becomes 310
  // - 300 + 1 = 11. The way back also accepts null for the second pair.
  int32_t x = 5, y = 310, x2 = 119, y2 = 349;
  con_to_view(&x, &y, &x2, &y2);
  EXPECT_EQ(x, 6);
  EXPECT_EQ(y, 11);
  EXPECT_EQ(x2, 120);
  EXPECT_EQ(y2, 50);
  con_from_view(&x, &y, nullptr, nullptr);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 310);

  // con_cursor_col is one-based, con_cursor_x gives the buffer column as it is, hence 8 and 7.
  con.cursor = {7, 320};
  EXPECT_EQ(con_cursor_col(), 8);
  EXPECT_EQ(con_cursor_x(con.output_handle()), 7);
  EXPECT_EQ(con_cursor_x(con.input_handle()), 0);  // no screen buffer behind it
}

TEST_F(ConsoleTest, DegenerateAreasCountAsUnset) {
  // Each shape has two equal edges, rows 10 to 10 or columns 0 to 0. Such an area counts as unset
  // although the query itself worked.
  struct Case {
    const char* what;
    int width, height, top, bottom;
  } cases[] = {
      {"one-row window", 80, 25, 10, 10},
      {"one-column buffer", 1, 25, 0, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the second case would see the area kept from the first.
    con_reset();
    show_rows(c.width, c.height, c.top, c.bottom);
    int32_t cols = 0, rows = 0;
    con_screen_size(&cols, &rows);
    EXPECT_TRUE(con_area_unset());
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(rows, 25);
    // The extent has no 80 by 25 fallback; an unset area reads as 0.
    EXPECT_EQ(extent().height, 0);
  }
}

TEST_F(ConsoleTest, AreaIsReadOnceAndAgainOnlyOnRefresh) {
  show_rows(80, 100, 0, 24);
  EXPECT_EQ(extent().top, 0);
  EXPECT_EQ(con.calls.screen_info, 1);
  con.place_window(Rect{0, 40, 79, 59});
  // The kept area still answers, although the window is already at rows 40 to 59.
  EXPECT_EQ(extent().top, 0);
  EXPECT_EQ(extent().height, 25);
  con_refresh_geometry();
  EXPECT_EQ(extent().top, 40);
  EXPECT_EQ(extent().height, 20);
  // A failed refresh clears the area instead of keeping the last good one.
  con.screen_info_fails = true;
  con_refresh_geometry();
  EXPECT_TRUE(con_area_unset());
  EXPECT_EQ(con_geometry().saved_window.bottom, 0);
}

TEST_F(ConsoleTest, ViewRowsAreSetUncheckedAndResetToTheirDefaults) {
  show_rows(80, 100, 0, 29);
  // Rows are set zero-based and con_view_rows returns them one-based, so 2 and 10 come back as 3
  // and 11.
  con_set_view_rows(2, 10);
  int32_t top = 0, bottom = 0;
  con_view_rows(&top, &bottom);
  EXPECT_EQ(top, 3);
  EXPECT_EQ(bottom, 11);
  EXPECT_EQ(con_view_top(), 2);
  EXPECT_EQ(con_view_bottom(), 10);

  // Set rows stay whatever the window does; -1 makes the next read take the default from the
  // window of that moment, which then stays too.
  con.place_window(Rect{0, 0, 79, 39});
  con_refresh_geometry();
  EXPECT_EQ(con_view_bottom(), 10);
  con_set_view_rows(-1, -1);
  EXPECT_EQ(con_view_bottom(), 39);
  con.place_window(Rect{0, 0, 79, 19});
  con_refresh_geometry();
  EXPECT_EQ(con_view_bottom(), 39);
  con_view_rows(&top, &bottom);
  EXPECT_EQ(top, 1);
  EXPECT_EQ(bottom, 40);

  // Nothing is clamped, neither a negative row nor one far beyond the 100-row buffer.
  con_set_view_rows(-5, 500);
  con_view_rows(&top, &bottom);
  EXPECT_EQ(top, -4);
  EXPECT_EQ(bottom, 501);
}

// A default view, once computed, stays whatever the window does afterwards. Only where the buffer
// lost the rows under it (a terminal's buffer is its window) is it clipped to the buffer's last
// row, since text laid out on rows that no longer exist would be lost; a later grow leaves it
// there. Rows that a caller set stay as they are.
TEST_F(ConsoleTest, DefaultViewBottomStaysButLosesTheRowsTheBufferLost) {
  struct Shape {
    int buffer_rows, window_top, window_bottom;
  };
  struct Case {
    const char* what;
    bool set_by_caller;
    std::vector<Shape> shapes;
    // Zero-based and relative to the window's top. In the third case the buffer ends at row 29 and
    // the window starts at row 10, so the view can reach only 29 - 10 = 19.
    int32_t bottom_after;
  } cases[] = {
      {"buffer shrinks with its window", false, {{16, 0, 15}}, 15},
      {"buffer shrinks, then grows back", false, {{16, 0, 15}, {24, 0, 23}}, 15},
      {"buffer shrinks below a window that moved down", false, {{30, 10, 25}}, 19},
      {"window shrinks, its rows stay in the buffer", false, {{100, 0, 15}}, 23},
      {"buffer grows with its window", false, {{40, 0, 39}}, 23},
      {"window grows over a tall buffer", false, {{100, 0, 49}}, 23},
      {"window moves down, as many rows", false, {{100, 10, 33}}, 23},
      {"rows set by a caller, buffer shrinks", true, {{16, 0, 15}}, 23},
      {"rows set by a caller, window grows", true, {{40, 0, 39}}, 23},
  };
  for (const Case& c : cases) {
    con_reset();
    show_rows(80, 24, 0, 23);
    // The read in the else branch matters: it fixes the default at 23 before the shapes change.
    // Without it the default would be computed from a later window.
    if (c.set_by_caller)
      con_set_view_rows(0, 23);
    else
      EXPECT_EQ(con_view_bottom(), 23) << c.what;
    for (const Shape& shape : c.shapes) {
      show_rows(80, shape.buffer_rows, shape.window_top, shape.window_bottom);
      con_refresh_geometry();
    }
    EXPECT_EQ(con_view_bottom(), c.bottom_after) << c.what;
    // A failed refresh knows no buffer, and changes no view.
    con.screen_info_fails = true;
    con_refresh_geometry();
    EXPECT_EQ(con_view_bottom(), c.bottom_after) << c.what;
    con.screen_info_fails = false;
  }
}

TEST_F(ConsoleTest, ViewBottomOfAWindowWithoutRowsIsTheFallbacksBottom) {
  // A window whose bottom lies above its top leaves the area set with a height of 0.
  con.place_window(Rect{0, 5, 79, 4});
  // A height of 0 would make the last row -1; the 25 fallback rows give 24 instead.
  EXPECT_EQ(con_view_bottom(), 24);
}

// A coordinate reported as 0 is replaced on its own: 0 by 40 becomes 80 by 40, keeping the 40.
TEST_F(ConsoleTest, LargestSizeFallsBackPerCoordinate) {
  struct Case {
    Coord reported;
    int32_t cols, rows;
  } cases[] = {
      {{0, 0}, 80, 25},
      {{0, 40}, 80, 40},
      {{132, 0}, 132, 25},
      {{200, 60}, 200, 60},
  };
  for (const Case& c : cases) {
    con.largest = c.reported;
    int32_t cols = -1, rows = -1;
    con_largest_size(&cols, &rows);
    EXPECT_EQ(cols, c.cols) << c.reported.x << "x" << c.reported.y;
    EXPECT_EQ(rows, c.rows) << c.reported.x << "x" << c.reported.y;
  }
  // Null outputs are allowed; the call just has to return.
  con_largest_size(nullptr, nullptr);
}

TEST_F(ConsoleTest, ApplyWindowPutsBackOnlyAVerticalMove) {
  con.reset_screen(200, 100);
  con.place_window(Rect{0, 10, 79, 34});
  // Records the window at columns 0 to 79, rows 10 to 34, as the one con_apply_window puts back.
  con_geometry_init();

  con.place_window(Rect{50, 10, 129, 34});
  con_apply_window();
  // The top is still 10, so the sideways shift from column 0 to 50 is left alone.
  EXPECT_EQ(con.calls.set_window, 0);
  EXPECT_EQ(con.window().left, 50);

  con.place_window(Rect{50, 12, 129, 36});
  con_apply_window();
  ASSERT_EQ(con.window_moves.size(), 1u);
  // Once the top differs, 12 against 10, the whole recorded rectangle returns, so the left edge
  // goes back to 0 as well.
  Rect w = con.window();
  EXPECT_EQ(w.left, 0);
  EXPECT_EQ(w.top, 10);
  EXPECT_EQ(w.right, 79);
  EXPECT_EQ(w.bottom, 34);
}

}  // namespace
