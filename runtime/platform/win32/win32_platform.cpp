// The native backend on Windows: each operation is the Windows call, its records converted.
// Standard input that is not a console is read as key presses by stream_input.
//
// Cells, and text written to a console, go out as UTF-16, each byte as its glyph: a console that
// takes the bytes themselves draws them only as its own translation likes (Wine's sends control
// bytes to the terminal raw), and text in bytes could carry escape sequences. Redirected output
// stays bytes.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "runtime/platform/cp437.h"
#include "runtime/platform/platform.h"
#include "runtime/platform/win32/stream_input.h"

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

struct GlyphTable {
  wchar_t of[256];
};

// Each byte's glyph in the console's output code page. A page of several bytes a character
// (65001, the East Asian ones) has no glyph for a byte of its own: code page 437 stands in. A
// page whose table leaves control characters (Wine gives glyphs for the OEM pages only), or a
// conversion that fails, has 437's glyph for those bytes, so that no cell and no text holds a
// control character that a console could act on.
GlyphTable make_glyphs() {
  constexpr UINT FALLBACK_PAGE = 437;
  UINT page = GetConsoleOutputCP();
  CPINFO info{};
  if (page == 0 || !GetCPInfo(page, &info) || info.MaxCharSize != 1) page = FALLBACK_PAGE;
  char bytes[256];
  for (int b = 0; b < 256; ++b) bytes[b] = static_cast<char>(b);
  GlyphTable t{};
  if (MultiByteToWideChar(page, MB_USEGLYPHCHARS, bytes, 256, t.of, 256) != 256) t = GlyphTable{};
  for (int b = 0; b < 256; ++b) {
    const wchar_t w = t.of[b];
    if (w < 0x20 || (w >= 0x7F && w <= 0x9F))
      t.of[b] = static_cast<wchar_t>(cp437_glyph(static_cast<uint8_t>(b)));
  }
  return t;
}

// Read once: a console's output code page is the user's, set before the program runs.
wchar_t glyph(uint8_t byte) {
  static const GlyphTable table = make_glyphs();
  return table.of[byte];
}

// Text on a console, in the console's mode as the user has it. Every byte but CR, LF, BS, TAB
// and BEL goes out as its glyph, so that no mode can make a byte of the text act as an escape
// sequence (no ESC and no C1 control reaches the console); those five act as the mode says.
bool write_console_text(HANDLE out, const uint8_t* bytes, uint32_t count, uint32_t* written) {
  constexpr uint32_t CHUNK = 1024;
  wchar_t text[CHUNK];
  uint32_t total = 0;
  bool ok = true;
  while (ok && total < count) {
    const uint32_t n = std::min(count - total, CHUNK);
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t b = bytes[total + i];
      text[i] = cp437_acts_in_text(b) ? static_cast<wchar_t>(b) : glyph(b);
    }
    DWORD done = 0;
    ok = WriteConsoleW(out, text, n, &done, nullptr) != 0;
    total += std::min<uint32_t>(done, n);
    if (done < n) break;
  }
  if (written) *written = total;
  return ok;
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
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode))
      return write_console_text(out, static_cast<const uint8_t*>(bytes), count, written);
    DWORD n = 0;
    BOOL ok = WriteFile(out, bytes, count, &n, nullptr);
    if (written) *written = n;
    return ok != 0;
  }
  bool scroll(Handle out, const Rect& source, const Rect* clip, Coord dest, Cell fill) override {
    SMALL_RECT src = to_win(source);
    SMALL_RECT clip_rect = clip ? to_win(*clip) : SMALL_RECT{};
    CHAR_INFO f{};
    f.Char.UnicodeChar = glyph(fill.ch);
    f.Attributes = fill.attribute;
    return ScrollConsoleScreenBufferW(out, &src, clip ? &clip_rect : nullptr, to_win(dest), &f);
  }
  bool fill_attribute(Handle out, uint16_t attribute, uint32_t count, Coord start,
                      uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = FillConsoleOutputAttribute(out, attribute, count, to_win(start), &n);
    if (done) *done = n;
    return ok;
  }
  bool fill_character(Handle out, uint8_t ch, uint32_t count, Coord start,
                      uint32_t* done) override {
    DWORD n = 0;
    BOOL ok = FillConsoleOutputCharacterW(out, glyph(ch), count, to_win(start), &n);
    if (done) *done = n;
    return ok;
  }
  bool write_cells(Handle out, const Cell* cells, Coord size, Coord origin,
                   Rect* target) override {
    // The layout engine draws one run of at most 1024 cells; a larger block costs an allocation.
    constexpr int ON_STACK = 1024;
    if (size.x < 0 || size.y < 0) return false;
    int n = size.x * size.y;
    CHAR_INFO stack_buffer[ON_STACK];
    CHAR_INFO* buffer = n <= ON_STACK ? stack_buffer : new (std::nothrow) CHAR_INFO[n];
    if (!buffer) return false;
    for (int i = 0; i < n; ++i) {
      buffer[i] = CHAR_INFO{};
      buffer[i].Char.UnicodeChar = glyph(cells[i].ch);
      buffer[i].Attributes = cells[i].attribute;
    }
    SMALL_RECT t = to_win(*target);
    BOOL ok = WriteConsoleOutputW(out, buffer, to_win(size), to_win(origin), &t);
    *target = from_win(t);
    if (buffer != stack_buffer) delete[] buffer;
    return ok != 0;
  }
  void beep(uint32_t frequency, uint32_t ms) override { Beep(frequency, ms); }

  bool peek_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override {
    if (stream_input_serves(in)) {
      return stream_input_peek(in, records, room, count, registered_handler.load());
    }
    return transfer_input(in, records, room, count, PeekConsoleInputA);
  }
  bool read_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override {
    if (stream_input_serves(in)) {
      return stream_input_read(in, records, room, count, registered_handler.load());
    }
    return transfer_input(in, records, room, count, ReadConsoleInputA);
  }
  bool write_input(Handle in, const InputRecord* records, uint32_t count,
                   uint32_t* written) override {
    if (stream_input_serves(in)) return stream_input_write(in, records, count, written);
    constexpr uint32_t CHUNK = 64;
    INPUT_RECORD buffer[CHUNK];
    uint32_t total = 0;
    while (total < count) {
      uint32_t n = count - total < CHUNK ? count - total : CHUNK;
      for (uint32_t i = 0; i < n; ++i) buffer[i] = to_win(records[total + i]);
      DWORD done = 0;
      if (!WriteConsoleInputA(in, buffer, n, &done)) {
        if (written) *written = total;
        return false;
      }
      total += done;
      if (done < n) break;
    }
    if (written) *written = total;
    return true;
  }
  bool set_ctrl_handler(CtrlHandler handler, bool add) override {
    // A null handler is the system's switch for ignoring Ctrl+C, not a handler of ours.
    if (!handler) return SetConsoleCtrlHandler(nullptr, add) != 0;
    // Windows wants its own calling convention; one trampoline serves the one handler we add.
    // It is kept even when the system refuses it: the end of a redirected input still needs
    // somewhere to go when the process has no console.
    if (add) {
      registered_handler = handler;
      return SetConsoleCtrlHandler(trampoline, TRUE) != 0;
    }
    // Removing a handler that is not ours must leave ours in the system's chain.
    CtrlHandler expected = handler;
    if (!registered_handler.compare_exchange_strong(expected, nullptr)) return false;
    return SetConsoleCtrlHandler(trampoline, FALSE) != 0;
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
    if (!call(in, buffer, room < CHUNK ? room : CHUNK, &n)) {
      // A console that has gone (its host ended) never brings a key again: a program waiting
      // for one learns of it as of a closed console window.
      stream_input_console_failed(GetLastError(), registered_handler.load());
      return false;
    }
    for (DWORD i = 0; i < n; ++i) records[i] = from_win(buffer[i]);
    if (count) *count = n;
    return true;
  }
  static BOOL WINAPI trampoline(DWORD ctrl_type) {
    CtrlHandler h = registered_handler.load();
    return h ? h(ctrl_type) : FALSE;
  }
  // Read on the system's control thread while the program's thread may change it.
  static inline std::atomic<CtrlHandler> registered_handler{nullptr};
};

// Which standard handles the process was started without, looked at before main as on POSIX.
struct StandardHandles {
  bool missing[3];
  StandardHandles() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int n = 0; n < 3; ++n) {
      const HANDLE h = GetStdHandle(which[n]);
      missing[n] = h == nullptr || h == INVALID_HANDLE_VALUE;
    }
  }
};
const StandardHandles standard_handles;

}  // namespace

Platform& platform_native() {
  static Win32Platform native;
  return native;
}

bool platform_std_closed_at_start(int n) { return n >= 0 && n < 3 && standard_handles.missing[n]; }

// The console keeps its own cursor, which each write of the runtime reads.
void platform_std_error_written() {}
