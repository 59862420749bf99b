// The seam between the runtime and the operating system.
//
// The runtime reaches the operating system only through platform(): the native backend (the
// real Windows console calls, or our terminal backend on POSIX) unless a test has installed
// another one, such as the in-memory console. The records are our own; they carry what the
// runtime relies on from the Windows console records and nothing of a platform header.
//
// The constants keep the Windows values but not the Windows spellings: <windows.h> defines those
// spellings as macros, and the win32 backend includes both.
#pragma once

#include <cstdint>

// An opaque handle: a Windows HANDLE in the win32 backend, a small token elsewhere. Null is none.
using Handle = void*;

constexpr int32_t STD_INPUT = -10;
constexpr int32_t STD_OUTPUT = -11;

// Console input mode bit that keeps Ctrl+C a control event rather than a key.
constexpr uint32_t MODE_PROCESSED_INPUT = 0x1;

// Input record event types.
constexpr uint16_t INPUT_KEY_EVENT = 0x1;
constexpr uint16_t INPUT_MOUSE_EVENT = 0x2;
constexpr uint16_t INPUT_WINDOW_EVENT = 0x4;
constexpr uint16_t INPUT_MENU_EVENT = 0x8;
constexpr uint16_t INPUT_FOCUS_EVENT = 0x10;

// Control-key state bits of a key event.
constexpr uint32_t STATE_RIGHT_ALT = 0x1;
constexpr uint32_t STATE_LEFT_ALT = 0x2;
constexpr uint32_t STATE_RIGHT_CTRL = 0x4;
constexpr uint32_t STATE_LEFT_CTRL = 0x8;
constexpr uint32_t STATE_SHIFT = 0x10;
constexpr uint32_t STATE_NUM_LOCK = 0x20;
constexpr uint32_t STATE_SCROLL_LOCK = 0x40;
constexpr uint32_t STATE_CAPS_LOCK = 0x80;
constexpr uint32_t STATE_ENHANCED = 0x100;

// The control-key state that the shift byte of a key-scan result (vk_key_scan below) stands for:
// 0x100 Shift, 0x200 Ctrl, 0x400 Alt. The result -1 (no key types the character) claims all three.
constexpr uint32_t key_scan_state(int16_t scan_result) {
  return ((scan_result & 0x100) ? STATE_SHIFT : 0) | ((scan_result & 0x200) ? STATE_LEFT_CTRL : 0) |
         ((scan_result & 0x400) ? STATE_LEFT_ALT : 0);
}

// Console control event types, as the control handler receives them.
constexpr uint32_t CTRL_EVENT_C = 0;
constexpr uint32_t CTRL_EVENT_BREAK = 1;
constexpr uint32_t CTRL_EVENT_CLOSE = 2;
constexpr uint32_t CTRL_EVENT_LOGOFF = 5;
constexpr uint32_t CTRL_EVENT_SHUTDOWN = 6;

// Map types of map_virtual_key.
constexpr uint32_t MAP_VK_TO_VSC = 0;
constexpr uint32_t MAP_VK_TO_CHAR = 2;

struct Coord {
  int16_t x;
  int16_t y;
};

// Inclusive cell rectangle, in the order left, top, right, bottom.
struct Rect {
  int16_t left;
  int16_t top;
  int16_t right;
  int16_t bottom;
};

// One character cell: a byte of the console's code page and its colours.
struct Cell {
  uint8_t ch;
  uint16_t attribute;
};

// What a screen-buffer query reports.
struct ScreenInfo {
  Coord size;          // buffer width and height in cells
  Coord cursor;        // cursor position in the buffer
  uint16_t attribute;  // attribute given to new text
  Rect window;         // the rows and columns of the buffer that the window shows
  Coord max_window;    // the largest window the buffer allows
};

struct KeyEvent {
  int32_t key_down;       // non-zero for a press, 0 for a release
  uint16_t repeat_count;
  uint16_t virtual_key;
  uint16_t scan_code;
  uint8_t ascii_char;     // the character in the console's code page, 0 for none
  uint32_t control_state;
};

struct InputRecord {
  uint16_t event_type;  // INPUT_KEY_EVENT or another type, which carries no key
  KeyEvent key;
};

// Called on a thread of its own with the control event type; non-zero means handled.
using CtrlHandler = int32_t (*)(uint32_t ctrl_type);

class Platform {
 public:
  virtual ~Platform() = default;

  // Console handles and modes.
  virtual Handle std_handle(int32_t which) = 0;
  virtual bool get_console_mode(Handle h, uint32_t* mode) = 0;
  virtual bool set_console_mode(Handle h, uint32_t mode) = 0;

  // Console output. All coordinates are buffer cells; draws and fills outside the buffer clip.
  virtual bool screen_info(Handle out, ScreenInfo* info) = 0;
  virtual bool set_window(Handle out, bool absolute, const Rect& window) = 0;
  virtual Coord largest_window(Handle out) = 0;
  virtual bool set_cursor(Handle out, Coord pos) = 0;
  virtual bool write_file(Handle out, const void* bytes, uint32_t count, uint32_t* written) = 0;
  // Copies source (clipped to the buffer) to dest; source cells the copy leaves uncovered take fill.
  virtual bool scroll(Handle out, const Rect& source, const Rect* clip, Coord dest, Cell fill) = 0;
  // Writes count cells from start on, row after row, stopping at the buffer's end.
  virtual bool fill_attribute(Handle out, uint16_t attribute, uint32_t count, Coord start,
                              uint32_t* done) = 0;
  virtual bool fill_character(Handle out, uint8_t ch, uint32_t count, Coord start,
                              uint32_t* done) = 0;
  // Draws the cells of a size.x by size.y block, from its origin cell, into target; target
  // comes back as the rectangle actually drawn.
  virtual bool write_cells(Handle out, const Cell* cells, Coord size, Coord origin,
                           Rect* target) = 0;
  virtual void beep(uint32_t frequency, uint32_t ms) = 0;

  // Console input.
  virtual bool peek_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) = 0;
  virtual bool read_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) = 0;
  virtual bool write_input(Handle in, const InputRecord* records, uint32_t count,
                           uint32_t* written) = 0;
  virtual bool set_ctrl_handler(CtrlHandler handler, bool add) = 0;

  // Keyboard mapping of the US layout where the platform has no keyboard calls.
  virtual uint32_t map_virtual_key(uint32_t code, uint32_t map_type) = 0;
  // Low byte the virtual key, high byte the shift state (0x100 Shift, 0x200 Ctrl, 0x400 Alt);
  // -1 when no key gives the character.
  virtual int16_t vk_key_scan(uint8_t ch) = 0;

  // Time.
  virtual bool counter_frequency(int64_t* counts_per_second) = 0;
  virtual int64_t counter() = 0;
  virtual uint32_t tick_count() = 0;
  virtual void sleep(uint32_t ms) = 0;
};

// The platform in force: the one installed last, else the native backend.
Platform& platform();

// Installs p as the platform in force; null goes back to the native backend. For tests.
void platform_install(Platform* p);

// The native backend of this build.
Platform& platform_native();

// Whether the process was started without its standard stream n (0 input, 1 output, 2 error),
// as the native backend found it before main, before any file of the runtime's could take the
// stream's place. Such a stream has no handle.
bool platform_std_closed_at_start(int n);

// The program has written to its standard error itself, which may be the console's terminal as
// well: the native backend must not take its picture of the screen for the screen any longer.
void platform_std_error_written();
