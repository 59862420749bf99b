#include "runtime/input/keyboard.h"

#include <cstdlib>
#include <mutex>

#include "runtime/output/console.h"

KeyboardState keyboard{};

const uint8_t key_table[KEY_TABLE_ROWS][4] = {
    // normal, shift, ctrl, alt
    {0x00, 0x00, 0x00, 0x00},  // 00
    {0x00, 0x00, 0x00, 0x01},  // 01 Esc
    {0x00, 0x00, 0x00, 0x78},  // 02 1
    {0x00, 0x00, 0x03, 0x79},  // 03 2
    {0x00, 0x00, 0x00, 0x7A},  // 04 3
    {0x00, 0x00, 0x00, 0x7B},  // 05 4
    {0x00, 0x00, 0x00, 0x7C},  // 06 5
    {0x00, 0x00, 0x00, 0x7D},  // 07 6
    {0x00, 0x00, 0x00, 0x7E},  // 08 7
    {0x00, 0x00, 0x00, 0x7F},  // 09 8
    {0x00, 0x00, 0x00, 0x80},  // 0A 9
    {0x00, 0x00, 0x00, 0x81},  // 0B 0
    {0x00, 0x00, 0x00, 0x82},  // 0C minus
    {0x00, 0x00, 0x00, 0x83},  // 0D =
    {0x00, 0x00, 0x00, 0x0E},  // 0E Backspace
    {0x00, 0x0F, 0x94, 0x0F},  // 0F Tab
    {0x00, 0x00, 0x00, 0x10},  // 10 Q
    {0x00, 0x00, 0x00, 0x11},  // 11 W
    {0x00, 0x00, 0x00, 0x12},  // 12 E
    {0x00, 0x00, 0x00, 0x13},  // 13 R
    {0x00, 0x00, 0x00, 0x14},  // 14 T
    {0x00, 0x00, 0x00, 0x15},  // 15 Y
    {0x00, 0x00, 0x00, 0x16},  // 16 U
    {0x00, 0x00, 0x00, 0x17},  // 17 I
    {0x00, 0x00, 0x00, 0x18},  // 18 O
    {0x00, 0x00, 0x00, 0x19},  // 19 P
    {0x00, 0x00, 0x00, 0x1A},  // 1A [
    {0x00, 0x00, 0x00, 0x1B},  // 1B ]
    {0x00, 0x00, 0x00, 0x1C},  // 1C Enter
    {0x00, 0x00, 0x00, 0x00},  // 1D
    {0x00, 0x00, 0x00, 0x1E},  // 1E A
    {0x00, 0x00, 0x00, 0x1F},  // 1F S
    {0x00, 0x00, 0x00, 0x20},  // 20 D
    {0x00, 0x00, 0x00, 0x21},  // 21 F
    {0x00, 0x00, 0x00, 0x22},  // 22 G
    {0x00, 0x00, 0x00, 0x23},  // 23 H
    {0x00, 0x00, 0x00, 0x24},  // 24 J
    {0x00, 0x00, 0x00, 0x25},  // 25 K
    {0x00, 0x00, 0x00, 0x26},  // 26 L
    {0x00, 0x00, 0x00, 0x27},  // 27 ;
    {0x00, 0x00, 0x00, 0x28},  // 28 '
    {0x00, 0x00, 0x00, 0x29},  // 29 grave
    {0x00, 0x00, 0x00, 0x00},  // 2A
    {0x00, 0x00, 0x00, 0x00},  // 2B
    {0x00, 0x00, 0x00, 0x2C},  // 2C Z
    {0x00, 0x00, 0x00, 0x2D},  // 2D X
    {0x00, 0x00, 0x00, 0x2E},  // 2E C
    {0x00, 0x00, 0x00, 0x2F},  // 2F V
    {0x00, 0x00, 0x00, 0x30},  // 30 B
    {0x00, 0x00, 0x00, 0x31},  // 31 N
    {0x00, 0x00, 0x00, 0x32},  // 32 M
    {0x00, 0x00, 0x00, 0x33},  // 33 ,
    {0x00, 0x00, 0x00, 0x34},  // 34 .
    {0x00, 0x00, 0x00, 0x35},  // 35 /
    {0x00, 0x00, 0x00, 0x00},  // 36
    {0x00, 0x00, 0x00, 0x00},  // 37
    {0x00, 0x00, 0x00, 0x00},  // 38
    {0x00, 0x00, 0x00, 0x00},  // 39
    {0x00, 0x00, 0x00, 0x00},  // 3A
    {0x3B, 0x54, 0x5E, 0x68},  // 3B F1
    {0x3C, 0x55, 0x5F, 0x69},  // 3C F2
    {0x3D, 0x56, 0x60, 0x6A},  // 3D F3
    {0x3E, 0x57, 0x61, 0x6B},  // 3E F4
    {0x3F, 0x58, 0x62, 0x6C},  // 3F F5
    {0x40, 0x59, 0x63, 0x6D},  // 40 F6
    {0x41, 0x5A, 0x64, 0x6E},  // 41 F7
    {0x42, 0x5B, 0x65, 0x6F},  // 42 F8
    {0x43, 0x5C, 0x66, 0x70},  // 43 F9
    {0x44, 0x5D, 0x67, 0x71},  // 44 F10
    {0x00, 0x00, 0x00, 0x00},  // 45
    {0x00, 0x00, 0x00, 0x00},  // 46
    {0x47, 0x00, 0x77, 0x00},  // 47 keypad 7 / Home
    {0x48, 0x00, 0x8D, 0x00},  // 48 keypad 8 / Up
    {0x49, 0x00, 0x84, 0x00},  // 49 keypad 9 / PgUp
    {0x00, 0x00, 0x00, 0x00},  // 4A
    {0x4B, 0x00, 0x73, 0x00},  // 4B keypad 4 / Left
    {0x4C, 0x00, 0x8F, 0x4C},  // 4C keypad 5
    {0x4D, 0x00, 0x74, 0x00},  // 4D keypad 6 / Right
    {0x00, 0x00, 0x00, 0x00},  // 4E
    {0x4F, 0x00, 0x75, 0x00},  // 4F keypad 1 / End
    {0x50, 0x00, 0x91, 0x00},  // 50 keypad 2 / Down
    {0x51, 0x00, 0x76, 0x00},  // 51 keypad 3 / PgDn
    {0x52, 0x00, 0x92, 0x00},  // 52 keypad 0 / Ins
    {0x53, 0x00, 0x93, 0x00},  // 53 keypad . / Del
    {0x00, 0x00, 0x00, 0x00},  // 54
    {0x00, 0x00, 0x00, 0x00},  // 55
    {0x00, 0x00, 0x00, 0x00},  // 56
    {0x85, 0x87, 0x89, 0x8B},  // 57 F11
    {0x86, 0x88, 0x8A, 0x8C},  // 58 F12
};

namespace {
constexpr int32_t X(uint8_t b) { return key_extended(b); }
}  // namespace

const EnhancedKey enhanced_key_table[ENHANCED_KEY_TABLE_ROWS] = {
    // normal, shift, ctrl, alt
    {0x1C, {13, 13, 10, X(0xA6)}},                 // keypad Enter
    {0x35, {47, 63, X(0x95), X(0xA4)}},            // keypad /
    {0x47, {X(0x47), X(0x47), X(0x77), X(0x97)}},  // Home
    {0x48, {X(0x48), X(0x48), X(0x8D), X(0x98)}},  // Up
    {0x49, {X(0x49), X(0x49), X(0x84), X(0x99)}},  // PgUp
    {0x4B, {X(0x4B), X(0x4B), X(0x73), X(0x9B)}},  // Left
    {0x4D, {X(0x4D), X(0x4D), X(0x74), X(0x9D)}},  // Right
    {0x4F, {X(0x4F), X(0x4F), X(0x75), X(0x9F)}},  // End
    {0x50, {X(0x50), X(0x50), X(0x91), X(0xA0)}},  // Down
    {0x51, {X(0x51), X(0x51), X(0x76), X(0xA1)}},  // PgDn
    {0x52, {X(0x52), X(0x52), X(0x92), X(0xA2)}},  // Ins
    {0x53, {X(0x53), X(0x53), X(0x93), X(0xA3)}},  // Del
};

namespace {

// The control handler pushes from a thread of its own; this guards the whole ring. Nothing else
// is locked while it is held, so it cannot take part in a deadlock.
std::mutex ring_lock;

// Once per process, not per key_reset: a test binary resets many times and must not pile up
// exit-time functions.
bool removal_registered = false;

constexpr uint32_t NO_COLUMN = 4;

// The C locale's view of letters, the same on every platform and safe for any 16-bit value.
bool is_upper(uint32_t c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(uint32_t c) { return c >= 'a' && c <= 'z'; }

uint32_t modifier_column(uint32_t state) {
  if (state & KEY_ALT_MASK) return KEY_COL_ALT;
  if (state & KEY_CTRL_MASK) return KEY_COL_CTRL;
  if (state & STATE_SHIFT) return KEY_COL_SHIFT;
  return NO_COLUMN;
}

int32_t char_or_none(uint8_t ch) { return ch != 0 ? ch : KEY_NONE; }

void release_composed() {
  Platform& p = platform();
  uint8_t c = static_cast<uint8_t>(keyboard.alt_number & 0xFF);
  // No key for the character gives -1, whose bits then claim every shift state, as on Windows.
  uint16_t s = static_cast<uint16_t>(p.vk_key_scan(c));
  KeyEvent ev{};
  ev.virtual_key = s & 0xFF;
  ev.scan_code = static_cast<uint16_t>(p.map_virtual_key(s & 0xFF, MAP_VK_TO_VSC));
  ev.ascii_char = c;
  ev.control_state = key_scan_state(static_cast<int16_t>(s));
  key_push(c, &ev);
  keyboard.alt_number = 0;
}

void handle_key_event(const KeyEvent& ev) {
  uint32_t state = ev.control_state;
  bool alt_only = (state & KEY_ALT_MASK) != 0 && (state & (KEY_CTRL_MASK | STATE_SHIFT)) == 0;
  if (ev.key_down == 0) {
    // The release of Alt itself ends a composition: its state no longer shows Alt.
    if (!alt_only && keyboard.alt_number != 0) release_composed();
    return;
  }
  if (ev.repeat_count == 0) return;
  int32_t code = key_translate(ev.ascii_char, ev.scan_code, ev.virtual_key, state);
  if (alt_only && ev.virtual_key >= VKEY_NUMPAD0 && ev.virtual_key <= VKEY_NUMPAD9) {
    keyboard.alt_number = keyboard.alt_number * 10 + (ev.virtual_key - VKEY_NUMPAD0);
    if (code != KEY_NONE) key_push(code, &ev);
  } else if (code != KEY_NONE) {
    keyboard.alt_number = 0;
    key_push(code, &ev);
  } else if (!alt_only && keyboard.alt_number != 0) {
    release_composed();
  }
}

}  // namespace

int32_t key_push(int32_t code, const KeyEvent* event) {
  std::lock_guard<std::mutex> hold(ring_lock);
  KeyRing& r = keyboard.ring;
  uint32_t w = r.write_index;
  r.codes[w] = code;
  r.records[w].event_type = INPUT_KEY_EVENT;
  r.records[w].key = *event;
  uint32_t next = (w + 1) & KEY_RING_MASK;
  if (next == r.read_index) r.read_index = (next + 1) & KEY_RING_MASK;
  r.write_index = next;
  r.key_event = 1;
  return 1;
}

int32_t key_translate(uint8_t ch, uint16_t scan, uint16_t vk, uint32_t state) {
  uint32_t column = modifier_column(state);
  if (ch == 0 && (state & STATE_ENHANCED) != 0) {
    for (const EnhancedKey& row : enhanced_key_table)
      if (row.scan == scan) return row.codes[column == NO_COLUMN ? KEY_COL_NORMAL : column];
    return KEY_NONE;
  }
  if (scan > KEY_TABLE_LAST_SCAN) return char_or_none(ch);
  uint32_t c = platform().map_virtual_key(vk, MAP_VK_TO_CHAR) & 0xFFFF;
  // An event that lacks the character its key types (Wine's console gives Esc so) stands for
  // that character where the key's own answer tells it: a control character, which Shift and
  // Caps Lock leave as it is. Ctrl and Alt make other codes of those keys, and a printable
  // character's case hangs on state the answer does not cover.
  if (ch == 0 && c != 0 && c < 0x20 && (state & (KEY_ALT_MASK | KEY_CTRL_MASK)) == 0)
    ch = static_cast<uint8_t>(c);
  uint32_t other = is_upper(c) ? c - 'A' + 'a' : is_lower(c) ? c - 'a' + 'A' : c;
  // A plain key that carries a character is that character, whatever the table says.
  if (column == NO_COLUMN && ch == 0) column = KEY_COL_NORMAL;
  if (column != NO_COLUMN) {
    uint8_t b = key_table[scan][column];
    // An event whose character is the key's own letter or none is the extended key; one that
    // carries anything else (Ctrl+letter's control character) is that character.
    if (b != 0 && (ch == c || ch == other)) return key_extended(b);
  }
  return char_or_none(ch);
}

void key_pump() {
  Platform& p = platform();
  if (!keyboard.ctrl_handler_installed) {
    keyboard.ctrl_handler_installed = 1;
    if (!removal_registered) {
      removal_registered = true;
      std::atexit(key_ctrl_handler_remove);
    }
    p.set_ctrl_handler(key_ctrl_handler, true);
  }
  Handle in = con_handles(1);
  for (;;) {
    InputRecord record{};
    uint32_t count = 0;
    if (!p.peek_input(in, &record, 1, &count)) count = 0;
    if (count == 0) return;
    count = 0;
    // A read that brings nothing leaves the peeked copy behind, which must not count twice.
    if (!p.read_input(in, &record, 1, &count) || count == 0) return;
    if (record.event_type == INPUT_KEY_EVENT) handle_key_event(record.key);
  }
}

int32_t key_pressed() {
  key_pump();
  std::lock_guard<std::mutex> hold(ring_lock);
  int32_t taken = keyboard.ring.key_event;
  keyboard.ring.key_event = 0;
  return taken;
}

int32_t key_get(int32_t whole, int32_t consume) {
  key_pump();
  int32_t code;
  {
    std::lock_guard<std::mutex> hold(ring_lock);
    KeyRing& r = keyboard.ring;
    if (r.read_index == r.write_index) return KEY_NONE;
    code = r.codes[r.read_index];
    if (code > 255 && whole == 0) {
      // The entry keeps only its byte and stays unread, so the next read delivers the byte.
      r.codes[r.read_index] = code >> 8;
      return 255;
    }
    if (consume == 0) return code;
    r.read_index = (r.read_index + 1) & KEY_RING_MASK;
  }
  // Outside the lock: key_pressed takes it again.
  key_pressed();
  return code;
}

int32_t key_peek(int32_t whole) { return key_get(whole, 0); }

int32_t key_read(int32_t whole) { return key_get(whole, 1); }

void key_return_to_console() {
  key_pump();
  Handle in = con_handles(1);
  std::lock_guard<std::mutex> hold(ring_lock);
  KeyRing& r = keyboard.ring;
  if (r.read_index == r.write_index) return;
  uint32_t i = r.read_index;
  do {
    uint32_t end = i > r.write_index ? static_cast<uint32_t>(KEY_RING_SIZE) : r.write_index;
    uint32_t written = 0;
    platform().write_input(in, &r.records[i], end - i, &written);
    i = end == KEY_RING_SIZE ? 0 : end;
  } while (i != r.write_index);
}

int32_t key_ctrl_handler(uint32_t ctrl_type) {
  if (ctrl_type != CTRL_EVENT_CLOSE && ctrl_type != CTRL_EVENT_LOGOFF &&
      ctrl_type != CTRL_EVENT_SHUTDOWN)
    return 0;
  KeyEvent ev{};
  ev.virtual_key = VKEY_F4;
  ev.scan_code = static_cast<uint16_t>(platform().map_virtual_key(VKEY_F4, MAP_VK_TO_VSC));
  ev.control_state = STATE_LEFT_ALT;
  key_push(KEY_ALT_F4, &ev);
  return 1;
}

void key_ctrl_handler_remove() {
  if (keyboard.ctrl_handler_installed) platform().set_ctrl_handler(key_ctrl_handler, false);
}

void key_reset() {
  std::lock_guard<std::mutex> hold(ring_lock);
  keyboard = KeyboardState{};
}
