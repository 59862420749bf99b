// The terminal backend's input side on real descriptors: pipes for input that is no terminal, a
// pseudo-terminal for a terminal, and child processes for what must happen as a process ends.
#ifndef _WIN32

#include "runtime/platform/posix/term_input.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/posix/term_locale.h"
#include "runtime/platform/posix/term_screen_query.h"
#include "tests/unit/support/child.h"
#include "tests/unit/support/key.h"
#include "tests/unit/support/pty.h"
#include "tests/unit/support/sanitizer.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The key presses among the records, checking that each is followed by its release.
std::vector<Key> presses(const std::vector<InputRecord>& records) {
  std::vector<Key> keys;
  for (size_t i = 0; i < records.size(); ++i) {
    const KeyEvent& k = records[i].key;
    if (!k.key_down) continue;
    EXPECT_LT(i + 1, records.size());
    if (i + 1 < records.size()) {
      EXPECT_EQ(records[i + 1].key.key_down, 0);
      EXPECT_EQ(records[i + 1].key.virtual_key, k.virtual_key);
    }
    keys.push_back({k.virtual_key, k.scan_code, k.ascii_char, k.control_state});
  }
  return keys;
}

// Reads every record that peek says is there, as one run of the input pump does.
std::vector<InputRecord> pump_round(int fd) {
  std::vector<InputRecord> records;
  for (;;) {
    InputRecord r;
    uint32_t count = 0;
    EXPECT_TRUE(term_peek_input(fd, &r, 1, &count));
    if (count == 0) return records;
    EXPECT_TRUE(term_read_input(fd, &r, 1, &count));
    EXPECT_EQ(count, 1u);
    records.push_back(r);
  }
}

// Pump rounds until one finds nothing: everything that has arrived, and the end if it came.
std::vector<InputRecord> drain(int fd) {
  std::vector<InputRecord> records;
  for (std::vector<InputRecord> more; !(more = pump_round(fd)).empty();)
    records.insert(records.end(), more.begin(), more.end());
  return records;
}

// Drains until at least `want` presses have come, or the deadline passes.
std::vector<Key> wait_for_presses(int fd, size_t want) {
  std::vector<InputRecord> records;
  const auto end = steady_clock::now() + DEADLINE;
  while (presses(records).size() < want && steady_clock::now() < end) {
    const std::vector<InputRecord> more = drain(fd);
    records.insert(records.end(), more.begin(), more.end());
    if (more.empty()) std::this_thread::sleep_for(milliseconds(5));
  }
  return presses(records);
}

// What the control handlers below saw.
struct Seen {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last_type{99};
  std::atomic<bool> on_main_thread{false};
  std::vector<char> order;  // handler names, written by the dispatch thread only
};
Seen seen;
pthread_t main_thread;

void note(char name, uint32_t type) {
  seen.order.push_back(name);
  seen.last_type.store(type);
  if (pthread_equal(pthread_self(), main_thread)) seen.on_main_thread.store(true);
  seen.calls.fetch_add(1);
}
int32_t handler_takes(uint32_t type) {
  note('T', type);
  return 1;
}
int32_t handler_passes(uint32_t type) {
  note('P', type);
  return 0;
}
int32_t handler_passes_too(uint32_t type) {
  note('Q', type);
  return 0;
}

bool wait_for_calls(int n) {
  const auto end = steady_clock::now() + DEADLINE;
  while (seen.calls.load() < n && steady_clock::now() < end)
    std::this_thread::sleep_for(milliseconds(2));
  return seen.calls.load() >= n;
}

class TermInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    term_input_reset();
    // The locale of the test's environment does not decide how the bytes are read.
    term_charset_learned(TermCharset::UTF8);
    seen.calls = 0;
    seen.last_type = 99;
    seen.on_main_thread = false;
    seen.order.clear();
    main_thread = pthread_self();
  }
  void TearDown() override {
    term_input_reset();
    term_charset_reset();
    for (int fd : fds_) close(fd);
  }
  // A pipe standing in for standard input: {read end, write end}.
  std::pair<int, int> make_pipe() {
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    fds_.push_back(p[0]);
    fds_.push_back(p[1]);
    return {p[0], p[1]};
  }
  void close_now(int fd) {
    close(fd);
    for (int& f : fds_)
      if (f == fd) f = -1;
  }
  std::vector<int> fds_;
};

TEST_F(TermInputTest, PipeBytesAreKeysWithoutEscapeDecoding) {
  auto [in, out] = make_pipe();
  write_all(out, std::string("aZ\n\x1b[A\xe9"));
  const std::vector<Key> keys = presses(drain(in));
  const std::vector<Key> want = {
      {0x41, 0x1E, 'a', 0},          {0x5A, 0x2C, 'Z', STATE_SHIFT},
      {0x0D, 0x1C, '\n', STATE_LEFT_CTRL}, {0x1B, 0x01, 0x1B, 0},
      {0xDB, 0x1A, '[', 0},          {0x41, 0x1E, 'A', STATE_SHIFT},
      {0, 0, 0xE9, 0},
  };
  EXPECT_EQ(keys, want);
}

TEST_F(TermInputTest, EachPumpRoundEndsHoweverMuchInputWaits) {
  // As from /dev/urandom: more waits than any number of rounds takes, and each round must end.
  auto [in, out] = make_pipe();
  std::string bytes;
  for (int i = 0; i < 8192; ++i) bytes += static_cast<char>('a' + i % 26);
  write_all(out, bytes);
  std::string got;
  for (int round = 0; round < 4; ++round) {
    const std::vector<Key> keys = presses(pump_round(in));
    EXPECT_FALSE(keys.empty()) << round;
    EXPECT_LT(keys.size(), 1024u) << round;
    for (const Key& k : keys) got += static_cast<char>(k.ch);
  }
  // Nothing is skipped between rounds.
  EXPECT_EQ(got, bytes.substr(0, got.size()));
}

TEST_F(TermInputTest, PeekLeavesRecordsQueuedAndReadTakesThemInOrder) {
  auto [in, out] = make_pipe();
  write_all(out, "xy");
  InputRecord r[8];
  uint32_t count = 0;
  ASSERT_TRUE(term_peek_input(in, r, 8, &count));
  ASSERT_EQ(count, 4u);  // two keys, each a press and a release
  ASSERT_TRUE(term_peek_input(in, r, 1, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(r[0].key.ascii_char, 'x');
  EXPECT_NE(r[0].key.key_down, 0);

  ASSERT_TRUE(term_read_input(in, r, 3, &count));
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(r[0].key.ascii_char, 'x');
  EXPECT_EQ(r[1].key.ascii_char, 'x');
  EXPECT_EQ(r[1].key.key_down, 0);
  EXPECT_EQ(r[2].key.ascii_char, 'y');
  ASSERT_TRUE(term_peek_input(in, r, 8, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(r[0].key.ascii_char, 'y');
  EXPECT_EQ(r[0].key.key_down, 0);
}

TEST_F(TermInputTest, WrittenRecordsGoAfterEverythingQueued) {
  auto [in, out] = make_pipe();
  write_all(out, "a");
  InputRecord r;
  uint32_t count = 0;
  ASSERT_TRUE(term_peek_input(in, &r, 1, &count));  // 'a' is queued now
  const InputRecord back[2] = {{INPUT_KEY_EVENT, KeyEvent{1, 1, 0x70, 0x3B, 0, 0}},
                               {INPUT_KEY_EVENT, KeyEvent{0, 1, 0x70, 0x3B, 0, 0}}};
  uint32_t written = 0;
  ASSERT_TRUE(term_write_input(in, back, 2, &written));
  EXPECT_EQ(written, 2u);
  write_all(out, "b");
  const std::vector<Key> keys = presses(drain(in));
  const std::vector<Key> want = {{0x41, 0x1E, 'a', 0}, {0x70, 0x3B, 0, 0}, {0x42, 0x30, 'b', 0}};
  EXPECT_EQ(keys, want);
}

TEST_F(TermInputTest, WriteTakesOnlyWhatFitsInTheQueue) {
  auto [in, out] = make_pipe();
  std::vector<InputRecord> many(5000, InputRecord{INPUT_KEY_EVENT, KeyEvent{1, 1, 0x41, 0x1E, 'a', 0}});
  uint32_t written = 0;
  ASSERT_TRUE(term_write_input(in, many.data(), static_cast<uint32_t>(many.size()), &written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, 5000u);
  uint32_t more = 1;
  ASSERT_TRUE(term_write_input(in, many.data(), 1, &more));
  EXPECT_EQ(more, 0u);
  EXPECT_EQ(drain(in).size(), written);
}

TEST_F(TermInputTest, EndOfPipeIsOneCloseOnAnotherThread) {
  auto [in, out] = make_pipe();
  ASSERT_TRUE(term_set_ctrl_handler(handler_passes, true));
  write_all(out, "k");
  close_now(out);
  // The key before the end comes through first.
  EXPECT_EQ(presses(drain(in)), (std::vector<Key>{{0x4B, 0x25, 'k', 0}}));
  ASSERT_TRUE(wait_for_calls(1));
  EXPECT_EQ(seen.last_type.load(), CTRL_EVENT_CLOSE);
  EXPECT_FALSE(seen.on_main_thread.load());

  // Further looks at the ended input find nothing and report no second close; a read fails.
  for (int i = 0; i < 20; ++i) drain(in);
  InputRecord r;
  uint32_t count = 7;
  EXPECT_FALSE(term_read_input(in, &r, 1, &count));
  EXPECT_EQ(count, 0u);
  // The dispatch thread handles events in order: a later event reaching the handler proves that
  // no second close was waiting before it.
  ASSERT_TRUE(term_set_ctrl_handler(handler_takes, true));
  raise(SIGINT);
  ASSERT_TRUE(wait_for_calls(2));
  EXPECT_EQ(seen.order, (std::vector<char>{'P', 'T'}));
  EXPECT_EQ(seen.last_type.load(), CTRL_EVENT_C);
}

TEST_F(TermInputTest, NoInputAtAllIsAClose) {
  // Registered first: the handler's own descriptors must not take the closed number.
  ASSERT_TRUE(term_set_ctrl_handler(handler_takes, true));
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  close(p[1]);  // p[0] is now a descriptor that is not open
  EXPECT_TRUE(drain(p[0]).empty());
  ASSERT_TRUE(wait_for_calls(1));
  EXPECT_EQ(seen.last_type.load(), CTRL_EVENT_CLOSE);
  uint32_t mode = 0;
  EXPECT_FALSE(term_get_mode(p[0], &mode));
}

TEST_F(TermInputTest, HandlersRunNewestFirstUntilOneTakesTheEvent) {
  ASSERT_TRUE(term_set_ctrl_handler(handler_takes, true));
  ASSERT_TRUE(term_set_ctrl_handler(handler_passes, true));
  ASSERT_TRUE(term_set_ctrl_handler(handler_passes_too, true));
  raise(SIGQUIT);
  ASSERT_TRUE(wait_for_calls(3));
  EXPECT_EQ(seen.order, (std::vector<char>{'Q', 'P', 'T'}));
  EXPECT_EQ(seen.last_type.load(), CTRL_EVENT_BREAK);
  EXPECT_FALSE(seen.on_main_thread.load());

  // Removing takes a handler out of the chain; one never added cannot be removed.
  ASSERT_TRUE(term_set_ctrl_handler(handler_passes_too, false));
  EXPECT_FALSE(term_set_ctrl_handler(handler_passes_too, false));
  EXPECT_FALSE(term_set_ctrl_handler(nullptr, true));
  seen.order.clear();
  raise(SIGINT);
  ASSERT_TRUE(wait_for_calls(5));
  EXPECT_EQ(seen.order, (std::vector<char>{'P', 'T'}));
  EXPECT_EQ(seen.last_type.load(), CTRL_EVENT_C);
}

// A pseudo-terminal standing in for the user's terminal.
class TermInputTtyTest : public TermInputTest {
 protected:
  void SetUp() override {
    TermInputTest::SetUp();
    const ::testing::AssertionResult opened = open_pty(&master_, &slave_);
    for (int fd : {master_, slave_})
      if (fd >= 0) fds_.push_back(fd);
    ASSERT_TRUE(opened);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
  }
  // The first look at the input, which puts the terminal into our mode; bytes typed before it
  // would have met the terminal's own line editing.
  void start_input() {
    InputRecord r;
    uint32_t count = 0;
    ASSERT_TRUE(term_peek_input(slave_, &r, 1, &count));
    ASSERT_EQ(count, 0u);
  }
  termios mode_now() {
    termios t{};
    EXPECT_EQ(tcgetattr(slave_, &t), 0);
    return t;
  }
  ::testing::AssertionResult is_original(const termios& t) { return same_mode(t, original_); }
  // Bytes the terminal has sent back towards the screen (an echo would show here).
  std::string screen_bytes() { return read_until_quiet(master_, 50); }
  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

TEST_F(TermInputTtyTest, ModeQueriesAnswerWithoutTouchingTheTerminal) {
  uint32_t mode = 0;
  ASSERT_TRUE(term_get_mode(slave_, &mode));
  EXPECT_NE(mode & MODE_PROCESSED_INPUT, 0u);
  ASSERT_TRUE(term_set_mode(slave_, mode | 0x80));
  ASSERT_TRUE(term_get_mode(slave_, &mode));
  EXPECT_EQ(mode, MODE_PROCESSED_INPUT | 0x80);
  EXPECT_TRUE(is_original(mode_now()));

  auto [in, out] = make_pipe();
  EXPECT_FALSE(term_get_mode(in, &mode));
  EXPECT_FALSE(term_set_mode(in, MODE_PROCESSED_INPUT));
}

TEST_F(TermInputTtyTest, FirstPeekEntersOurModeAndResetPutsTheTerminalsBack) {
  // Start from a cooked terminal whatever the pty came with.
  termios cooked = original_;
  cooked.c_lflag |= ICANON | ECHO | ISIG;
  cooked.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &cooked), 0);
  original_ = mode_now();

  InputRecord r;
  uint32_t count = 0;
  ASSERT_TRUE(term_peek_input(slave_, &r, 1, &count));
  const termios ours = mode_now();
  EXPECT_EQ(ours.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_NE(ours.c_lflag & ISIG, 0u);
  EXPECT_EQ(ours.c_iflag & (ICRNL | IXON), 0u);
  EXPECT_EQ(ours.c_cc[VMIN], 1);
  // Output processing belongs to the output side and stays as it was.
  EXPECT_EQ(ours.c_oflag, original_.c_oflag);

  // Byte by byte, no echo, CR kept as Enter.
  write_all(master_, "q\r");
  const std::vector<Key> keys = wait_for_presses(slave_, 2);
  EXPECT_EQ(keys, (std::vector<Key>{{0x51, 0x10, 'q', 0}, {0x0D, 0x1C, 0x0D, 0}}));
  EXPECT_EQ(screen_bytes(), "");

  term_input_reset();
  EXPECT_TRUE(is_original(mode_now()));
}

TEST_F(TermInputTtyTest, TerminalBytesAreDecoded) {
  start_input();
  write_all(master_, "\x1b[1;5A\x1bOP\x1bx\xc3\xa9");
  const std::vector<Key> keys = wait_for_presses(slave_, 4);
  const std::vector<Key> want = {
      {0x26, 0x48, 0, STATE_LEFT_CTRL | STATE_ENHANCED},
      {0x70, 0x3B, 0, 0},
      {0x58, 0x2D, 'x', STATE_LEFT_ALT},
      {0, 0, 0x82, 0},
  };
  EXPECT_EQ(keys, want);
}

TEST_F(TermInputTtyTest, LoneEscapeComesOutOnceTheInputHasBeenQuiet) {
  start_input();
  write_all(master_, "\x1b");
  // No look can tell at once that nothing follows the ESC; a later one, once the input has been
  // quiet, gives the Esc key.
  EXPECT_EQ(wait_for_presses(slave_, 1), (std::vector<Key>{{0x1B, 0x01, 0x1B, 0}}));
}

TEST_F(TermInputTtyTest, ReadWaitsForAKeyAndDecidesALoneEscape) {
  std::thread typist([this] {
    std::this_thread::sleep_for(milliseconds(20));
    write_all(master_, "\x1b");
  });
  InputRecord r;
  uint32_t count = 0;
  // Blocks until the ESC has come and then been quiet long enough to be the Esc key.
  ASSERT_TRUE(term_read_input(slave_, &r, 1, &count));
  typist.join();
  ASSERT_EQ(count, 1u);
  EXPECT_NE(r.key.key_down, 0);
  EXPECT_EQ(r.key.virtual_key, 0x1B);
  EXPECT_EQ(r.key.ascii_char, 0x1B);
  EXPECT_EQ(r.key.control_state, 0u);
}

TEST_F(TermInputTtyTest, StashedBytesComeBeforeLaterInputAndFinishASequence) {
  start_input();
  term_input_stash(reinterpret_cast<const uint8_t*>("\x1b[Bq"), 4);
  write_all(master_, "w\x1b[");
  std::vector<Key> keys = wait_for_presses(slave_, 3);
  EXPECT_EQ(keys, (std::vector<Key>{{0x28, 0x50, 0, STATE_ENHANCED},
                                    {0x51, 0x10, 'q', 0},
                                    {0x57, 0x11, 'w', 0}}));
  // The terminal's "ESC [" is read and held; the rest of it came by way of the cursor query.
  term_input_stash(reinterpret_cast<const uint8_t*>("C"), 1);
  keys = wait_for_presses(slave_, 1);
  EXPECT_EQ(keys, (std::vector<Key>{{0x27, 0x4D, 0, STATE_ENHANCED}}));
}

TEST_F(TermInputTtyTest, TheTerminalsCharacterSetDecidesWhatItsBytesAre) {
  struct Case {
    const char* name;
    TermCharset set;
    std::string bytes;
    Key key;
  } cases[] = {
      {"Latin-1 e acute", TermCharset::LATIN1, "\xe9", {0, 0, 0x82, 0}},
      {"Latin-1 Alt+a", TermCharset::LATIN1, "\xe1", {0, 0, 0xA0, 0}},
      {"ASCII e9", TermCharset::ASCII, "\xe9", {0xBF, 0x35, '?', STATE_SHIFT}},
      // A character cut short is given up once the input has been quiet, as a lone ESC is.
      {"UTF-8 lead byte alone", TermCharset::UTF8, "\xc3", {0xBF, 0x35, '?', STATE_SHIFT}},
  };
  start_input();
  for (const Case& c : cases) {
    term_charset_learned(c.set);
    write_all(master_, c.bytes);
    EXPECT_EQ(wait_for_presses(slave_, 1), std::vector<Key>{c.key}) << c.name;
  }
}

// However much has arrived that holds no key (mouse motion, replies nobody asked for), one
// round reads it all: the key after it is seen in that round.
TEST_F(TermInputTtyTest, AKeyAfterAFloodIsSeenInTheRoundThatReadsIt) {
  start_input();
  std::string flood;
  while (flood.size() < 8 * 1024) flood += "\x1b[<35;120;40M\x1b[?1;2c";
  flood += '.';
  // All of it is held on the terminal's side before the round; the terminal takes it in parts.
  ASSERT_EQ(fcntl(master_, F_SETFL, O_NONBLOCK), 0);
  size_t written = 0;
  const auto end = steady_clock::now() + DEADLINE;
  while (written < flood.size() && steady_clock::now() < end) {
    const ssize_t n = write(master_, flood.data() + written, flood.size() - written);
    if (n > 0) written += static_cast<size_t>(n);
    else std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(written, flood.size());
  EXPECT_EQ(presses(pump_round(slave_)), (std::vector<Key>{{0xBE, 0x34, '.', 0}}));
}

TEST_F(TermInputTtyTest, ARoundEndsWhileInputThatHoldsNoKeyKeepsComing) {
  start_input();
  std::atomic<bool> stop{false};
  std::thread mouse([&] {
    std::string reports;
    while (reports.size() < 4096) reports += "\x1b[<35;120;40M";
    while (!stop.load())
      if (write(master_, reports.data(), reports.size()) < 0) break;
  });
  for (int round = 0; round < 3; ++round) EXPECT_TRUE(pump_round(slave_).empty()) << round;
  stop.store(true);
  mouse.join();
}

// A terminal that answers a cursor question twice: the second answer is no key; a key of the
// answer's form typed later still is.
TEST_F(TermInputTtyTest, ATerminalThatAnswersTwiceGivesNoKeyAndAKeyOfTheFormStaysAKey) {
  start_input();
  std::thread terminal([this] {
    read_until_quiet(master_, 10'000, 4);
    // Row 1, column 2: the form of Shift+F3.
    write_all(master_, "\x1b[1;2R");
    std::this_thread::sleep_for(milliseconds(20));
    write_all(master_, "\x1b[1;2R.");
  });
  Coord cursor{-1, -1};
  ASSERT_TRUE(term_query_cursor(slave_, 10'000, &cursor, term_input_stash));
  terminal.join();
  EXPECT_EQ(cursor.x, 1);
  EXPECT_EQ(wait_for_presses(slave_, 1), (std::vector<Key>{{0xBE, 0x34, '.', 0}}));
  write_all(master_, "\x1b[1;2R.");
  EXPECT_EQ(wait_for_presses(slave_, 2),
            (std::vector<Key>{{0x72, 0x3D, 0, STATE_SHIFT}, {0xBE, 0x34, '.', 0}}));
}

// ---- How the terminal's mode survives the end of the process ----

enum class Ending { EXIT, SIGNAL, FAULT, ABORT };

struct EndingCase {
  const char* name;
  Ending ending;
  int signo;                      // sent by the parent for Ending::SIGNAL
  CtrlHandler handler;            // registered by the child, or none
  bool exits;                     // true: exit status `status`; false: killed by `status`
  int status;
  // Asks the terminal for its cursor once our mode is on, as a write does: the question puts
  // the terminal's mode of the moment back after it, and that must not become the one to leave.
  bool asks_cursor = false;
};

void no_typeahead(const uint8_t*, size_t) {}

int child_body(int slave, int ready_fd, int go_fd, const EndingCase& c) {
  if (c.handler && !term_set_ctrl_handler(c.handler, true)) return 90;
  InputRecord r;
  uint32_t count = 0;
  if (!term_peek_input(slave, &r, 1, &count)) return 91;
  Coord cursor{};
  // Nobody answers: the question ends at its time-out, which is all it needs to do here.
  if (c.asks_cursor) term_query_cursor(slave, 10, &cursor, no_typeahead);
  const char ready = 'r';
  if (write(ready_fd, &ready, 1) != 1) return 92;
  char go;
  if (c.ending == Ending::SIGNAL) {
    for (;;) pause();
  }
  if (read(go_fd, &go, 1) != 1) return 93;
  switch (c.ending) {
    case Ending::EXIT:
      exit(0);
    case Ending::FAULT: {
      // A page that may not be touched: a real fault, which no sanitizer check stops before
      // it happens.
      void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (page == MAP_FAILED) return 96;
      *static_cast<volatile int*>(page) = 1;
      return 94;
    }
    case Ending::ABORT:
      abort();
    default:
      return 95;
  }
}

TEST_F(TermInputTtyTest, TerminalModeIsRestoredHoweverTheProcessEnds) {
#ifdef UNDER_THREAD_SANITIZER
  // The thread sanitizer holds signals back for its own handling and cannot run a child of a
  // process with threads; the other builds run this.
  GTEST_SKIP() << "fork and fatal signals are not supported under ThreadSanitizer";
#endif
  const EndingCase cases[] = {
      {"normal exit", Ending::EXIT, 0, nullptr, true, 0},
      {"SIGINT, no handler", Ending::SIGNAL, SIGINT, nullptr, false, SIGINT},
      {"SIGTERM, no handler", Ending::SIGNAL, SIGTERM, nullptr, false, SIGTERM},
      {"SIGHUP, no handler", Ending::SIGNAL, SIGHUP, nullptr, false, SIGHUP},
      {"SIGQUIT, no handler", Ending::SIGNAL, SIGQUIT, nullptr, false, SIGQUIT},
      {"SIGINT passed on by the handler", Ending::SIGNAL, SIGINT, child_passes, false, SIGINT},
      {"SIGTERM passed on by the handler", Ending::SIGNAL, SIGTERM, child_passes, false, SIGTERM},
      // Taken, but the program does not end by itself: after the grace it is ended, status 0.
      {"SIGTERM taken", Ending::SIGNAL, SIGTERM, child_takes, true, 0},
      {"SIGHUP taken", Ending::SIGNAL, SIGHUP, child_takes, true, 0},
      {"exit after a cursor query", Ending::EXIT, 0, nullptr, true, 0, true},
      {"SIGTERM after a cursor query", Ending::SIGNAL, SIGTERM, nullptr, false, SIGTERM, true},
#if defined(UNDER_ADDRESS_SANITIZER)
      // The sanitizer had the signal before us: the fault goes on to its report and its exit.
      {"segmentation fault", Ending::FAULT, 0, nullptr, true, 1},
#else
      {"segmentation fault", Ending::FAULT, 0, nullptr, false, SIGSEGV},
#endif
      {"abort", Ending::ABORT, 0, nullptr, false, SIGABRT},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const pid_t pid =
        ready_child([&](int ready) { return child_body(slave_, ready, go[0], c); });
    close(go[0]);
    ASSERT_GT(pid, 0);
    // The child has the terminal in its mode now.
    EXPECT_EQ(mode_now().c_lflag & ICANON, 0u);
    if (c.ending == Ending::SIGNAL) {
      kill(pid, c.signo);
    } else {
      ASSERT_EQ(write(go[1], "g", 1), 1);
    }
    const Ended ended = wait_for_end(pid);
    EXPECT_TRUE(c.exits ? exited_with(ended, c.status) : killed_by(ended, c.status));
    EXPECT_TRUE(is_original(mode_now()));
    close(go[1]);
    // Each child starts from the terminal's own mode.
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &original_), 0);
  }
}

}  // namespace

#endif  // _WIN32
