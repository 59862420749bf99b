// The native backend on POSIX systems.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/platform/platform.h"
#include "runtime/platform/posix/posix_time.h"
#include "runtime/platform/posix/term_input.h"
#include "runtime/platform/posix/term_screen.h"
#include "runtime/platform/us_keyboard.h"

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

int fd_of(Handle h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)) - 1; }
Handle handle_of(int fd) { return reinterpret_cast<Handle>(static_cast<intptr_t>(fd) + 1); }

// Which of the standard descriptors the process was started with, looked at before anything of
// ours opens a file. One it was started without is taken by /dev/null: the pipes and terminals
// the backend opens for itself would otherwise get its number, and be read or written as if
// they were standard input or output. Its handle is none, as a console gives no handle for a
// standard device it lacks: no input at all is then one close, and output goes nowhere.
struct StandardDescriptors {
  bool given[3];
  StandardDescriptors() {
    for (int fd = 0; fd < 3; ++fd) {
      given[fd] = fcntl(fd, F_GETFD) != -1 || errno != EBADF;
      // open takes the lowest free number, which is fd, since those below it are open by now.
      if (!given[fd]) open("/dev/null", O_RDWR);
    }
  }
};

// Before main, so that no file the program opens first can pass for a standard descriptor.
const StandardDescriptors standard_descriptors;

Handle standard_handle(int fd) {
  return standard_descriptors.given[fd] ? handle_of(fd) : nullptr;
}

class PosixPlatform final : public Platform {
 public:
  Handle std_handle(int32_t which) override {
    if (which == STD_INPUT) return standard_handle(STDIN_FILENO);
    if (which == STD_OUTPUT) return standard_handle(STDOUT_FILENO);
    return nullptr;
  }
  bool get_console_mode(Handle h, uint32_t* mode) override { return term_get_mode(fd_of(h), mode); }
  bool set_console_mode(Handle h, uint32_t mode) override { return term_set_mode(fd_of(h), mode); }
  bool screen_info(Handle out, ScreenInfo* info) override {
    return term_screen_info(fd_of(out), info);
  }
  bool set_window(Handle out, bool absolute, const Rect& window) override {
    return term_set_window(fd_of(out), absolute, window);
  }
  Coord largest_window(Handle out) override { return term_largest_window(fd_of(out)); }
  bool set_cursor(Handle out, Coord pos) override { return term_set_cursor(fd_of(out), pos); }
  bool write_file(Handle out, const void* bytes, uint32_t count, uint32_t* written) override {
    return term_write_file(fd_of(out), bytes, count, written);
  }
  bool scroll(Handle out, const Rect& source, const Rect* clip, Coord dest, Cell fill) override {
    return term_scroll(fd_of(out), source, clip, dest, fill);
  }
  bool fill_attribute(Handle out, uint16_t attribute, uint32_t count, Coord start,
                      uint32_t* done) override {
    return term_fill_attribute(fd_of(out), attribute, count, start, done);
  }
  bool fill_character(Handle out, uint8_t ch, uint32_t count, Coord start,
                      uint32_t* done) override {
    return term_fill_character(fd_of(out), ch, count, start, done);
  }
  bool write_cells(Handle out, const Cell* cells, Coord size, Coord origin,
                   Rect* target) override {
    return term_write_cells(fd_of(out), cells, size, origin, target);
  }
  void beep(uint32_t, uint32_t) override { term_beep(STDOUT_FILENO); }
  // A program that looks for a key or sleeps hands control to the user: what it drew must be on
  // the terminal by then.
  bool peek_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override {
    term_screen_flush();
    return term_peek_input(fd_of(in), records, room, count);
  }
  bool read_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override {
    term_screen_flush();
    return term_read_input(fd_of(in), records, room, count);
  }
  bool write_input(Handle in, const InputRecord* records, uint32_t count,
                   uint32_t* written) override {
    return term_write_input(fd_of(in), records, count, written);
  }
  bool set_ctrl_handler(CtrlHandler handler, bool add) override {
    return term_set_ctrl_handler(handler, add);
  }
  uint32_t map_virtual_key(uint32_t code, uint32_t map_type) override {
    return us_map_virtual_key(code, map_type);
  }
  int16_t vk_key_scan(uint8_t ch) override { return us_vk_key_scan(ch); }

  bool counter_frequency(int64_t* counts_per_second) override {
    timespec res;
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return false;
    *counts_per_second = NANOSECONDS_PER_SECOND;
    return true;
  }
  int64_t counter() override {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * NANOSECONDS_PER_SECOND + t.tv_nsec;
  }
  // Milliseconds since an arbitrary start, wrapping at 2^32 as the tick count does.
  uint32_t tick_count() override { return static_cast<uint32_t>(posix_now_ms()); }
  void sleep(uint32_t ms) override {
    term_screen_flush();
    posix_sleep_ms(ms);
  }
};

}  // namespace

Platform& platform_native() {
  static PosixPlatform native;
  return native;
}

bool platform_std_closed_at_start(int n) {
  return n >= 0 && n < 3 && !standard_descriptors.given[n];
}

// The terminal learns where the cursor went at the next screen query, as after a stop.
void platform_std_error_written() {
  if (isatty(STDERR_FILENO)) term_screen_mark_stale();
}
