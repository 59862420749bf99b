/*
 * Keeps a console in memory: a row-major array of cells with a window rectangle, an input queue,
 * handler and call logs, and a clock that moves only when read, slept on or set. The Platform
 * overrides count their call first where a counter exists, then check the handle and failure
 * switches, then act on the same state that the test side reads and writes. Cell access goes
 * through inside() or is clipped beforehand, so coordinates off the buffer read as blanks and are
 * not written.
 */
#include "runtime/platform/virtual/virtual_console.h"

#include <algorithm>

#include "runtime/platform/us_keyboard.h"

namespace {
constexpr Cell BLANK{' ', 7};
}

VirtualConsole::VirtualConsole(int width, int height) { reset_screen(width, height); }

// Old contents are dropped rather than reflowed. The cursor, attribute, input queue and call
// counts stay as they were. The window edges are inclusive, so an 80 x 25 buffer gets the window
// 0, 0, 79, 24.
void VirtualConsole::reset_screen(int width, int height) {
  width_ = width;
  height_ = height;
  cells_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), BLANK);
  window_ = {0, 0, static_cast<int16_t>(width - 1), static_cast<int16_t>(height - 1)};
}

Cell VirtualConsole::cell(int x, int y) const {
  return inside(x, y) ? cells_[static_cast<size_t>(y * width_ + x)] : BLANK;
}

void VirtualConsole::put_cell(int x, int y, Cell c) {
  if (inside(x, y)) cells_[static_cast<size_t>(y * width_ + x)] = c;
}

// Characters past the right edge are dropped by put_cell and do not wrap to the next row.
void VirtualConsole::put_text(int x, int y, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    put_cell(x + static_cast<int>(i), y, Cell{static_cast<uint8_t>(text[i]), 7});
}

std::string VirtualConsole::row_text(int y) const {
  std::string row;
  for (int x = 0; x < width_; ++x) row += static_cast<char>(cell(x, y).ch);
  return row;
}

std::string VirtualConsole::dump() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    std::string row = row_text(y);
    std::replace(row.begin(), row.end(), '\0', ' ');
    // For a row of spaces find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole row
    // is erased and only its newline remains.
    row.erase(row.find_last_not_of(' ') + 1);
    out += row;
    out += '\n';
  }
  return out;
}

// The release record repeats the key, character and state of the press, but its repeat count is 1
// whatever repeat was: a held key goes up once.
void VirtualConsole::push_key(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state, bool release,
                              uint16_t repeat) {
  InputRecord r{INPUT_KEY_EVENT, KeyEvent{1, repeat, vk, scan, ch, state}};
  input.push_back(r);
  if (release) {
    r.key.key_down = 0;
    r.key.repeat_count = 1;
    input.push_back(r);
  }
}

int32_t VirtualConsole::fire_ctrl(uint32_t ctrl_type) {
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
    if (int32_t handled = (*it)(ctrl_type)) return handled;
  return 0;
}

// Sums the counters in Calls. Clock reads, sleeps and keyboard mapping have none there, so they do
// not show in the total.
int VirtualConsole::Calls::total() const {
  return std_handle + get_mode + set_mode + screen_info + set_window + largest_window +
         set_cursor + write_file + scroll + fill_attribute + fill_character + write_cells + beep +
         peek + read + write_input + set_ctrl_handler;
}

// The output handle is given out even when output_is_console is false; the screen calls then
// refuse it, while write_file still accepts it.
Handle VirtualConsole::std_handle(int32_t which) {
  ++calls.std_handle;
  if (which == STD_INPUT) return input_handle();
  if (which == STD_OUTPUT) return output_handle();
  return nullptr;
}

bool VirtualConsole::get_console_mode(Handle h, uint32_t* mode) {
  ++calls.get_mode;
  // Only the input has a mode here, so asking with the output handle fails and leaves *mode
  // untouched.
  if (h != input_handle() || !input_is_console) return false;
  *mode = input_mode;
  return true;
}

bool VirtualConsole::set_console_mode(Handle h, uint32_t mode) {
  ++calls.set_mode;
  if (h != input_handle() || !input_is_console) return false;
  input_mode = mode;
  return true;
}

bool VirtualConsole::screen_info(Handle out, ScreenInfo* info) {
  ++calls.screen_info;
  if (!is_output(out) || screen_info_fails) return false;
  info->size = {static_cast<int16_t>(width_), static_cast<int16_t>(height_)};
  info->cursor = cursor;
  info->attribute = attribute;
  info->window = window_;
  info->max_window = info->size;
  return true;
}

bool VirtualConsole::set_window(Handle out, bool absolute, const Rect& window) {
  ++calls.set_window;
  if (!is_output(out) || set_window_fails) return false;
  Rect w = window;
  // A relative move adds each edge's delta to the same edge of the current window, so unequal
  // deltas resize it. With the window on rows 0 to 24, deltas of 5 for top and bottom give rows 5
  // to 29, which needs a buffer of at least 30 rows.
  if (!absolute) {
    w = {static_cast<int16_t>(window_.left + window.left),
         static_cast<int16_t>(window_.top + window.top),
         static_cast<int16_t>(window_.right + window.right),
         static_cast<int16_t>(window_.bottom + window.bottom)};
  }
  // A window that does not fit is refused whole, not clipped, and neither window_ nor the log
  // changes.
  if (w.left < 0 || w.top < 0 || w.right < w.left || w.bottom < w.top || w.right >= width_ ||
      w.bottom >= height_)
    return false;
  window_ = w;
  window_moves.push_back(w);
  return true;
}

Coord VirtualConsole::largest_window(Handle) {
  ++calls.largest_window;
  return largest;
}

bool VirtualConsole::set_cursor(Handle out, Coord pos) {
  ++calls.set_cursor;
  if (!is_output(out) || !inside(pos.x, pos.y)) return false;
  cursor = pos;
  return true;
}

bool VirtualConsole::write_file(Handle out, const void* bytes, uint32_t count, uint32_t* done) {
  ++calls.write_file;
  // Compares the handle directly instead of using is_output, so redirected output can still be
  // written.
  if (out != output_handle() || write_file_fails) return false;
  // A limit below count gives a short write that still succeeds; the caller has to look at *done.
  uint32_t n = std::min(count, write_file_limit);
  written.append(static_cast<const char*>(bytes), n);
  *done = n;
  return true;
}

// Moves a block of cells and fills what it leaves behind. Both the fill and the move are confined
// to the clip rectangle, or to the whole buffer when clip is null; cells outside it keep their
// contents.
bool VirtualConsole::scroll(Handle out, const Rect& source, const Rect* clip, Coord dest,
                            Cell fill) {
  ++calls.scroll;
  if (!is_output(out)) return false;
  Rect bounds{0, 0, static_cast<int16_t>(width_ - 1), static_cast<int16_t>(height_ - 1)};
  if (clip) {
    bounds = {std::max(bounds.left, clip->left), std::max(bounds.top, clip->top),
              std::min(bounds.right, clip->right), std::min(bounds.bottom, clip->bottom)};
  }
  // The source is clipped to the buffer; the destination keeps its offset to the source.
  int sl = std::max<int>(source.left, 0), st = std::max<int>(source.top, 0);
  int sr = std::min<int>(source.right, width_ - 1), sb = std::min<int>(source.bottom, height_ - 1);
  if (sl > sr || st > sb) return false;
  // Cutting cells off the source's left or top moves the destination by the same amount. With
  // source.left -2 and dest.x 5, sl is 0 and dx becomes 7, so each remaining cell lands where it
  // would have without the cut.
  int dx = dest.x + (sl - source.left), dy = dest.y + (st - source.top);
  int w = sr - sl + 1, h = sb - st + 1;
  // The source is copied out before anything is written, because the fill and an overlapping
  // destination may overwrite cells still to be moved.
  std::vector<Cell> copy;
  copy.reserve(static_cast<size_t>(w * h));
  for (int y = st; y <= sb; ++y)
    for (int x = sl; x <= sr; ++x) copy.push_back(cell(x, y));
  auto in_bounds = [&](int x, int y) {
    return x >= bounds.left && x <= bounds.right && y >= bounds.top && y <= bounds.bottom;
  };
  for (int y = st; y <= sb; ++y)
    for (int x = sl; x <= sr; ++x) {
      // Source cells that the moved block will cover are not filled. Moving rows 1 to 24 up to row
      // 0 covers rows 0 to 23, so only row 24 gets the fill.
      bool covered = x >= dx && x < dx + w && y >= dy && y < dy + h;
      if (!covered && in_bounds(x, y)) put_cell(x, y, fill);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (in_bounds(dx + x, dy + y)) put_cell(dx + x, dy + y, copy[static_cast<size_t>(y * w + x)]);
  return true;
}

// Shared by the two fills below, which differ only in the field that change sets. *done is zeroed
// first, so a refused call reports no cells.
template <typename Change>
bool VirtualConsole::fill(Handle out, uint32_t count, Coord start, uint32_t* done, Change change) {
  *done = 0;
  if (!is_output(out) || !inside(start.x, start.y)) return false;
  size_t first = static_cast<size_t>(start.y * width_ + start.x);
  // The run continues across row ends and stops at the end of the buffer. In 80 x 25 cells, a
  // start at (75, 24) is index 1995, so a count of 10 changes 5 cells.
  size_t n = std::min<size_t>(count, cells_.size() - first);
  for (size_t i = 0; i < n; ++i) change(cells_[first + i]);
  *done = static_cast<uint32_t>(n);
  return true;
}

bool VirtualConsole::fill_attribute(Handle out, uint16_t attr, uint32_t count, Coord start,
                                    uint32_t* done) {
  ++calls.fill_attribute;
  return fill(out, count, start, done, [attr](Cell& c) { c.attribute = attr; });
}

bool VirtualConsole::fill_character(Handle out, uint8_t ch, uint32_t count, Coord start,
                                    uint32_t* done) {
  ++calls.fill_character;
  return fill(out, count, start, done, [ch](Cell& c) { c.ch = ch; });
}

bool VirtualConsole::write_cells(Handle out, const Cell* cells, Coord size, Coord origin,
                                 Rect* target) {
  ++calls.write_cells;
  if (!is_output(out) || write_cells_fails) return false;
  // The target is clipped to the buffer and to the block on every side; the origin shifts with
  // the clipping, so no cell before the block's start is ever read.
  int left = std::max({0, static_cast<int>(target->left), target->left - origin.x});
  int top = std::max({0, static_cast<int>(target->top), target->top - origin.y});
  int right = std::min<int>({target->right, width_ - 1, target->left + size.x - origin.x - 1});
  int bottom = std::min<int>({target->bottom, height_ - 1, target->top + size.y - origin.y - 1});
  for (int y = top; y <= bottom; ++y)
    for (int x = left; x <= right; ++x) {
      int sx = origin.x + (x - target->left), sy = origin.y + (y - target->top);
      put_cell(x, y, cells[sy * size.x + sx]);
    }
  *target = {static_cast<int16_t>(left), static_cast<int16_t>(top), static_cast<int16_t>(right),
             static_cast<int16_t>(bottom)};
  return true;
}

void VirtualConsole::beep(uint32_t freq, uint32_t ms) {
  ++calls.beep;
  beeps.emplace_back(freq, ms);
}

bool VirtualConsole::peek_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) {
  ++calls.peek;
  if (in != input_handle() || peek_fails) return false;
  // An empty queue is a success with a count of 0; the call does not wait. Peeking leaves the
  // queue as it is, where read_input erases what it copied.
  uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(input.size()));
  std::copy_n(input.begin(), n, records);
  *count = n;
  return true;
}

bool VirtualConsole::read_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) {
  ++calls.read;
  if (in != input_handle() || read_fails) return false;
  uint32_t n = std::min<uint32_t>(room, static_cast<uint32_t>(input.size()));
  std::copy_n(input.begin(), n, records);
  input.erase(input.begin(), input.begin() + n);
  *count = n;
  return true;
}

bool VirtualConsole::write_input(Handle in, const InputRecord* records, uint32_t count,
                                 uint32_t* done) {
  ++calls.write_input;
  if (in != input_handle()) return false;
  // Each call is logged as its own batch, apart from input, so the log survives later reads of the
  // queue.
  input_writes.emplace_back(records, records + count);
  input.insert(input.end(), records, records + count);
  *done = count;
  return true;
}

bool VirtualConsole::set_ctrl_handler(CtrlHandler handler, bool add) {
  ++calls.set_ctrl_handler;
  if (add) {
    handlers.push_back(handler);
    return true;
  }
  // Searches from the newest registration, so a handler added twice loses its latest entry and
  // keeps the earlier one. Removing one that is not registered fails.
  auto it = std::find(handlers.rbegin(), handlers.rend(), handler);
  if (it == handlers.rend()) return false;
  // A reverse iterator's base() is one element past the one it refers to, so stepping on first
  // yields the forward iterator to the handler found.
  handlers.erase(std::next(it).base());
  return true;
}

uint32_t VirtualConsole::map_virtual_key(uint32_t code, uint32_t map_type) {
  return us_map_virtual_key(code, map_type);
}

int16_t VirtualConsole::vk_key_scan(uint8_t ch) { return us_vk_key_scan(ch); }

bool VirtualConsole::counter_frequency(int64_t* counts_per_second) {
  ++frequency_queries;
  if (frequency_fails) return false;
  *counts_per_second = frequency;
  return true;
}

// Returns the value from before the step, so the first read gives exactly what the test put in
// now. With a step of 0 time stands still between sleeps.
int64_t VirtualConsole::counter() {
  int64_t value = now;
  now += counter_step;
  return value;
}

uint32_t VirtualConsole::tick_count() {
  uint32_t value = ticks;
  ticks += tick_step;
  return value;
}

// Returns at once and moves both clocks instead: at the default frequency of 10,000,000, 5 ms adds
// 50,000 counts and 5 ticks. The clocks move before on_sleep runs, so the callback sees the time
// after the sleep and can queue input or change state as if it happened meanwhile.
void VirtualConsole::sleep(uint32_t ms) {
  sleeps.push_back(ms);
  now += static_cast<int64_t>(ms) * frequency / 1000;
  ticks += ms;
  if (on_sleep) on_sleep(ms);
}
