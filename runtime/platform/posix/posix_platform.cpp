// The native backend on POSIX systems.
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/platform/platform.h"
#include "runtime/platform/us_keyboard.h"

namespace {

constexpr int64_t NANOSECONDS_PER_SECOND = 1'000'000'000;

int fd_of(Handle h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)) - 1; }
Handle handle_of(int fd) { return reinterpret_cast<Handle>(static_cast<intptr_t>(fd) + 1); }

class PosixPlatform final : public Platform {
 public:
  Handle std_handle(int32_t which) override {
    if (which == STD_INPUT) return handle_of(STDIN_FILENO);
    if (which == STD_OUTPUT) return handle_of(STDOUT_FILENO);
    return nullptr;
  }
  bool get_console_mode(Handle, uint32_t*) override { return false; }
  bool set_console_mode(Handle, uint32_t) override { return false; }
  bool screen_info(Handle, ScreenInfo*) override { return false; }
  bool set_window(Handle, bool, const Rect&) override { return false; }
  Coord largest_window(Handle) override { return Coord{0, 0}; }
  bool set_cursor(Handle, Coord) override { return false; }
  bool write_file(Handle out, const void* bytes, uint32_t count, uint32_t* written) override {
    ssize_t n;
    do n = ::write(fd_of(out), bytes, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    *written = static_cast<uint32_t>(n);
    return true;
  }
  bool scroll(Handle, const Rect&, const Rect*, Coord, Cell) override { return false; }
  bool fill_attribute(Handle, uint16_t, uint32_t, Coord, uint32_t* done) override {
    *done = 0;
    return false;
  }
  bool fill_character(Handle, uint8_t, uint32_t, Coord, uint32_t* done) override {
    *done = 0;
    return false;
  }
  bool write_cells(Handle, const Cell*, Coord, Coord, Rect*) override { return false; }
  void beep(uint32_t, uint32_t) override {}
  bool peek_input(Handle, InputRecord*, uint32_t, uint32_t* count) override {
    *count = 0;
    return true;
  }
  bool read_input(Handle, InputRecord*, uint32_t, uint32_t* count) override {
    *count = 0;
    return false;
  }
  bool write_input(Handle, const InputRecord*, uint32_t, uint32_t* written) override {
    *written = 0;
    return false;
  }
  bool set_ctrl_handler(CtrlHandler, bool) override { return true; }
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
  uint32_t tick_count() override {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 1000 +
                                 static_cast<uint64_t>(t.tv_nsec) / 1'000'000);
  }
  void sleep(uint32_t ms) override {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

Platform& platform_native() {
  static PosixPlatform native;
  return native;
}
