#include "runtime/platform/posix/term_screen.h"

// Not yet a terminal: every screen query fails, so the runtime takes its plain path.
bool term_screen_info(int, ScreenInfo*) { return false; }
bool term_set_window(int, bool, const Rect&) { return false; }
Coord term_largest_window(int) { return Coord{0, 0}; }
bool term_set_cursor(int, Coord) { return false; }
bool term_scroll(int, const Rect&, const Rect*, Coord, Cell) { return false; }
bool term_fill_attribute(int, uint16_t, uint32_t, Coord, uint32_t* done) {
  *done = 0;
  return false;
}
bool term_fill_character(int, uint8_t, uint32_t, Coord, uint32_t* done) {
  *done = 0;
  return false;
}
bool term_write_cells(int, const Cell*, Coord, Coord, Rect*) { return false; }
void term_beep(int) {}
