// The in-memory console must answer as the Windows console calls do, since every screen test
// trusts it.
#include "runtime/platform/virtual/virtual_console.h"

#include <gtest/gtest.h>

namespace {

TEST(VirtualConsoleTest, DrawClipsToTheBufferAndNeverReadsBeforeTheBlock) {
  VirtualConsole con(6, 3);
  const Cell cells[4] = {{'a', 7}, {'b', 7}, {'c', 7}, {'d', 7}};
  // A block origin left of the cells: only the cells from the block's start are drawn.
  Rect target{0, 0, 3, 0};
  ASSERT_TRUE(con.write_cells(con.output_handle(), cells, Coord{4, 1}, Coord{-2, 0}, &target));
  EXPECT_EQ(con.row_text(0), "  ab  ");
  EXPECT_EQ(target.left, 2);
  EXPECT_EQ(target.right, 3);
  // A target past the right edge is cut at the edge.
  target = {4, 1, 7, 1};
  ASSERT_TRUE(con.write_cells(con.output_handle(), cells, Coord{4, 1}, Coord{0, 0}, &target));
  EXPECT_EQ(con.row_text(1), "    ab");
  EXPECT_EQ(target.right, 5);
}

TEST(VirtualConsoleTest, ScrollFillsOnlyTheUncoveredSource) {
  VirtualConsole con(3, 4);
  for (int y = 0; y < 4; ++y) con.put_text(0, y, std::string(3, static_cast<char>('0' + y)));
  ASSERT_TRUE(con.scroll(con.output_handle(), Rect{0, 1, 2, 3}, nullptr, Coord{0, 0},
                         Cell{'.', 7}));
  EXPECT_EQ(con.dump(), "111\n222\n333\n...\n");
}

TEST(VirtualConsoleTest, FillStopsAtTheEndOfTheBuffer) {
  VirtualConsole con(3, 2);
  uint32_t done = 0;
  ASSERT_TRUE(con.fill_character(con.output_handle(), 'x', 100, Coord{1, 1}, &done));
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(con.dump(), "\n xx\n");
  EXPECT_FALSE(con.fill_character(con.output_handle(), 'x', 1, Coord{3, 0}, &done));
}

// A buffer 10 wide and 50 high: columns 0..9, rows 0..49. Every edge is checked alike, the
// bottom and the right at the first cell past the buffer, the top and the left just before it.
TEST(VirtualConsoleTest, WindowMustLieInsideTheBuffer) {
  const struct {
    const char* what;
    Rect start;
    bool absolute;
    Rect asked;
    bool accepted;
    Rect shown;  // the window after the call
  } cases[] = {
      {"the whole buffer", {0, 0, 9, 9}, true, {0, 0, 9, 49}, true, {0, 0, 9, 49}},
      {"the last rows", {0, 0, 9, 9}, true, {0, 40, 9, 49}, true, {0, 40, 9, 49}},
      {"bottom one row past", {0, 0, 9, 9}, true, {0, 41, 9, 50}, false, {0, 0, 9, 9}},
      {"the last columns", {0, 0, 4, 9}, true, {5, 0, 9, 9}, true, {5, 0, 9, 9}},
      {"right one column past", {0, 0, 8, 9}, true, {1, 0, 10, 9}, false, {0, 0, 8, 9}},
      {"left one column before", {1, 0, 9, 9}, true, {-1, 0, 7, 9}, false, {1, 0, 9, 9}},
      {"top one row before", {0, 1, 9, 9}, true, {0, -1, 9, 7}, false, {0, 1, 9, 9}},
      {"right before left", {0, 0, 9, 9}, true, {5, 0, 4, 9}, false, {0, 0, 9, 9}},
      {"bottom above top", {0, 0, 9, 9}, true, {0, 5, 9, 4}, false, {0, 0, 9, 9}},
      {"moved right up to the edge", {0, 0, 8, 9}, false, {1, 0, 1, 0}, true, {1, 0, 9, 9}},
      {"moved right one column past", {1, 0, 9, 9}, false, {1, 0, 1, 0}, false, {1, 0, 9, 9}},
      {"moved down one row past", {0, 40, 9, 49}, false, {0, 1, 0, 1}, false, {0, 40, 9, 49}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VirtualConsole con(10, 50);
    con.place_window(c.start);
    EXPECT_EQ(con.set_window(con.output_handle(), c.absolute, c.asked), c.accepted);
    const Rect w = con.window();
    EXPECT_EQ(w.left, c.shown.left);
    EXPECT_EQ(w.top, c.shown.top);
    EXPECT_EQ(w.right, c.shown.right);
    EXPECT_EQ(w.bottom, c.shown.bottom);
    EXPECT_EQ(con.window_moves.size(), c.accepted ? 1u : 0u);
  }
}

}  // namespace
