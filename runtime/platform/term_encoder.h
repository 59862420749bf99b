// What a terminal shows in place of a console screen buffer: a grid of cells kept equal to the
// terminal, and the escape sequences that make the terminal follow each console operation.
//
// The terminal backend owns one encoder and writes out the bytes of the calls between two of its
// flush points in one go. The encoder itself touches no terminal, so the same bytes can be
// checked anywhere. Every operation
// answers as the console call of the same purpose, with the same clipping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"
#include "runtime/platform/term_charset.h"

// Writes value (0 for a negative one) as decimal digits, without a terminating NUL, and returns
// how many, at most 10. Async-signal-safe.
int term_put_decimal(char* out, int value);

// Room for the longest SGR sequence term_sgr produces: "ESC [0;97;107;7;4m".
constexpr int TERM_SGR_MAX = 16;

// Attribute bits that a terminal can show besides the colours.
constexpr uint16_t ATTR_REVERSE_VIDEO = 0x4000;
constexpr uint16_t ATTR_UNDERSCORE = 0x8000;

// Writes the SGR sequence that selects the attribute's colours and returns its length. The
// console's default pair (light grey on black) maps to the terminal's own default colours: a
// light grey foreground to the default foreground and a black background to the default
// background, each on its own, so that text in the console's usual colours looks like the rest
// of the terminal whatever its theme. Every sequence starts from a reset, so that no earlier
// state leaks into a cell.
int term_sgr(uint16_t attribute, char out[TERM_SGR_MAX]);

// Text for a terminal on which nothing is laid out (the console writer's plain path), shown as a
// console with processed output shows what is written to it: carriage return, backspace, tab and
// bell act as the terminal's own, a line feed also returns to the left edge (as it does on the
// console, whatever the terminal's output processing), and every other byte is its glyph. No byte
// of the text can reach the terminal as a control byte or as part of an escape sequence, and
// nothing else is sent: the terminal's colours and modes stay as they are, as they do for any
// program that writes plain text. The glyphs are written in the terminal's character set (see
// term_charset.h). Encodes whole bytes of text while they fit into room and returns the length
// of out; *used is the number of text bytes taken.
constexpr size_t TERM_PLAIN_BYTE_MAX = 3;  // the longest a byte of text becomes
size_t term_plain_text(TermCharset set, const uint8_t* text, size_t n, char* out, size_t room,
                       size_t* used);

// The modes a terminal had when the backend took it over, as far as it told (its answers to the
// mode questions); what it did not tell counts as a terminal's default: autowrap on, origin mode
// and insert mode off.
struct TermUserModes {
  bool autowrap_off = false;
  bool origin_on = false;
  bool insert_on = false;
};

// Room for the bytes TermEncoder::last_bytes gives.
constexpr size_t TERM_LAST_BYTES_MAX = 48;

// One cell of the picture. Cells that the program never drew show whatever the terminal showed
// before; they are unknown, and only the terminal's own scrolling can move them.
struct TermCell {
  uint8_t ch;
  uint8_t known;
  uint16_t attribute;
};

class TermEncoder {
 public:
  TermEncoder() = default;
  ~TermEncoder();
  TermEncoder(const TermEncoder&) = delete;
  TermEncoder& operator=(const TermEncoder&) = delete;

  // A terminal of width x height cells that nobody has drawn on yet, with its cursor at cursor
  // (clamped into the grid). False when the grid cannot be had; the encoder is then empty.
  bool reset(int width, int height, Coord cursor);
  // Frees everything; the encoder is empty until the next reset.
  void release();

  // The character set the terminal's glyphs are written in from now on (UTF-8 at first); it
  // stays through reset and release, for it is the terminal's.
  void set_charset(TermCharset set) { charset_ = set; }

  int width() const { return width_; }
  int height() const { return height_; }
  Coord cursor() const { return cursor_; }
  TermCell cell(int x, int y) const;

  // Queues the window-wide state the calls rely on, which a program before may have left
  // otherwise: origin mode and insert mode off (the question that told the cursor made the
  // scroll region the whole screen), the cursor placed again. modes are the terminal's own, as
  // it was found: with its autowrap off, the calls keep it off (a glyph in the last column then
  // needs nothing to keep from wrapping), and last_bytes puts the others back. After reset; the
  // modes last until the next reset. False only when there is no room for the bytes.
  bool take_window(const TermUserModes& modes);

  // Something else may have moved the terminal's cursor since the last call (or written with
  // colours of its own, for forget): the next call places the cursor (and chooses colours)
  // afresh instead of taking them as the calls before left them.
  void forget_cursor();
  void forget();

  // Deferred, the calls leave the terminal as their bytes happen to leave it (autowrap off, a
  // colour set, the cursor where the last glyph went), and settle() makes it sane: the bytes of
  // the calls in between, then those of settle, show the same screen as the calls would have
  // shown one by one, in fewer bytes. Whoever takes the bytes settles first. Switching settles.
  void defer(bool on);
  // False only when there is no room for the bytes, which every successful call keeps: after a
  // successful call it cannot fail and allocates nothing.
  bool settle();

  // The bytes the operations so far have produced; take them, then clear them.
  const char* data() const { return out_; }
  size_t size() const { return out_size_; }
  void clear_output() { out_size_ = 0; }

  // The console operations. Each appends the bytes that make the terminal show the result and
  // (unless deferred) leaves the terminal sane: autowrap as the terminal had it (on, unless
  // take_window was told it is off), the default colours, the cursor where it is tracked.
  // A glyph in the last column goes out with autowrap off, so it never wraps or scrolls.
  // A call whose bytes cannot be held changes nothing and fails.
  bool write_cells(const Cell* cells, Coord size, Coord origin, Rect* target);
  bool fill_attribute(uint16_t attribute, uint32_t count, Coord start, uint32_t* done);
  bool fill_character(uint8_t ch, uint32_t count, Coord start, uint32_t* done);
  bool scroll(const Rect& source, const Rect* clip, Coord dest, Cell fill);
  bool set_cursor(Coord pos);
  // Leaves the terminal as the same text written straight to it would: when the last cells
  // drawn ended in the last column and the cursor stands on that last cell, the terminal is
  // left waiting to wrap there, as it is after any text that fills a row, so that whatever it
  // is given next starts on a new line instead of over that cell (with the terminal's own
  // autowrap off nothing waits to wrap, and nothing is sent). For the end of the program's
  // output; the terminal's cursor is not known afterwards. False only when there is no room for
  // the bytes.
  bool end_like_text();
  // Puts back the modes of the terminal's own that take_window turned off, for the end of the
  // program's output (before end_like_text). False only when there is no room for the bytes.
  bool give_back();
  // The last bytes of a process that ends with its output in the state a whole call leaves it
  // in (after_cut false): the modes take_window turned off, put back (give_back's bytes). With
  // after_cut, for output cut anywhere inside the calls' bytes: the sequence under way
  // cancelled (CAN), and what the calls' sequences can have left undone: the scroll region the
  // whole screen again with the cursor kept where the cut left it, the default colours,
  // autowrap as the terminal had it; then insert mode put back (origin mode is not, which
  // would need the cursor's place). Returns the length. Async-signal-safe.
  size_t last_bytes(bool after_cut, char out[TERM_LAST_BYTES_MAX]) const;

 private:
  TermCell& at(int x, int y) { return cells_[static_cast<size_t>(y) * width_ + x]; }
  bool reserve(size_t extra);
  bool reserve_cells(size_t cells, size_t rows);
  void put(const char* bytes, size_t n);
  void put_number(int value);
  void move_to(int x, int y);
  void set_style(uint16_t attribute);
  // Every call ends with autowrap on, the default colours and the cursor where it is tracked
  // (placed even when the call drew nothing, if asked to).
  void begin_call();
  void finish(bool place_cursor);
  void end_state();
  template <typename Change>
  bool fill(uint32_t count, Coord start, uint32_t* done, Change change);
  // Draws the cells x0 to x1 of row y from the grid; unknown cells among them become blanks.
  void draw_span(int y, int x0, int x1);
  // Scrolls rows top to bottom by lines (up when positive) with the terminal's own scrolling.
  // The held rows, right below the rows that move up, keep their cells.
  bool scroll_by_terminal(int top, int bottom, int lines, Cell fill, int held);
  bool reserve_scratch(size_t cells);

  TermCharset charset_ = TermCharset::UTF8;
  TermCell* cells_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  Coord cursor_{0, 0};

  char* out_ = nullptr;
  size_t out_size_ = 0;
  size_t out_capacity_ = 0;
  TermCell* scratch_ = nullptr;  // the source of a scroll, copied before the grid changes
  size_t scratch_capacity_ = 0;

  // What the terminal is known to be in, as the calls since the last forget left it: the real
  // cursor (-1 for a coordinate not known), the style of the last SGR (-1 when not known), and
  // whether autowrap is off (while a call's bytes are built: every call ends with it on).
  int real_x_ = -1;
  int real_y_ = -1;
  int style_ = -1;
  bool wrap_off_ = false;
  size_t call_start_ = 0;
  bool deferred_ = false;
  bool unsettled_ = false;  // deferred calls have left the terminal in a state of their own
  int edge_row_ = -1;  // the row of the last cells drawn when they ended in the last column
  TermUserModes modes_;
};
