/*
 * Drives the keyboard code through a VirtualConsole: tests queue input records, the pump
 * translates them into key codes, and the codes wait in a ring beside their records until they are
 * read. An extended key has a code above 255, with its own byte above a low byte of 255, and can
 * be read whole or as two bytes. Ring tests push entries directly, so that wrapping, overflow and
 * the pressed flag can be checked without the pump. Further tests cover characters composed on the
 * keypad with Alt held, and the control handler, which pushes Alt+F4 when the console closes. The
 * keyboard state is global, so the fixture resets it and the console around each test.
 */
#include "runtime/input/keyboard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/output/console.h"
#include "runtime/platform/virtual/virtual_console.h"

namespace {

// Virtual keys and scan codes of a US keyboard.
constexpr uint16_t VK_BACKSPACE = 0x08, VK_BACK_TAB = 0x09, VK_ENTER = 0x0D, VK_SHIFT = 0x10,
                   VK_CONTROL = 0x11, VK_MENU = 0x12, VK_CAPS = 0x14, VK_ESC = 0x1B,
                   VK_HOME = 0x24, VK_A = 0x41, VK_Q = 0x51, VK_X = 0x58, VK_LWIN = 0x5B,
                   VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F10 = 0x79, VK_F12 = 0x7B,
                   VK_NUMLOCK = 0x90;
constexpr uint16_t SC_ESC = 0x01, SC_BACKSPACE = 0x0E, SC_TAB = 0x0F, SC_ENTER = 0x1C,
                   SC_CTRL = 0x1D, SC_A = 0x1E, SC_LSHIFT = 0x2A, SC_X = 0x2D, SC_SLASH = 0x35,
                   SC_ALT = 0x38, SC_CAPS = 0x3A, SC_F1 = 0x3B, SC_F4 = 0x3E, SC_F10 = 0x44,
                   SC_NUMLOCK = 0x45, SC_HOME = 0x47, SC_F12 = 0x58, SC_LWIN = 0x5B;
// Scan codes of the keypad digits 0 to 9.
constexpr uint16_t SC_KEYPAD[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

// ALT and CTRL mean the left keys; cases for the right ones use the full STATE_RIGHT_ names.
constexpr uint32_t ALT = STATE_LEFT_ALT, CTRL = STATE_LEFT_CTRL, SHIFT = STATE_SHIFT,
                   ENH = STATE_ENHANCED;

// The defaults describe a key going down once; releases pass 0 for down.
KeyEvent key_event(uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state, int32_t down = 1,
                   uint16_t repeat = 1) {
  return KeyEvent{down, repeat, vk, scan, ch, state};
}

// Compares field by field, so padding between the fields plays no part.
bool same_event(const KeyEvent& a, const KeyEvent& b) {
  return a.key_down == b.key_down && a.repeat_count == b.repeat_count &&
         a.virtual_key == b.virtual_key && a.scan_code == b.scan_code &&
         a.ascii_char == b.ascii_char && a.control_state == b.control_state;
}

std::string describe(const KeyEvent& e) {
  // With the widest numbers key_event can take, the text has 82 characters, so 128 bytes hold it
  // whole.
  char text[128];
  std::snprintf(text, sizeof text, "{down %d, repeat %u, vk 0x%X, scan 0x%X, ch %u, state 0x%X}",
                e.key_down, e.repeat_count, e.virtual_key, e.scan_code, e.ascii_char,
                e.control_state);
  return text;
}

// Every code key_read(whole) gives until the ring is empty; a ring that never empties stops at
// twice its size, so that the fault shows as a failure instead of a hang.
std::vector<int32_t> read_all(int32_t whole) {
  // key_read pumps before it takes a code, so this also drains events still waiting in vc.input.
  std::vector<int32_t> codes;
  for (int32_t c = key_read(whole); c != KEY_NONE && codes.size() < 2 * KEY_RING_SIZE;
       c = key_read(whole))
    codes.push_back(c);
  return codes;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con_reset();
    key_reset();
  }
  void TearDown() override {
    key_reset();
    con_reset();
  }

  // Adds exactly one record, where vc.push_key adds two for a key. Tests use it for lone releases
  // and for keys that stay down across other events.
  void queue(const KeyEvent& e) { vc.input.push_back(InputRecord{INPUT_KEY_EVENT, e}); }
  // Whatever is unread, oldest first, with its record, without touching the ring's state.
  std::vector<int32_t> unread_codes() const {
    std::vector<int32_t> codes;
    // The mask takes slot 511 on to slot 0. Equal indexes mean an empty ring, which is why its 512
    // slots hold at most 511 entries.
    for (uint32_t i = keyboard.ring.read_index; i != keyboard.ring.write_index;
         i = (i + 1) & KEY_RING_MASK)
      codes.push_back(keyboard.ring.codes[i]);
    return codes;
  }
  const KeyEvent& unread_record(uint32_t n) const {
    // Counts from the oldest unread entry: with read_index 505, n = 7 gives 512 & 511 = slot 0.
    return keyboard.ring.records[(keyboard.ring.read_index + n) & KEY_RING_MASK].key;
  }

  VirtualConsole vc;
  ScopedPlatform installed{vc};
};

// ---- Translation, through the console and the pump ----

struct TranslationCase {
  const char* name;
  uint16_t vk, scan;
  uint8_t ch;
  uint32_t state;
  uint16_t repeat;
  int32_t code;  // KEY_NONE: the event yields nothing
};

// Alt wins over Ctrl and Ctrl over Shift, whichever side the key is on. The enhanced flag matters
// for Shift+Home, which yields nothing without it, but not for Ctrl+Home. With Alt, a letter turns
// into an extended code only if the character fits the key: the X key gives 0x2DFF with 'x' but
// plain 'q' with 'q'. A repeat count of 0 drops the key, and a count of 5 still gives one code.
const TranslationCase TRANSLATIONS[] = {
    {"F1", VK_F1, SC_F1, 0, 0, 1, 0x3BFF},
    {"Shift+F1", VK_F1, SC_F1, 0, SHIFT, 1, 0x54FF},
    {"Ctrl+F10", VK_F10, SC_F10, 0, CTRL, 1, 0x67FF},
    {"Alt+F10", VK_F10, SC_F10, 0, ALT, 1, 0x71FF},
    {"Ctrl+Shift+F1 takes Ctrl", VK_F1, SC_F1, 0, CTRL | SHIFT, 1, 0x5EFF},
    {"right Alt+Ctrl+F1 takes Alt", VK_F1, SC_F1, 0, STATE_RIGHT_ALT | CTRL, 1, 0x68FF},
    {"F12", VK_F12, SC_F12, 0, 0, 1, 0x86FF},
    {"Alt+F12", VK_F12, SC_F12, 0, ALT, 1, 0x8CFF},
    {"Ctrl+Home on the cursor block", VK_HOME, SC_HOME, 0, CTRL | ENH, 1, 0x77FF},
    {"Alt+Home on the cursor block", VK_HOME, SC_HOME, 0, ALT | ENH, 1, 0x97FF},
    {"Shift+Home on the cursor block", VK_HOME, SC_HOME, 0, SHIFT | ENH, 1, 0x47FF},
    {"Ctrl+Home without the enhanced flag", VK_HOME, SC_HOME, 0, CTRL, 1, 0x77FF},
    {"Shift+keypad Home", VK_HOME, SC_HOME, 0, SHIFT, 1, KEY_NONE},
    {"Enter", VK_ENTER, SC_ENTER, 13, 0, 1, 13},
    {"Alt+Enter carrying 13", VK_ENTER, SC_ENTER, 13, ALT, 1, 0x1CFF},
    {"Alt+Enter carrying nothing", VK_ENTER, SC_ENTER, 0, ALT, 1, KEY_NONE},
    {"Ctrl+A", VK_A, SC_A, 1, CTRL, 1, 1},
    {"a", VK_A, SC_A, 'a', 0, 1, 'a'},
    {"Shift+A", VK_A, SC_A, 'A', SHIFT, 1, 'A'},
    {"Alt+X", VK_X, SC_X, 'x', ALT, 1, 0x2DFF},
    {"Alt+Shift+X", VK_X, SC_X, 'X', ALT | SHIFT, 1, 0x2DFF},
    {"Alt+X carrying another letter", VK_X, SC_X, 'q', ALT, 1, 'q'},
    {"Alt+Esc", VK_ESC, SC_ESC, 0x1B, ALT, 1, 0x01FF},
    {"Shift+Tab", VK_BACK_TAB, SC_TAB, 9, SHIFT, 1, 0x0FFF},
    {"Tab", VK_BACK_TAB, SC_TAB, 9, 0, 1, 9},
    // Wine's console gives Esc without its character; the key's own control character stands in,
    // and goes through the table as if the event had carried it.
    {"Esc carrying nothing", VK_ESC, SC_ESC, 0, 0, 1, 27},
    {"Shift+Esc carrying nothing", VK_ESC, SC_ESC, 0, SHIFT, 1, 27},
    {"Enter carrying nothing", VK_ENTER, SC_ENTER, 0, 0, 1, 13},
    {"Backspace carrying nothing", VK_BACKSPACE, SC_BACKSPACE, 0, SHIFT, 1, 8},
    {"Shift+Tab carrying nothing", VK_BACK_TAB, SC_TAB, 0, SHIFT, 1, 0x0FFF},
    {"Ctrl+Esc carrying nothing", VK_ESC, SC_ESC, 0, CTRL, 1, KEY_NONE},
    {"Ctrl+Enter carrying nothing", VK_ENTER, SC_ENTER, 0, CTRL, 1, KEY_NONE},
    {"a carrying nothing", VK_A, SC_A, 0, 0, 1, KEY_NONE},
    {"no key at all", 0, 0, 0, 0, 1, KEY_NONE},
    {"keypad Enter", VK_ENTER, SC_ENTER, 0, ENH, 1, 13},
    {"Shift+keypad Enter", VK_ENTER, SC_ENTER, 0, SHIFT | ENH, 1, 13},
    {"Ctrl+keypad Enter", VK_ENTER, SC_ENTER, 0, CTRL | ENH, 1, 10},
    {"Alt+keypad Enter", VK_ENTER, SC_ENTER, 0, ALT | ENH, 1, 0xA6FF},
    {"keypad Enter carrying 13", VK_ENTER, SC_ENTER, 13, ENH, 1, 13},
    {"keypad /", VK_DIVIDE, SC_SLASH, 0, ENH, 1, 47},
    {"Shift+keypad /", VK_DIVIDE, SC_SLASH, 0, SHIFT | ENH, 1, 63},
    {"Ctrl+keypad /", VK_DIVIDE, SC_SLASH, 0, CTRL | ENH, 1, 0x95FF},
    {"Alt+keypad /", VK_DIVIDE, SC_SLASH, 0, ALT | ENH, 1, 0xA4FF},
    {"right Ctrl alone", VK_CONTROL, SC_CTRL, 0, STATE_RIGHT_CTRL | ENH, 1, KEY_NONE},
    {"right Alt alone", VK_MENU, SC_ALT, 0, STATE_RIGHT_ALT | ENH, 1, KEY_NONE},
    {"left Shift alone", VK_SHIFT, SC_LSHIFT, 0, SHIFT, 1, KEY_NONE},
    {"Caps Lock", VK_CAPS, SC_CAPS, 0, STATE_CAPS_LOCK, 1, KEY_NONE},
    {"Num Lock", VK_NUMLOCK, SC_NUMLOCK, 0, STATE_NUM_LOCK | ENH, 1, KEY_NONE},
    {"Windows key", VK_LWIN, SC_LWIN, 0, 0, 1, KEY_NONE},
    {"a character above the table's scan codes", VK_Q, 0x59, 'q', ALT, 1, 'q'},
    {"character 255 of no key", 0, 0, 255, 0, 1, 255},
    {"F1 repeated 0 times", VK_F1, SC_F1, 0, 0, 0, KEY_NONE},
    {"a repeated 5 times", VK_A, SC_A, 'a', 0, 5, 'a'},
};

TEST_F(KeyboardTest, KeyEventsTranslateToKeyCodes) {
  for (const TranslationCase& t : TRANSLATIONS) {
    SCOPED_TRACE(t.name);
    vc.push_key(t.vk, t.scan, t.ch, t.state, true, t.repeat);
    std::vector<int32_t> expected;
    if (t.code != KEY_NONE) expected.push_back(t.code);
    // The previous case must have left the ring empty, or its codes would be taken for this one's.
    ASSERT_EQ(unread_codes().size(), 0u);
    key_pump();
    EXPECT_TRUE(vc.input.empty());
    EXPECT_EQ(unread_codes(), expected);
    if (t.code != KEY_NONE) {
      // The ring keeps the event as it came, so a key repeated 5 times has one code but a record
      // that still says 5.
      EXPECT_TRUE(same_event(unread_record(0), key_event(t.vk, t.scan, t.ch, t.state, 1, t.repeat)))
          << describe(unread_record(0));
    }
    EXPECT_EQ(read_all(1), expected);

    // Read byte by byte, an extended key comes as 255 and then its byte.
    vc.push_key(t.vk, t.scan, t.ch, t.state, true, t.repeat);
    std::vector<int32_t> bytes;
    // 0x3BFF gives 255 and then 0x3B. The test is above 255, not from 255, because character 255
    // is a single byte.
    if (t.code > 255) {
      bytes = {255, t.code >> 8};
    } else if (t.code != KEY_NONE) {
      bytes = {t.code};
    }
    EXPECT_EQ(read_all(0), bytes);
  }
}

TEST_F(KeyboardTest, TranslationNeedsNoConsoleInput) {
  EXPECT_EQ(key_translate(0, SC_F1, VK_F1, 0), 0x3BFF);
  // Right Alt selects the same code as left Alt.
  EXPECT_EQ(key_translate('x', SC_X, VK_X, STATE_RIGHT_ALT), 0x2DFF);
  EXPECT_EQ(key_translate(0, 0x46, 0x91, ENH), KEY_NONE);
  // Translation works from its arguments alone and makes no platform call.
  EXPECT_EQ(vc.calls.total(), 0);
}

TEST_F(KeyboardTest, F1ReadsAsTwoBytesOrOneWholeCode) {
  vc.push_key(VK_F1, SC_F1, 0, 0);
  // The first byte read leaves 0x3B behind as the unread entry, and the next call takes it.
  EXPECT_EQ(key_read(0), 255);
  EXPECT_EQ(key_read(0), 0x3B);
  EXPECT_EQ(key_read(0), KEY_NONE);

  vc.push_key(VK_F1, SC_F1, 0, 0);
  EXPECT_EQ(key_read(1), 0x3BFF);
  EXPECT_EQ(key_read(1), KEY_NONE);
}

TEST_F(KeyboardTest, KeyUpsAreNeverTranslated) {
  queue(key_event(VK_F1, SC_F1, 0, 0, 0));
  queue(key_event(VK_A, SC_A, 'a', 0, 0));
  // key_pressed pumps too: both releases leave the console's queue, but nothing reaches the ring.
  EXPECT_EQ(key_pressed(), 0);
  EXPECT_TRUE(vc.input.empty());
  EXPECT_EQ(key_read(1), KEY_NONE);
}

TEST_F(KeyboardTest, OtherEventTypesAreDroppedAndTheKeysAroundThemKept) {
  vc.push_key(VK_A, SC_A, 'a', 0);
  for (uint16_t type : {INPUT_MOUSE_EVENT, INPUT_WINDOW_EVENT, INPUT_MENU_EVENT, INPUT_FOCUS_EVENT})
    // A non-key record whose key fields would translate, to show that they are not looked at.
    vc.input.push_back(InputRecord{type, key_event(VK_F1, SC_F1, 0, 0)});
  vc.push_key(VK_X, SC_X, 'x', 0);
  // The pump goes on past records that are not keys instead of stopping at them.
  EXPECT_EQ(read_all(1), (std::vector<int32_t>{'a', 'x'}));
  EXPECT_TRUE(vc.input.empty());
}

TEST_F(KeyboardTest, FailedPeekCountsAsNoInput) {
  vc.push_key(VK_A, SC_A, 'a', 0);
  vc.peek_fails = true;
  EXPECT_EQ(key_read(1), KEY_NONE);
  // Nothing may be read after a failed peek. The two records stay queued, so 'a' arrives once
  // peeking works again.
  EXPECT_EQ(vc.calls.read, 0);
  EXPECT_EQ(vc.input.size(), 2u);
  vc.peek_fails = false;
  EXPECT_EQ(key_read(1), 'a');
}

TEST_F(KeyboardTest, FailedReadEndsThePump) {
  vc.push_key(VK_A, SC_A, 'a', 0);
  vc.read_fails = true;
  key_pump();
  // One peek and one read, then the pump gives up. The record is still queued, so a pump that
  // tried again would go round without end.
  EXPECT_EQ(vc.calls.peek, 1);
  EXPECT_EQ(vc.calls.read, 1);
  EXPECT_EQ(vc.input.size(), 2u);
  EXPECT_EQ(key_pressed(), 0);
}

// ---- The ring ----

TEST_F(KeyboardTest, RingKeeps511AndThe512thDropsTheOldest) {
  for (int32_t code = 1; code <= 511; ++code) {
    // The scan code repeats the code, so a record that ends up beside another entry's code can be
    // recognised.
    KeyEvent e = key_event(0, static_cast<uint16_t>(code), 0, 0);
    EXPECT_EQ(key_push(code, &e), 1);
  }
  std::vector<int32_t> expected;
  for (int32_t code = 1; code <= 511; ++code) expected.push_back(code);
  EXPECT_EQ(unread_codes(), expected);

  KeyEvent e = key_event(0, 512, 0, 0);
  // Code 512 goes into slot 511 and the write index wraps to 0, where it would meet the read index
  // and make the full ring look empty. The read index therefore moves on to 1, which drops code 1.
  key_push(512, &e);
  EXPECT_EQ(keyboard.ring.write_index, 0u);
  EXPECT_EQ(keyboard.ring.read_index, 1u);
  expected.erase(expected.begin());
  expected.push_back(512);
  for (uint32_t n = 0; n < expected.size(); ++n) {
    // Each record still travels with its own code.
    EXPECT_EQ(unread_record(n).scan_code, expected[n]);
    EXPECT_EQ(unread_record(n).key_down, 1);
  }
  EXPECT_EQ(read_all(1), expected);
}

TEST_F(KeyboardTest, PushStoresAKeyEventRecord) {
  KeyEvent e = key_event(VK_X, SC_X, 'x', ALT | STATE_NUM_LOCK, 1, 3);
  key_push(0x2DFF, &e);
  // After a reset the first push lands in slot 0.
  const InputRecord& r = keyboard.ring.records[0];
  EXPECT_EQ(r.event_type, INPUT_KEY_EVENT);
  EXPECT_TRUE(same_event(r.key, e)) << describe(r.key);
  EXPECT_EQ(keyboard.ring.key_event, 1);
}

TEST_F(KeyboardTest, PeekOfAWholeExtendedKeyLeavesItUnread) {
  KeyEvent e = key_event(VK_F1, SC_F1, 0, 0);
  key_push(0x3BFF, &e);
  // Asked for the whole code, a peek changes nothing, so it can be repeated and the read still
  // finds 0x3BFF.
  EXPECT_EQ(key_peek(1), 0x3BFF);
  EXPECT_EQ(key_peek(1), 0x3BFF);
  EXPECT_EQ(key_read(1), 0x3BFF);
  EXPECT_EQ(key_read(1), KEY_NONE);
}

TEST_F(KeyboardTest, PeekByBytesSplitsTheEntryButLeavesItUnread) {
  KeyEvent e = key_event(VK_F1, SC_F1, 0, 0);
  key_push(0x3BFF, &e);
  // Handing out the 255 rewrites the stored code from 0x3BFF to 0x3B while the read index stays
  // put. From then on even a peek for the whole code gives 0x3B, so a caller cannot switch back to
  // whole codes halfway through a key.
  EXPECT_EQ(key_peek(0), 255);
  EXPECT_EQ(unread_codes(), (std::vector<int32_t>{0x3B}));
  EXPECT_EQ(key_peek(0), 0x3B);
  EXPECT_EQ(key_peek(1), 0x3B);
  EXPECT_EQ(keyboard.ring.read_index, 0u);
  EXPECT_TRUE(same_event(unread_record(0), e));
  EXPECT_EQ(key_read(0), 0x3B);
  EXPECT_EQ(key_read(0), KEY_NONE);
}

TEST_F(KeyboardTest, ACharacter255HasNoSecondPart) {
  KeyEvent e = key_event(0, 0, 255, 0);
  // The low byte is 255 but nothing lies above it. Splitting this entry like an extended key would
  // slip a false 0 in before 'a'.
  key_push(255, &e);
  KeyEvent f = key_event(VK_A, SC_A, 'a', 0);
  key_push('a', &f);
  EXPECT_EQ(read_all(0), (std::vector<int32_t>{255, 'a'}));
}

TEST_F(KeyboardTest, KeyPressedReportsPushesSinceTheLastCallNotUnreadKeys) {
  EXPECT_EQ(key_pressed(), 0);
  KeyEvent e = key_event(VK_A, SC_A, 'a', 0);
  for (int i = 0; i < 100; ++i) key_push('a', &e);
  // A flag, not a count: 100 pushes are reported once, and the 100 keys remain unread.
  EXPECT_EQ(key_pressed(), 1);
  EXPECT_EQ(key_pressed(), 0);
  EXPECT_EQ(unread_codes().size(), 100u);
  EXPECT_EQ(key_peek(1), 'a');
  EXPECT_EQ(key_pressed(), 0);

  // A read that takes a key clears the flag too, through its own key_pressed.
  key_push('b', &e);
  EXPECT_EQ(key_read(1), 'a');
  // Still 0 although 'b' and 99 of the earlier keys are waiting.
  EXPECT_EQ(key_pressed(), 0);

  // The key is only queued at the console; key_pressed pumps it in before it answers.
  vc.push_key(VK_X, SC_X, 'x', 0);
  EXPECT_EQ(key_pressed(), 1);
  EXPECT_EQ(key_pressed(), 0);
}

TEST_F(KeyboardTest, ReadOfAnEmptyRingIsNoKey) {
  // Reading does not wait for a key; an empty ring answers at once.
  EXPECT_EQ(key_read(0), KEY_NONE);
  EXPECT_EQ(key_read(1), KEY_NONE);
  EXPECT_EQ(key_peek(0), KEY_NONE);
  EXPECT_EQ(key_peek(1), KEY_NONE);
}

// Pushes codes first .. last, each with a record whose scan code is the code.
void push_range(int32_t first, int32_t last) {
  for (int32_t code = first; code <= last; ++code) {
    KeyEvent e = key_event(0, static_cast<uint16_t>(code), 0, 0);
    key_push(code, &e);
  }
}

// Reduces records to their scan codes for comparison, and checks on the way that each is a key
// event.
std::vector<uint16_t> scan_codes(const std::vector<InputRecord>& records) {
  std::vector<uint16_t> scans;
  for (const InputRecord& r : records) {
    EXPECT_EQ(r.event_type, INPUT_KEY_EVENT);
    scans.push_back(r.key.scan_code);
  }
  return scans;
}

// Both ends are included: 506 to 512 gives seven codes.
std::vector<uint16_t> scan_range(int first, int last) {
  std::vector<uint16_t> scans;
  for (int s = first; s <= last; ++s) scans.push_back(static_cast<uint16_t>(s));
  return scans;
}

TEST_F(KeyboardTest, ReturnToConsoleWritesAWrappedRingInTwoRunsAndMovesNoIndex) {
  // Code n goes into slot n - 1. After 510 pushes and 505 reads the indexes are 505 and 510; ten
  // more pushes bring the write index to 520 & 511 = 8.
  push_range(1, 510);
  for (int i = 0; i < 505; ++i) key_read(1);
  push_range(511, 520);
  ASSERT_EQ(keyboard.ring.read_index, 505u);
  ASSERT_EQ(keyboard.ring.write_index, 8u);

  key_return_to_console();
  // A write covers neighbouring slots, so a run that wraps is cut after slot 511.
  ASSERT_EQ(vc.input_writes.size(), 2u);
  EXPECT_EQ(scan_codes(vc.input_writes[0]), scan_range(506, 512));  // slots 505 to 511
  EXPECT_EQ(scan_codes(vc.input_writes[1]), scan_range(513, 520));  // slots 0 to 7
  EXPECT_EQ(keyboard.ring.read_index, 505u);
  EXPECT_EQ(keyboard.ring.write_index, 8u);
  // The records are copied, not moved: the 15 entries are now queued at the console and still
  // unread in the ring.
  EXPECT_EQ(vc.input.size(), 15u);
  EXPECT_EQ(unread_codes().size(), 15u);
}

TEST_F(KeyboardTest, ReturnToConsoleWritesAnUnwrappedRingInOneRun) {
  push_range(1, 3);
  key_read(1);
  key_return_to_console();
  ASSERT_EQ(vc.input_writes.size(), 1u);
  // Key 1 was already read, so writing starts at the read index, not at slot 0.
  EXPECT_EQ(scan_codes(vc.input_writes[0]), scan_range(2, 3));
  EXPECT_EQ(keyboard.ring.read_index, 1u);
  EXPECT_EQ(keyboard.ring.write_index, 3u);
}

TEST_F(KeyboardTest, ReturnToConsoleOfARunEndingAtTheLastSlotIsOneWrite) {
  push_range(1, 510);
  for (int i = 0; i < 505; ++i) key_read(1);
  // Filling slot 511 wraps the write index to 0. The second run then has no entries and must not
  // cause an empty write.
  push_range(511, 512);
  ASSERT_EQ(keyboard.ring.write_index, 0u);
  key_return_to_console();
  ASSERT_EQ(vc.input_writes.size(), 1u);
  EXPECT_EQ(scan_codes(vc.input_writes[0]), scan_range(506, 512));
}

TEST_F(KeyboardTest, ReturnToConsolePumpsFirstAndWritesNothingForAnEmptyRing) {
  key_return_to_console();
  EXPECT_EQ(vc.calls.write_input, 0);

  // The event is still at the console when the call is made, so it goes through the ring and comes
  // back as the same record.
  vc.push_key(VK_A, SC_A, 'a', 0);
  key_return_to_console();
  ASSERT_EQ(vc.input_writes.size(), 1u);
  ASSERT_EQ(vc.input_writes[0].size(), 1u);
  EXPECT_TRUE(same_event(vc.input_writes[0][0].key, key_event(VK_A, SC_A, 'a', 0)));
}

// ---- Characters typed as numbers on the keypad with Alt held ----

struct Composition {
  std::vector<int> digits;
  int32_t code;
  KeyEvent record;  // what VkKeyScanA and MapVirtualKeyA make of the character
};

class AltKeypadTest : public KeyboardTest {
 protected:
  // Alt counts as held for the events that follow because each carries it in its own state; this
  // record alone does not make it so.
  void alt_down() { queue(key_event(VK_MENU, SC_ALT, 0, ALT | STATE_NUM_LOCK)); }
  // A release carries the state after the key has gone up, so Alt is missing from it while Num
  // Lock stays.
  void alt_up() { queue(key_event(VK_MENU, SC_ALT, 0, STATE_NUM_LOCK, 0)); }
  // With Alt held the digits carry no character, so the digit has to come from the key itself.
  void keypad(int digit, uint32_t state = ALT | STATE_NUM_LOCK) {
    uint16_t vk = static_cast<uint16_t>(VKEY_NUMPAD0 + digit);
    vc.push_key(vk, SC_KEYPAD[digit], 0, state);
  }
};

TEST_F(AltKeypadTest, DigitsComposeACharacterReleasedWithAlt) {
  const Composition cases[] = {
      {{6, 5}, 65, key_event(VK_A, SC_A, 65, SHIFT, 0, 0)},
      {{3, 2, 1}, 65, key_event(VK_A, SC_A, 65, SHIFT, 0, 0)},
      {{2, 5, 6}, 0, key_event(0x32, 0x03, 0, SHIFT | CTRL, 0, 0)},
      {{0, 9, 7}, 'a', key_event(VK_A, SC_A, 'a', 0, 0, 0)},
      // No key types character 128: VkKeyScanA's -1 claims every shift state.
      {{1, 2, 8}, 128, key_event(0xFF, 0, 128, SHIFT | CTRL | ALT, 0, 0)},
      // 4294967361 is 2^32 + 65: the number wraps as it grows.
      {{4, 2, 9, 4, 9, 6, 7, 3, 6, 1}, 65, key_event(VK_A, SC_A, 65, SHIFT, 0, 0)},
  };
  // Digits build a decimal number and its low byte becomes the character: 3, 32, 321, and 321 -
  // 256 = 65. For 256 the low byte is 0, which still arrives as a key because KEY_NONE is another
  // value. The record's state holds the shift keys that would type the character, so 'A' has Shift
  // and 'a' has none.
  for (const Composition& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code);
    alt_down();
    for (int d : c.digits) keypad(d);
    key_pump();
    EXPECT_TRUE(unread_codes().empty()) << "nothing before Alt is released";
    // This holds for 256 too, so the number is kept whole while it grows and cut to its low byte
    // on release.
    EXPECT_NE(keyboard.alt_number, 0u);
    alt_up();
    key_pump();
    ASSERT_EQ(unread_codes(), (std::vector<int32_t>{c.code}));
    EXPECT_TRUE(same_event(unread_record(0), c.record)) << describe(unread_record(0));
    // Zero means that no composition is open, so the next case starts afresh.
    EXPECT_EQ(keyboard.alt_number, 0u);
    EXPECT_EQ(read_all(1), (std::vector<int32_t>{c.code}));
  }
}

TEST_F(AltKeypadTest, ATranslatedKeyDropsTheComposition) {
  alt_down();
  keypad(6);
  keypad(5);
  vc.push_key(VK_X, SC_X, 'x', ALT);
  alt_up();
  // The pending 65 is gone: Alt+X gave a code of its own, and releasing Alt afterwards adds
  // nothing.
  EXPECT_EQ(read_all(1), (std::vector<int32_t>{0x2DFF}));
  EXPECT_EQ(keyboard.alt_number, 0u);
}

TEST_F(AltKeypadTest, AKeyDownThatIsNotAltAloneReleasesTheComposition) {
  alt_down();
  keypad(6);
  keypad(6);
  // Shift joins Alt: the next key event no longer has Alt alone.
  queue(key_event(VK_SHIFT, SC_LSHIFT, 0, ALT | SHIFT));
  // Alt is still down here, yet 66 comes out as soon as Shift joins it.
  key_pump();
  EXPECT_EQ(unread_codes(), (std::vector<int32_t>{66}));
  queue(key_event(VK_SHIFT, SC_LSHIFT, 0, ALT, 0));
  alt_up();
  // The composition ended with the Shift key, so releasing Alt does not deliver 66 a second time.
  EXPECT_EQ(read_all(1), (std::vector<int32_t>{66}));
}

TEST_F(AltKeypadTest, DigitsWithCtrlOrShiftBesideAltComposeNothing) {
  alt_down();
  // Only Alt by itself collects digits, so the 6 with Ctrl and the 5 with Shift both leave
  // alt_number at 0.
  keypad(6, ALT | CTRL);
  keypad(5, ALT | SHIFT);
  alt_up();
  EXPECT_EQ(read_all(1), std::vector<int32_t>{});
  EXPECT_EQ(keyboard.alt_number, 0u);
}

TEST_F(AltKeypadTest, KeypadDigitsWithoutAltAreTheirCharacters) {
  // These digits carry their characters, which go through as ordinary keys without touching
  // alt_number.
  vc.push_key(VKEY_NUMPAD0 + 6, SC_KEYPAD[6], '6', STATE_NUM_LOCK);
  vc.push_key(VKEY_NUMPAD0 + 5, SC_KEYPAD[5], '5', STATE_NUM_LOCK);
  EXPECT_EQ(read_all(1), (std::vector<int32_t>{'6', '5'}));
  EXPECT_EQ(keyboard.alt_number, 0u);
}

// ---- The console control handler ----

TEST_F(KeyboardTest, FirstPumpRegistersTheHandlerOnce) {
  EXPECT_EQ(keyboard.ctrl_handler_installed, 0);
  key_pump();
  key_pressed();
  key_read(1);
  // All three calls pump, but only the first registers the handler.
  EXPECT_EQ(vc.calls.set_ctrl_handler, 1);
  ASSERT_EQ(vc.handlers.size(), 1u);
  EXPECT_EQ(vc.handlers[0], &key_ctrl_handler);
  EXPECT_EQ(keyboard.ctrl_handler_installed, 1);
}

TEST_F(KeyboardTest, CloseLogoffAndShutdownArriveAsAltF4) {
  // Registers the handler; before that fire_ctrl has nothing to call.
  key_pump();
  for (uint32_t type : {CTRL_EVENT_CLOSE, CTRL_EVENT_LOGOFF, CTRL_EVENT_SHUTDOWN}) {
    SCOPED_TRACE(testing::Message() << "event " << type);
    // 1 reports the event as handled. The handler pushes straight into the ring, so no input
    // record passes through the console.
    EXPECT_EQ(vc.fire_ctrl(type), 1);
    ASSERT_EQ(unread_codes(), (std::vector<int32_t>{KEY_ALT_F4}));
    EXPECT_EQ(keyboard.ring.records[keyboard.ring.read_index].event_type, INPUT_KEY_EVENT);
    // The record is a release with repeat 0, unlike a typed Alt+F4; code that looks at records can
    // see the difference.
    EXPECT_TRUE(same_event(unread_record(0), key_event(VKEY_F4, SC_F4, 0, ALT, 0, 0)))
        << describe(unread_record(0));
    EXPECT_EQ(key_pressed(), 1);
    EXPECT_EQ(read_all(0), (std::vector<int32_t>{255, 0x6B}));
  }
}

TEST_F(KeyboardTest, OtherControlEventsAreLeftToTheSystem) {
  key_pump();
  // Windows numbers close 2, logoff 5 and shutdown 6, so 3, 4 and 7 probe the values right beside
  // them.
  for (uint32_t type : {CTRL_EVENT_C, CTRL_EVENT_BREAK, 3u, 4u, 7u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << "event " << type);
    // Returning 0 declines the event, so Windows passes it on to the next handler.
    EXPECT_EQ(key_ctrl_handler(type), 0);
    EXPECT_EQ(vc.fire_ctrl(type), 0);
  }
  EXPECT_EQ(key_pressed(), 0);
  EXPECT_EQ(key_read(1), KEY_NONE);
}

TEST_F(KeyboardTest, RemovalUnregistersOnlyWhatThePumpRegistered) {
  // Nothing has been registered yet, so removal must not reach the platform.
  key_ctrl_handler_remove();
  EXPECT_EQ(vc.calls.set_ctrl_handler, 0);

  key_pump();
  key_ctrl_handler_remove();
  // One call added the handler and one took it away.
  EXPECT_EQ(vc.calls.set_ctrl_handler, 2);
  EXPECT_TRUE(vc.handlers.empty());
  // The mark stays set after removal, and that is what keeps the next pump from registering again.
  EXPECT_EQ(keyboard.ctrl_handler_installed, 1);
  // Registered once per run: a later pump does not put the handler back.
  key_pump();
  EXPECT_TRUE(vc.handlers.empty());
}

// Reports on standard error whether the handler was taken away, so that a child process can
// tell its parent what happened at its exit.
class RemovalWitness : public VirtualConsole {
 public:
  // Passes each call on to the base class after the message, so handlers are still added and
  // removed as usual.
  bool set_ctrl_handler(CtrlHandler handler, bool add) override {
    if (!add && handler == &key_ctrl_handler) std::fputs("handler removed at exit\n", stderr);
    return VirtualConsole::set_ctrl_handler(handler, add);
  }
};

// EXPECT_EXIT runs the block in a child process and matches its standard error. The block never
// removes the handler itself, so the message can appear only if the first pump arranged for the
// removal to run during std::exit.
TEST(KeyboardExitTest, TheHandlerIsRemovedAtExit) {
  EXPECT_EXIT(
      {
        // Never destroyed: the forked child may inherit a removal that an earlier test
        // registered, which then runs after the destructors of statics made since.
        auto* witness = new RemovalWitness;
        platform_install(witness);
        con_reset();
        key_reset();
        key_pump();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "handler removed at exit");
}

}  // namespace
