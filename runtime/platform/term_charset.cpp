#include "runtime/platform/term_charset.h"

#include <cctype>
#include <cstring>

#include "runtime/platform/cp437.h"

namespace {

// The bytes where ISO-8859-15 differs from ISO-8859-1, and what it has there.
struct Change {
  uint8_t byte;
  char32_t code_point;
};
constexpr Change LATIN9_CHANGES[] = {
    {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
    {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
};

// The stand-ins of the glyphs of bytes 0x00-0x1F and 0x80-0xFF, one character per byte (the
// glyphs of 0x20-0x7E are ASCII themselves, and the house of 0x7F has none). The literals are cut
// where two question marks and the next character would read as a trigraph.
constexpr char LOW_STAND_INS[] =
    " ??????*?o??????"
    "><?!??#?^v><??^v";
constexpr char HIGH_STAND_INS[] =
    "CueaaaaceeeiiiAA"
    "E??ooouuyOUc???f"
    "aiounNao????" "?!<>"
    "###|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++#####"
    "????????????????"
    "=?><??" "/~?..?n2# ";
static_assert(sizeof LOW_STAND_INS == 32 + 1 && sizeof HIGH_STAND_INS == 128 + 1);

// The byte of the set that shows the code point, 0 where the set has none.
uint8_t byte_in_set(TermCharset set, char32_t code_point) {
  for (int b = 0x20; b <= 0xFF; ++b)
    if (term_charset_code_point(set, static_cast<uint8_t>(b)) == static_cast<int32_t>(code_point))
      return static_cast<uint8_t>(b);
  return 0;
}

TermGlyphs glyphs_of(TermCharset set) {
  TermGlyphs t{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    if (set == TermCharset::UTF8) {
      char utf8[4];
      t.length[b] = static_cast<uint8_t>(cp437_utf8(byte, utf8));
      std::memcpy(t.bytes[b], utf8, t.length[b]);
      continue;
    }
    const uint8_t own = byte_in_set(set, cp437_glyph(byte));
    t.bytes[b][0] = static_cast<char>(own != 0 ? own : cp437_ascii_stand_in(byte));
    t.length[b] = 1;
  }
  return t;
}

}  // namespace

TermCharset term_charset_named(const char* codeset) {
  // Compared without case, dashes and underscores: "ISO-8859-1", "iso_8859-1", "ISO8859-1".
  char name[16];
  size_t n = 0;
  for (const char* c = codeset; c && *c; ++c) {
    if (*c == '-' || *c == '_') continue;
    if (n + 1 == sizeof name) return TermCharset::ASCII;
    name[n++] = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  }
  name[n] = '\0';
  if (std::strcmp(name, "UTF8") == 0) return TermCharset::UTF8;
  if (std::strcmp(name, "ISO88591") == 0) return TermCharset::LATIN1;
  if (std::strcmp(name, "ISO885915") == 0) return TermCharset::LATIN9;
  return TermCharset::ASCII;
}

int32_t term_charset_code_point(TermCharset set, uint8_t byte) {
  if (byte < 0x20 || byte == 0x7F) return -1;
  if (byte < 0x80) return byte;
  if (set == TermCharset::UTF8 || set == TermCharset::ASCII || byte < 0xA0) return -1;
  if (set == TermCharset::LATIN9)
    for (const Change& c : LATIN9_CHANGES)
      if (c.byte == byte) return static_cast<int32_t>(c.code_point);
  return byte;
}

const TermGlyphs& term_glyphs(TermCharset set) {
  static const TermGlyphs tables[TERM_CHARSET_COUNT] = {
      glyphs_of(TermCharset::UTF8), glyphs_of(TermCharset::LATIN1),
      glyphs_of(TermCharset::LATIN9), glyphs_of(TermCharset::ASCII)};
  return tables[static_cast<int>(set)];
}

char cp437_ascii_stand_in(uint8_t byte) {
  if (byte < 0x20) return LOW_STAND_INS[byte];
  if (byte < 0x7F) return static_cast<char>(byte);
  if (byte == 0x7F) return '?';
  return HIGH_STAND_INS[byte - 0x80];
}
