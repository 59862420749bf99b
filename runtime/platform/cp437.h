// Code page 437 glyphs, for drawing cells on a terminal as the Windows console draws them.
#pragma once

#include <cstdint>

char32_t cp437_glyph(uint8_t byte);

// Writes the UTF-8 of the byte's glyph to out and returns its length (1 to 3).
int cp437_utf8(uint8_t byte, char out[4]);

// The bytes that act in text written to a console with processed output (carriage return, line
// feed, backspace, tab, bell); every other byte of such text shows as its glyph.
bool cp437_acts_in_text(uint8_t byte);
