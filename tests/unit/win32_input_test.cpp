// Standard input that is not a console, on the real Windows calls: pipes, files, a device and
// no handle at all, swapped in as the process's standard input.
#include <gtest/gtest.h>

#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "runtime/platform/platform.h"
#include "runtime/platform/win32/stream_input.h"
#include "runtime/platform/win32/stream_reader.h"

namespace {

// Generous: Wine on a busy machine starts threads slowly. Only a hang reaches it.
constexpr DWORD DEADLINE_MS = 30000;

// What the close handler saw; the handler runs on a thread we do not own.
struct CloseLog {
  std::atomic<int> calls{0};
  std::atomic<uint32_t> last_type{0xFFFFFFFF};
  std::atomic<DWORD> thread{0};
  HANDLE signal = nullptr;
};
CloseLog close_log;

int32_t record_close(uint32_t ctrl_type) {
  close_log.last_type = ctrl_type;
  close_log.thread = GetCurrentThreadId();
  ++close_log.calls;
  SetEvent(close_log.signal);
  return 1;
}

int32_t other_handler(uint32_t) { return 0; }

class Win32Input : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_input_ = GetStdHandle(STD_INPUT_HANDLE);
    close_log.calls = 0;
    close_log.last_type = 0xFFFFFFFF;
    close_log.thread = 0;
    close_log.signal = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    stream_input_reset();
    ASSERT_TRUE(platform_native().set_ctrl_handler(record_close, true));
  }
  void TearDown() override {
    platform_native().set_ctrl_handler(record_close, false);
    SetStdHandle(STD_INPUT_HANDLE, saved_input_);
    stream_input_reset();
    if (write_end_) CloseHandle(write_end_);
    if (read_end_) CloseHandle(read_end_);
    CloseHandle(close_log.signal);
  }

  // A pipe as standard input; the test writes into write_end_.
  void use_pipe() {
    ASSERT_TRUE(CreatePipe(&read_end_, &write_end_, nullptr, 0));
    SetStdHandle(STD_INPUT_HANDLE, read_end_);
  }
  void feed(const std::string& bytes) {
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(write_end_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ASSERT_EQ(n, bytes.size());
  }
  void end_feed() {
    CloseHandle(write_end_);
    write_end_ = nullptr;
  }

  Handle input() { return platform_native().std_handle(STD_INPUT); }

  uint32_t peek(InputRecord* r = nullptr) {
    InputRecord scratch;
    uint32_t n = 99;
    EXPECT_TRUE(platform_native().peek_input(input(), r ? r : &scratch, 1, &n));
    return n;
  }
  // Reads one record at a time, as the key pump does, until a peek shows nothing.
  std::vector<InputRecord> drain() {
    std::vector<InputRecord> got;
    InputRecord r;
    uint32_t n = 0;
    while (peek() > 0) {
      EXPECT_TRUE(platform_native().read_input(input(), &r, 1, &n));
      EXPECT_EQ(n, 1u);
      got.push_back(r);
    }
    return got;
  }
  // Pumps until the close arrives, taking its signal; the characters of the key-down records.
  std::string drain_to_close() {
    std::string text;
    for (DWORD waited = 0; waited < DEADLINE_MS; waited += 10) {
      for (const InputRecord& r : drain()) {
        if (r.key.key_down) text += static_cast<char>(r.key.ascii_char);
      }
      if (WaitForSingleObject(close_log.signal, 10) == WAIT_OBJECT_0) break;
    }
    return text;
  }
  bool close_arrives() {
    return WaitForSingleObject(close_log.signal, DEADLINE_MS) == WAIT_OBJECT_0;
  }
  // A close that should not come would be on a thread of its own, started by the peeks just
  // made; it has had this long to show itself.
  bool no_further_close() { return WaitForSingleObject(close_log.signal, 300) == WAIT_TIMEOUT; }

  HANDLE saved_input_ = nullptr;
  HANDLE read_end_ = nullptr;
  HANDLE write_end_ = nullptr;
};

struct ByteKey {
  uint8_t ch;
  uint16_t vk;
  uint16_t scan;
  uint32_t state;
};

TEST_F(Win32Input, EachByteIsAKeyPressAndReleaseAsTheKeyboardMapsIt) {
  const ByteKey table[] = {
      {'a', 0x41, 0x1E, 0},
      {'A', 0x41, 0x1E, STATE_SHIFT},
      {'1', 0x31, 0x02, 0},
      {'!', 0x31, 0x02, STATE_SHIFT},
      {' ', 0x20, 0x39, 0},
      {'\r', 0x0D, 0x1C, 0},
      {'\x1b', 0x1B, 0x01, 0},
      {'\x01', 0x41, 0x1E, STATE_LEFT_CTRL},
  };
  use_pipe();
  std::string bytes;
  for (const ByteKey& k : table) bytes += static_cast<char>(k.ch);
  feed(bytes);

  std::vector<InputRecord> got = drain();
  ASSERT_EQ(got.size(), 2 * std::size(table));
  for (size_t i = 0; i < std::size(table); ++i) {
    SCOPED_TRACE(testing::Message() << "byte " << int(table[i].ch));
    for (int half = 0; half < 2; ++half) {
      const InputRecord& r = got[2 * i + half];
      EXPECT_EQ(r.event_type, INPUT_KEY_EVENT);
      EXPECT_EQ(r.key.key_down, half == 0 ? 1 : 0);
      EXPECT_EQ(r.key.repeat_count, 1);
      EXPECT_EQ(r.key.ascii_char, table[i].ch);
      EXPECT_EQ(r.key.virtual_key, table[i].vk);
      EXPECT_EQ(r.key.scan_code, table[i].scan);
      EXPECT_EQ(r.key.control_state, table[i].state);
    }
  }
}

TEST_F(Win32Input, ABytePastTheKeyboardKeepsItsCharacter) {
  use_pipe();
  feed("\xE9");
  std::vector<InputRecord> got = drain();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].key.ascii_char, 0xE9);
  EXPECT_EQ(got[1].key.ascii_char, 0xE9);
  EXPECT_EQ(got[0].key.key_down, 1);
  EXPECT_EQ(got[1].key.key_down, 0);
}

TEST_F(Win32Input, PeekLeavesTheRecordAndNeverWaitsForInput) {
  use_pipe();
  EXPECT_EQ(peek(), 0u);  // an open, empty pipe: nothing yet, and no end either
  EXPECT_EQ(peek(), 0u);
  EXPECT_EQ(close_log.calls, 0);

  feed("xy");
  InputRecord first{}, again{}, taken{};
  ASSERT_EQ(peek(&first), 1u);
  ASSERT_EQ(peek(&again), 1u);
  uint32_t n = 0;
  ASSERT_TRUE(platform_native().read_input(input(), &taken, 1, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(first.key.ascii_char, 'x');
  EXPECT_EQ(again.key.ascii_char, 'x');
  EXPECT_EQ(taken.key.ascii_char, 'x');
  EXPECT_EQ(taken.key.key_down, 1);
  ASSERT_TRUE(platform_native().read_input(input(), &taken, 1, &n));
  EXPECT_EQ(taken.key.key_down, 0);
  ASSERT_EQ(peek(&first), 1u);
  EXPECT_EQ(first.key.ascii_char, 'y');
}

TEST_F(Win32Input, TheEndOfAPipeIsOneCloseOnAnotherThreadAfterItsBytes) {
  use_pipe();
  feed("ab");
  end_feed();
  ASSERT_EQ(peek(), 1u);
  EXPECT_EQ(close_log.calls, 0);  // bytes still waiting: not the end yet

  EXPECT_EQ(drain_to_close(), "ab");
  EXPECT_EQ(close_log.calls, 1);
  EXPECT_EQ(close_log.last_type, CTRL_EVENT_CLOSE);
  EXPECT_NE(close_log.thread, GetCurrentThreadId());

  for (int i = 0; i < 5; ++i) EXPECT_EQ(peek(), 0u);
  EXPECT_TRUE(no_further_close());
  EXPECT_EQ(close_log.calls, 1);
}

TEST_F(Win32Input, AFileLongerThanOneReadAheadArrivesWholeThenCloses) {
  char dir[MAX_PATH], path[MAX_PATH];
  ASSERT_NE(GetTempPathA(MAX_PATH, dir), 0u);
  ASSERT_NE(GetTempFileNameA(dir, "win", 0, path), 0u);
  std::string text;
  for (int i = 0; i < 300; ++i) text += static_cast<char>('a' + i % 26);
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
  CloseHandle(f);
  read_end_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(read_end_, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_INPUT_HANDLE, read_end_);

  EXPECT_EQ(drain_to_close(), text);
  EXPECT_EQ(close_log.calls, 1);
  EXPECT_EQ(close_log.last_type, CTRL_EVENT_CLOSE);
}

TEST_F(Win32Input, NoInputHandleIsAnImmediateClose) {
  InputRecord r;
  uint32_t n = 99;
  EXPECT_TRUE(platform_native().peek_input(nullptr, &r, 1, &n));
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(close_arrives());
  EXPECT_EQ(close_log.calls, 1);
  EXPECT_EQ(close_log.last_type, CTRL_EVENT_CLOSE);
}

TEST_F(Win32Input, AnEmptyPipeWhoseWriterHasGoneClosesAtOnce) {
  use_pipe();
  end_feed();
  EXPECT_EQ(peek(), 0u);
  ASSERT_TRUE(close_arrives());
  EXPECT_EQ(close_log.calls, 1);
}

TEST_F(Win32Input, RecordsWrittenBackAtTheEndAreReadBeforeTheClose) {
  InputRecord back{INPUT_KEY_EVENT, {1, 1, 0x5A, 0x2C, 'z', 0}};
  uint32_t written = 0;
  ASSERT_TRUE(platform_native().write_input(nullptr, &back, 1, &written));
  EXPECT_EQ(written, 1u);
  InputRecord r{};
  uint32_t n = 0;
  ASSERT_TRUE(platform_native().peek_input(nullptr, &r, 1, &n));
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(no_further_close());
  ASSERT_TRUE(platform_native().read_input(nullptr, &r, 1, &n));
  EXPECT_EQ(r.key.ascii_char, 'z');
  ASSERT_TRUE(platform_native().peek_input(nullptr, &r, 1, &n));
  EXPECT_EQ(n, 0u);
  ASSERT_TRUE(close_arrives());
  EXPECT_EQ(close_log.calls, 1);
}

TEST_F(Win32Input, ADeviceThatCannotBePeekedEndsThroughTheReader) {
  read_end_ = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(read_end_, INVALID_HANDLE_VALUE);
  SetStdHandle(STD_INPUT_HANDLE, read_end_);
  EXPECT_EQ(drain_to_close(), "");
  EXPECT_EQ(close_log.calls, 1);
  EXPECT_EQ(close_log.last_type, CTRL_EVENT_CLOSE);
}

TEST_F(Win32Input, RecordsWrittenBackQueueAfterThoseWaitingAndBeforeLaterBytes) {
  use_pipe();
  feed("a");
  ASSERT_EQ(peek(), 1u);  // "a" is now in the queue
  InputRecord back[2] = {{INPUT_KEY_EVENT, {1, 1, 0x5A, 0x2C, 'z', 0}},
                         {INPUT_FOCUS_EVENT, {}}};
  uint32_t written = 0;
  ASSERT_TRUE(platform_native().write_input(input(), back, 2, &written));
  EXPECT_EQ(written, 2u);
  feed("b");

  std::vector<InputRecord> got;
  for (int pumps = 0; pumps < 10 && got.size() < 6; ++pumps) {
    std::vector<InputRecord> more = drain();
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].key.ascii_char, 'a');
  EXPECT_EQ(got[1].key.ascii_char, 'a');
  EXPECT_EQ(got[2].key.ascii_char, 'z');
  EXPECT_EQ(got[2].key.virtual_key, 0x5A);
  EXPECT_EQ(got[3].event_type, INPUT_FOCUS_EVENT);
  EXPECT_EQ(got[4].key.ascii_char, 'b');
  EXPECT_EQ(got[5].key.ascii_char, 'b');
}

TEST_F(Win32Input, OnePumpEndsWhileThePipeStillHoldsBytes) {
  use_pipe();
  std::string lots(4000, 'y');
  feed(lots);
  // One drain is one pump: it must end although the pipe still holds bytes.
  std::vector<InputRecord> first = drain();
  EXPECT_GT(first.size(), 0u);
  EXPECT_LT(first.size(), 2 * lots.size());
  size_t total = first.size();
  for (int pumps = 0; pumps < 1000 && total < 2 * lots.size(); ++pumps) total += drain().size();
  EXPECT_EQ(total, 2 * lots.size());
}

TEST_F(Win32Input, RemovingAnotherHandlerKeepsOursForTheClose) {
  EXPECT_FALSE(platform_native().set_ctrl_handler(other_handler, false));
  InputRecord r;
  uint32_t n = 0;
  platform_native().peek_input(nullptr, &r, 1, &n);
  ASSERT_TRUE(close_arrives());
  EXPECT_EQ(close_log.calls, 1);
}

// A console input call that fails says why; only a console that is gone for good is its close.
TEST(Win32ConsoleGone, OnlyAnErrorThatSaysTheConsoleIsGoneIsAClose) {
  const struct {
    DWORD error;
    bool gone;
  } cases[] = {
      {ERROR_INVALID_HANDLE, true},      // the console freed, or its host ended (Wine)
      {ERROR_BROKEN_PIPE, true},         // the host's end closed
      {ERROR_NO_DATA, true},             // the host's end closing
      {ERROR_PIPE_NOT_CONNECTED, true},  // no host on the other end
      {ERROR_SUCCESS, false},
      {ERROR_INVALID_FUNCTION, false},
      {ERROR_ACCESS_DENIED, false},
      {ERROR_NOT_ENOUGH_MEMORY, false},
      {ERROR_INVALID_PARAMETER, false},
      {ERROR_INSUFFICIENT_BUFFER, false},
      {ERROR_OPERATION_ABORTED, false},
      {ERROR_NOACCESS, false},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_input_console_gone(c.error), c.gone) << c.error;
}

TEST_F(Win32Input, AConsoleThatIsGoneIsOneCloseOnAnotherThread) {
  for (DWORD passing : {ERROR_NOT_ENOUGH_MEMORY, ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED})
    stream_input_console_failed(passing, record_close);
  EXPECT_TRUE(no_further_close());
  EXPECT_EQ(close_log.calls, 0);

  stream_input_console_failed(ERROR_INVALID_HANDLE, record_close);
  ASSERT_TRUE(close_arrives());
  EXPECT_EQ(close_log.calls, 1);
  EXPECT_EQ(close_log.last_type, CTRL_EVENT_CLOSE);
  EXPECT_NE(close_log.thread, GetCurrentThreadId());

  // Every later call fails the same way; the console closed once.
  stream_input_console_failed(ERROR_INVALID_HANDLE, record_close);
  stream_input_console_failed(ERROR_PIPE_NOT_CONNECTED, record_close);
  EXPECT_TRUE(no_further_close());
  EXPECT_EQ(close_log.calls, 1);
}

// The reader on its own, on a pipe: every byte in order, however it is cut, then its end.
TEST(StreamReader, DeliversEveryByteInOrderThenItsEnd) {
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  StreamReader* r = reader_start(rd);
  ASSERT_NE(r, nullptr);
  std::string sent;
  for (int i = 0; i < 1000; ++i) sent += static_cast<char>(i * 7);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(wr, sent.data(), static_cast<DWORD>(sent.size()), &n, nullptr));
  CloseHandle(wr);

  std::string got;
  bool ended = false;
  for (DWORD waited = 0; !ended && waited < DEADLINE_MS; ++waited) {
    uint8_t bytes[3];  // smaller than a chunk, so that chunks are taken in pieces
    uint32_t k = reader_take(r, bytes, sizeof bytes, &ended);
    got.append(reinterpret_cast<char*>(bytes), k);
    if (k == 0 && !ended) Sleep(1);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, sent);
  reader_release(r);
  CloseHandle(rd);
}

TEST(StreamReader, TakesWithoutWaitingAndCanBeReleasedMidRead) {
  HANDLE rd, wr;
  ASSERT_TRUE(CreatePipe(&rd, &wr, nullptr, 0));
  StreamReader* r = reader_start(rd);
  ASSERT_NE(r, nullptr);
  bool ended = true;
  uint8_t byte;
  EXPECT_EQ(reader_take(r, &byte, 1, &ended), 0u);
  EXPECT_FALSE(ended);
  reader_release(r);
  // The waiting read now ends; the thread finds itself released and frees the reader. The read
  // end stays open: the thread may still be inside its read.
  CloseHandle(wr);
}

}  // namespace

#else

TEST(Win32Input, RunsOnWindowsOnly) { GTEST_SKIP() << "the Windows backend is not built here"; }

#endif
