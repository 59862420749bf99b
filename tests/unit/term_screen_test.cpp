// The terminal backend's picture of the screen and the bytes it sends, checked against a small
// model of a terminal and against the in-memory console (which follows the Windows calls).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/output/layout.h"
#include "runtime/platform/cp437.h"
#include "runtime/platform/term_encoder.h"
#include "runtime/platform/virtual/virtual_console.h"
#include "tests/unit/support/failing_allocator.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "runtime/platform/posix/term_input.h"
#include "runtime/platform/posix/term_locale.h"
#include "runtime/platform/posix/term_screen.h"
#include "runtime/platform/posix/term_screen_query.h"
#include "tests/unit/support/child.h"
#include "tests/unit/support/pty.h"
#include "tests/unit/support/term_draw.h"
#endif

namespace {

std::string sgr(uint16_t attribute) {
  char buf[TERM_SGR_MAX];
  return std::string(buf, static_cast<size_t>(term_sgr(attribute, buf)));
}

TEST(TermSgr, MapsConsoleColoursToTerminalColours) {
  struct Case {
    uint16_t attribute;
    const char* expected;
  };
  const Case cases[] = {
      {0x07, "\x1b[0m"},                 // the console's defaults are the terminal's
      {0x00, "\x1b[0;30m"},              // black on the default background
      {0x01, "\x1b[0;34m"},              // console blue is bit 0, terminal blue is 4
      {0x02, "\x1b[0;32m"},
      {0x03, "\x1b[0;36m"},
      {0x04, "\x1b[0;31m"},
      {0x05, "\x1b[0;35m"},
      {0x06, "\x1b[0;33m"},
      {0x08, "\x1b[0;90m"},              // intensity gives the bright colours
      {0x0C, "\x1b[0;91m"},
      {0x0F, "\x1b[0;97m"},
      {0x17, "\x1b[0;44m"},              // light grey on blue: default foreground
      {0x70, "\x1b[0;30;47m"},
      {0x1E, "\x1b[0;93;44m"},
      {0xF0, "\x1b[0;30;107m"},
      {0x4007, "\x1b[0;7m"},
      {0x8007, "\x1b[0;4m"},
      {0x0107, "\x1b[0m"},               // bits a terminal cannot show change nothing
      {0xCFFF, "\x1b[0;97;107;7;4m"},    // the longest there is
  };
  for (const Case& c : cases) EXPECT_EQ(sgr(c.attribute), c.expected) << std::hex << c.attribute;
}

// ---- Text on a terminal where nothing is laid out ----

std::string plain(std::string_view text, TermCharset set = TermCharset::UTF8) {
  std::string out(4096, '\0');
  size_t used = 0;
  out.resize(term_plain_text(set, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             out.data(), out.size(), &used));
  EXPECT_EQ(used, text.size());
  return out;
}

TEST(TermPlainText, AnEscapeSequenceInTheTextIsShownNotObeyed) {
  EXPECT_EQ(plain("AB\x1b]2;INJECTED\x07" "CD\x1b[31mRED\n"),
            "AB\u2190]2;INJECTED\aCD\u2190[31mRED\r\n");
  EXPECT_EQ(plain(std::string_view("\x9b" "31m\x00\x7f", 6)), "\u00a2" "31m \u2302");
}

TEST(TermPlainText, OnlyTheConsolesControlsActAndEveryOtherByteIsItsGlyph) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string out = plain(std::string(1, static_cast<char>(b)));
    switch (b) {
      case '\a': case '\b': case '\t': case '\r':
        EXPECT_EQ(out, std::string(1, static_cast<char>(b)));
        break;
      case '\n':  // to the next line's left edge, whatever the terminal's output processing
        EXPECT_EQ(out, "\r\n");
        break;
      default: {
        char utf8[4];
        EXPECT_EQ(out, std::string(utf8, static_cast<size_t>(cp437_utf8(static_cast<uint8_t>(b), utf8))));
        // No control of the terminal, C0, DEL or C1 (U+0080 to U+009F), whatever the glyph.
        const char32_t glyph = cp437_glyph(static_cast<uint8_t>(b));
        EXPECT_TRUE(glyph >= 0x20 && glyph != 0x7f && (glyph < 0x80 || glyph > 0x9f))
            << static_cast<uint32_t>(glyph);
      }
    }
  }
}

TEST(TermPlainText, TakesOnlyWholeBytesThatFit) {
  // Three-byte glyphs: seven bytes of room take two of them, never a piece of the third.
  const std::string text = "\x01\x02\x03";
  char out[7];
  size_t used = 0;
  EXPECT_EQ(term_plain_text(TermCharset::UTF8, reinterpret_cast<const uint8_t*>(text.data()),
                            text.size(), out, sizeof out, &used),
            6u);
  EXPECT_EQ(used, 2u);
  EXPECT_EQ(std::string(out, 6), "\u263a\u263b");
  EXPECT_EQ(term_plain_text(TermCharset::UTF8, reinterpret_cast<const uint8_t*>(text.data()),
                            text.size(), out, 2, &used),
            0u);
  EXPECT_EQ(used, 0u);
}

// The characters of the 8-bit sets, written out here from the sets' own tables (not from the
// runtime's rule): Latin-1 is the first 256 code points, Latin-9 changes eight of them.
int32_t code_point_in(TermCharset set, uint8_t b) {
  if (b >= 0x20 && b < 0x7F) return b;
  if (set == TermCharset::UTF8 || set == TermCharset::ASCII || b < 0xA0) return -1;
  if (set == TermCharset::LATIN9) {
    switch (b) {
      case 0xA4: return 0x20AC;
      case 0xA6: return 0x0160;
      case 0xA8: return 0x0161;
      case 0xB4: return 0x017D;
      case 0xB8: return 0x017E;
      case 0xBC: return 0x0152;
      case 0xBD: return 0x0153;
      case 0xBE: return 0x0178;
      default: break;
    }
  }
  return b;
}

constexpr TermCharset EIGHT_BIT_SETS[] = {TermCharset::LATIN1, TermCharset::LATIN9,
                                          TermCharset::ASCII};

bool set_has(TermCharset set, char32_t glyph) {
  for (int b = 0; b < 256; ++b)
    if (code_point_in(set, static_cast<uint8_t>(b)) == static_cast<int32_t>(glyph)) return true;
  return false;
}

TEST(TermPlainText, OutsideUtf8EachGlyphIsItsByteInTheSetOrAnAsciiStandIn) {
  for (TermCharset set : EIGHT_BIT_SETS) {
    for (int b = 0; b < 256; ++b) {
      if (b == '\a' || b == '\b' || b == '\t' || b == '\r' || b == '\n') continue;
      SCOPED_TRACE(::testing::Message() << "set " << static_cast<int>(set) << ", byte " << b);
      const std::string out = plain(std::string(1, static_cast<char>(b)), set);
      ASSERT_EQ(out.size(), 1u);
      const auto sent = static_cast<uint8_t>(out[0]);
      // A character of the set: no control, no C1 (0x80-0x9F) above all.
      ASSERT_GE(code_point_in(set, sent), 0);
      const char32_t glyph = cp437_glyph(static_cast<uint8_t>(b));
      if (code_point_in(set, sent) == static_cast<int32_t>(glyph)) continue;
      // Only a glyph the set lacks stands in, and only as ASCII.
      EXPECT_FALSE(set_has(set, glyph));
      EXPECT_LT(sent, 0x7F);
    }
  }
}

TEST(TermPlainText, StandInsInEachSet) {
  struct StandIn {
    TermCharset set;
    uint8_t byte;
    const char* sent;
  };
  const StandIn cases[] = {
      {TermCharset::LATIN1, 0x82, "\xe9"},  // e acute: the set's own
      {TermCharset::LATIN1, 0xAB, "\xbd"},  // one half
      {TermCharset::LATIN1, 0xE6, "\xb5"},  // micro sign
      {TermCharset::LATIN1, 0x14, "\xb6"},  // pilcrow, the glyph of a control byte
      {TermCharset::LATIN1, 0xB0, "#"},     // light shade
      {TermCharset::LATIN1, 0xDB, "#"},     // full block
      {TermCharset::LATIN1, 0xC4, "-"},     // box lines and corners
      {TermCharset::LATIN1, 0xCD, "-"},
      {TermCharset::LATIN1, 0xB3, "|"},
      {TermCharset::LATIN1, 0xBA, "|"},
      {TermCharset::LATIN1, 0xDA, "+"},
      {TermCharset::LATIN1, 0xBE, "+"},
      {TermCharset::LATIN1, 0xCE, "+"},
      {TermCharset::LATIN1, 0x1B, "<"},     // arrows
      {TermCharset::LATIN1, 0x1A, ">"},
      {TermCharset::LATIN1, 0x18, "^"},
      {TermCharset::LATIN1, 0x19, "v"},
      {TermCharset::LATIN1, 0x01, "?"},     // no look-alike
      {TermCharset::LATIN1, 0x7F, "?"},
      {TermCharset::LATIN1, 0xE0, "?"},
      {TermCharset::LATIN1, 0x9E, "?"},
      {TermCharset::LATIN9, 0x82, "\xe9"},
      {TermCharset::LATIN9, 0xAB, "?"},     // Latin-9 has oe there, not one half
      {TermCharset::LATIN9, 0xAC, "?"},
      {TermCharset::ASCII, 0x82, "e"},      // a letter without its accent
      {TermCharset::ASCII, 0x80, "C"},
      {TermCharset::ASCII, 0x9A, "U"},
      {TermCharset::ASCII, 0xA4, "n"},
      {TermCharset::ASCII, 0xAD, "!"},
      {TermCharset::ASCII, 0xAE, "<"},
      {TermCharset::ASCII, 0xF2, ">"},
      {TermCharset::ASCII, 0xF6, "/"},
      {TermCharset::ASCII, 0xFA, "."},
      {TermCharset::ASCII, 0xFD, "2"},
      {TermCharset::ASCII, 0xFF, " "},      // no-break space
      {TermCharset::ASCII, 0x00, " "},
      {TermCharset::ASCII, 0x14, "?"},
      {TermCharset::ASCII, 0xE1, "?"},
  };
  for (const StandIn& c : cases)
    EXPECT_EQ(plain(std::string(1, static_cast<char>(c.byte)), c.set), c.sent)
        << "set " << static_cast<int>(c.set) << ", byte " << int{c.byte};
}

// The text that cleared an 8-bit terminal's screen and turned it red when its glyphs went out
// as UTF-8: 0xBE's glyph is E2 95 9B, and 0x9B is CSI there.
TEST(TermPlainText, NoTextActsOnAnEightBitTerminal) {
  const std::string text = "before\n\xbe" "2J\xbe" "31mRED\n";
  EXPECT_EQ(plain(text, TermCharset::LATIN1), "before\r\n+2J+31mRED\r\n");
  EXPECT_EQ(plain(text, TermCharset::ASCII), "before\r\n+2J+31mRED\r\n");
  EXPECT_EQ(plain(text, TermCharset::UTF8), "before\r\n\u255b2J\u255b31mRED\r\n");
}

// ---- A model of a terminal: the sequences the encoder may send, and nothing else. ----

struct Style {
  int fg = -1;  // -1: the terminal's default
  int bg = -1;
  bool reverse = false;
  bool underline = false;
  bool operator==(const Style&) const = default;
};

struct Shown {
  char32_t ch;
  Style style;
};

class ModelTerminal {
 public:
  // A terminal that shows the bytes in the character set given.
  ModelTerminal(int width, int height, char32_t before = U' ',
                TermCharset charset = TermCharset::UTF8)
      : width_(width), height_(height), bottom_(height - 1), before_(before), charset_(charset) {
    cells_.assign(static_cast<size_t>(width * height), Shown{before, Style{}});
  }

  // A terminal whose own autowrap is off, as its user set it; the calls must leave it so.
  void autowrap_set_off() { autowrap_ = own_autowrap_ = false; }

  void feed(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      const auto b = static_cast<uint8_t>(s[i]);
      if (b == 0x1b) {
        i = escape(s, i);
      } else if (b == CAN) {
        ++i;  // cancels nothing outside a sequence
      } else if (b < 0x20 || b == 0x7f) {
        ADD_FAILURE() << "raw control byte " << int(b) << " reached the terminal";
        ++i;
      } else {
        i = glyph(s, i);
      }
    }
  }

  Shown at(int x, int y) const { return cells_[static_cast<size_t>(y * width_ + x)]; }
  std::u32string row(int y) const {
    std::u32string r;
    for (int x = 0; x < width_; ++x) r += at(x, y).ch;
    return r;
  }

  // What every call must leave behind.
  void expect_sane(Coord cursor) const {
    EXPECT_EQ(autowrap_, own_autowrap_) << "autowrap not as the terminal had it";
    EXPECT_EQ(pen_, Style{}) << "colours left set";
    EXPECT_EQ(top_, 0) << "scroll region left set";
    EXPECT_EQ(bottom_, height_ - 1) << "scroll region left set";
    EXPECT_FALSE(origin_) << "origin mode left on";
    EXPECT_FALSE(insert_) << "insert mode left on";
    EXPECT_EQ(x_, cursor.x);
    EXPECT_EQ(y_, cursor.y);
  }
  Coord cursor() const { return Coord{static_cast<int16_t>(x_), static_cast<int16_t>(y_)}; }
  bool autowrap() const { return autowrap_; }
  bool insert() const { return insert_; }
  bool origin() const { return origin_; }
  // As an earlier program may leave it.
  void set_region(int top, int bottom) {
    top_ = top;
    bottom_ = bottom;
  }
  void set_modes(bool origin, bool insert) {
    origin_ = origin;
    insert_ = insert;
  }

  std::vector<std::u32string> history;
  int indexes = 0;  // moves down a line, scrolling at the bottom margin

  static Style style_of(uint16_t attribute) {
    ModelTerminal t(1, 1);
    t.feed(sgr(attribute));
    return t.pen_;
  }

 private:
  Shown& cell(int x, int y) { return cells_[static_cast<size_t>(y * width_ + x)]; }

  static constexpr uint8_t CAN = 0x18;

  size_t escape(std::string_view s, size_t i) {
    if (i + 1 < s.size() && s[i + 1] == CAN) return i + 2;
    if (i + 1 < s.size() && s[i + 1] == '7') {
      saved_x_ = x_;
      saved_y_ = y_;
      saved_pen_ = pen_;
      return i + 2;
    }
    if (i + 1 < s.size() && s[i + 1] == '8') {
      x_ = saved_x_;
      y_ = saved_y_;
      pen_ = saved_pen_;
      return i + 2;
    }
    if (i + 1 < s.size() && s[i + 1] == 'D') {
      line_feed();
      return i + 2;
    }
    if (i + 1 < s.size() && s[i + 1] == 'E') {  // next line: index, then to the left edge
      line_feed();
      x_ = 0;
      return i + 2;
    }
    if (i + 1 < s.size() && s[i + 1] == 'M') {
      if (y_ == top_)
        scroll_down();
      else if (y_ > 0)
        --y_;
      return i + 2;
    }
    if (i + 1 >= s.size() || s[i + 1] != '[') {
      ADD_FAILURE() << "unexpected escape";
      return i + 1;
    }
    size_t j = i + 2;
    const bool private_mode = j < s.size() && s[j] == '?';
    if (private_mode) ++j;
    if (j < s.size() && s[j] == CAN) return j + 1;
    std::vector<int> params;
    int value = -1;
    for (; j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';'); ++j) {
      if (s[j] == ';') {
        params.push_back(value);
        value = -1;
      } else {
        value = (value < 0 ? 0 : value * 10) + (s[j] - '0');
      }
    }
    params.push_back(value);
    if (j >= s.size()) {
      ADD_FAILURE() << "sequence cut short";
      return j;
    }
    const char final_byte = s[j];
    if (final_byte == CAN) return j + 1;
    auto param = [&](size_t k, int fallback) {
      return k < params.size() && params[k] > 0 ? params[k] : fallback;
    };
    const bool set_or_reset = params.size() == 1 && (final_byte == 'l' || final_byte == 'h');
    if (private_mode) {
      if (set_or_reset && params[0] == 7) {
        autowrap_ = final_byte == 'h';
      } else if (set_or_reset && params[0] == 6) {
        origin_ = final_byte == 'h';
        x_ = 0;
        y_ = origin_ ? top_ : 0;
      } else {
        ADD_FAILURE() << "unexpected private mode";
      }
    } else if (set_or_reset && params[0] == 4) {
      insert_ = final_byte == 'h';
    } else if (final_byte == 'H') {
      const int first = origin_ ? top_ : 0, last = origin_ ? bottom_ : height_ - 1;
      y_ = std::clamp(first + param(0, 1) - 1, first, last);
      x_ = std::clamp(param(1, 1), 1, width_) - 1;
    } else if (final_byte == 'm') {
      for (int p : params) select(p < 0 ? 0 : p);
    } else if (final_byte == 'r') {
      const int t = param(0, 1), b = param(1, height_);
      EXPECT_LT(t, b) << "a scroll region needs two rows";
      top_ = t - 1;
      bottom_ = b - 1;
      x_ = 0;
      y_ = origin_ ? top_ : 0;
    } else {
      ADD_FAILURE() << "unexpected sequence ending in " << final_byte;
    }
    return j + 1;
  }

  void select(int p) {
    if (p == 0) pen_ = Style{};
    else if (p >= 30 && p <= 37) pen_.fg = p - 30;
    else if (p >= 90 && p <= 97) pen_.fg = p - 90 + 8;
    else if (p >= 40 && p <= 47) pen_.bg = p - 40;
    else if (p >= 100 && p <= 107) pen_.bg = p - 100 + 8;
    else if (p == 7) pen_.reverse = true;
    else if (p == 4) pen_.underline = true;
    else ADD_FAILURE() << "unexpected SGR " << p;
  }

  size_t glyph(std::string_view s, size_t i) {
    const auto b = static_cast<uint8_t>(s[i]);
    size_t n = b < 0x80 || charset_ != TermCharset::UTF8 ? 1 : b < 0xE0 ? 2 : 3;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : (b & 0x0F);
    if (n == 1 && b >= 0x80) {
      const int32_t own = code_point_in(charset_, b);
      EXPECT_GE(own, 0) << "byte " << int{b} << " is no character of the set (0x80-0x9F: C1)";
      c = static_cast<char32_t>(own);
    }
    for (size_t k = 1; k < n; ++k) {
      if (i + k < s.size() && static_cast<uint8_t>(s[i + k]) == CAN) {
        // Cut short: a terminal shows that the glyph was broken off.
        c = U'\uFFFD';
        n = k;
        break;
      }
      if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) {
        ADD_FAILURE() << "broken UTF-8";
        return i + k;
      }
      c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    EXPECT_FALSE(insert_) << "a glyph drawn in insert mode";
    // With autowrap on, a glyph in the last column wraps (at once on some terminals, with the
    // next glyph on others) and may scroll the screen.
    EXPECT_FALSE(autowrap_ && x_ == width_ - 1) << "a cell in the last column drawn with autowrap on";
    cell(x_, y_) = Shown{c, pen_};
    if (x_ < width_ - 1) ++x_;
    return i + n;
  }

  void line_feed() {
    ++indexes;
    if (y_ == bottom_)
      scroll_up();
    else if (y_ < height_ - 1)
      ++y_;
  }

  void scroll_up() {
    if (top_ == 0 && bottom_ == height_ - 1) history.push_back(row(0));
    for (int y = top_; y < bottom_; ++y)
      for (int x = 0; x < width_; ++x) cell(x, y) = at(x, y + 1);
    for (int x = 0; x < width_; ++x) cell(x, bottom_) = Shown{U' ', Style{-1, pen_.bg}};
  }

  void scroll_down() {
    for (int y = bottom_; y > top_; --y)
      for (int x = 0; x < width_; ++x) cell(x, y) = at(x, y - 1);
    for (int x = 0; x < width_; ++x) cell(x, top_) = Shown{U' ', Style{-1, pen_.bg}};
  }

  int width_, height_;
  int top_ = 0, bottom_;
  int x_ = 0, y_ = 0;
  int saved_x_ = 0, saved_y_ = 0;
  bool autowrap_ = true;
  bool own_autowrap_ = true;
  bool origin_ = false;
  bool insert_ = false;
  Style pen_;
  Style saved_pen_;
  char32_t before_;
  TermCharset charset_;
  std::vector<Shown> cells_;
};

// An encoder and the terminal it drives; every call's bytes go to the model at once.
class TermEncoderTest : public ::testing::Test {
 protected:
  static constexpr int W = 12;
  static constexpr int H = 6;

  TermEncoderTest() : term(W, H, U'?') {}

  void SetUp() override { ASSERT_TRUE(enc.reset(W, H, Coord{0, 0})); }

  // Bytes of the calls since the last deliver, handed to the terminal.
  std::string deliver() {
    std::string bytes(enc.data(), enc.size());
    enc.clear_output();
    term.feed(bytes);
    term.expect_sane(enc.cursor());
    return bytes;
  }

  void draw(int x, int y, std::string_view text, uint16_t attribute = 7) {
    std::vector<Cell> cells;
    for (char c : text) cells.push_back(Cell{static_cast<uint8_t>(c), attribute});
    Rect target{static_cast<int16_t>(x), static_cast<int16_t>(y),
                static_cast<int16_t>(x + static_cast<int>(text.size()) - 1),
                static_cast<int16_t>(y)};
    ASSERT_TRUE(enc.write_cells(cells.data(), Coord{static_cast<int16_t>(text.size()), 1},
                                Coord{0, 0}, &target));
    deliver();
  }

  // Draws every row as "r<row>" followed by letters, so that every cell is known.
  void draw_all_rows() {
    for (int y = 0; y < H; ++y) {
      std::string text = "r" + std::to_string(y);
      while (text.size() < W) text += static_cast<char>('a' + text.size());
      draw(0, y, text);
    }
  }

  std::u32string shown_row(int y) const { return term.row(y); }

  static std::u32string glyphs_of(std::string_view text) {
    std::u32string r;
    for (char c : text) r += cp437_glyph(static_cast<uint8_t>(c));
    return r;
  }

  TermEncoder enc;
  ModelTerminal term;
};

TEST_F(TermEncoderTest, DrawsGlyphsNeverRawBytes) {
  // An escape sequence in the text is shown, not obeyed; control bytes show as the console
  // shows them.
  const std::string text("\x1b[2J\x07\x08\x0b\x0c\x80\xff", 10);
  draw(1, 2, text, 0x1F);
  EXPECT_EQ(shown_row(2).substr(1, text.size()), glyphs_of(text));
  EXPECT_EQ(shown_row(2).substr(1, 2), U"\u2190[");
  EXPECT_EQ(term.at(5, 2).ch, U'\u2022');  // BEL
  EXPECT_EQ(term.at(10, 2).ch, U'\u00A0');  // 255
  for (int x = 1; x <= 10; ++x) EXPECT_EQ(term.at(x, 2).style, ModelTerminal::style_of(0x1F));
  EXPECT_EQ(term.at(0, 2).ch, U'?');  // never drawn: what the terminal showed before
}

// The glyphs of code page 437 as the reference table beside the sources gives them, read anew
// here so that a wrong entry in the runtime's own table cannot agree with itself.
struct ReferenceGlyph {
  char32_t code_point;
  std::string utf8;
};

::testing::AssertionResult read_reference_glyphs(std::vector<ReferenceGlyph>* glyphs) {
  std::ifstream in(CP437_REFERENCE, std::ios::binary);
  if (!in) return ::testing::AssertionFailure() << "cannot read " << CP437_REFERENCE;
  glyphs->assign(256, ReferenceGlyph{0, ""});
  std::vector<bool> seen(256, false);
  std::string line;
  std::getline(in, line);  // the column names
  for (int n = 2; std::getline(in, line); ++n) {
    // byte, code point, glyph, name: "0x7F\tU+2302\t<UTF-8>\tHOUSE"
    const size_t t1 = line.find('\t');
    const size_t t2 = line.find('\t', t1 + 1);
    const size_t t3 = line.find('\t', t2 + 1);
    if (t3 == std::string::npos || line.compare(0, 2, "0x") != 0 ||
        line.compare(t1 + 1, 2, "U+") != 0)
      return ::testing::AssertionFailure() << "line " << n << " is not byte, code point, glyph";
    const unsigned long byte = std::stoul(line.substr(2, t1 - 2), nullptr, 16);
    if (byte > 255 || seen[byte]) return ::testing::AssertionFailure() << "line " << n;
    seen[byte] = true;
    const unsigned long code_point = std::stoul(line.substr(t1 + 3, t2 - t1 - 3), nullptr, 16);
    (*glyphs)[byte] = {static_cast<char32_t>(code_point), line.substr(t2 + 1, t3 - t2 - 1)};
  }
  if (std::count(seen.begin(), seen.end(), true) != 256)
    return ::testing::AssertionFailure() << "the table does not give all 256 bytes";
  return ::testing::AssertionSuccess();
}

TEST_F(TermEncoderTest, EveryByteIsDrawnAsItsReferenceGlyph) {
  std::vector<ReferenceGlyph> reference;
  ASSERT_TRUE(read_reference_glyphs(&reference));
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(cp437_glyph(static_cast<uint8_t>(b)), reference[b].code_point);
    char utf8[4];
    const int n = cp437_utf8(static_cast<uint8_t>(b), utf8);
    EXPECT_EQ(std::string(utf8, static_cast<size_t>(std::clamp(n, 0, 4))), reference[b].utf8);
  }
  // And on the terminal, a row at a time, the last column included.
  for (int first = 0; first < 256; first += W) {
    std::string row;
    for (int b = first; b < std::min(first + W, 256); ++b) row += static_cast<char>(b);
    draw(0, 0, row);
    for (int x = 0; x < static_cast<int>(row.size()); ++x)
      EXPECT_EQ(term.at(x, 0).ch, reference[first + x].code_point) << "byte " << first + x;
  }
}

// On a terminal of an 8-bit set: the glyphs it has, and ASCII stand-ins for the rest; never a
// byte of the set's controls (the model fails on one), the last column and the redraw of the
// last cell at the end included.
TEST(TermEncoderInASet, EveryByteIsDrawnAsItsGlyphOrItsStandIn) {
  std::vector<ReferenceGlyph> reference;
  ASSERT_TRUE(read_reference_glyphs(&reference));
  constexpr int W = 12, H = 2;
  for (TermCharset set : EIGHT_BIT_SETS) {
    SCOPED_TRACE(static_cast<int>(set));
    TermEncoder enc;
    enc.set_charset(set);
    ASSERT_TRUE(enc.reset(W, H, Coord{0, 0}));
    ModelTerminal term(W, H, U'?', set);
    for (int first = 0; first < 256; first += W) {
      std::vector<Cell> cells;
      for (int b = first; b < std::min(first + W, 256); ++b)
        cells.push_back(Cell{static_cast<uint8_t>(b), 7});
      Rect target{0, 0, static_cast<int16_t>(cells.size() - 1), 0};
      ASSERT_TRUE(enc.write_cells(cells.data(), Coord{static_cast<int16_t>(cells.size()), 1},
                                  Coord{0, 0}, &target));
      term.feed(std::string(enc.data(), enc.size()));
      enc.clear_output();
      for (int x = 0; x < static_cast<int>(cells.size()); ++x) {
        const char32_t glyph = reference[first + x].code_point;
        const char32_t shown = set_has(set, glyph)
                                   ? glyph
                                   : static_cast<char32_t>(cp437_ascii_stand_in(
                                         static_cast<uint8_t>(first + x)));
        EXPECT_EQ(term.at(x, 0).ch, shown) << "byte " << first + x;
      }
    }
    // A light shade in the last cell, the cursor on it: the end draws it again.
    std::vector<Cell> edge(W, Cell{0xB0, 7});
    Rect target{0, 1, W - 1, 1};
    ASSERT_TRUE(enc.write_cells(edge.data(), Coord{W, 1}, Coord{0, 0}, &target));
    ASSERT_TRUE(enc.set_cursor(Coord{W - 1, 1}));
    term.feed(std::string(enc.data(), enc.size()));
    EXPECT_EQ(term.row(1), std::u32string(W, U'#'));
    enc.clear_output();
    ASSERT_TRUE(enc.end_like_text());
    EXPECT_EQ(std::string(enc.data(), enc.size()), "#");
  }
}

TEST_F(TermEncoderTest, TheLastColumnIsDrawnWithAutowrapOff) {
  std::vector<Cell> cells = {{'x', 0x4E}, {'y', 0x4E}};
  Rect target{10, 5, 11, 5};  // ends in the bottom-right cell
  ASSERT_TRUE(enc.write_cells(cells.data(), Coord{2, 1}, Coord{0, 0}, &target));
  const std::string bytes = deliver();
  EXPECT_EQ(bytes.rfind("\x1b[?7l", 0), 0u);
  EXPECT_NE(bytes.find("\x1b[?7h"), std::string::npos);
  // Nothing wrapped or scrolled: the cells stand where drawn and the top row is untouched.
  EXPECT_EQ(term.at(11, 5).ch, U'y');
  EXPECT_EQ(term.indexes, 0);
  EXPECT_TRUE(term.history.empty());
  // Away from the edge no glyph can wrap: switching modes would only cost time.
  draw(0, 0, "short");
  target = Rect{3, 2, 4, 2};
  ASSERT_TRUE(enc.write_cells(cells.data(), Coord{2, 1}, Coord{0, 0}, &target));
  EXPECT_EQ(deliver().find("\x1b[?7"), std::string::npos);
}

TEST_F(TermEncoderTest, ColoursAreResetOnlyWhenSet) {
  draw(0, 0, "plain");  // the first call cannot know the terminal's colours
  std::vector<Cell> cells = {{'a', 7}, {'b', 0x17}, {'c', 7}};
  Rect target{0, 1, 2, 1};
  ASSERT_TRUE(enc.write_cells(cells.data(), Coord{3, 1}, Coord{0, 0}, &target));
  // One SGR into the colour, one back out for c, none to end the call.
  EXPECT_EQ(deliver(), "\x1b[2;1Ha\x1b[0;44mb\x1b[0mc\x1b[1;1H");
  draw(0, 2, "plain");
  target = Rect{0, 3, 0, 3};
  ASSERT_TRUE(enc.write_cells(cells.data(), Coord{1, 1}, Coord{0, 0}, &target));
  EXPECT_EQ(deliver().find("\x1b[0"), std::string::npos);
}

TEST_F(TermEncoderTest, SetCursorIsOneCursorMove) {
  ASSERT_TRUE(enc.set_cursor(Coord{4, 2}));
  EXPECT_EQ(deliver(), "\x1b[3;5H");
  ASSERT_TRUE(enc.set_cursor(Coord{4, 2}));
  EXPECT_EQ(deliver(), "");  // already there
  EXPECT_FALSE(enc.set_cursor(Coord{W, 0}));
  EXPECT_FALSE(enc.set_cursor(Coord{0, -1}));
  EXPECT_EQ(enc.size(), 0u);
  EXPECT_EQ(enc.cursor().x, 4);
  EXPECT_EQ(enc.cursor().y, 2);
}

TEST_F(TermEncoderTest, AfterForgetNothingIsTakenForGranted) {
  ASSERT_TRUE(enc.set_cursor(Coord{2, 3}));
  deliver();
  // Someone else moves the cursor.
  term.feed("XY");
  enc.forget_cursor();
  draw(2, 3, "ab");
  EXPECT_EQ(shown_row(3).substr(2, 2), U"ab");
  // Someone else writes to the terminal: a colour and two characters at the cursor.
  term.feed("\x1b[31mXY");
  enc.forget();
  draw(2, 3, "cd");
  ASSERT_TRUE(enc.set_cursor(Coord{2, 3}));
  deliver();
  EXPECT_EQ(shown_row(3).substr(2, 2), U"cd");
  EXPECT_EQ(term.at(2, 3).style, Style{});
}

TEST_F(TermEncoderTest, DrawsLeaveTheCursorWhereItIsTracked) {
  ASSERT_TRUE(enc.set_cursor(Coord{3, 1}));
  deliver();
  draw(0, 4, "hello");  // deliver checks the model's cursor after each call
  uint32_t done = 0;
  ASSERT_TRUE(enc.fill_character('-', 30, Coord{2, 2}, &done));
  deliver();
  ASSERT_TRUE(enc.scroll(Rect{0, 1, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{' ', 7}));
  deliver();
  EXPECT_EQ(enc.cursor().x, 3);
  EXPECT_EQ(enc.cursor().y, 1);
}

TEST_F(TermEncoderTest, WholeScreenScrollUsesTheTerminalsScrolling) {
  draw_all_rows();
  ASSERT_TRUE(enc.scroll(Rect{0, 2, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{' ', 7}));
  const std::string bytes = deliver();
  // Two indexes, no cell drawn: the rows that left the top are in the terminal's history.
  EXPECT_EQ(term.indexes, 2);
  EXPECT_EQ(bytes.find("\x1b[?7l"), std::string::npos);
  ASSERT_EQ(term.history.size(), 2u);
  EXPECT_EQ(term.history[0], glyphs_of("r0cdefghijkl"));
  EXPECT_EQ(term.history[1], glyphs_of("r1cdefghijkl"));
  EXPECT_EQ(shown_row(0), glyphs_of("r2cdefghijkl"));
  EXPECT_EQ(shown_row(3), glyphs_of("r5cdefghijkl"));
  EXPECT_EQ(shown_row(4), std::u32string(W, U' '));
  EXPECT_EQ(shown_row(5), std::u32string(W, U' '));
  EXPECT_EQ(enc.cell(0, 0).ch, 'r');
  EXPECT_EQ(enc.cell(1, 0).ch, '2');
  EXPECT_EQ(enc.cell(0, 5).ch, ' ');
}

TEST_F(TermEncoderTest, BandScrollUsesAScrollRegionAndResetsIt) {
  draw_all_rows();
  // Rows 2 to 4 move up one row; rows 0, 1 and 5 stay.
  ASSERT_TRUE(enc.scroll(Rect{0, 3, W - 1, 4}, nullptr, Coord{0, 2}, Cell{' ', 7}));
  const std::string bytes = deliver();
  EXPECT_NE(bytes.find("\x1b[3;5r"), std::string::npos);
  EXPECT_EQ(term.indexes, 1);
  EXPECT_TRUE(term.history.empty());
  EXPECT_EQ(shown_row(1), glyphs_of("r1cdefghijkl"));
  EXPECT_EQ(shown_row(2), glyphs_of("r3cdefghijkl"));
  EXPECT_EQ(shown_row(3), glyphs_of("r4cdefghijkl"));
  EXPECT_EQ(shown_row(4), std::u32string(W, U' '));
  EXPECT_EQ(shown_row(5), glyphs_of("r5cdefghijkl"));
}

TEST_F(TermEncoderTest, DownwardScrollUsesReverseIndex) {
  draw_all_rows();
  ASSERT_TRUE(enc.scroll(Rect{0, 1, W - 1, 3}, nullptr, Coord{0, 3}, Cell{' ', 7}));
  const std::string bytes = deliver();
  EXPECT_NE(bytes.find("\x1bM\x1bM"), std::string::npos);
  EXPECT_EQ(shown_row(0), glyphs_of("r0cdefghijkl"));
  EXPECT_EQ(shown_row(1), std::u32string(W, U' '));
  EXPECT_EQ(shown_row(2), std::u32string(W, U' '));
  EXPECT_EQ(shown_row(3), glyphs_of("r1cdefghijkl"));
  EXPECT_EQ(shown_row(5), glyphs_of("r3cdefghijkl"));
}

TEST_F(TermEncoderTest, ScrollWithAColouredFillRepaintsTheNewRows) {
  draw_all_rows();
  ASSERT_TRUE(enc.scroll(Rect{0, 1, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{'.', 0x1F}));
  deliver();
  EXPECT_EQ(term.history.size(), 1u);
  EXPECT_EQ(shown_row(5), std::u32string(W, U'.'));
  EXPECT_EQ(term.at(3, 5).style, ModelTerminal::style_of(0x1F));
  EXPECT_EQ(shown_row(4), glyphs_of("r5cdefghijkl"));
}

TEST_F(TermEncoderTest, PartWidthScrollIsRedrawnFromThePicture) {
  draw_all_rows();
  ASSERT_TRUE(enc.scroll(Rect{2, 1, 5, 3}, nullptr, Coord{4, 0}, Cell{'#', 0x70}));
  deliver();
  EXPECT_EQ(term.indexes, 0);
  // Columns 4 to 7 of rows 0 to 2 take the source; source cells left uncovered take the fill.
  EXPECT_EQ(shown_row(0), glyphs_of("r0cdcdefijkl"));
  EXPECT_EQ(shown_row(1), glyphs_of("r1##cdefijkl"));
  EXPECT_EQ(shown_row(3), glyphs_of("r3####ghijkl"));
  EXPECT_EQ(term.at(2, 3).style, ModelTerminal::style_of(0x70));
}

TEST_F(TermEncoderTest, UnknownCellsMoveWithTheTerminalsScrolling) {
  // Rows the program never drew keep what the terminal showed; the terminal scrolls them.
  draw(0, 5, "bottom");
  ASSERT_TRUE(enc.scroll(Rect{0, 1, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{' ', 7}));
  deliver();
  EXPECT_EQ(enc.cell(0, 0).known, 0);
  EXPECT_EQ(shown_row(0), std::u32string(W, U'?'));
  EXPECT_EQ(shown_row(4).substr(0, 6), U"bottom");
  EXPECT_EQ(enc.cell(0, 4).ch, 'b');
  EXPECT_EQ(enc.cell(6, 4).known, 0);  // the rest of that row was never drawn either
}

TEST_F(TermEncoderTest, AScrollOfMoreRowsThanMoveIsTheTerminalsScrollingAndKeepsTheRowsBetween) {
  // The whole screen up by 4 rows, 2 of which move: the terminal scrolls them, the lines it
  // never had from the program included, and the 4 top lines reach its history. The 2 rows
  // between the copy and the rows it leaves keep what they held (drawn again, so a cell nobody
  // drew there is a blank); the 2 rows the copy leaves take the fill.
  draw(0, 2, "held");
  draw(0, 5, "drawn");
  ASSERT_TRUE(enc.scroll(Rect{0, 4, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{' ', 7}));
  deliver();
  EXPECT_EQ(term.history.size(), 4u);
  EXPECT_EQ(shown_row(0), std::u32string(W, U'?'));  // the terminal's own line, moved
  EXPECT_EQ(enc.cell(0, 0).known, 0);
  EXPECT_EQ(shown_row(1).substr(0, 5), U"drawn");
  EXPECT_EQ(shown_row(2).substr(0, 4), U"held");
  EXPECT_EQ(shown_row(3), std::u32string(W, U' '));
  EXPECT_EQ(shown_row(4), std::u32string(W, U' '));
  EXPECT_EQ(shown_row(5), std::u32string(W, U' '));
  EXPECT_EQ(enc.cell(5, 2).known, 1);
}

TEST_F(TermEncoderTest, UnknownCellsThatCannotBeMovedBecomeBlanks) {
  // A part-width scroll is redrawn by the backend, which cannot draw what it never knew.
  ASSERT_TRUE(enc.scroll(Rect{0, 0, 3, 1}, nullptr, Coord{5, 3}, Cell{' ', 7}));
  deliver();
  for (int y = 3; y <= 4; ++y)
    for (int x = 5; x <= 8; ++x) {
      EXPECT_EQ(term.at(x, y).ch, U' ');
      EXPECT_EQ(enc.cell(x, y).known, 1);
    }
  EXPECT_EQ(term.at(0, 0).ch, U' ');  // the uncovered source took the fill
  EXPECT_EQ(term.at(4, 3).ch, U'?');  // untouched
  // A colour fill on a cell of unknown character leaves a blank in that colour.
  uint32_t done = 0;
  ASSERT_TRUE(enc.fill_attribute(0x2F, 2, Coord{10, 5}, &done));
  deliver();
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(term.at(11, 5).ch, U' ');
  EXPECT_EQ(term.at(11, 5).style, ModelTerminal::style_of(0x2F));
  EXPECT_EQ(enc.cell(11, 5).ch, ' ');
}

// The console writer's layout drawing through the encoder, as on a terminal.
class EncoderPlatform : public VirtualConsole {
 public:
  explicit EncoderPlatform(TermEncoder& enc) : enc_(enc) {}
  bool scroll(Handle, const Rect& source, const Rect* clip, Coord dest, Cell fill) override {
    return enc_.scroll(source, clip, dest, fill);
  }
  bool fill_attribute(Handle, uint16_t colours, uint32_t count, Coord start,
                      uint32_t* done) override {
    return enc_.fill_attribute(colours, count, start, done);
  }
  bool fill_character(Handle, uint8_t ch, uint32_t count, Coord start, uint32_t* done) override {
    return enc_.fill_character(ch, count, start, done);
  }
  bool write_cells(Handle, const Cell* cells, Coord size, Coord origin, Rect* target) override {
    return enc_.write_cells(cells, size, origin, target);
  }

 private:
  TermEncoder& enc_;
};

TEST_F(TermEncoderTest, ABandScrollOfMoreRowsThanItKeepsMovesTheLinesTheTerminalShows) {
  // Lines the program never drew fill the window (a terminal that grew pulls lines of its
  // history down, the cursor with them); the view is a band of the top four rows, the cursor
  // two rows below it. The text comes at the band's foot, and the band's last line scrolls up
  // with it, as on a console, instead of turning into a blank.
  for (int y = 0; y < H; ++y) term.feed("\x1b[" + std::to_string(y + 1) + ";1Hline" + std::to_string(y));
  term.feed("\x1b[H");
  EncoderPlatform terminal(enc);
  ScopedPlatform installed{terminal};
  ScreenTarget screen{W, H, 7, terminal.output_handle(), 1};
  LayoutContext ctx{&screen, con_scroll_view, con_draw_run, 0, 0, W - 1, 3, 0, 5};
  layout_text(ctx, "\nx", 2, 1);
  deliver();
  // The terminal showed '?' wherever nothing was written.
  auto line = [](int y) { return U"line" + std::u32string(1, U'0' + y) + std::u32string(W - 5, U'?'); };
  const std::u32string blank(W, U' ');
  const std::u32string shown[H] = {line(3), blank, blank, U"x" + blank.substr(1), line(4), line(5)};
  for (int y = 0; y < H; ++y) EXPECT_EQ(shown_row(y), shown[y]) << y;
}

TEST_F(TermEncoderTest, AtTheEndATextThatFilledTheCursorsLastCellLeavesTheWrapToCome) {
  // As after the same text from cat: the terminal stands in the last column waiting to wrap,
  // so that what follows starts on a new line. Only the glyph that filled the cell does that;
  // a cursor move cancels it, so it is drawn again, with autowrap on, as the very last bytes.
  struct Case {
    const char* what;
    int row, last_x;       // the draw of "xy" ends in (last_x, row)
    uint16_t attribute;
    int after;             // 0 nothing, 1 a fill, 2 a whole-screen scroll, 3 a cursor elsewhere
    std::string bytes;     // what end_like_text adds
    int rows = 1;          // 2: one call draws "ab" above "xy"
  } cases[] = {
      {"bottom-right cell", H - 1, W - 1, 7, 0, "y"},
      {"a call of two rows", H - 1, W - 1, 7, 0, "y", 2},
      {"last cell of another row", 2, W - 1, 7, 0, "y"},
      {"coloured", H - 1, W - 1, 0x1E, 0, sgr(0x1E) + "y\x1b[0m"},
      {"short of the last column", H - 1, W - 2, 7, 0, ""},
      {"a fill after it", H - 1, W - 1, 7, 1, ""},
      {"a scroll after it", H - 1, W - 1, 7, 2, ""},
      {"the cursor placed elsewhere", H - 1, W - 1, 7, 3, ""},
  };
  for (const Case& c : cases) {
    auto draw_it = [&] {
      if (c.rows == 1) return draw(c.last_x - 1, c.row, "xy", c.attribute);
      const std::vector<Cell> block = {{'a', c.attribute}, {'b', c.attribute},
                                       {'x', c.attribute}, {'y', c.attribute}};
      Rect target{static_cast<int16_t>(c.last_x - 1), static_cast<int16_t>(c.row - 1),
                  static_cast<int16_t>(c.last_x), static_cast<int16_t>(c.row)};
      ASSERT_TRUE(enc.write_cells(block.data(), Coord{2, 2}, Coord{0, 0}, &target));
      deliver();
    };
    ASSERT_TRUE(enc.reset(W, H, Coord{0, 0}));
    draw_it();
    uint32_t done = 0;
    if (c.after == 1) {
      ASSERT_TRUE(enc.fill_attribute(7, 2, Coord{0, 0}, &done));
    } else if (c.after == 2) {
      ASSERT_TRUE(enc.scroll(Rect{0, 1, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{' ', 7}));
    }
    const Coord on_it{static_cast<int16_t>(c.last_x), static_cast<int16_t>(c.row)};
    ASSERT_TRUE(enc.set_cursor(c.after == 3 ? Coord{0, 0} : on_it));
    enc.clear_output();
    // The cursor stands on the cell: the glyph goes out where it is.
    ASSERT_TRUE(enc.end_like_text());
    EXPECT_EQ(std::string(enc.data(), enc.size()), c.bytes) << c.what;
    if (!c.bytes.empty()) {
      // A cursor that something else may have moved is placed first.
      enc.clear_output();
      draw_it();
      ASSERT_TRUE(enc.set_cursor(on_it));
      enc.forget_cursor();
      enc.clear_output();
      ASSERT_TRUE(enc.end_like_text());
      EXPECT_EQ(std::string(enc.data(), enc.size()),
                "\x1b[" + std::to_string(c.row + 1) + ";12H" + c.bytes) << c.what;
    }
    enc.clear_output();
    // Once only: the terminal is not known to stand there any more.
    ASSERT_TRUE(enc.end_like_text());
    EXPECT_EQ(enc.size(), 0u) << c.what;
  }
}

// Bytes of calls of every kind, deferred as the backend makes them: a band scroll and a whole
// screen one, colours, glyphs of three bytes, cells in the last column.
std::string bytes_of_every_kind(TermEncoder& enc) {
  enc.defer(true);
  const std::vector<Cell> text = {{0x01, 0x1E}, {'b', 0x4F}, {0xDB, 7}, {'d', 0x70}};
  for (int y : {1, 5, 3}) {
    Rect target{static_cast<int16_t>(enc.width() - 4), static_cast<int16_t>(y),
                static_cast<int16_t>(enc.width() - 1), static_cast<int16_t>(y)};
    EXPECT_TRUE(enc.write_cells(text.data(), Coord{4, 1}, Coord{0, 0}, &target));
  }
  const auto right = static_cast<int16_t>(enc.width() - 1);
  const auto bottom = static_cast<int16_t>(enc.height() - 1);
  EXPECT_TRUE(enc.scroll(Rect{0, 2, right, 4}, nullptr, Coord{0, 1}, Cell{' ', 7}));
  EXPECT_TRUE(enc.scroll(Rect{0, 1, right, bottom}, nullptr, Coord{0, 0}, Cell{' ', 7}));
  EXPECT_TRUE(enc.set_cursor(Coord{2, 4}));
  enc.defer(false);
  std::string bytes(enc.data(), enc.size());
  enc.clear_output();
  return bytes;
}

TEST_F(TermEncoderTest, AfterACutAnywhereTheLastBytesLeaveTheTerminalSaneWithTheCursorKept) {
  ASSERT_TRUE(enc.take_window(TermUserModes{}));
  deliver();
  const std::string bytes = bytes_of_every_kind(enc);
  ASSERT_NE(bytes.find("\x1b[2;5r"), std::string::npos) << "a scroll region among them";
  char last[TERM_LAST_BYTES_MAX];
  const std::string tail(last, enc.last_bytes(true, last));
  // Wherever the terminal stopped reading, it was left there with its cursor where the bytes
  // took it (a glyph broken off shows as one): the last bytes leave the cursor there too.
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    SCOPED_TRACE("cut after byte " + std::to_string(cut));
    ModelTerminal stopped(W, H, U'?');
    stopped.feed(bytes.substr(0, cut) + "\x18");
    ModelTerminal ended(W, H, U'?');
    ended.feed(bytes.substr(0, cut) + tail);
    ended.expect_sane(stopped.cursor());
    for (int y = 0; y < H; ++y) ASSERT_EQ(ended.row(y), stopped.row(y));
    ASSERT_FALSE(HasFailure());
  }
}

TEST_F(TermEncoderTest, WithTheTerminalsOwnAutowrapOffTheCallsLeaveItOff) {
  term.autowrap_set_off();
  ASSERT_TRUE(enc.take_window(TermUserModes{true, false, false}));
  deliver();
  // The model checks that no glyph in the last column went out with autowrap on, and after each
  // call that autowrap is off as the terminal had it.
  draw(W - 3, H - 1, "end");
  draw(W - 3, 2, "row", 0x1F);
  ASSERT_TRUE(enc.scroll(Rect{0, 1, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{'.', 0x2E}));
  EXPECT_EQ(deliver().find("\x1b[?7"), std::string::npos);
  const std::string deferred = bytes_of_every_kind(enc);
  term.feed(deferred);
  term.expect_sane(enc.cursor());
  EXPECT_EQ(deferred.find("\x1b[?7"), std::string::npos);
  // No text waits to wrap, and a cut is put right without turning autowrap on.
  draw(W - 2, H - 1, "xy");
  ASSERT_TRUE(enc.set_cursor(Coord{W - 1, H - 1}));
  deliver();
  ASSERT_TRUE(enc.end_like_text());
  EXPECT_EQ(enc.size(), 0u);
  char last[TERM_LAST_BYTES_MAX];
  EXPECT_EQ(std::string(last, enc.last_bytes(true, last)).find("\x1b[?7"), std::string::npos);
}

TEST_F(TermEncoderTest, TheWindowIsTakenWithOriginAndInsertModeOffAndGivenBackAsItWas) {
  const TermUserModes modes[] = {
      {false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
      {false, true, true}};
  for (const TermUserModes& m : modes) {
    SCOPED_TRACE(std::to_string(m.autowrap_off) + std::to_string(m.origin_on) +
                 std::to_string(m.insert_on));
    // The terminal as a program before left it (its scroll region already the whole screen, as
    // the question made it); the cursor stays where it was told to be.
    ModelTerminal found(W, H, U'?');
    if (m.autowrap_off) found.autowrap_set_off();
    found.set_modes(m.origin_on, m.insert_on);
    found.feed("\x1b[4;7H");
    ASSERT_TRUE(enc.reset(W, H, Coord{6, 3}));
    ASSERT_TRUE(enc.take_window(m));
    found.feed(std::string(enc.data(), enc.size()));
    enc.clear_output();
    found.expect_sane(Coord{6, 3});
    ASSERT_TRUE(enc.set_cursor(Coord{2, 4}));
    found.feed(std::string(enc.data(), enc.size()));
    enc.clear_output();
    // At the end, the modes as they were, the cursor where the program left it.
    ASSERT_TRUE(enc.give_back());
    found.feed(std::string(enc.data(), enc.size()));
    EXPECT_EQ(found.origin(), m.origin_on);
    EXPECT_EQ(found.insert(), m.insert_on);
    EXPECT_EQ(found.autowrap(), !m.autowrap_off);
    EXPECT_EQ(found.cursor().x, 2);
    EXPECT_EQ(found.cursor().y, 4);
    // After a cut the cursor's place is not known, so origin mode, which would move it, stays
    // off; insert mode comes back.
    char last[TERM_LAST_BYTES_MAX];
    const std::string tail(last, enc.last_bytes(true, last));
    EXPECT_EQ(tail.find("\x1b[?6h"), std::string::npos);
    EXPECT_EQ(tail.find("\x1b[4h") != std::string::npos, m.insert_on);
  }
}

TEST_F(TermEncoderTest, FillCountsCellsRowAfterRowToTheEnd) {
  uint32_t done = 0;
  ASSERT_TRUE(enc.fill_character('*', 1000, Coord{W - 2, H - 2}, &done));
  deliver();
  EXPECT_EQ(done, static_cast<uint32_t>(W + 2));
  EXPECT_EQ(shown_row(H - 2), std::u32string(W - 2, U'?') + U"**");
  EXPECT_EQ(shown_row(H - 1), std::u32string(W, U'*'));
  EXPECT_FALSE(enc.fill_character('*', 1, Coord{W, 0}, &done));
  EXPECT_EQ(done, 0u);
  ASSERT_TRUE(enc.fill_attribute(0x1F, 0, Coord{0, 0}, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(enc.size(), 0u);  // nothing to show, nothing sent
}

TEST_F(TermEncoderTest, ACallWhoseBytesCannotBeHeldChangesNothing) {
  enc.release();
  ASSERT_TRUE(enc.reset(W, H, Coord{0, 0}));  // the output buffer is not grown yet
  FailingAllocator fail;
  fail.fail_all = true;
  const Cell cells[] = {{'a', 7}};
  Rect target{0, 0, 0, 0};
  EXPECT_FALSE(enc.write_cells(cells, Coord{1, 1}, Coord{0, 0}, &target));
  EXPECT_EQ(enc.cell(0, 0).known, 0);
  uint32_t done = 7;
  EXPECT_FALSE(enc.fill_character('x', 3, Coord{0, 0}, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(enc.scroll(Rect{0, 1, 3, 2}, nullptr, Coord{1, 0}, Cell{' ', 7}));
  EXPECT_FALSE(enc.take_window(TermUserModes{}));
  EXPECT_EQ(enc.size(), 0u);
  EXPECT_FALSE(TermEncoder().reset(W, H, Coord{0, 0}));
}

// Lines of a text as the console writer lays them out at the bottom of a whole-window view: a
// row drawn from the left edge, then the screen up a row; the cursor is placed once, at the end.
void write_bottom_lines(TermEncoder& enc, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::vector<Cell> cells;
    for (char c : line) cells.push_back(Cell{static_cast<uint8_t>(c), 7});
    const int16_t bottom = static_cast<int16_t>(enc.height() - 1);
    Rect target{0, bottom, static_cast<int16_t>(line.size() - 1), bottom};
    ASSERT_TRUE(enc.write_cells(cells.data(), Coord{static_cast<int16_t>(line.size()), 1},
                                Coord{0, 0}, &target));
    ASSERT_TRUE(enc.scroll(Rect{0, 1, static_cast<int16_t>(enc.width() - 1), bottom}, nullptr,
                           Coord{0, 0}, Cell{' ', 7}));
  }
  ASSERT_TRUE(enc.set_cursor(Coord{0, static_cast<int16_t>(enc.height() - 1)}));
}

TEST_F(TermEncoderTest, DeferredCallsShowTheSameScreenInFewerBytes) {
  // The second line fills the row to its last cell; the last one is a single glyph.
  const std::vector<std::string> lines = {"one", "exactly12chr", "three", "", "x"};
  TermEncoder each;
  ASSERT_TRUE(each.reset(W, H, Coord{0, 0}));
  write_bottom_lines(each, lines);
  ModelTerminal reference(W, H, U'?');
  reference.feed(std::string_view(each.data(), each.size()));

  enc.defer(true);
  write_bottom_lines(enc, lines);
  const std::string unsettled(enc.data(), enc.size());
  // One cursor move for the whole text: every next line starts where the scroll left the
  // cursor. The model checks on the way that the last cell went out with autowrap off.
  EXPECT_EQ(std::count(unsettled.begin(), unsettled.end(), 'H'), 1) << unsettled;
  // Autowrap is off for the last glyph only: text drawn with it off is slow in a multiplexer.
  const size_t off = unsettled.find("\x1b[?7l");
  ASSERT_NE(off, std::string::npos);
  EXPECT_EQ(unsettled.substr(off + 5, 1 + 5), "r\x1b[?7h");
  EXPECT_EQ(unsettled.find("\x1b[?7l", off + 1), std::string::npos);
  ASSERT_TRUE(enc.settle());
  const std::string bytes = deliver();  // the terminal is sane once settled
  EXPECT_LT(bytes.size(), each.size());
  for (int y = 0; y < H; ++y) EXPECT_EQ(shown_row(y), reference.row(y)) << "row " << y;
  EXPECT_EQ(term.history, reference.history);
  EXPECT_EQ(term.indexes, static_cast<int>(lines.size()));
  EXPECT_EQ(deliver(), "");  // settled twice is settled once
  ASSERT_TRUE(enc.settle());
  EXPECT_EQ(enc.size(), 0u);
}

TEST_F(TermEncoderTest, DeferredCallsLeaveNothingSetThatSettleDoesNotPutRight) {
  enc.defer(true);
  std::vector<Cell> cells = {{'a', 0x1F}, {'b', 0x4E}};
  Rect target{W - 2, 3, W - 1, 3};  // coloured, and into the last column
  ASSERT_TRUE(enc.write_cells(cells.data(), Coord{2, 1}, Coord{0, 0}, &target));
  // Settling cannot fail for want of memory once a call has succeeded.
  {
    FailingAllocator fail;
    fail.fail_all = true;
    ASSERT_TRUE(enc.settle());
    EXPECT_EQ(fail.calls, 0);
  }
  deliver();
  EXPECT_EQ(term.at(W - 1, 3).style, ModelTerminal::style_of(0x4E));
  // Forgetting with bytes still held settles them first: they end as they would have.
  ASSERT_TRUE(enc.write_cells(cells.data(), Coord{2, 1}, Coord{0, 0}, &target));
  enc.forget();
  deliver();
  // And switching back to calls that settle themselves.
  enc.defer(true);
  ASSERT_TRUE(enc.write_cells(cells.data(), Coord{2, 1}, Coord{0, 0}, &target));
  enc.defer(false);
  deliver();
  draw(0, 0, "each");
}

// The same random calls on the in-memory console and on the encoder: the same answers, and the
// terminal shows what the console holds, cell by cell: after every call, or when deferred, after
// every settle (and the grid after every call).
void random_calls_against_console(bool deferred) {
  constexpr int W = 11, H = 6;
  constexpr uint8_t BEFORE = '?';  // what the terminal showed; never drawn by the calls
  const uint16_t attributes[] = {7, 0x1F, 0x4E, 0x70, 0x0C, 0x8007, 0x4007, 0x0107};
  const uint8_t chars[] = {'a', 'b', 'z', ' ', 0, 7, 9, 10, 13, 27, 0x80, 0xB0, 0xFF};

  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto i16 = [](int v) { return static_cast<int16_t>(v); };

    VirtualConsole con(W, H);
    for (int y = 0; y < H; ++y) con.put_text(0, y, std::string(W, static_cast<char>(BEFORE)));
    TermEncoder enc;
    ASSERT_TRUE(enc.reset(W, H, Coord{0, 0}));
    enc.defer(deferred);
    ModelTerminal term(W, H, BEFORE);
    con.cursor = Coord{0, 0};

    for (int step = 0; step < 150; ++step) {
      const int op = pick(0, 9);
      auto attribute = [&] { return attributes[pick(0, 7)]; };
      auto ch = [&] { return chars[pick(0, 12)]; };
      if (op <= 2) {
        const Coord size{i16(pick(1, 5)), i16(pick(1, 3))};
        std::vector<Cell> cells(static_cast<size_t>(size.x * size.y));
        for (Cell& c : cells) c = Cell{ch(), attribute()};
        const Coord origin{i16(pick(0, size.x)), i16(pick(0, size.y))};
        Rect target{i16(pick(-3, W + 1)), i16(pick(-3, H + 1)), 0, 0};
        target.right = i16(target.left + pick(-1, 6));
        target.bottom = i16(target.top + pick(-1, 3));
        Rect t1 = target, t2 = target;
        const bool a = con.write_cells(con.output_handle(), cells.data(), size, origin, &t1);
        const bool b = enc.write_cells(cells.data(), size, origin, &t2);
        ASSERT_EQ(a, b);
        ASSERT_EQ(std::memcmp(&t1, &t2, sizeof t1), 0) << "clipped target differs";
      } else if (op <= 4) {
        const Coord start{i16(pick(-1, W)), i16(pick(-1, H))};
        const auto count = static_cast<uint32_t>(pick(0, 3 * W));
        uint32_t d1 = 0, d2 = 0;
        bool a, b;
        if (op == 3) {
          const uint16_t at = attribute();
          a = con.fill_attribute(con.output_handle(), at, count, start, &d1);
          b = enc.fill_attribute(at, count, start, &d2);
        } else {
          const uint8_t c = ch();
          a = con.fill_character(con.output_handle(), c, count, start, &d1);
          b = enc.fill_character(c, count, start, &d2);
        }
        ASSERT_EQ(a, b);
        ASSERT_EQ(d1, d2);
      } else if (op <= 8) {
        Rect source;
        Coord dest;
        if (op <= 6) {  // whole rows, often: the terminal's own scrolling
          source.left = i16(pick(-2, 0));
          source.right = i16(W - 1 + pick(0, 2));
          source.top = i16(pick(-1, H - 1));
          source.bottom = i16(source.top + pick(0, H));
          dest = Coord{pick(0, 5) == 0 ? i16(pick(-2, 2)) : source.left,
                       i16(source.top + pick(-4, 4))};
        } else {
          source.left = i16(pick(-2, W));
          source.top = i16(pick(-2, H));
          source.right = i16(source.left + pick(-1, 6));
          source.bottom = i16(source.top + pick(-1, 4));
          dest = Coord{i16(pick(-3, W)), i16(pick(-3, H))};
        }
        Rect clip{i16(pick(-1, 3)), i16(pick(-1, 3)), i16(pick(W - 4, W)), i16(pick(H - 3, H))};
        const bool clipped = pick(0, 3) == 0;
        const Cell fill = pick(0, 2) != 0 ? Cell{' ', 7} : Cell{ch(), attribute()};
        const bool a = con.scroll(con.output_handle(), source, clipped ? &clip : nullptr, dest,
                                  fill);
        const bool b = enc.scroll(source, clipped ? &clip : nullptr, dest, fill);
        ASSERT_EQ(a, b);
      } else {
        const Coord pos{i16(pick(-1, W)), i16(pick(-1, H))};
        ASSERT_EQ(con.set_cursor(con.output_handle(), pos), enc.set_cursor(pos));
      }

      // Deferred bytes pile up over several calls before anyone looks.
      const bool look = !deferred || pick(0, 2) == 0;
      if (look) {
        ASSERT_TRUE(enc.settle());
        term.feed(std::string_view(enc.data(), enc.size()));
        enc.clear_output();
        term.expect_sane(enc.cursor());
      }
      ASSERT_FALSE(::testing::Test::HasFailure()) << "after step " << step << " (op " << op << ")";
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const Cell want = con.cell(x, y);
          const TermCell got = enc.cell(x, y);
          const Shown shown = term.at(x, y);
          SCOPED_TRACE("cell " + std::to_string(x) + "," + std::to_string(y) + " step " +
                       std::to_string(step));
          if (!got.known) {
            // Only the terminal's scrolling moved it, exactly as the console moved its cell.
            ASSERT_EQ(want.ch, BEFORE);
            if (look) {
              ASSERT_EQ(shown.ch, U'?');
            }
            continue;
          }
          // A character nobody drew, moved by a redraw or given a colour: the terminal got a
          // blank.
          ASSERT_EQ(got.ch, want.ch == BEFORE ? ' ' : want.ch);
          ASSERT_EQ(got.attribute, want.attribute);
          if (!look) continue;
          ASSERT_EQ(shown.ch, cp437_glyph(got.ch));
          ASSERT_EQ(shown.style, ModelTerminal::style_of(got.attribute));
        }
      ASSERT_EQ(enc.cursor().x, con.cursor.x);
      ASSERT_EQ(enc.cursor().y, con.cursor.y);
    }
  }
}

TEST(TermEncoderVersusConsole, RandomCallsGiveTheSameScreen) { random_calls_against_console(false); }

TEST(TermEncoderVersusConsole, RandomDeferredCallsGiveTheSameScreenAtEverySettle) {
  random_calls_against_console(true);
}

#ifndef _WIN32

TEST(TermCursorReply, FindsTheFirstReportAmongOtherBytes) {
  struct Case {
    std::string bytes;
    bool found;
    size_t begin, end;
    int row, column;
  };
  const Case cases[] = {
      {"\x1b[12;40R", true, 0, 8, 12, 40},
      {"ab\x1b[1;1Rcd", true, 2, 8, 1, 1},
      {"\x1b[A\x1b[3;4R", true, 3, 9, 3, 4},      // a cursor key typed ahead stays input
      {"\x1b\x1b[30;100R", true, 1, 10, 30, 100},  // and so does a lone Escape
      {"\x1b[12;", false, 0, 0, 0, 0},             // maybe the start of one: wait for more
      {"x\x1b", false, 1, 0, 0, 0},
      {"x\x1b[", false, 1, 0, 0, 0},
      {"\x1b[123456;1R", false, 11, 0, 0, 0},     // no terminal is that large
      {"\x1b[;5R", false, 5, 0, 0, 0},
      {"\x1b[5;R", false, 5, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CursorReply r = term_find_cursor_reply(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                           c.bytes.size());
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.begin, c.begin);
    if (c.found) {
      EXPECT_EQ(r.end, c.end);
      EXPECT_EQ(r.row, c.row);
      EXPECT_EQ(r.column, c.column);
    }
  }
}

TEST(TermModeReply, FindsTheFirstAnswerToAModeQuestion) {
  struct Case {
    std::string bytes;
    bool found;
    size_t begin, end;
    bool dec;
    int mode, value;
  };
  const Case cases[] = {
      {"\x1b[?7;2$y", true, 0, 8, true, 7, 2},
      {"ab\x1b[4;1$ycd", true, 2, 9, false, 4, 1},
      {"\x1b[3;4R\x1b[?6;0$y", true, 6, 14, true, 6, 0},  // after a cursor report
      {"\x1b[?7;2$", false, 0, 0, false, 0, 0},           // maybe one: wait for more
      {"x\x1b[?", false, 1, 0, false, 0, 0},
      {"\x1b[?7;2$x", false, 8, 0, false, 0, 0},          // no answer: typed
      {"\x1b[2$y", false, 5, 0, false, 0, 0},             // a key and a y
      {"", false, 0, 0, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const ModeReply r = term_find_mode_reply(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                             c.bytes.size());
    EXPECT_EQ(r.found, c.found);
    EXPECT_EQ(r.begin, c.begin);
    if (c.found) {
      EXPECT_EQ(r.end, c.end);
      EXPECT_EQ(r.dec, c.dec);
      EXPECT_EQ(r.mode, c.mode);
      EXPECT_EQ(r.value, c.value);
    }
  }
}

// The terminal side of a pseudo-terminal, on a thread of its own: it answers each cursor
// question as answer(n) says (n counts the questions from 1; an empty answer is none), and
// keeps all it was sent.
class AnsweringTerminal {
 public:
  AnsweringTerminal(int master, std::function<std::string(int)> answer)
      : master_(master), answer_(std::move(answer)), thread_([this] { run(); }) {}
  ~AnsweringTerminal() { stop(); }
  void stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int asked() const { return asked_.load(); }
  std::string sent() {
    std::lock_guard<std::mutex> hold(lock_);
    return sent_;
  }

 private:
  void run() {
    size_t seen = 0;
    while (!done_.load()) {
      const std::string more = read_until_quiet(master_, 20);
      std::lock_guard<std::mutex> hold(lock_);
      sent_ += more;
      for (size_t at; (at = sent_.find("\x1b[6n", seen)) != std::string::npos; seen = at + 4) {
        const std::string reply = answer_(++asked_);
        if (!reply.empty()) write_all(master_, reply);
      }
    }
  }
  int master_;
  std::function<std::string(int)> answer_;
  std::atomic<int> asked_{0};
  std::atomic<bool> done_{false};
  std::mutex lock_;
  std::string sent_;
  std::thread thread_;
};

// A pseudo-terminal whose master side plays the terminal, of 80 x 24 cells.
class TermQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(open_pty(&master, &slave));
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
    kept.clear();
    // The locale of the test's environment does not decide what the backend writes.
    term_charset_learned(TermCharset::UTF8);
  }
  void TearDown() override {
    term_charset_reset();
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }

  // A child on the pseudo-terminal as the program on its own terminal: its controlling
  // terminal and its standard input, with the user's mode on it (echo on).
  pid_t program(const std::function<int()>& body) {
    return child([&] {
      if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, STDIN_FILENO) < 0)
        return 90;
      setenv("TERM", "xterm", 1);
      return body();
    });
  }

  // Reads what the program sent to the terminal, waiting up to a generous deadline for it.
  std::string read_master(size_t want) { return read_until_quiet(master, 10'000, want); }
  void type(const std::string& bytes) { write_all(master, bytes); }
  void expect_mode_restored() {
    termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_TRUE(same_mode(after, before));
  }

  static void keep(const uint8_t* bytes, size_t n) {
    kept.append(reinterpret_cast<const char*>(bytes), n);
  }

  int master = -1;
  int slave = -1;
  termios before{};
  static inline std::string kept;
};

TEST_F(TermQueryTest, AnswerIsReadAndKeysTypedAroundItStayInput) {
  std::string asked;
  std::thread terminal([&] {
    asked = read_master(4);
    // The answer comes in two pieces, with keys typed before and after it.
    type("ab\x1b[7;");
    type("21Rcd");
  });
  Coord cursor{-1, -1};
  const bool answered = term_query_cursor(slave, 10'000, &cursor, keep);
  terminal.join();
  EXPECT_EQ(asked, "\x1b[6n");
  ASSERT_TRUE(answered);
  EXPECT_EQ(cursor.x, 20);
  EXPECT_EQ(cursor.y, 6);
  EXPECT_EQ(kept, "abcd");
  expect_mode_restored();
  // Echo was off: neither the keys nor the answer came back to the screen.
  pollfd p{master, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0);
}

std::string mode_answers_seen;
void see_mode_answer(bool dec, int32_t mode, int32_t value) {
  mode_answers_seen += (dec ? "?" : "") + std::to_string(mode) + "=" + std::to_string(value) + " ";
}

TEST_F(TermQueryTest, TheModesAskedAlongAreAnsweredBeforeTheCursorAndAreNoInput) {
  mode_answers_seen.clear();
  std::string asked;
  std::thread terminal([&] {
    asked = read_master(14);
    // The answers in pieces, keys typed between them.
    type("a\x1b[?7;");
    type("2$yb\x1b[4;1$");
    type("y\x1b[3;9R");
  });
  Coord cursor{-1, -1};
  const bool answered = term_query_cursor(slave, 10'000, &cursor, keep,
                                          TermQuestion{"\x1b[?7$p\x1b[4$p", see_mode_answer});
  terminal.join();
  EXPECT_EQ(asked, "\x1b[?7$p\x1b[4$p\x1b[6n") << "one write, the cursor's question last";
  ASSERT_TRUE(answered);
  EXPECT_EQ(cursor.x, 8);
  EXPECT_EQ(cursor.y, 2);
  EXPECT_EQ(mode_answers_seen, "?7=2 4=1 ");
  EXPECT_EQ(kept, "ab");
  expect_mode_restored();
}

TEST_F(TermQueryTest, NoAnswerFailsAndKeepsWhatWasTyped) {
  // Typed before the program asked, while the terminal was still in line mode: a key, then what
  // might have begun an answer.
  type("q\x1b[");
  Coord cursor{-1, -1};
  EXPECT_FALSE(term_query_cursor(slave, 200, &cursor, keep));
  EXPECT_EQ(kept, "q\x1b[");
  expect_mode_restored();
}

TEST_F(TermQueryTest, TheQuestionLearnsWhatTheTerminalShowsWhereTwoColumnsAreLeft) {
  struct Case {
    const char* name;
    const char* first;   // the answer to the question
    const char* second;  // to the one after the character; nullptr: none
    TermShows shows;
    const char* sent;    // after the first question
  } cases[] = {
      {"one column: UTF-8", "\x1b[3;5R", "\x1b[3;6R", TermShows::UTF8,
       "\x1b[4l\xc3\xa9\x1b[6n\x1b[3;5H  \x1b[3;5H"},
      {"two columns: single bytes", "\x1b[3;5R", "\x1b[3;7R", TermShows::SINGLE_BYTES,
       "\x1b[4l\xc3\xa9\x1b[6n\x1b[3;5H  \x1b[3;5H"},
      {"nothing shown", "\x1b[3;5R", "\x1b[3;5R", TermShows::SINGLE_BYTES,
       "\x1b[4l\xc3\xa9\x1b[6n\x1b[3;5H  \x1b[3;5H"},
      {"two columns left", "\x1b[24;78R", "\x1b[24;79R", TermShows::UTF8,
       "\x1b[4l\xc3\xa9\x1b[6n\x1b[24;78H  \x1b[24;78H"},
      // With less, two characters could wrap, even scroll the screen: nothing is written.
      {"one column left", "\x1b[24;79R", nullptr, TermShows::UNKNOWN, ""},
      {"waiting to wrap at the edge", "\x1b[24;80R", nullptr, TermShows::UNKNOWN, ""},
      // Still blanked, and the answer that may come is owed.
      {"no second answer", "\x1b[3;5R", nullptr, TermShows::UNKNOWN,
       "\x1b[4l\xc3\xa9\x1b[6n\x1b[3;5H  \x1b[3;5H"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string sent;
    std::thread terminal([&] {
      sent = read_master(4);
      type(c.first);
      const size_t more = std::strlen(c.sent);
      if (more == 0) {
        sent += read_until_quiet(master, 300);  // that nothing more comes
        return;
      }
      sent += read_master(2 + 4);  // the character and the question
      if (c.second) type(c.second);
      sent += read_master(more - (2 + 4));
    });
    Coord cursor{-1, -1};
    TermShows shows = TermShows::UNKNOWN;
    TermQuestion question;
    question.shows = &shows;
    ASSERT_TRUE(term_query_cursor(slave, c.second ? 10'000 : 300, &cursor, keep, question));
    terminal.join();
    EXPECT_EQ(shows, c.shows);
    EXPECT_EQ(sent, std::string("\x1b[6n") + c.sent);
    expect_mode_restored();
  }
  EXPECT_EQ(kept, "");
}

// The terminal is the program's: its controlling terminal and its standard input, with the user's
// mode (echo on) on it, so that each screen query may find typed input echoed and ask where the
// cursor went. The cursor the terminal has just given is known all the same: the first screen
// query asks once, and so does the first after a continue.
TEST_F(TermQueryTest, TheScreenAsksForTheCursorOnceAtFirstAndOnceAfterAContinue) {
#ifdef TESTS_UNDER_EMULATOR
  GTEST_SKIP() << "the emulator does not report the terminal's session, so the backend never "
                  "takes it as the program's terminal and never asks";
#endif
  int phase[2];
  ASSERT_EQ(pipe(phase), 0);
  const pid_t pid = program([&] {
    close(phase[0]);
    ScreenInfo info{};
    if (!term_screen_info(slave, &info)) return 3;
    if (info.cursor.x != 4 || info.cursor.y != 2) return 4;
    if (write(phase[1], "1", 1) != 1) return 5;
    // Long enough after the query for a line to have been typed and echoed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    term_screen_mark_stale();
    if (!term_screen_info(slave, &info)) return 6;
    if (info.cursor.x != 9 || info.cursor.y != 3) return 7;
    if (write(phase[1], "2", 1) != 1) return 8;
    return 0;
  });
  close(phase[1]);
  ASSERT_GT(pid, 0);
  // The terminal answers every question: its cursor at column 5 of row 3 at first, and at
  // column 10 of row 4 once the program has been continued.
  std::atomic<bool> continued{false};
  AnsweringTerminal terminal(master, [&](int) {
    return std::string(continued.load() ? "\x1b[4;10R" : "\x1b[3;5R");
  });
  const bool first = wait_byte(phase[0]);
  const int asked_first = terminal.asked();
  continued.store(true);
  const bool second = wait_byte(phase[0]);
  const int asked_after_continue = terminal.asked() - asked_first;
  const Ended ended = wait_for_end(pid);
  terminal.stop();
  close(phase[0]);
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  EXPECT_TRUE(exited_with(ended, 0));
  EXPECT_EQ(asked_first, 1);
  EXPECT_EQ(asked_after_continue, 1);
}

// A terminal that answers its first question only: the question that follows a pause (for the
// terminal may have echoed a line meanwhile) goes unanswered once, and is not asked again, so
// that writes after pauses do not each wait out the question's time.
TEST_F(TermQueryTest, ATerminalThatAnswersOnlyItsFirstQuestionIsNotAskedAfterEachPause) {
#ifdef TESTS_UNDER_EMULATOR
  GTEST_SKIP() << "the emulator does not report the terminal's session, so the backend never asks";
#endif
  const pid_t pid = program([&] {
    ScreenInfo info{};
    for (int write_after_a_pause = 0; write_after_a_pause < 5; ++write_after_a_pause) {
      if (!term_screen_info(slave, &info)) return 3 + write_after_a_pause;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return 0;
  });
  ASSERT_GT(pid, 0);
  AnsweringTerminal terminal(master, [](int n) { return n == 1 ? std::string("\x1b[3;5R") : ""; });
  const Ended ended = wait_for_end(pid);
  terminal.stop();
  EXPECT_TRUE(exited_with(ended, 0));
  EXPECT_EQ(terminal.asked(), 2);
}

// A relearn after a continue does not ask while keys are typed ahead (the answer would come
// after them): no answer is owed then, and the Shift+F3 among those keys, which has the form of
// an answer, is a key.
TEST_F(TermQueryTest, AfterAQuestionWithheldForKeysTypedAheadNoAnswerIsOwed) {
#ifdef TESTS_UNDER_EMULATOR
  GTEST_SKIP() << "the emulator does not report the terminal's session, so the backend never asks";
#endif
  int phase[2], typed[2];
  ASSERT_EQ(pipe(phase), 0);
  ASSERT_EQ(pipe(typed), 0);
  const pid_t pid = program([&] {
    close(phase[0]);
    close(typed[1]);
    ScreenInfo info{};
    if (!term_screen_info(slave, &info)) return 3;
    if (write(phase[1], "1", 1) != 1) return 4;
    if (!wait_byte(typed[0])) return 9;
    // Short of the test's own deadline, so that a key that never comes is told apart.
    const auto end = std::chrono::steady_clock::now() + DEADLINE / 2;
    term_screen_mark_stale();
    if (!term_screen_info(slave, &info)) return 5;
    while (std::chrono::steady_clock::now() < end) {
      InputRecord r{};
      uint32_t count = 0;
      if (!term_peek_input(STDIN_FILENO, &r, 1, &count)) return 6;
      if (count == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      term_read_input(STDIN_FILENO, &r, 1, &count);
      return r.key.virtual_key == 0x72 && r.key.control_state == STATE_SHIFT ? 0 : 7;
    }
    return 8;  // no key
  });
  close(phase[1]);
  close(typed[0]);
  ASSERT_GT(pid, 0);
  AnsweringTerminal terminal(master, [](int) { return std::string("\x1b[3;5R"); });
  ASSERT_TRUE(wait_byte(phase[0]));
  type("\x1b[1;2R");
  // The terminal has the keys once it has echoed them (in the user's mode, ESC as ^[).
  const auto end = std::chrono::steady_clock::now() + DEADLINE;
  while (terminal.sent().find("^[[1;2R") == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(write(typed[1], "t", 1), 1);
  const Ended ended = wait_for_end(pid);
  terminal.stop();
  close(phase[0]);
  close(typed[1]);
  EXPECT_TRUE(exited_with(ended, 0));
  EXPECT_EQ(terminal.asked(), 1);
}

// Where the locale says nothing (C), the first question learns what the terminal shows, and the
// glyphs go out in it: UTF-8 where the character took one column, ASCII where it took two.
TEST_F(TermQueryTest, InTheCLocaleTheFirstQuestionLearnsWhatTheTerminalShows) {
#ifdef TESTS_UNDER_EMULATOR
  GTEST_SKIP() << "the emulator does not report the terminal's session, so the backend never asks";
#endif
  struct Case {
    const char* after;  // the answer to the question after the character
    const char* glyph;  // what e acute (0x82) is then drawn as
  } cases[] = {{"\x1b[3;6R", "\xc3\xa9"}, {"\x1b[3;7R", "e"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.glyph);
    const pid_t pid = program([&] {
      setenv("LC_ALL", "C", 1);
      term_charset_reset();
      ScreenInfo info{};
      if (!term_screen_info(slave, &info)) return 3;
      const Cell cell{0x82, 7};
      Rect target{10, 0, 10, 0};
      if (!term_write_cells(slave, &cell, Coord{1, 1}, Coord{0, 0}, &target)) return 4;
      if (!term_set_cursor(slave, Coord{11, 0})) return 5;
      // Known from then on: a continue asks for the cursor alone.
      term_screen_mark_stale();
      if (!term_screen_info(slave, &info)) return 6;
      return 0;
    });
    ASSERT_GT(pid, 0);
    AnsweringTerminal terminal(master,
                               [&](int n) { return std::string(n == 2 ? c.after : "\x1b[3;5R"); });
    const Ended ended = wait_for_end(pid);
    terminal.stop();
    EXPECT_TRUE(exited_with(ended, 0));
    EXPECT_EQ(terminal.asked(), 3);
    const std::string sent = terminal.sent();
    // Right after the first question, the character, and the two cells blanked again with the
    // cursor back where it was.
    const std::string learning = "\x1b[6n\x1b[4l\xc3\xa9\x1b[6n\x1b[3;5H  \x1b[3;5H";
    EXPECT_EQ(sent.find(learning), sent.find("\x1b[6n")) << sent;
    EXPECT_NE(sent.find(std::string("\x1b[1;11H\x1b[0m") + c.glyph), std::string::npos) << sent;
  }
}

// ---- The terminal taken over, and taken afresh ----

// The program's own terminal: a pseudo-terminal that is a child's controlling terminal and
// standard input (without echo, so that nothing typed makes the backend ask), whose other side
// answers every cursor question with the cursor it is given, and the mode questions with the
// answers it is given, and keeps all the child sent. The child and the test take turns: the
// child's step() tells the test it has come to a point and waits for go().
class TermTakeOverTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef TESTS_UNDER_EMULATOR
    GTEST_SKIP() << "the emulator does not report the terminal's session, so the backend never "
                    "takes it as the program's terminal";
#endif
    ASSERT_TRUE(open_pty(&master, &slave));
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    set_size(20, 5);
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    // The locale of the test's environment does not decide what the backend asks or writes
    // (with none, as on a fresh machine, it would ask what the terminal shows as well).
    term_charset_learned(TermCharset::UTF8);
  }
  void TearDown() override {
    term_charset_reset();
    stop_playing();
    for (int fd : {master, slave, to_child[0], to_child[1], from_child[0], from_child[1]})
      if (fd >= 0) close(fd);
  }

  void set_size(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
  }
  void answer_with(int x, int y) {
    cursor_answer.store(y * 1000 + x);
  }

  // Runs body as the program, on the terminal as its own; its exit status is body's. The
  // program is forked while this process has no other thread, which could hold a lock that the
  // child then waits for (a sanitizer's at exit, say).
  pid_t program(const std::function<int()>& body) {
    stop_playing();
    const pid_t pid = child([&] {
      if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, STDIN_FILENO) < 0)
        return 90;
      setenv("TERM", "xterm", 1);
      return body();
    });
    finished.store(false);
    terminal = std::thread([this] { play_the_terminal(); });
    return pid;
  }
  // In the child.
  bool step() {
    char go = 0;
    return write(from_child[1], "s", 1) == 1 && wait_byte(to_child[0], &go);
  }
  static bool wait_byte(int fd, char* byte) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(std::chrono::milliseconds(DEADLINE).count())) == 1 &&
           read(fd, byte, 1) == 1;
  }
  // In the test.
  bool stepped() {
    char byte = 0;
    return wait_byte(from_child[0], &byte);
  }
  void go() { ASSERT_EQ(write(to_child[1], "g", 1), 1); }
  // What the child sent from the given length of it on, once it has all arrived.
  std::string sent_since(size_t from) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    size_t last = 0;
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock);
        if (sent.size() == last && std::chrono::steady_clock::now() >= end)
          return sent.substr(std::min(from, sent.size()));
        last = sent.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // How much the child has sent, once all of it has arrived.
  size_t sent_size() { return sent_since(0).size(); }

  int master = -1;
  int slave = -1;
  int to_child[2] = {-1, -1};
  int from_child[2] = {-1, -1};
  std::atomic<int> cursor_answer{0};
  std::atomic<int> questions{0};
  std::string mode_answers;  // set before the program starts
  std::function<void()> before_first_answer;
  std::string first_question;

 private:
  void stop_playing() {
    finished.store(true);
    if (terminal.joinable()) terminal.join();
  }
  void play_the_terminal() {
    size_t& seen = answered_up_to;
    while (!finished.load()) {
      const std::string got = read_until_quiet(master, 10);
      std::lock_guard<std::mutex> hold(lock);
      sent += got;
      for (size_t at; (at = sent.find("\x1b[6n", seen)) != std::string::npos; seen = at + 4) {
        const std::string question = sent.substr(seen, at + 4 - seen);
        const bool modes_asked = question.find("$p") != std::string::npos;
        if (questions.fetch_add(1) == 0) {
          first_question = question;
          if (before_first_answer) before_first_answer();
        }
        const int c = cursor_answer.load();
        write_all(master, (modes_asked ? mode_answers : "") + "\x1b[" +
                              std::to_string(c / 1000 + 1) + ";" + std::to_string(c % 1000 + 1) +
                              "R");
      }
    }
  }

  std::thread terminal;
  std::atomic<bool> finished{false};
  std::mutex lock;
  std::string sent;
  size_t answered_up_to = 0;  // the questions before this point of sent are answered
};

constexpr char WHOLE_REGION_AND_CURSOR_QUESTION[] = "\x1b" "7\x1b[r\x1b" "8\x1b[6n";

bool shows(const std::string& bytes, const char* text) {
  return bytes.find(text) != std::string::npos;
}

// The first question asks the modes that the calls change, and makes the scroll region the whole
// screen before the cursor's place is asked; the modes the terminal told are kept as they were
// while the program draws, and put back at its end.
TEST_F(TermTakeOverTest, TheFirstQuestionAsksTheModesAndTheyAreKeptAndPutBack) {
  answer_with(4, 2);
  // Autowrap off, origin mode on, insert mode off.
  mode_answers = "\x1b[?7;2$y\x1b[?6;1$y\x1b[4;2$y";
  const pid_t pid = program([&] {
    ScreenInfo info{};
    if (!term_screen_info(slave, &info)) return 3;
    if (info.cursor.x != 4 || info.cursor.y != 2) return 4;
    if (!term_draw_text(slave, 15, 2, "edge!")) return 5;
    if (!term_set_cursor(slave, Coord{3, 2})) return 6;
    std::exit(0);
  });
  const Ended ended = wait_for_end(pid);
  const std::string bytes = sent_since(0);
  EXPECT_TRUE(exited_with(ended, 0));
  EXPECT_EQ(questions.load(), 1);
  EXPECT_EQ(first_question,
            std::string("\x1b[?7$p\x1b[?6$p\x1b[4$p") + WHOLE_REGION_AND_CURSOR_QUESTION);
  const std::string drawn = bytes.substr(bytes.find("\x1b[6n") + 4);
  EXPECT_TRUE(shows(drawn, "\x1b[?6l")) << "origin mode turned off to draw";
  EXPECT_FALSE(shows(drawn, "\x1b[?7")) << "autowrap left as the terminal had it: off";
  EXPECT_TRUE(shows(drawn, "edge!"));
  const std::string end = "\x1b[?6h\x1b[3;4H";
  ASSERT_GE(drawn.size(), end.size());
  EXPECT_EQ(drawn.substr(drawn.size() - end.size()), end) << "origin mode back at the end";
}

// A resize at any moment, after a stop or not: the terminal is asked where its cursor now stands
// (once), the picture is taken at the new size, and nothing drawn before is painted again, for
// the terminal has moved its lines its own way.
TEST_F(TermTakeOverTest, AResizeTakesTheTerminalAfreshAndPaintsNothingDrawnBefore) {
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "resized while stopped, then continued" : "resized");
    set_size(20, 5);
    answer_with(4, 2);
    questions.store(0);
    const pid_t pid = program([&] {
      ScreenInfo info{};
      if (!term_screen_info(slave, &info)) return 3;
      if (!term_draw_text(slave, 0, 1, "before") || !term_set_cursor(slave, Coord{6, 1}))
        return 4;
      if (!step()) return 5;
      if (stopped) term_screen_mark_stale();
      if (!term_screen_info(slave, &info)) return 6;
      if (info.size.x != 30 || info.size.y != 8 || info.cursor.x != 7 || info.cursor.y != 6)
        return 7;
      // Colours over where the text was: a picture that kept it would draw it again.
      uint32_t done = 0;
      if (!term_fill_attribute(slave, 0x1F, 6, Coord{0, 1}, &done)) return 8;
      if (!term_set_cursor(slave, Coord{7, 6})) return 9;
      return step() ? 0 : 10;
    });
    ASSERT_TRUE(stepped());
    const size_t mark = sent_size();
    set_size(30, 8);
    answer_with(7, 6);
    go();
    ASSERT_TRUE(stepped());
    const std::string after = sent_since(mark);
    go();
    EXPECT_TRUE(exited_with(wait_for_end(pid), 0));
    EXPECT_EQ(questions.load(), 2);
    EXPECT_TRUE(shows(after, WHOLE_REGION_AND_CURSOR_QUESTION)) << after;
    EXPECT_FALSE(shows(after, "before")) << "painted again";
  }
}

// The window changed size between the question of the start and its answer: the answer is in
// the window of then, and the program sees that window at once.
TEST_F(TermTakeOverTest, AResizeBeforeTheFirstAnswerIsSeenWithIt) {
  answer_with(10, 7);
  before_first_answer = [this] { set_size(30, 8); };
  const pid_t pid = program([&] {
    ScreenInfo info{};
    if (!term_screen_info(slave, &info)) return 3;
    if (info.size.x != 30 || info.size.y != 8 || info.cursor.x != 10 || info.cursor.y != 7)
      return 4;
    if (!term_screen_info(slave, &info)) return 5;
    return term_set_cursor(slave, Coord{10, 7}) ? 0 : 6;
  });
  EXPECT_TRUE(exited_with(wait_for_end(pid), 0));
  EXPECT_EQ(questions.load(), 1);
}

// After a continue the shell may have written, and scrolled the screen under the program's
// text, with the cursor in the same cell as before: the picture gives up its cells all the same.
TEST_F(TermTakeOverTest, AfterAContinueTheCellsAreForgottenWhereverTheCursorIs) {
  answer_with(4, 2);
  const pid_t pid = program([&] {
    ScreenInfo info{};
    if (!term_screen_info(slave, &info)) return 3;
    if (!term_draw_text(slave, 0, 1, "old text") || !term_set_cursor(slave, Coord{4, 2}))
      return 4;
    if (!step()) return 5;
    term_screen_mark_stale();
    if (!term_screen_info(slave, &info) || info.cursor.x != 4 || info.cursor.y != 2) return 6;
    uint32_t done = 0;
    if (!term_fill_attribute(slave, 0x1F, 8, Coord{0, 1}, &done)) return 7;
    if (!term_set_cursor(slave, Coord{4, 2})) return 8;
    return step() ? 0 : 9;
  });
  ASSERT_TRUE(stepped());
  const size_t mark = sent_size();
  go();
  ASSERT_TRUE(stepped());
  const std::string after = sent_since(mark);
  go();
  EXPECT_TRUE(exited_with(wait_for_end(pid), 0));
  EXPECT_EQ(questions.load(), 2);
  EXPECT_FALSE(shows(after, "old text")) << "painted again";
}

// bg, a write, then fg: in the background the terminal cannot be asked, and the picture stays
// stale until it can: the first query in the foreground asks.
TEST_F(TermTakeOverTest, AStaleMarkOutlivesAQueryThatCouldNotAsk) {
  answer_with(4, 2);
  const pid_t pid = program([&] {
    ScreenInfo info{};
    if (!term_screen_info(slave, &info)) return 3;
    // Another job takes the foreground (a process group of the session's own).
    const pid_t other = fork();
    if (other == 0) {
      setpgid(0, 0);
      for (;;) pause();
    }
    setpgid(other, other);
    signal(SIGTTOU, SIG_IGN);  // so that this job can take the foreground back
    if (tcsetpgrp(slave, other) != 0) return 4;
    term_screen_mark_stale();
    const bool in_background = term_screen_info(slave, &info) &&
                               term_draw_text(slave, 0, 3, "bg") &&
                               term_set_cursor(slave, Coord{2, 3});
    const bool stepped_in_background = step();
    const bool back = tcsetpgrp(slave, getpgrp()) == 0;
    const bool in_foreground = back && term_screen_info(slave, &info);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    if (!in_background || !stepped_in_background) return 5;
    return in_foreground ? 0 : 6;
  });
  ASSERT_TRUE(stepped());
  EXPECT_EQ(questions.load(), 1) << "asked in the background";
  go();
  EXPECT_TRUE(exited_with(wait_for_end(pid), 0));
  EXPECT_EQ(questions.load(), 2) << "the foreground's first query asks";
}

// The terminal backend itself, on a pipe (whose bytes arrive as they are written, or not at all)
// or on a pseudo-terminal where it must answer a size query.
class TermScreenTest : public ::testing::Test {
 protected:
  static constexpr int W = 20;
  static constexpr int H = 5;

  TermScreenTest() : term(W, H, U'?') {}

  void SetUp() override {
    term_screen_reset();
    // The locale of the test's environment does not decide what the backend writes.
    term_charset_learned(TermCharset::UTF8);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    from = fds[0];
    to = fds[1];
    ASSERT_EQ(fcntl(from, F_SETFL, O_NONBLOCK), 0);
    term_screen_adopt(to, W, H, Coord{0, 0});
    // The window-wide state the calls rely on, set as the terminal is taken.
    term_screen_flush();
    term.feed(arrived());
  }
  void TearDown() override {
    term_screen_reset();
    term_charset_reset();
    if (from >= 0) close(from);
    if (to >= 0) close(to);
  }

  // A pseudo-terminal of the fixture's size that shows the bytes as they were written.
  static void open_raw_terminal(int* master, int* slave) {
    ASSERT_TRUE(open_pty(master, slave));
    termios raw{};
    ASSERT_EQ(tcgetattr(*slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(*slave, TCSANOW, &raw), 0);
    winsize size{};
    size.ws_col = W;
    size.ws_row = H;
    ASSERT_EQ(ioctl(*slave, TIOCSWINSZ, &size), 0);
  }

  // What has reached the other end of the pipe so far.
  std::string arrived() {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(from, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  bool draw(int x, int y, std::string_view text, uint16_t attribute = 7) {
    return term_draw_text(to, x, y, text, attribute);
  }

  // The calls of a short write: text on two rows, the screen up a row, a coloured fill.
  void some_calls() {
    ASSERT_TRUE(draw(0, 3, "first line"));
    ASSERT_TRUE(draw(0, 4, "second, to the edge.", 0x1E));
    ASSERT_TRUE(term_scroll(to, Rect{0, 1, W - 1, H - 1}, nullptr, Coord{0, 0}, Cell{' ', 7}));
    uint32_t done = 0;
    ASSERT_TRUE(term_fill_attribute(to, 0x70, 3, Coord{0, 4}, &done));
  }
  void expect_some_calls_shown() {
    EXPECT_EQ(term.row(2), std::u32string(U"first line") + std::u32string(W - 10, U'?'));
    EXPECT_EQ(term.row(3), U"second, to the edge.");
    EXPECT_EQ(term.at(W - 1, 3).style, ModelTerminal::style_of(0x1E));
    EXPECT_EQ(term.row(4), std::u32string(W, U' '));
    EXPECT_EQ(term.at(2, 4).style, ModelTerminal::style_of(0x70));
    EXPECT_EQ(term.history.size(), 1u);
  }

  int from = -1;
  int to = -1;
  ModelTerminal term;
};

TEST_F(TermScreenTest, DrawsGoOutWholeAtTheCursorPlacement) {
  some_calls();
  EXPECT_EQ(arrived(), "");  // one write for all of them, later
  EXPECT_GT(term_screen_queued(), 0u);
  ASSERT_TRUE(term_set_cursor(to, Coord{5, 4}));
  EXPECT_EQ(term_screen_queued(), 0u);
  term.feed(arrived());
  term.expect_sane(Coord{5, 4});
  expect_some_calls_shown();
}

TEST_F(TermScreenTest, AnExplicitFlushShowsWhatWasDrawn) {
  some_calls();
  term_screen_flush();
  term.feed(arrived());
  term.expect_sane(Coord{0, 0});
  expect_some_calls_shown();
  term_screen_flush();
  EXPECT_EQ(arrived(), "");  // nothing held, nothing written
}

TEST_F(TermScreenTest, TheBeepRingsAfterTheTextBeforeIt) {
  some_calls();
  term_beep(to);
  std::string bytes = arrived();
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\a');
  EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\a'), 1);
  bytes.pop_back();
  term.feed(bytes);
  term.expect_sane(Coord{0, 0});
  expect_some_calls_shown();
}

TEST_F(TermScreenTest, AScreenQueryShowsWhatWasDrawnBeforeIt) {
  term_screen_reset();
  int master = -1, slave = -1;
  ASSERT_NO_FATAL_FAILURE(open_raw_terminal(&master, &slave));
  term_screen_adopt(slave, W, H, Coord{3, 1});
  to = slave;  // the calls of the fixture go to the terminal now
  some_calls();
  ScreenInfo info{};
  ASSERT_TRUE(term_screen_info(slave, &info));
  EXPECT_EQ(info.size.x, W);
  EXPECT_EQ(info.size.y, H);
  EXPECT_EQ(term_screen_queued(), 0u);
  // Everything was written before the query returned.
  term.feed(read_until_quiet(master, 200));
  term.expect_sane(Coord{3, 1});
  expect_some_calls_shown();
  term_screen_reset();
  to = -1;
  close(slave);
  close(master);
}

TEST_F(TermScreenTest, ALongWriteGoesOutInStepsAndInOrder) {
  // Row 0 is drawn again and again; only bytes in their order leave the last text on it.
  std::string last, bytes;
  size_t most_queued = 0;
  for (int i = 0; i < 2000; ++i) {
    last = "step " + std::to_string(i);
    last.resize(W, i % 2 ? '.' : ' ');
    ASSERT_TRUE(draw(0, 0, last, static_cast<uint16_t>(i % 2 ? 0x1F : 7)));
    ASSERT_TRUE(draw(0, 1 + i % (H - 1), std::to_string(i)));
    most_queued = std::max(most_queued, term_screen_queued());
    bytes += arrived();  // the pipe holds less than the whole write
  }
  EXPECT_LT(most_queued, TERM_FLUSH_BYTES);
  EXPECT_GT(bytes.size(), 4 * TERM_FLUSH_BYTES);  // long before the write ends
  ASSERT_TRUE(term_set_cursor(to, Coord{0, 0}));
  bytes += arrived();
  term.feed(bytes);
  term.expect_sane(Coord{0, 0});
  EXPECT_EQ(term.row(0), std::u32string(last.begin(), last.end()));
  EXPECT_EQ(term.at(0, 0).style, ModelTerminal::style_of(0x1F));
  EXPECT_EQ(term.row(4).substr(0, 4), U"1999");
}

TEST_F(TermScreenTest, AFailedWriteDropsTheBytesAndTheNextCallsStartAfresh) {
  some_calls();
  close(from);  // nobody reads: the write fails (and no signal ends the test)
  from = -1;
  EXPECT_FALSE(term_set_cursor(to, Coord{1, 1}));
  EXPECT_EQ(term_screen_queued(), 0u);
  // A reader again on the same descriptor: the terminal's cursor and colours are not known, so
  // the next bytes take nothing for granted.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(dup2(fds[1], to), to);
  close(fds[1]);
  from = fds[0];
  ASSERT_EQ(fcntl(from, F_SETFL, O_NONBLOCK), 0);
  ASSERT_TRUE(draw(4, 2, "again"));
  ASSERT_TRUE(term_set_cursor(to, Coord{1, 1}));
  const std::string bytes = arrived();
  EXPECT_EQ(bytes.rfind("\x1b[3;5H", 0), 0u) << bytes;
  EXPECT_NE(bytes.find("\x1b[0m"), std::string::npos) << "colours chosen afresh";
  ModelTerminal fresh(W, H, U'?');
  fresh.feed("\x1b[31m");  // whatever the failed write left behind
  fresh.feed(bytes);
  fresh.expect_sane(Coord{1, 1});
  EXPECT_EQ(fresh.row(2).substr(4, 5), U"again");
  EXPECT_EQ(fresh.at(4, 2).style, Style{});
  // A call that fills the buffer and cannot send it fails, as any call whose write fails.
  close(from);
  from = -1;
  bool failed = false;
  for (int i = 0; i < 2000 && !failed; ++i) failed = !draw(0, i % H, std::string(W, 'z'));
  EXPECT_TRUE(failed);
  EXPECT_LT(term_screen_queued(), TERM_FLUSH_BYTES);
}

TEST_F(TermScreenTest, ACallWithoutRoomBesideTheQueuedBytesSendsThemFirst) {
  // A full screen in one call sizes the buffer for itself alone (nothing was held before)...
  std::vector<Cell> block(static_cast<size_t>(W * H), Cell{'#', 0x1F});
  Rect target{0, 0, W - 1, H - 1};
  ASSERT_TRUE(term_write_cells(to, block.data(), Coord{W, H}, Coord{0, 0}, &target));
  ASSERT_TRUE(term_set_cursor(to, Coord{0, 0}));
  term.feed(arrived());
  // ...so with other bytes held, the same call has room only once they are out.
  ASSERT_TRUE(draw(0, 0, "held"));
  FailingAllocator fail;
  fail.fail_all = true;
  target = Rect{0, 0, W - 1, H - 1};
  ASSERT_TRUE(term_write_cells(to, block.data(), Coord{W, H}, Coord{0, 0}, &target));
  EXPECT_NE(arrived().size(), 0u) << "the held bytes went first";
  ASSERT_TRUE(term_set_cursor(to, Coord{0, 0}));
}

// A text that ends in the last column leaves the terminal waiting to wrap, which the cursor's
// answer cannot tell: a program that starts there starts on the next line, the screen scrolled
// up a line when that was the last, and the last cell keeps what stands in it.
TEST_F(TermScreenTest, AProgramThatStartsInTheLastColumnStartsOnTheNextLine) {
  struct Case {
    Coord start;
    Coord cursor;  // where the program's text starts
    bool scrolls;
  } cases[] = {
      {{W - 1, 2}, {0, 3}, false},
      {{W - 1, H - 1}, {0, H - 1}, true},
      {{W - 2, H - 1}, {W - 2, H - 1}, false},
  };
  int master = -1, slave = -1;
  ASSERT_NO_FATAL_FAILURE(open_raw_terminal(&master, &slave));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start.x) + "," + std::to_string(c.start.y));
    term_screen_reset();
    ModelTerminal shown(W, H, U'?');
    shown.feed("\x1b[" + std::to_string(H) + ";1Hlast row");
    term_screen_adopt(slave, W, H, c.start);
    ScreenInfo info{};
    ASSERT_TRUE(term_screen_info(slave, &info));
    EXPECT_EQ(info.cursor.x, c.cursor.x);
    EXPECT_EQ(info.cursor.y, c.cursor.y);
    shown.feed(read_until_quiet(master, 200));
    shown.expect_sane(c.cursor);
    EXPECT_EQ(shown.row(H - 2).substr(0, 8), c.scrolls ? U"last row" : U"????????");
    EXPECT_EQ(shown.history.size(), c.scrolls ? 1u : 0u);
  }
  term_screen_reset();
  close(slave);
  close(master);
}

// WriteFile on the terminal the backend draws on: what was drawn goes first, the text follows
// as glyphs, and the next call does not take the cursor for where the picture had it.
TEST_F(TermScreenTest, AWriteFileShowsTextAfterWhatWasDrawnAndTheCursorIsPlacedAfresh) {
  some_calls();
  const std::string text = "x\x1b[31m\n";
  uint32_t written = 0;
  ASSERT_TRUE(term_write_file(to, text.data(), static_cast<uint32_t>(text.size()), &written));
  EXPECT_EQ(written, text.size());
  std::string bytes = arrived();
  const std::string shown = "x\u2190[31m\r\n";
  ASSERT_GT(bytes.size(), shown.size());
  EXPECT_EQ(bytes.substr(bytes.size() - shown.size()), shown);
  term.feed(bytes.substr(0, bytes.size() - shown.size()));
  term.expect_sane(Coord{0, 0});
  expect_some_calls_shown();
  // The picture had the terminal's cursor where the draws left it, at (0, 0).
  ASSERT_TRUE(term_set_cursor(to, Coord{0, 0}));
  EXPECT_EQ(arrived(), "\x1b[1;1H");
}

// The cells drawn on a terminal of an 8-bit set: e acute its byte, the shade its stand-in.
TEST_F(TermScreenTest, CellsAreDrawnInTheTerminalsCharacterSet) {
  term_screen_reset();
  term_charset_learned(TermCharset::LATIN1);
  term_screen_adopt(to, W, H, Coord{0, 0});
  ASSERT_TRUE(draw(0, 0, "\x82\xb0\x9b"));
  ASSERT_TRUE(term_set_cursor(to, Coord{3, 0}));
  ModelTerminal latin1(W, H, U'?', TermCharset::LATIN1);
  const std::string bytes = arrived();
  latin1.feed(bytes);
  EXPECT_EQ(latin1.row(0).substr(0, 3), U"\u00e9#\u00a2");
  EXPECT_NE(bytes.find("\xe9#\xa2"), std::string::npos);
}

// A terminal that is not the controlling one is never asked anything and never laid out on;
// WriteFile shows the text on it as glyphs. A file or a pipe gets the bytes unchanged.
TEST_F(TermScreenTest, WriteFileGivesATerminalGlyphsAndAPipeTheBytes) {
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  term_screen_reset();
  uint32_t written = 0;
  ASSERT_TRUE(term_write_file(to, every.data(), static_cast<uint32_t>(every.size()), &written));
  EXPECT_EQ(written, every.size());
  EXPECT_EQ(arrived(), every);

  // On a terminal, in the terminal's character set.
  for (TermCharset set : {TermCharset::UTF8, TermCharset::LATIN1, TermCharset::ASCII}) {
    SCOPED_TRACE(static_cast<int>(set));
    term_screen_reset();
    term_charset_learned(set);
    int master = -1, slave = -1;
    ASSERT_NO_FATAL_FAILURE(open_raw_terminal(&master, &slave));
    ScreenInfo info{};
    EXPECT_FALSE(term_screen_info(slave, &info));
    ASSERT_TRUE(
        term_write_file(slave, every.data(), static_cast<uint32_t>(every.size()), &written));
    EXPECT_EQ(written, every.size());
    // Each byte's glyph converted on its own, as TermPlainText checks them one by one: a whole
    // text converted at once would be the same call as the one under test makes.
    std::string expected;
    for (int b = 0; b < 256; ++b) {
      const char one = static_cast<char>(b);
      expected += plain(std::string_view(&one, 1), set);
    }
    EXPECT_EQ(read_until_quiet(master, 200), expected) << "no question, no sequence, only the text";
    term_screen_reset();
    close(slave);
    close(master);
  }
}

std::atomic<int> interruptions{0};
void count_interruption(int) { interruptions.fetch_add(1); }

// A program's own handler, installed without SA_RESTART (an alarm, say), cuts a WriteFile short
// while the reader is not reading: the write waits with part of the text taken, and then with
// none of it. Handed on as the console writer hands it on, every byte arrives, once, in order.
TEST_F(TermScreenTest, AWriteFileCutShortByASignalGoesOnAndLosesNoByte) {
  enum class Output { PIPE, TERMINAL };
  for (Output output : {Output::PIPE, Output::TERMINAL}) {
    SCOPED_TRACE(output == Output::PIPE ? "a pipe" : "a terminal");
    term_screen_reset();
    int reader = from, writer = to, slave = -1;
    if (output == Output::TERMINAL) {
      ASSERT_NO_FATAL_FAILURE(open_raw_terminal(&reader, &slave));
      writer = slave;
    }
    std::string text(256 * 1024, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + i * 7 % 94);

    struct sigaction alarm {}, before {};
    alarm.sa_handler = count_interruption;
    sigemptyset(&alarm.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &alarm, &before), 0);
    interruptions.store(0);
    const pthread_t writing = pthread_self();
    std::atomic<bool> finished{false};
    std::string got;
    std::thread other_side([&] {
      // Three signals, each while the write waits on the full pipe or terminal; then the reader
      // takes everything.
      for (int sent = 0; sent < 3; ++sent) {
        int queued = -1, last = -2;
        const auto end = std::chrono::steady_clock::now() + DEADLINE;
        while ((queued != last || queued <= 0) && std::chrono::steady_clock::now() < end) {
          last = queued;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          if (ioctl(reader, FIONREAD, &queued) != 0) queued = -1;
        }
        pthread_kill(writing, SIGALRM);
        while (interruptions.load() <= sent && std::chrono::steady_clock::now() < end)
          std::this_thread::yield();
      }
      // Until the writer is done and nothing more comes: anything sent twice comes too.
      for (bool last_look = false; !last_look;) {
        last_look = finished.load();
        got += read_until_quiet(reader, 50);
      }
    });
    uint32_t done = 0;
    bool failed = false;
    while (done < text.size() && !failed) {
      uint32_t written = 0;
      failed = !term_write_file(writer, text.data() + done,
                                static_cast<uint32_t>(text.size() - done), &written) ||
               written == 0;
      done += written;
    }
    finished.store(true);
    other_side.join();
    sigaction(SIGALRM, &before, nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(interruptions.load(), 3);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "the bytes that arrived are not the text";
    term_screen_reset();
    if (slave >= 0) {
      close(slave);
      close(reader);
    }
  }
}

// At exit, or from a signal handler before the process dies, held bytes still reach the
// terminal: a child process draws and ends each way.
TEST_F(TermScreenTest, HeldBytesReachTheTerminalAtExitAndFromASignalHandler) {
  enum class End { EXIT, SIGNAL_FLUSH, NO_FLUSH };
  for (End end : {End::EXIT, End::SIGNAL_FLUSH, End::NO_FLUSH}) {
    SCOPED_TRACE(static_cast<int>(end));
    arrived();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!draw(2, 1, "bye", 0x4E)) _exit(2);
      if (end == End::EXIT) std::exit(0);
      if (end == End::SIGNAL_FLUSH) term_screen_flush_for_signal();
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::string bytes = arrived();
    if (end == End::NO_FLUSH) {
      EXPECT_EQ(bytes, "") << "bytes that nobody sends stay unsent";
      continue;
    }
    ModelTerminal shown(W, H, U'?');
    shown.feed(bytes);
    shown.expect_sane(Coord{0, 0});
    EXPECT_EQ(shown.row(1).substr(2, 3), U"bye");
    EXPECT_EQ(shown.at(2, 1).style, ModelTerminal::style_of(0x4E));
  }
}

#endif  // _WIN32

}  // namespace
