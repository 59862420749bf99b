#include "runtime/platform/term_encoder.h"

#include <algorithm>
#include <cstring>

#include "runtime/core/alloc.h"
#include "runtime/platform/cp437.h"
#include "runtime/platform/term_charset.h"

namespace {

constexpr uint16_t DEFAULT_ATTRIBUTE = 7;
// The attribute bits that reach the terminal; two attributes that agree on them look the same.
constexpr uint16_t STYLE_BITS = 0x00FF | ATTR_REVERSE_VIDEO | ATTR_UNDERSCORE;
constexpr TermCell BLANK{' ', 1, DEFAULT_ATTRIBUTE};

// Upper bounds of the bytes a call can produce, reserved before the grid changes so that a call
// either happens whole, on the grid and on the terminal, or not at all.
constexpr size_t CUP_MAX = 14;                       // ESC [ 32767 ; 32767 H
constexpr size_t CELL_MAX = TERM_SGR_MAX + 3;        // a style change and a glyph of 3 bytes
constexpr size_t CALL_MAX = 64;                      // margins, autowrap, reset and the cursor
constexpr size_t ROW_MAX = CUP_MAX + 10;             // a row's cursor move and, deferred, autowrap

constexpr char AUTOWRAP_OFF[] = "\x1b[?7l";
constexpr char AUTOWRAP_ON[] = "\x1b[?7h";
constexpr char STYLE_RESET[] = "\x1b[0m";
constexpr char MARGINS_RESET[] = "\x1b[r";
// Origin mode and insert mode off; turning origin mode off homes the cursor.
constexpr char WINDOW_STATE[] = "\x1b[?6l\x1b[4l";
constexpr char ORIGIN_ON[] = "\x1b[?6h";
constexpr char INSERT_ON[] = "\x1b[4h";
// After output cut short: cancel the sequence under way (CAN), take the scroll region away with
// the cursor kept where it is, default colours.
constexpr char CUT_TAIL[] = "\x18\x1b" "7\x1b[r\x1b" "8\x1b[0m";
constexpr char INDEX[] = "\x1b" "D";  // split, or D would join the hex escape
constexpr char REVERSE_INDEX[] = "\x1bM";
constexpr char NEXT_LINE[] = "\x1b" "E";
static_assert(sizeof INDEX == sizeof REVERSE_INDEX && sizeof INDEX == sizeof NEXT_LINE);

// What settle may add: the colours reset, autowrap back on, the cursor placed. Every reserve
// keeps this much room beyond the call's own bytes, so that settling never allocates and can
// be done from a signal handler.
constexpr size_t SETTLE_MAX = sizeof STYLE_RESET - 1 + sizeof AUTOWRAP_ON - 1 + CUP_MAX;

// The console's colour bits are blue, green, red; the terminal's colour numbers count red,
// green, blue.
int ansi_colour(int console_colour) {
  return ((console_colour & 1) << 2) | (console_colour & 2) | ((console_colour & 4) >> 2);
}

bool is_blank(Cell c) {
  return cp437_glyph(c.ch) == U' ' && (c.attribute & STYLE_BITS) == DEFAULT_ATTRIBUTE;
}

}  // namespace

int term_put_decimal(char* out, int value) {
  char digits[12];
  int n = 0;
  unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

int term_sgr(uint16_t attribute, char out[TERM_SGR_MAX]) {
  int n = 0;
  out[n++] = '\x1b';
  out[n++] = '[';
  out[n++] = '0';
  auto param = [&](int value) {
    out[n++] = ';';
    n += term_put_decimal(out + n, value);
  };
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x0F;
  if (fg != 7) param((fg & 8 ? 90 : 30) + ansi_colour(fg & 7));
  if (bg != 0) param((bg & 8 ? 100 : 40) + ansi_colour(bg & 7));
  if (attribute & ATTR_REVERSE_VIDEO) param(7);
  if (attribute & ATTR_UNDERSCORE) param(4);
  out[n++] = 'm';
  return n;
}

size_t term_plain_text(TermCharset set, const uint8_t* text, size_t n, char* out, size_t room,
                       size_t* used) {
  const TermGlyphs& g = term_glyphs(set);
  size_t i = 0, o = 0;
  for (; i < n && room - o >= TERM_PLAIN_BYTE_MAX; ++i) {
    const uint8_t b = text[i];
    if (b == '\n') {
      out[o++] = '\r';
      out[o++] = '\n';
    } else if (cp437_acts_in_text(b)) {
      out[o++] = static_cast<char>(b);
    } else {
      std::memcpy(out + o, g.bytes[b], g.length[b]);
      o += g.length[b];
    }
  }
  *used = i;
  return o;
}

TermEncoder::~TermEncoder() { release(); }

void TermEncoder::release() {
  rt_free(cells_);
  rt_free(out_);
  rt_free(scratch_);
  cells_ = nullptr;
  out_ = nullptr;
  scratch_ = nullptr;
  width_ = height_ = 0;
  out_size_ = out_capacity_ = scratch_capacity_ = 0;
  cursor_ = Coord{0, 0};
  forget();
  deferred_ = false;
  edge_row_ = -1;
  modes_ = TermUserModes{};
  wrap_off_ = false;
}

bool TermEncoder::reset(int width, int height, Coord cursor) {
  release();
  if (width < 1 || height < 1 || width > INT16_MAX || height > INT16_MAX) return false;
  // Zero cells are unknown ones.
  cells_ = static_cast<TermCell*>(
      rt_calloc(static_cast<size_t>(width) * static_cast<size_t>(height), sizeof(TermCell)));
  if (!cells_) return false;
  width_ = width;
  height_ = height;
  cursor_ = Coord{static_cast<int16_t>(std::clamp<int>(cursor.x, 0, width - 1)),
                  static_cast<int16_t>(std::clamp<int>(cursor.y, 0, height - 1))};
  return true;
}

TermCell TermEncoder::cell(int x, int y) const {
  if (!cells_ || x < 0 || y < 0 || x >= width_ || y >= height_) return TermCell{0, 0, 0};
  return cells_[static_cast<size_t>(y) * width_ + x];
}

bool TermEncoder::reserve(size_t extra) {
  extra += SETTLE_MAX;
  if (out_capacity_ - out_size_ >= extra) return true;
  size_t want = std::max(out_size_ + extra, out_capacity_ * 2);
  char* grown = static_cast<char*>(rt_realloc(out_, want));
  if (!grown) return false;
  out_ = grown;
  out_capacity_ = want;
  return true;
}

bool TermEncoder::reserve_cells(size_t cells, size_t rows) {
  return reserve(cells * CELL_MAX + rows * ROW_MAX + CALL_MAX);
}

void TermEncoder::put(const char* bytes, size_t n) {
  std::memcpy(out_ + out_size_, bytes, n);
  out_size_ += n;
}

void TermEncoder::put_number(int value) {
  out_size_ += static_cast<size_t>(term_put_decimal(out_ + out_size_, value));
}

void TermEncoder::forget_cursor() {
  // Bytes still held end as they would have without the forget.
  if (out_size_ > 0) settle();
  real_x_ = real_y_ = -1;
}

void TermEncoder::forget() {
  forget_cursor();
  style_ = -1;
  // Whatever a settle would have put right went wherever the rest went.
  wrap_off_ = modes_.autowrap_off;
  unsettled_ = false;
}

void TermEncoder::defer(bool on) {
  settle();
  deferred_ = on;
}

bool TermEncoder::settle() {
  if (!unsettled_) return true;
  // Room for this is kept by every reserve; only an encoder that never held bytes has none,
  // and it has nothing to settle.
  if (out_capacity_ - out_size_ < SETTLE_MAX) return false;
  unsettled_ = false;
  end_state();
  return true;
}

void TermEncoder::end_state() {
  if (style_ != -1 && style_ != DEFAULT_ATTRIBUTE) {
    put(STYLE_RESET, sizeof STYLE_RESET - 1);
    style_ = DEFAULT_ATTRIBUTE;
  }
  if (wrap_off_ && !modes_.autowrap_off) {
    put(AUTOWRAP_ON, sizeof AUTOWRAP_ON - 1);
    wrap_off_ = false;
  }
  move_to(cursor_.x, cursor_.y);
}

void TermEncoder::begin_call() { call_start_ = out_size_; }

void TermEncoder::move_to(int x, int y) {
  if (real_x_ == x && real_y_ == y) return;
  put("\x1b[", 2);
  put_number(y + 1);
  put(";", 1);
  put_number(x + 1);
  put("H", 1);
  real_x_ = x;
  real_y_ = y;
}

void TermEncoder::set_style(uint16_t attribute) {
  const int style = attribute & STYLE_BITS;
  if (style_ == style) return;
  char sgr[TERM_SGR_MAX];
  put(sgr, static_cast<size_t>(term_sgr(attribute, sgr)));
  style_ = style;
}

void TermEncoder::finish(bool place_cursor) {
  if (out_size_ == call_start_ && !place_cursor) return;
  if (deferred_) {
    unsettled_ = true;
    return;
  }
  end_state();
}

void TermEncoder::draw_span(int y, int x0, int x1) {
  // Only a glyph in the last column can make a terminal wrap or scroll: one written anywhere
  // else leaves the cursor short of the edge, and every span starts with its cursor placed.
  // Multiplexers are slow to switch modes, so autowrap goes off only when it matters. Some also
  // draw text slowly while it is off: deferred calls, which would otherwise leave it off until
  // the next settle, turn it off for the last glyph alone.
  edge_row_ = -1;
  const bool edge = x1 == width_ - 1;
  if (edge && !wrap_off_ && !deferred_) {
    put(AUTOWRAP_OFF, sizeof AUTOWRAP_OFF - 1);
    wrap_off_ = true;
  }
  move_to(x0, y);
  const TermGlyphs& g = term_glyphs(charset_);
  for (int x = x0; x <= x1; ++x) {
    TermCell& c = at(x, y);
    if (!c.known) c = BLANK;
    set_style(c.attribute);
    if (x == width_ - 1 && !wrap_off_) {
      put(AUTOWRAP_OFF, sizeof AUTOWRAP_OFF - 1);
      wrap_off_ = true;
    }
    put(g.bytes[c.ch], g.length[c.ch]);
  }
  if (edge && deferred_ && !modes_.autowrap_off) {
    put(AUTOWRAP_ON, sizeof AUTOWRAP_ON - 1);
    wrap_off_ = false;
  }
  // With autowrap off a glyph in the last column leaves the cursor there on some terminals and
  // past the edge on others.
  real_x_ = x1 + 1 < width_ ? x1 + 1 : -1;
}

bool TermEncoder::write_cells(const Cell* cells, Coord size, Coord origin, Rect* target) {
  if (!cells_) return false;
  // The target is clipped to the grid and to the block; the origin shifts with the clipping. An
  // origin outside the block has no cells to give for the columns or rows before the block.
  int left = std::max({static_cast<int>(target->left), 0, target->left - origin.x});
  int top = std::max({static_cast<int>(target->top), 0, target->top - origin.y});
  int right = std::min({static_cast<int>(target->right), width_ - 1,
                        target->left + size.x - origin.x - 1});
  int bottom = std::min({static_cast<int>(target->bottom), height_ - 1,
                         target->top + size.y - origin.y - 1});
  if (left <= right && top <= bottom) {
    const size_t columns = static_cast<size_t>(right - left + 1);
    const size_t rows = static_cast<size_t>(bottom - top + 1);
    if (!reserve_cells(columns * rows, rows)) return false;
    begin_call();
    for (int y = top; y <= bottom; ++y) {
      const int sy = origin.y + (y - target->top);
      for (int x = left; x <= right; ++x) {
        const Cell& c = cells[sy * size.x + origin.x + (x - target->left)];
        at(x, y) = TermCell{c.ch, 1, c.attribute};
      }
      draw_span(y, left, right);
    }
    if (right == width_ - 1) edge_row_ = bottom;
    finish(false);
  }
  *target = {static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
             static_cast<int16_t>(bottom)};
  return true;
}

bool TermEncoder::fill_attribute(uint16_t attribute, uint32_t count, Coord start,
                                 uint32_t* done) {
  return fill(count, start, done, [attribute](TermCell& c) { c.attribute = attribute; });
}

bool TermEncoder::fill_character(uint8_t ch, uint32_t count, Coord start, uint32_t* done) {
  return fill(count, start, done, [ch](TermCell& c) { c.ch = ch; });
}

template <typename Change>
bool TermEncoder::fill(uint32_t count, Coord start, uint32_t* done, Change change) {
  *done = 0;
  if (!cells_ || start.x < 0 || start.y < 0 || start.x >= width_ || start.y >= height_)
    return false;
  const size_t total = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  const size_t first = static_cast<size_t>(start.y) * width_ + start.x;
  const size_t n = std::min<size_t>(count, total - first);
  if (n == 0) return true;
  const size_t last = first + n - 1;
  const int last_row = static_cast<int>(last / width_);
  if (!reserve_cells(n, static_cast<size_t>(last_row - start.y + 1))) return false;
  // A fill sets a cell's character or its attribute alone: a cell nobody drew is a blank first.
  for (size_t i = first; i <= last; ++i) {
    if (!cells_[i].known) cells_[i] = BLANK;
    change(cells_[i]);
  }
  begin_call();
  for (int y = start.y; y <= last_row; ++y) {
    const int x0 = y == start.y ? start.x : 0;
    const int x1 = y == last_row ? static_cast<int>(last % width_) : width_ - 1;
    draw_span(y, x0, x1);
  }
  finish(false);
  *done = static_cast<uint32_t>(n);
  return true;
}

bool TermEncoder::scroll(const Rect& source, const Rect* clip, Coord dest, Cell fill) {
  if (!cells_) return false;
  int bl = 0, bt = 0, br = width_ - 1, bb = height_ - 1;
  if (clip) {
    bl = std::max<int>(bl, clip->left);
    bt = std::max<int>(bt, clip->top);
    br = std::min<int>(br, clip->right);
    bb = std::min<int>(bb, clip->bottom);
  }
  // The source is clipped to the grid; the destination keeps its offset to the source.
  const int sl = std::max<int>(source.left, 0), st = std::max<int>(source.top, 0);
  const int sr = std::min<int>(source.right, width_ - 1);
  const int sb = std::min<int>(source.bottom, height_ - 1);
  if (sl > sr || st > sb) return false;
  const int dx = dest.x + (sl - source.left), dy = dest.y + (st - source.top);
  const int w = sr - sl + 1, h = sb - st + 1;
  if (dx == sl && dy == st) return true;  // every cell lands on itself

  // Whole rows moving up or down inside a band: the terminal's own scrolling does that, moves
  // the cells the program never drew with the rest, and a line leaving the top of the screen
  // reaches its history as it would for any other program.
  if (sl == 0 && sr == width_ - 1 && dx == 0 && bl == 0 && br == width_ - 1) {
    const int lines = st - dy;
    int top = -1, bottom = -1, held = 0;
    if (lines > 0 && lines <= h) {
      top = std::max(dy, 0);
      bottom = sb;
    } else if (lines > h && dy >= 0) {
      // Up by more rows than move (a console's view scrolled by more than it keeps): the rows
      // between the copy and the rows it leaves stay as they were.
      top = dy;
      bottom = sb;
      held = lines - h;
    } else if (lines < 0 && -lines <= h) {
      top = st;
      bottom = std::min(dy + h - 1, height_ - 1);
    }
    if (bottom > top && top >= bt && bottom <= bb) {
      return scroll_by_terminal(top, bottom, lines, fill, held);
    }
  }

  const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (!reserve_scratch(area)) return false;
  // Each row can hold a piece of the source and a piece of the destination.
  if (!reserve_cells(2 * area, 4 * static_cast<size_t>(h))) return false;
  for (int y = 0; y < h; ++y)
    std::memcpy(scratch_ + static_cast<size_t>(y) * w, &at(sl, st + y), w * sizeof(TermCell));

  auto in_bounds = [&](int x, int y) { return x >= bl && x <= br && y >= bt && y <= bb; };
  const TermCell fill_cell{fill.ch, 1, fill.attribute};
  for (int y = st; y <= sb; ++y)
    for (int x = sl; x <= sr; ++x) {
      const bool covered = x >= dx && x < dx + w && y >= dy && y < dy + h;
      if (!covered && in_bounds(x, y)) at(x, y) = fill_cell;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int tx = dx + x, ty = dy + y;
      if (!in_bounds(tx, ty)) continue;
      // A cell nobody drew cannot be drawn anywhere else; it arrives as a blank.
      const TermCell& c = scratch_[static_cast<size_t>(y) * w + x];
      at(tx, ty) = c.known ? c : BLANK;
    }

  begin_call();
  const int first_row = std::max({std::min(st, dy), bt, 0});
  const int last_row = std::min({std::max(sb, dy + h - 1), bb, height_ - 1});
  for (int y = first_row; y <= last_row; ++y) {
    // The written cells of the row: the source's columns where the row crosses the source, the
    // destination's where it crosses the destination; both within the bounds.
    int a0 = 1, a1 = 0, b0 = 1, b1 = 0;
    if (y >= st && y <= sb) {
      a0 = std::max(sl, bl);
      a1 = std::min(sr, br);
    }
    if (y >= dy && y < dy + h) {
      b0 = std::max(dx, bl);
      b1 = std::min(dx + w - 1, br);
    }
    if (a0 > a1) {
      std::swap(a0, b0);
      std::swap(a1, b1);
    }
    if (a0 > a1) continue;
    if (b0 <= b1 && b0 <= a1 + 1 && a0 <= b1 + 1) {
      draw_span(y, std::min(a0, b0), std::max(a1, b1));
    } else {
      draw_span(y, a0, a1);
      if (b0 <= b1) draw_span(y, b0, b1);
    }
  }
  finish(false);
  return true;
}

bool TermEncoder::reserve_scratch(size_t cells) {
  if (scratch_capacity_ >= cells) return true;
  auto* grown = static_cast<TermCell*>(rt_realloc(scratch_, cells * sizeof(TermCell)));
  if (!grown) return false;
  scratch_ = grown;
  scratch_capacity_ = cells;
  return true;
}

bool TermEncoder::scroll_by_terminal(int top, int bottom, int lines, Cell fill, int held) {
  const int n = lines < 0 ? -lines : lines;
  const bool repaint = !is_blank(fill);
  const size_t repainted = repaint ? static_cast<size_t>(n - held) : 0;
  const size_t drawn_rows = repainted + static_cast<size_t>(held);
  const size_t row_cells = static_cast<size_t>(width_);
  if (!reserve_cells(drawn_rows * row_cells, drawn_rows + 1 + static_cast<size_t>(n)) ||
      !reserve_scratch(static_cast<size_t>(held) * row_cells))
    return false;

  const size_t row_bytes = row_cells * sizeof(TermCell);
  const int kept = bottom - top + 1 - n;
  const int first_fill = lines > 0 ? bottom - n + 1 : top;
  // The held rows are the first that the terminal's scroll fills. It takes them with the rest,
  // so they are drawn again from the picture afterwards; cells nobody drew arrive as blanks, as
  // in any copy the backend draws.
  const size_t held_bytes = static_cast<size_t>(held) * row_bytes;
  if (held > 0) std::memcpy(scratch_, &at(0, first_fill), held_bytes);
  if (lines > 0)
    std::memmove(&at(0, top), &at(0, top + n), static_cast<size_t>(kept) * row_bytes);
  else
    std::memmove(&at(0, top + n), &at(0, top), static_cast<size_t>(kept) * row_bytes);
  const TermCell fill_cell{fill.ch, 1, fill.attribute};
  for (int y = first_fill; y < first_fill + n; ++y)
    std::fill_n(&at(0, y), width_, fill_cell);
  if (held > 0) std::memcpy(&at(0, first_fill), scratch_, held_bytes);

  edge_row_ = -1;
  begin_call();
  // New lines take the current background: the default one, as a blank fill has it.
  set_style(DEFAULT_ATTRIBUTE);
  const bool whole_screen = top == 0 && bottom == height_ - 1;
  if (!whole_screen) {
    put("\x1b[", 2);
    put_number(top + 1);
    put(";", 1);
    put_number(bottom + 1);
    put("r", 1);
    real_x_ = real_y_ = 0;  // setting the margins homes the cursor
  }
  // Index and reverse index scroll at the margin and leave the column alone; unlike a line
  // feed, no tty output processing turns them into anything else. Deferred, the cursor stays
  // where the scroll leaves it, and the next line of a text starts at the left edge: a next
  // line (index and carriage return in one) saves a cursor move per line.
  const int margin = lines > 0 ? bottom : top;
  if (real_y_ != margin) move_to(0, margin);
  const bool next_line = lines > 0 && deferred_;
  const char* step = next_line ? NEXT_LINE : lines > 0 ? INDEX : REVERSE_INDEX;
  for (int i = 0; i < n; ++i) put(step, sizeof INDEX - 1);
  if (next_line) real_x_ = 0;
  if (!whole_screen) {
    put(MARGINS_RESET, sizeof MARGINS_RESET - 1);
    real_x_ = real_y_ = 0;
  }
  const int first_repainted = first_fill + held;
  for (int y = first_fill; y < first_repainted; ++y) draw_span(y, 0, width_ - 1);
  if (repaint)
    for (int y = first_repainted; y < first_fill + n; ++y) draw_span(y, 0, width_ - 1);
  finish(false);
  return true;
}

bool TermEncoder::take_window(const TermUserModes& modes) {
  if (!cells_ || !reserve(CALL_MAX)) return false;
  modes_ = modes;
  wrap_off_ = modes.autowrap_off;
  begin_call();
  put(WINDOW_STATE, sizeof WINDOW_STATE - 1);
  real_x_ = real_y_ = 0;
  finish(true);
  return true;
}

bool TermEncoder::set_cursor(Coord pos) {
  if (!cells_ || pos.x < 0 || pos.y < 0 || pos.x >= width_ || pos.y >= height_) return false;
  if (!reserve(CALL_MAX)) return false;
  cursor_ = pos;
  begin_call();
  finish(true);
  return true;
}

bool TermEncoder::end_like_text() {
  // With the terminal's own autowrap off, no text ever waits to wrap.
  if (!cells_ || edge_row_ != cursor_.y || cursor_.x != width_ - 1 || modes_.autowrap_off)
    return true;
  if (!reserve(CELL_MAX + CALL_MAX)) return false;
  edge_row_ = -1;
  // Autowrap on, the colours reset and the cursor on the cell: the cell's glyph drawn again
  // then leaves the terminal at the edge with the wrap to come.
  settle();
  move_to(cursor_.x, cursor_.y);
  const TermCell& c = at(cursor_.x, cursor_.y);
  set_style(c.attribute);
  const TermGlyphs& g = term_glyphs(charset_);
  put(g.bytes[c.ch], g.length[c.ch]);
  if (style_ != DEFAULT_ATTRIBUTE) {
    put(STYLE_RESET, sizeof STYLE_RESET - 1);
    style_ = DEFAULT_ATTRIBUTE;
  }
  real_x_ = real_y_ = -1;
  return true;
}

bool TermEncoder::give_back() {
  char last[TERM_LAST_BYTES_MAX];
  const size_t n = last_bytes(false, last);
  if (!cells_ || n == 0) return true;
  if (!reserve(n)) return false;
  settle();
  put(last, n);
  real_x_ = cursor_.x;
  real_y_ = cursor_.y;
  return true;
}

size_t TermEncoder::last_bytes(bool after_cut, char out[TERM_LAST_BYTES_MAX]) const {
  size_t n = 0;
  auto add = [&](const char* bytes, size_t length) {
    std::memcpy(out + n, bytes, length);
    n += length;
  };
  if (after_cut) {
    add(CUT_TAIL, sizeof CUT_TAIL - 1);
    if (!modes_.autowrap_off) add(AUTOWRAP_ON, sizeof AUTOWRAP_ON - 1);
  } else if (modes_.origin_on) {
    // The scroll region is the whole screen: the cursor's place means the same either way.
    add(ORIGIN_ON, sizeof ORIGIN_ON - 1);
    out[n++] = '\x1b';
    out[n++] = '[';
    n += static_cast<size_t>(term_put_decimal(out + n, cursor_.y + 1));
    out[n++] = ';';
    n += static_cast<size_t>(term_put_decimal(out + n, cursor_.x + 1));
    out[n++] = 'H';
  }
  if (modes_.insert_on) add(INSERT_ON, sizeof INSERT_ON - 1);
  return n;
}
