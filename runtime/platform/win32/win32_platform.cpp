// The native backend on Windows: each operation is the Windows call, its records converted.
#include <windows.h>

#include "runtime/platform/platform.h"

namespace {

COORD to_win(Coord c) { return COORD{c.x, c.y}; }
Coord from_win(COORD c) { return Coord{c.X, c.Y}; }
SMALL_RECT to_win(const Rect& r) { return SMALL_RECT{r.left, r.top, r.right, r.bottom}; }
Rect from_win(const SMALL_RECT& r) { return Rect{r.Left, r.Top, r.Right, r.Bottom}; }

INPUT_RECORD to_win(const InputRecord& r) {
  INPUT_RECORD w{};
  w.EventType = r.event_type;
  if (r.event_type == KEY_EVENT) {
    KEY_EVENT_RECORD& k = w.Event.KeyEvent;
    k.bKeyDown = r.key.key_down;
    k.wRepeatCount = r.key.repeat_count;
    k.wVirtualKeyCode = r.key.virtual_key;
    k.wVirtualScanCode = r.key.scan_code;
    k.uChar.AsciiChar = static_cast<CHAR>(r.key.ascii_char);
    k.dwControlKeyState = r.key.control_state;
  }
  return w;
}

InputRecord from_win(const INPUT_RECORD& w) {
  InputRecord r{};
  r.event_type = w.EventType;
  if (w.EventType == KEY_EVENT) {
    const KEY_EVENT_RECORD& k = w.Event.KeyEvent;
    r.key = KeyEvent{k.bKeyDown, k.wRepeatCount, k.wVirtualKeyCode, k.wVirtualScanCode,
                     static_cast<uint8_t>(k.uChar.AsciiChar), k.dwControlKeyState};
  }
  return r;
}

class Win32Platform final : public Platform {
 public:
  Handle std_handle(int32_t which) override {
    HANDLE h = GetStdHandle(static_cast<DWORD>(which));
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
  }
  bool get_console_mode(Handle h, uint32_t* mode) override {
    DWORD m = 0;
    if (!GetConsoleMode(h, &m)) return false;
    *mode = m;
    return true;
  }
  bool set_console_mode(Handle h, uint32_t mode) override { return SetConsoleMode(h, mode); }

  bool screen_info(Handle out, ScreenInfo* info) override {
    CONSOLE_SCREEN_BUFFER_INFO w;
    if (!GetConsoleScreenBufferInfo(out, &w)) return false;
    *info = ScreenInfo{from_win(w.dwSize), from_win(w.dwCursorPosition), w.wAttributes,
                       from_win(w.srWindow), from_win(w.dwMaximumWindowSize)};
    return true;
  }
  bool set_window(Handle out, bool absolute, const Rect& window) override {
    SMALL_RECT w = to_win(window);
    return SetConsoleWindowInfo(out, absolute, &w);
  }
  Coord largest_window(Handle out) override { return from_win(GetLargestConsoleWindowSize(out)); }
  bool set_cursor(Handle out, Coord pos) override {
    return SetConsoleCursorPosition(out, to_win(pos));
  }
  bool write_file(Handle out, const void* bytes, uint32_t count, uint32_t* written) override {
    DWORD n = 0;
    BOOL ok = WriteFile(out, bytes, count, &n, nullptr);
    *written = n;
    return ok == TRUE;
  }
  bool scroll(Handle out, const Rect& source, const Rect* clip, Coord dest, Cell fill) override {
    SMALL_RECT src = to_win(source);
    SMALL_RECT clip_rect = clip ? to_win(*clip) : SMALL_RECT{};
    CHAR_INFO f{};
    f.Char.AsciiChar = static_cast<CHAR>(fill.ch);
    f.Attributes = fill.attribute;
    return ScrollConsoleScreenBufferA(out, &src, clip ? &clip_rect : nullptr, to_win(dest), &f);
  }
  bool fill_attribute(Handle out, uint16_t attribute, uint32_t count, Coord start,
                      uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = FillConsoleOutputAttribute(out, attribute, count, to_win(start), &n);
    *done = n;
    return ok;
  }
  bool fill_character(Handle out, uint8_t ch, uint32_t count, Coord start,
                      uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = FillConsoleOutputCharacterA(out, static_cast<CHAR>(ch), count, to_win(start), &n);
    *done = n;
    return ok;
  }
  bool write_cells(Handle out, const Cell* cells, Coord size, Coord origin,
                   Rect* target) override {
    // One row of a console is at most a few hundred cells; the layout engine draws at most 1024.
    constexpr int MAX_CELLS = 1024;
    CHAR_INFO buffer[MAX_CELLS];
    int n = size.x * size.y;
    if (n < 0 || n > MAX_CELLS) return false;
    for (int i = 0; i < n; ++i) {
      buffer[i] = CHAR_INFO{};
      buffer[i].Char.AsciiChar = static_cast<CHAR>(cells[i].ch);
      buffer[i].Attributes = cells[i].attribute;
    }
    SMALL_RECT t = to_win(*target);
    BOOL ok = WriteConsoleOutputA(out, buffer, to_win(size), to_win(origin), &t);
    *target = from_win(t);
    return ok;
  }
  void beep(uint32_t frequency, uint32_t ms) override { Beep(frequency, ms); }

  bool peek_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override {
    return transfer_input(in, records, room, count, PeekConsoleInputA);
  }
  bool read_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override {
    return transfer_input(in, records, room, count, ReadConsoleInputA);
  }
  bool write_input(Handle in, const InputRecord* records, uint32_t count,
                   uint32_t* written) override {
    constexpr uint32_t CHUNK = 64;
    INPUT_RECORD buffer[CHUNK];
    uint32_t total = 0;
    while (total < count) {
      uint32_t n = count - total < CHUNK ? count - total : CHUNK;
      for (uint32_t i = 0; i < n; ++i) buffer[i] = to_win(records[total + i]);
      DWORD done = 0;
      if (!WriteConsoleInputA(in, buffer, n, &done)) {
        *written = total;
        return false;
      }
      total += done;
      if (done < n) break;
    }
    *written = total;
    return true;
  }
  bool set_ctrl_handler(CtrlHandler handler, bool add) override {
    // Windows wants its own calling convention; one trampoline serves the one handler we add.
    registered_handler = add ? handler : nullptr;
    return SetConsoleCtrlHandler(trampoline, add);
  }

  uint32_t map_virtual_key(uint32_t code, uint32_t map_type) override {
    return MapVirtualKeyA(code, map_type);
  }
  int16_t vk_key_scan(uint8_t ch) override { return VkKeyScanA(static_cast<CHAR>(ch)); }

  bool counter_frequency(int64_t* counts_per_second) override {
    LARGE_INTEGER f;
    if (!QueryPerformanceFrequency(&f)) return false;
    *counts_per_second = f.QuadPart;
    return true;
  }
  int64_t counter() override {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
  }
  uint32_t tick_count() override { return GetTickCount(); }
  void sleep(uint32_t ms) override { Sleep(ms); }

 private:
  template <typename Call>
  static bool transfer_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count,
                             Call call) {
    constexpr uint32_t CHUNK = 16;
    INPUT_RECORD buffer[CHUNK];
    DWORD n = 0;
    if (!call(in, buffer, room < CHUNK ? room : CHUNK, &n)) return false;
    for (DWORD i = 0; i < n; ++i) records[i] = from_win(buffer[i]);
    *count = n;
    return true;
  }
  static BOOL WINAPI trampoline(DWORD ctrl_type) {
    CtrlHandler h = registered_handler;
    return h ? h(ctrl_type) : FALSE;
  }
  static inline CtrlHandler registered_handler = nullptr;
};

}  // namespace

Platform& platform_native() {
  static Win32Platform native;
  return native;
}
