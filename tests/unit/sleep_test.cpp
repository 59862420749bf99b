/*
 * Checks how rt_sleep divides a wait into sleeps and keyboard tests, and when a key ends it. The
 * fixture installs a console that records both kinds of call, so the order of calls is itself the
 * result compared. Keys arrive in mid-wait through on_sleep_step, which the console's on_sleep
 * hook calls with the number of sleeps so far. Keyboard and console state lives outside the
 * fixture, so it is reset before and after each test.
 */
#include "runtime/input/sleep.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "runtime/input/keyboard.h"
#include "runtime/output/console.h"
#include "runtime/platform/virtual/virtual_console.h"

namespace {

// A console that writes every keyboard test and every sleep into one log, in order: "T" for a
// look at the console input (one per key_pressed while the console has no input), "S<ms>" for a
// sleep.
class LoggingConsole : public VirtualConsole {
 public:
  bool peek_input(Handle in, InputRecord* records, uint32_t room, uint32_t* count) override {
    note("T");
    return VirtualConsole::peek_input(in, records, room, count);
  }
  void sleep(uint32_t ms) override {
    // Noted before the base call, so the entry precedes whatever a key pushed by the on_sleep hook
    // leads to.
    note("S" + std::to_string(ms));
    VirtualConsole::sleep(ms);
  }
  std::string log;

 private:
  void note(const std::string& what) {
    if (!log.empty()) log += ' ';
    log += what;
  }
};

class SleepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    con_reset();
    key_reset();
    // A wait for a key that never comes would never return: end it after many slices instead.
    console.on_sleep = [this](uint32_t) {
      if (console.sleeps.size() == 1000) push_key();
      // Unset in tests that need no key in mid-wait; calling an empty std::function would throw.
      if (on_sleep_step) on_sleep_step(console.sleeps.size());
    };
  }
  void TearDown() override {
    key_reset();
    con_reset();
  }

  static void push_key(int32_t code = 'k') {
    KeyEvent e{1, 1, 0x4B, 0x25, static_cast<uint8_t>(code), 0};
    key_push(code, &e);
  }

  LoggingConsole console;
  // Declared after console, so it is destroyed first, while the console still exists.
  ScopedPlatform installed{console};
  // Runs after the n-th sleep (counted from 1).
  std::function<void(size_t n)> on_sleep_step;
};

TEST_F(SleepTest, EachLengthSleepsAndTestsInItsOwnPattern) {
  struct Case {
    int32_t ms;
    const char* log;
  };
  // From 100 ms on, a test and a 50 ms slice repeat while more than 50 ms remain, and the rest is
  // slept untested: 120 leaves 70, then 20, giving S20.
  const Case cases[] = {
      {0, "S0"},
      {1, "S1"},
      {50, "S50"},
      {99, "S99"},
      {100, "T S50 S50"},
      {101, "T S50 T S50 S1"},
      {120, "T S50 T S50 S20"},
      {150, "T S50 T S50 S50"},
      {151, "T S50 T S50 T S50 S1"},
      {-2, ""},
      {INT32_MIN, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rt_sleep(" << c.ms << ")");
    console.log.clear();
    rt_sleep(c.ms);
    EXPECT_EQ(console.log, c.log);
  }
}

TEST_F(SleepTest, WaitForAKeyTestsBeforeItsFirstSleep) {
  push_key();
  rt_sleep(SLEEP_FOR_KEY);
  EXPECT_EQ(console.log, "T");
  EXPECT_TRUE(console.sleeps.empty());
}

TEST_F(SleepTest, WaitForAKeyEndsAtTheTestAfterTheKey) {
  on_sleep_step = [](size_t n) {
    if (n == 3) push_key();
  };
  rt_sleep(SLEEP_FOR_KEY);
  EXPECT_EQ(console.log, "T S50 T S50 T S50 T");
}

TEST_F(SleepTest, LongWaitEndsAtTheFirstTestWhenAKeyCameBefore) {
  push_key();
  rt_sleep(1000);
  EXPECT_EQ(console.log, "T");
}

TEST_F(SleepTest, LongWaitEndsAtTheTestAfterAKey) {
  on_sleep_step = [](size_t n) {
    if (n == 2) push_key();
  };
  rt_sleep(1000);
  EXPECT_EQ(console.log, "T S50 T S50 T");
}

TEST_F(SleepTest, AKeyInTheFinalRemainderNeitherShortensItNorIsLost) {
  // The third sleep is the 20 ms remainder, after which no test follows.
  on_sleep_step = [](size_t n) {
    if (n == 3) push_key();
  };
  rt_sleep(120);
  EXPECT_EQ(console.log, "T S50 T S50 S20");
  // Asked only after the log is compared, since key_pressed adds a "T" of its own.
  EXPECT_EQ(key_pressed(), 1);
}

TEST_F(SleepTest, ShortWaitsLeaveTheKeyFlagAlone) {
  push_key();
  rt_sleep(99);
  rt_sleep(-2);
  EXPECT_EQ(console.log, "S99");
  EXPECT_EQ(key_pressed(), 1);
}

TEST_F(SleepTest, AConsoleKeyEndsTheWaitAndStaysInTheRing) {
  on_sleep_step = [this](size_t n) {
    if (n == 2) console.push_key(0x41, 0x1E, 'a', 0);
  };
  rt_sleep(SLEEP_FOR_KEY);
  // Compares the sleeps, not the log, because one "T" per test holds only while the console has no
  // input.
  EXPECT_EQ(console.sleeps, (std::vector<uint32_t>{50, 50}));
  EXPECT_EQ(key_read(1), 'a');
  EXPECT_EQ(key_read(1), KEY_NONE);
}

TEST_F(SleepTest, AConsoleCloseEndsTheWaitAsAltF4) {
  on_sleep_step = [this](size_t n) {
    if (n == 1) console.fire_ctrl(CTRL_EVENT_CLOSE);
  };
  rt_sleep(SLEEP_FOR_KEY);
  EXPECT_EQ(console.log, "T S50 T");
  EXPECT_EQ(key_read(1), KEY_ALT_F4);
}

}  // namespace
