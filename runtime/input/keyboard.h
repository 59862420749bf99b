// Keyboard input: the console's key events become key codes in a ring until they are read.
//
// Nothing reads the console in the background: every query first drains the pending console
// input (key_pump). Key codes follow the PC BIOS extended-key scheme: 0 to 255 is a character,
// b * 256 + 255 an extended key with the extended byte b, -1 no key. A close, logoff or shutdown
// of the console arrives from the control handler's thread as Alt+F4.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"

constexpr int32_t KEY_RING_SIZE = 512;
constexpr uint32_t KEY_RING_MASK = 0x1FF;
constexpr int32_t KEY_NONE = -1;
constexpr int32_t KEY_ALT_F4 = 0x6BFF;

// Rows of key_table: one for each scan code from 0 to KEY_TABLE_LAST_SCAN.
constexpr uint16_t KEY_TABLE_LAST_SCAN = 0x58;
constexpr int32_t KEY_TABLE_ROWS = KEY_TABLE_LAST_SCAN + 1;
constexpr int32_t ENHANCED_KEY_TABLE_ROWS = 12;

// Columns of both tables, in table order.
constexpr int32_t KEY_COL_NORMAL = 0;
constexpr int32_t KEY_COL_SHIFT = 1;
constexpr int32_t KEY_COL_CTRL = 2;
constexpr int32_t KEY_COL_ALT = 3;

// Modifier groups of a key event's control state.
constexpr uint32_t KEY_ALT_MASK = STATE_RIGHT_ALT | STATE_LEFT_ALT;
constexpr uint32_t KEY_CTRL_MASK = STATE_RIGHT_CTRL | STATE_LEFT_CTRL;

// Virtual keys the pump and the control handler name.
constexpr uint16_t VKEY_NUMPAD0 = 96;
constexpr uint16_t VKEY_NUMPAD9 = 105;
constexpr uint16_t VKEY_F4 = 115;

// The extended byte of key_table and enhanced_key_table, as a key code.
constexpr int32_t key_extended(uint8_t b) { return b * 256 + 255; }

struct KeyRing {
  int32_t codes[KEY_RING_SIZE];
  // For each code, the key event that produced it.
  InputRecord records[KEY_RING_SIZE];
  uint32_t write_index;  // slot of the next push
  uint32_t read_index;   // slot of the oldest unread entry; equal to write_index when empty
  int32_t key_event;     // set by every push, read and cleared by key_pressed
};

struct KeyboardState {
  KeyRing ring;
  // The number being typed on the keypad with Alt held; wraps; 0 when nothing is composed.
  uint32_t alt_number;
  int32_t ctrl_handler_installed;
};

// The ring is guarded by a lock inside the module; read the ring directly only while no other
// thread can push.
extern KeyboardState keyboard;

// Extended bytes by scan code; 0 where the table holds no code.
extern const uint8_t key_table[KEY_TABLE_ROWS][4];

struct EnhancedKey {
  uint16_t scan;
  int32_t codes[4];  // a character as its value, an extended byte as key_extended(b)
};
extern const EnhancedKey enhanced_key_table[ENHANCED_KEY_TABLE_ROWS];

// Appends code with the key event that produced it; when the ring is full the oldest unread
// entry goes. Always 1.
int32_t key_push(int32_t code, const KeyEvent* event);

// The key code of one key event, or KEY_NONE: ch is its character, scan its scan code, vk its
// virtual key and state its control-key state.
int32_t key_translate(uint8_t ch, uint16_t scan, uint16_t vk, uint32_t state);

// Drains the pending console input into the ring. The first call registers the control handler.
void key_pump();

// 1 when a key has been pushed since the last call (whether or not it is still unread), else 0.
int32_t key_pressed();

// The next key code, KEY_NONE when there is none. With whole 0 an extended key is returned as
// 255 and then its byte, in two reads; consume 0 leaves the key in the ring.
int32_t key_get(int32_t whole, int32_t consume);
int32_t key_peek(int32_t whole);
int32_t key_read(int32_t whole);

// Queues every unread key event back into the console input; the ring keeps them as well.
void key_return_to_console();

// The console control handler: a close, logoff or shutdown becomes Alt+F4 and is taken (1);
// everything else is left to the next handler (0).
int32_t key_ctrl_handler(uint32_t ctrl_type);

// Exit-time function: unregisters the control handler if the pump registered it.
void key_ctrl_handler_remove();

// Empties the ring and forgets the handler registration, as at process start. For tests.
void key_reset();
