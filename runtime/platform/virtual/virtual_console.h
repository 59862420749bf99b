// An in-memory console: a screen buffer of cells with a window onto it, a cursor, an input queue,
// a control handler a test can fire, a fake clock, and a log of the calls made. The unit tests and
// fuzzers install it with platform_install; every result follows the Windows console's rules
// (draws and fills outside the buffer clip, a window must lie inside the buffer).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "runtime/platform/platform.h"

class VirtualConsole : public Platform {
 public:
  // A buffer of width x height cells, all spaces in attribute 7, the window showing all of it.
  explicit VirtualConsole(int width = 80, int height = 25);

  // ---- Test side: the screen ----
  // Resizes the buffer (blank cells) and shows it whole in the window.
  void reset_screen(int width, int height);
  // Puts the window on the given rows and columns of the buffer, whatever the rules.
  void place_window(Rect window) { window_ = window; }
  Rect window() const { return window_; }
  int width() const { return width_; }
  int height() const { return height_; }
  Cell cell(int x, int y) const;
  void put_cell(int x, int y, Cell c);
  // Writes text into the cells from (x, y) on, in attribute 7, within the row.
  void put_text(int x, int y, const std::string& text);
  // The characters of one row, trailing spaces kept.
  std::string row_text(int y) const;
  // The whole buffer as text, one line per row with trailing spaces cut, '\n' after each row;
  // NUL cells show as spaces.
  std::string dump() const;

  Coord cursor{0, 0};
  uint16_t attribute = 7;
  Coord largest{0, 0};  // what largest_window reports

  // Failure switches.
  bool output_is_console = true;  // false: screen queries fail, as for redirected output
  bool screen_info_fails = false;
  bool write_cells_fails = false;
  bool write_file_fails = false;
  uint32_t write_file_limit = UINT32_MAX;  // most bytes one write_file moves (0: moves nothing)
  bool set_window_fails = false;

  // What was written through write_file, byte for byte.
  std::string written;
  // Every beep as (frequency, ms).
  std::vector<std::pair<uint32_t, uint32_t>> beeps;
  // Every rectangle passed to a successful set_window.
  std::vector<Rect> window_moves;

  // ---- Test side: input ----
  std::deque<InputRecord> input;
  bool input_is_console = true;  // false: console mode queries on the input fail
  uint32_t input_mode = 0;
  bool peek_fails = false;
  bool read_fails = false;
  // Every call of write_input, with the records it was given; they are queued as input too.
  std::vector<std::vector<InputRecord>> input_writes;
  // Queues a key press (and, when release is set, its release) with the given fields.
  void push_key(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state, bool release = true,
                uint16_t repeat = 1);
  // Calls the registered handlers, newest first, until one returns non-zero; returns that
  // result, or 0 when none handled the event.
  int32_t fire_ctrl(uint32_t ctrl_type);
  std::vector<CtrlHandler> handlers;

  // ---- Test side: the clock ----
  int64_t frequency = 10'000'000;
  bool frequency_fails = false;
  int64_t now = 0;              // the counter
  int64_t counter_step = 0;     // added to the counter after every read
  uint32_t ticks = 0;           // the tick count in milliseconds
  uint32_t tick_step = 0;       // added to the tick count after every read
  std::vector<uint32_t> sleeps;  // every sleep, in ms; a sleep advances counter and ticks
  std::function<void(uint32_t ms)> on_sleep;  // runs after a sleep is logged
  int frequency_queries = 0;

  // Counts of platform calls, for tests that check which calls a path makes.
  struct Calls {
    int std_handle = 0, get_mode = 0, set_mode = 0;
    int screen_info = 0, set_window = 0, largest_window = 0, set_cursor = 0, write_file = 0;
    int scroll = 0, fill_attribute = 0, fill_character = 0, write_cells = 0, beep = 0;
    int peek = 0, read = 0, write_input = 0, set_ctrl_handler = 0;
    int total() const;
  } calls;

  // The handles this console gives out.
  Handle input_handle() { return &input_token_; }
  Handle output_handle() { return &output_token_; }

  // ---- Platform ----
  Handle std_handle(int32_t which) override;
  bool get_console_mode(Handle h, uint32_t* mode) override;
  bool set_console_mode(Handle h, uint32_t mode) override;
  bool screen_info(Handle out, ScreenInfo* info) override;
  bool set_window(Handle out, bool absolute, const Rect& window) override;
  Coord largest_window(Handle out) override;
  bool set_cursor(Handle out, Coord pos) override;
  bool write_file(Handle out, const void* bytes, uint32_t count, uint32_t* written) override;
  bool scroll(Handle out, const Rect& source, const Rect* clip, Coord dest, Cell fill) override;
  bool fill_attribute(Handle out, uint16_t attribute, uint32_t count, Coord start,
                      uint32_t* done) override;
  bool fill_character(Handle out, uint8_t ch, uint32_t count, Coord start,
                      uint32_t* done) override;
  bool write_cells(Handle out, const Cell* cells, Coord size, Coord origin, Rect* target) override;
  void beep(uint32_t frequency, uint32_t ms) override;
  bool peek_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override;
  bool read_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override;
  bool write_input(Handle in, const InputRecord* records, uint32_t count,
                   uint32_t* written) override;
  bool set_ctrl_handler(CtrlHandler handler, bool add) override;
  uint32_t map_virtual_key(uint32_t code, uint32_t map_type) override;
  int16_t vk_key_scan(uint8_t ch) override;
  bool counter_frequency(int64_t* counts_per_second) override;
  int64_t counter() override;
  uint32_t tick_count() override;
  void sleep(uint32_t ms) override;

 private:
  bool is_output(Handle h) const { return h == &output_token_ && output_is_console; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // A fill of count cells from start, row after row, each changed by change.
  template <typename Change>
  bool fill(Handle out, uint32_t count, Coord start, uint32_t* done, Change change);

  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
  Rect window_{0, 0, 0, 0};
  char input_token_ = 0;
  char output_token_ = 0;
};

// Installs a console for the life of a test and puts the previous platform back afterwards.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p) { platform_install(&p); }
  ~ScopedPlatform() { platform_install(nullptr); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};
