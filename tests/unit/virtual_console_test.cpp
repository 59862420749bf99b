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

TEST(VirtualConsoleTest, WindowMustLieInsideTheBuffer) {
  VirtualConsole con(10, 50);
  con.place_window(Rect{0, 0, 9, 9});
  EXPECT_TRUE(con.set_window(con.output_handle(), true, Rect{0, 40, 9, 49}));
  EXPECT_FALSE(con.set_window(con.output_handle(), true, Rect{0, 41, 9, 50}));
  EXPECT_EQ(con.window().top, 40);
}

}  // namespace
