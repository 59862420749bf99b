// The output side of the terminal backend: a terminal on standard output stands in for the
// console screen buffer. Each call answers as the Windows console call of the same purpose.
//
// The terminal counts as a console when it is a terminal and answers the cursor query at first
// use; then the buffer is the terminal's window, sized afresh at every screen query, and the
// backend keeps a picture of it that every call updates. Otherwise every screen call fails for
// good, so that the runtime writes its bytes unchanged.
#pragma once

#include "runtime/platform/platform.h"

bool term_screen_info(int fd, ScreenInfo* info);
bool term_set_window(int fd, bool absolute, const Rect& window);
Coord term_largest_window(int fd);
bool term_set_cursor(int fd, Coord pos);
bool term_scroll(int fd, const Rect& source, const Rect* clip, Coord dest, Cell fill);
bool term_fill_attribute(int fd, uint16_t attribute, uint32_t count, Coord start, uint32_t* done);
bool term_fill_character(int fd, uint8_t ch, uint32_t count, Coord start, uint32_t* done);
bool term_write_cells(int fd, const Cell* cells, Coord size, Coord origin, Rect* target);
void term_beep(int fd);

// Forgets the terminal, so that the next call looks at its output afresh. For tests.
void term_screen_reset();
