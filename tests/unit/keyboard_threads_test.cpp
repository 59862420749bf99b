// The control handler pushes from a thread of its own while the program's thread pumps and
// reads. Built under ThreadSanitizer as well, where a missing lock shows as a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "runtime/input/keyboard.h"
#include "runtime/output/console.h"
#include "runtime/platform/virtual/virtual_console.h"

namespace {

constexpr int CLOSES = 20000;
constexpr int KEYS = 20000;
// The handler stays at most this many closes ahead of the reader, and the reader queues at most
// BATCH keys at a time, so that the ring never fills: every push must then arrive.
constexpr int MAX_AHEAD = 200;
constexpr int BATCH = 40;
static_assert(MAX_AHEAD + BATCH < KEY_RING_SIZE - 1);

struct MainKey {
  uint16_t vk, scan;
  uint8_t ch;
  uint32_t state;
  int32_t code;
};

// Characters and extended keys of a US keyboard, so that split reads interleave with pushes.
const MainKey MAIN_KEYS[] = {
    {0x41, 0x1E, 'a', 0, 'a'},
    {0x58, 0x2D, 'x', STATE_LEFT_ALT, 0x2DFF},
    {0x70, 0x3B, 0, 0, 0x3BFF},
    {0x41, 0x1E, 1, STATE_LEFT_CTRL, 1},
    {0x70, 0x3B, 0, STATE_SHIFT, 0x54FF},
    {0x5A, 0x2C, 'Z', STATE_SHIFT, 'Z'},
    {0x24, 0x47, 0, STATE_LEFT_CTRL | STATE_ENHANCED, 0x77FF},
    {0x0D, 0x1C, 13, 0, 13},
};
constexpr int MAIN_KEY_KINDS = sizeof MAIN_KEYS / sizeof MAIN_KEYS[0];

bool is_close_record(const InputRecord& r) {
  const KeyEvent& k = r.key;
  return r.event_type == INPUT_KEY_EVENT && k.key_down == 0 && k.repeat_count == 0 &&
         k.virtual_key == VKEY_F4 && k.scan_code == 0x3E && k.ascii_char == 0 &&
         k.control_state == STATE_LEFT_ALT;
}

bool is_key_record(const InputRecord& r, const MainKey& m) {
  const KeyEvent& k = r.key;
  return r.event_type == INPUT_KEY_EVENT && k.key_down == 1 && k.repeat_count == 1 &&
         k.virtual_key == m.vk && k.scan_code == m.scan && k.ascii_char == m.ch &&
         k.control_state == m.state;
}

TEST(KeyboardThreadsTest, HandlerPushesWhileTheProgramPumpsAndReads) {
  VirtualConsole vc;
  ScopedPlatform installed{vc};
  con_reset();
  key_reset();
  key_pump();  // registers the handler before its thread can fire it
  ASSERT_EQ(vc.handlers.size(), 1u);

  std::atomic<int> closes_read{0};
  std::atomic<int> handler_refusals{0};
  std::atomic<bool> handler_done{false};
  std::thread handler([&] {
    for (int i = 0; i < CLOSES; ++i) {
      while (i - closes_read.load() >= MAX_AHEAD) std::this_thread::yield();
      if (vc.fire_ctrl(CTRL_EVENT_CLOSE) != 1) ++handler_refusals;
    }
    handler_done = true;
  });

  int keys_queued = 0, keys_read = 0, closes = 0;
  int out_of_order = 0, unknown = 0, torn = 0, split_failures = 0, pressed = 0;
  uint32_t consumed = 0;  // entries taken off the ring; with no drops, the slot of the next one
  bool gave_up = false;
  while (keys_read < KEYS || closes < CLOSES) {
    for (int b = 0; b < BATCH && keys_queued < KEYS; ++b, ++keys_queued) {
      const MainKey& m = MAIN_KEYS[keys_queued % MAIN_KEY_KINDS];
      vc.push_key(m.vk, m.scan, m.ch, m.state);
    }
    pressed += key_pressed();
    for (;;) {
      uint32_t slot = consumed & KEY_RING_MASK;
      int32_t code = key_read(0);
      if (code == KEY_NONE) break;
      if (code == 255) {
        // No key here is the plain character 255: this is the first half of an extended key.
        int32_t byte = key_read(0);
        if (byte == KEY_NONE || byte > 255) {
          ++split_failures;
          break;
        }
        code = byte * 256 + 255;
      }
      ++consumed;
      // The entry just taken cannot be pushed over before the ring goes round once more.
      const InputRecord& record = keyboard.ring.records[slot];
      int32_t left = keyboard.ring.codes[slot];
      if (left != (code > 255 ? code >> 8 : code)) ++torn;
      if (code == KEY_ALT_F4) {
        if (!is_close_record(record)) ++torn;
        ++closes;
        closes_read = closes;
        continue;
      }
      const MainKey& expected = MAIN_KEYS[keys_read % MAIN_KEY_KINDS];
      if (code == expected.code) {
        if (!is_key_record(record, expected)) ++torn;
        ++keys_read;
        continue;
      }
      bool known = false;
      for (const MainKey& m : MAIN_KEYS) known = known || m.code == code;
      ++(known ? out_of_order : unknown);
      ++keys_read;
    }
    if (split_failures) break;
    if (keys_read == keys_queued && keys_queued == KEYS && handler_done.load() &&
        key_peek(1) == KEY_NONE && closes < CLOSES) {
      gave_up = true;  // the handler has finished and some of its pushes never arrived
      break;
    }
  }
  handler.join();

  EXPECT_FALSE(gave_up);
  EXPECT_EQ(handler_refusals.load(), 0);
  EXPECT_EQ(split_failures, 0);
  EXPECT_EQ(closes, CLOSES);
  EXPECT_EQ(keys_read, KEYS);
  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(unknown, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_GT(pressed, 0);
  EXPECT_EQ(consumed, static_cast<uint32_t>(CLOSES + KEYS));
  EXPECT_EQ(keyboard.ring.read_index, consumed & KEY_RING_MASK);
  EXPECT_EQ(keyboard.ring.write_index, consumed & KEY_RING_MASK);
  EXPECT_TRUE(vc.input.empty());
  key_reset();
  con_reset();
}

}  // namespace
