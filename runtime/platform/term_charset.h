// The character sets a terminal may speak, and how the glyphs of code page 437 are written in
// each. A terminal that is not UTF-8 takes bytes 0x80-0x9F as C1 controls (0x9B is CSI), so in
// such a set a glyph is its byte only where the set has it as a character, and otherwise a
// stand-in from plain ASCII: no glyph can become a control.
//
// Each set is given by one rule, the code point of each of its bytes; what a set has of the
// code page, and what the terminal's bytes mean as input, follow from that rule alone.
#pragma once

#include <cstdint>

enum class TermCharset : uint8_t {
  UTF8,    // every glyph, as its UTF-8
  LATIN1,  // ISO-8859-1: byte b is code point b
  LATIN9,  // ISO-8859-15: ISO-8859-1 with eight signs and letters changed
  ASCII,   // 0x20-0x7E alone: the C locale, and any set not known here
};
constexpr int TERM_CHARSET_COUNT = 4;

// The set of a locale's codeset name as nl_langinfo(CODESET) gives it ("UTF-8", "ISO-8859-1",
// "ANSI_X3.4-1968" ...). A set not known here is ASCII: the one part that means the same in all.
TermCharset term_charset_named(const char* codeset);

// The character of a byte on its own in the set, -1 where it is none: a control (C0, DEL, C1),
// or in UTF-8 and ASCII any byte above 0x7F.
int32_t term_charset_code_point(TermCharset set, uint8_t byte);

// The bytes a terminal of each set is sent for the glyph of each code page 437 byte, worked out
// once per set, so that a draw costs a table look-up per cell: the glyph's UTF-8 in UTF-8; in
// another set the glyph's byte where the set has it, else its ASCII stand-in
// (cp437_ascii_stand_in).
struct TermGlyphs {
  char bytes[256][3];
  uint8_t length[256];  // 1 to 3
};
const TermGlyphs& term_glyphs(TermCharset set);

// A plain ASCII character that stands in for the glyph of a code page 437 byte where a set lacks
// it: a letter without its accent, the lines and corners of boxes as '-', '|' and '+', shades and
// blocks as '#', arrows as '<', '>', '^' and 'v', a few signs as the ASCII sign they look like,
// and '?' for any other glyph.
char cp437_ascii_stand_in(uint8_t byte);
