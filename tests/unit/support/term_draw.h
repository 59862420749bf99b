// Text drawn on the terminal backend as one row of cells, the way the console writer draws a
// run; for the suites that drive the backend on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "runtime/platform/posix/term_screen.h"

inline bool term_draw_text(int fd, int x, int y, std::string_view text, uint16_t attribute = 7) {
  std::vector<Cell> cells;
  for (char c : text) cells.push_back(Cell{static_cast<uint8_t>(c), attribute});
  Rect target{static_cast<int16_t>(x), static_cast<int16_t>(y),
              static_cast<int16_t>(x + static_cast<int>(text.size()) - 1), static_cast<int16_t>(y)};
  return term_write_cells(fd, cells.data(), Coord{static_cast<int16_t>(text.size()), 1},
                          Coord{0, 0}, &target);
}
