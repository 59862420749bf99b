// term_output_fuzz: every byte that the terminal backend sends to a terminal, parsed.
//
// The runtime's console writer (con_write) runs on the native terminal backend with standard
// output a pseudo-terminal, whose other side this target reads. The input is a header of
// HEADER_SIZE bytes (missing bytes count as 0), then operations until the input ends:
//   0  bit 0: the terminal answered the cursor query (the backend takes it as its screen and
//      lays text out wherever the window allows); else it is not the controlling terminal, so
//      the backend never asks it anything and lays nothing out.
//      Bits 1-2: the terminal's character set: UTF-8, ISO-8859-1, ISO-8859-15, ASCII
//   1  columns  b % 41        2  rows  b % 21   (0 is a terminal that reports no size)
//   3  cursor column          4  cursor row     (as the answer gave them)
// Operations, by their first byte b % 4:
//   0  write: a length byte, then that many bytes of text (fewer where the input ends)
//   1  the same with CON_WRITE_ALWAYS
//   2  resize: columns b % 41, rows b % 21 of the next two bytes, as the terminal's window
//   3  view rows: con_set_view_rows(b % 22 - 1, b' % 22 - 1) of the next two bytes
//
// Checks, each a crash that libFuzzer keeps:
// - the bytes of every operation are a run of the backend's own sequences and nothing else:
//   cursor placement inside the largest window seen, autowrap off and on, origin mode and
//   insert mode off, the SGR sequences of term_sgr, a scroll region of two rows or more and its
//   reset, index, reverse index and next line; carriage return, backspace, tab and bell; a line
//   feed only after a carriage return; and code page 437 glyphs in the terminal's set: UTF-8,
//   or in an 8-bit set a character of the set that is such a glyph, or plain ASCII. Any other
//   byte (a control byte, DEL, an ESC outside those sequences, broken UTF-8, and outside UTF-8
//   any byte 0x80-0x9F, which is a C1 control there) fails;
// - where the writer lays nothing out (a terminal that is not ours, a window one row high or one
//   column wide), a write sends exactly the text's glyphs with its controls acting, and nothing
//   else: no question, no sequence, no colour;
// - and whatever AddressSanitizer and UndefinedBehaviorSanitizer find.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/output/con_writer.h"
#include "runtime/output/console.h"
#include "runtime/platform/cp437.h"
#include "runtime/platform/posix/term_locale.h"
#include "runtime/platform/posix/term_screen.h"
#include "runtime/platform/term_encoder.h"

namespace {

constexpr size_t HEADER_SIZE = 5;
// Ends what one operation sent; never part of what the backend sends (no UTF-8 holds it).
constexpr char MARK[] = "\xff\xfe";

[[noreturn]] void fail(const char* what, const std::string& bytes, size_t at) {
  std::fprintf(stderr, "term_output_fuzz: %s at byte %zu of:\n", what, at);
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    std::fprintf(stderr, b >= 0x20 && b < 0x7f ? "%c" : "\\x%02x", b);
  }
  std::fprintf(stderr, "\n");
  std::abort();
}

// The other side of the pseudo-terminal, read all the time, so that the backend never waits on
// a full terminal.
struct Terminal {
  int master = -1;
  int slave = -1;
  std::mutex lock;
  std::condition_variable arrived;
  std::string bytes;

  void read_forever() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> hold(lock);
      bytes.append(buffer, static_cast<size_t>(n));
      arrived.notify_all();
    }
  }

  // What the backend sent since the last call: the mark goes after it, through the same
  // terminal, and everything before the mark is the backend's.
  std::string take() {
    // The write waits while the terminal is full, and libFuzzer's timeout alarm, whose handler
    // does not restart calls, can cut that wait short.
    ssize_t n;
    do n = ::write(slave, MARK, sizeof MARK - 1);
    while (n < 0 && errno == EINTR);
    if (n != sizeof MARK - 1) {
      std::fprintf(stderr, "term_output_fuzz: the mark could not be written: %s\n",
                   n < 0 ? std::strerror(errno) : "cut short");
      std::abort();
    }
    std::unique_lock<std::mutex> hold(lock);
    size_t at = std::string::npos;
    arrived.wait(hold, [&] { return (at = bytes.find(MARK)) != std::string::npos; });
    std::string sent = bytes.substr(0, at);
    bytes.erase(0, at + sizeof MARK - 1);
    return sent;
  }

  void resize(int cols, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(cols);
    size.ws_row = static_cast<unsigned short>(rows);
    if (ioctl(slave, TIOCSWINSZ, &size) != 0) std::abort();
  }
};

Terminal* terminal;

void open_terminal() {
  terminal = new Terminal;
  terminal->master = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal->master < 0 || grantpt(terminal->master) != 0 ||
      unlockpt(terminal->master) != 0)
    std::abort();
  const int slave = open(ptsname(terminal->master), O_RDWR | O_NOCTTY);
  if (slave < 0) std::abort();
  // Bytes as the backend wrote them, without the terminal's own output processing.
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  // The runtime writes to standard output; libFuzzer writes to standard error.
  if (dup2(slave, STDOUT_FILENO) != STDOUT_FILENO) std::abort();
  close(slave);
  terminal->slave = STDOUT_FILENO;
  std::thread([] { terminal->read_forever(); }).detach();
}

bool is_glyph(char32_t c) {
  static const auto* glyphs = [] {
    auto* set = new std::u32string;
    for (int b = 0; b < 256; ++b) set->push_back(cp437_glyph(static_cast<uint8_t>(b)));
    return set;
  }();
  return glyphs->find(c) != std::u32string::npos;
}

struct Limits {
  int cols;
  int rows;
  TermCharset set;
};

// Where ISO-8859-15 has other characters than ISO-8859-1 (the euro sign, S and Z with caron, the
// oe ligatures, Y with diaeresis): none of them is a glyph of the code page.
bool latin9_changed(uint8_t b) {
  for (int changed : {0xA4, 0xA6, 0xA8, 0xB4, 0xB8, 0xBC, 0xBD, 0xBE})
    if (b == changed) return true;
  return false;
}

// Reads the numbers of a CSI sequence from i; -1 for an empty one.
size_t params_at(const std::string& s, size_t i, int* values, int* count) {
  *count = 0;
  int value = -1;
  for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == ';'); ++i) {
    if (s[i] == ';') {
      if (*count == 16) return std::string::npos;
      values[(*count)++] = value;
      value = -1;
    } else {
      value = (value < 0 ? 0 : value * 10) + (s[i] - '0');
      if (value > 100000) return std::string::npos;
    }
  }
  if (*count == 16) return std::string::npos;
  values[(*count)++] = value;
  return i;
}

// The parameters term_sgr gives, in its order: a reset, then at most one of each kind.
bool sgr_ok(const int* v, int n) {
  if (v[0] != 0) return false;
  int kind = 0;  // 1 foreground, 2 background, 3 reverse, 4 underscore
  for (int k = 1; k < n; ++k) {
    const int p = v[k];
    int this_kind = 0;
    if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) this_kind = 1;
    else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) this_kind = 2;
    else if (p == 7) this_kind = 3;
    else if (p == 4) this_kind = 4;
    if (this_kind <= kind) return false;
    kind = this_kind;
  }
  return true;
}

size_t escape_at(const std::string& s, size_t i, const Limits& limits) {
  if (i + 1 >= s.size()) fail("an escape cut short", s, i);
  const char next = s[i + 1];
  if (next == 'D' || next == 'M' || next == 'E') return i + 2;
  if (next != '[') fail("an escape that is not the backend's", s, i);
  size_t j = i + 2;
  if (s.compare(j, 3, "?7l") == 0 || s.compare(j, 3, "?7h") == 0) return j + 3;
  if (s.compare(j, 3, "?6l") == 0) return j + 3;  // origin mode off, as the terminal is taken
  if (s.compare(j, 2, "4l") == 0) return j + 2;   // and insert mode
  int v[16];
  int n = 0;
  j = params_at(s, j, v, &n);
  if (j == std::string::npos || j >= s.size()) fail("a sequence cut short", s, i);
  switch (s[j]) {
    case 'H':
      if (n != 2 || v[0] < 1 || v[1] < 1 || v[0] > limits.rows || v[1] > limits.cols)
        fail("a cursor placement outside the window", s, i);
      break;
    case 'r':
      if (!(n == 1 && v[0] == -1) &&
          !(n == 2 && v[0] >= 1 && v[0] < v[1] && v[1] <= limits.rows))
        fail("a scroll region that is not the backend's", s, i);
      break;
    case 'm':
      if (!sgr_ok(v, n)) fail("an SGR sequence that term_sgr does not make", s, i);
      break;
    default:
      fail("a sequence that is not the backend's", s, i);
  }
  return j + 1;
}

// A byte above 0x7F on a terminal of an 8-bit set: a character of the set that is a glyph.
size_t eight_bit_glyph_at(const std::string& s, size_t i, TermCharset set) {
  const auto b = static_cast<uint8_t>(s[i]);
  if (b < 0xA0) fail("a C1 control on an 8-bit terminal", s, i);
  if (set == TermCharset::ASCII) fail("a byte beyond ASCII on an ASCII terminal", s, i);
  if (set == TermCharset::LATIN9 && latin9_changed(b))
    fail("a character of ISO-8859-15 that is no glyph", s, i);
  if (!is_glyph(b)) fail("a character that is no code page 437 glyph", s, i);
  return i + 1;
}

size_t glyph_at(const std::string& s, size_t i) {
  const auto b = static_cast<uint8_t>(s[i]);
  size_t n = 0;
  char32_t c = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    c = b & 0x0F;
  } else {
    fail("a byte that starts no glyph", s, i);
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size() || (static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80)
      fail("broken UTF-8", s, i);
    c = (c << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
  }
  if (c < 0xA0 || (n == 3 && c < 0x800) || !is_glyph(c))
    fail("a character that is no code page 437 glyph", s, i);
  return i + n;
}

void expect_backends_own(const std::string& s, const Limits& limits) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<uint8_t>(s[i]);
    if (b == 0x1B) {
      i = escape_at(s, i, limits);
    } else if (b == '\a' || b == '\b' || b == '\t' || b == '\r') {
      ++i;
    } else if (b == '\n') {
      if (i == 0 || s[i - 1] != '\r') fail("a line feed that does not return", s, i);
      ++i;
    } else if (b < 0x20 || b == 0x7F) {
      fail("a raw control byte", s, i);
    } else if (b < 0x80) {
      ++i;
    } else if (limits.set != TermCharset::UTF8) {
      i = eight_bit_glyph_at(s, i, limits.set);
    } else {
      i = glyph_at(s, i);
    }
  }
}

std::string plain_text(TermCharset set, const uint8_t* text, size_t n) {
  std::string out(n * TERM_PLAIN_BYTE_MAX, '\0');
  size_t used = 0;
  out.resize(term_plain_text(set, text, n, out.data(), out.size(), &used));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  open_terminal();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[HEADER_SIZE] = {};
  for (size_t i = 0; i < HEADER_SIZE && i < size; ++i) header[i] = data[i];
  const bool answered = (header[0] & 1) != 0;
  const auto set = static_cast<TermCharset>((header[0] >> 1) % TERM_CHARSET_COUNT);
  int cols = header[1] % 41, rows = header[2] % 21;
  Limits limits{std::max(cols, 1), std::max(rows, 1), set};

  term_screen_reset();
  term_charset_learned(set);
  con_reset();
  con_device_reset();
  terminal->resize(cols, rows);
  if (answered) {
    term_screen_adopt(STDOUT_FILENO, cols, rows,
                      Coord{static_cast<int16_t>(header[3]), static_cast<int16_t>(header[4])});
  }

  size_t i = HEADER_SIZE;
  while (i < size) {
    const uint8_t op = data[i++] % 4;
    auto next = [&] { return i < size ? data[i++] : uint8_t{0}; };
    if (op <= 1) {
      const size_t length = std::min<size_t>(next(), size - i);
      const uint8_t* text = data + i;
      i += length;
      // What the writer decides at its first step: it lays nothing out where the area is unset.
      // The first read of the area may redraw a terminal that changed size since it answered;
      // later ones read nothing.
      if (!con_geometry().initialised) {
        con_geometry_init();
        expect_backends_own(terminal->take(), limits);
      }
      const bool plain = con_area_unset();
      con_write(reinterpret_cast<const char*>(text), static_cast<int32_t>(length),
                op == 1 ? CON_WRITE_ALWAYS : 0);
      const std::string sent = terminal->take();
      expect_backends_own(sent, limits);
      if (plain && sent != plain_text(set, text, length))
        fail("a write on the plain path that is not the text's glyphs", sent, 0);
    } else if (op == 2) {
      cols = next() % 41;
      rows = next() % 21;
      limits.cols = std::max(limits.cols, cols);
      limits.rows = std::max(limits.rows, rows);
      terminal->resize(cols, rows);
    } else {
      const int top = next() % 22 - 1;
      con_set_view_rows(top, next() % 22 - 1);
    }
  }
  // Whatever is still held goes out at the next flush point; it must be the backend's too.
  term_screen_flush();
  expect_backends_own(terminal->take(), limits);
  return 0;
}
