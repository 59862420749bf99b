// The terminal backend's signal paths at their worst moments, on a pseudo-terminal: child
// processes that draw and read as a program does are stopped, continued, put in the background,
// and sent signals in the middle of a flush, with the terminal's output stopped, while they die
// and while they stop. However that goes, the process ends as the signal says, the terminal gets
// its own mode back and is left sane, and nothing reaches it twice.
#ifndef _WIN32

#include "runtime/platform/posix/term_signals.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/platform/posix/posix_time.h"
#include "runtime/platform/posix/term_input.h"
#include "runtime/platform/posix/term_screen.h"
#include "tests/unit/support/child.h"
#include "tests/unit/support/pty.h"
#include "tests/unit/support/sanitizer.h"
#include "tests/unit/support/term_draw.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int W = 40;
constexpr int H = 10;

// ---- What a stream of bytes leaves a terminal in ----

struct LeftIn {
  bool in_sequence = false;  // the stream ends inside an escape sequence
  bool autowrap = true;
  bool default_colours = true;
  bool scroll_region = false;
};

LeftIn left_by(const std::string& bytes) {
  enum class State { GROUND, ESCAPE, CSI } state = State::GROUND;
  std::string params;
  LeftIn left;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b == 0x18 || b == 0x1a) {  // CAN and SUB cancel a sequence
      state = State::GROUND;
      continue;
    }
    switch (state) {
      case State::GROUND:
        if (b == 0x1b) state = State::ESCAPE;
        break;
      case State::ESCAPE:
        if (b == '[') {
          state = State::CSI;
          params.clear();
        } else {
          state = State::GROUND;  // ESC 7, ESC 8, ESC D, ESC M ...
        }
        break;
      case State::CSI:
        if (b < 0x40 || b > 0x7e) {
          params += c;
          break;
        }
        state = State::GROUND;
        if ((b == 'h' || b == 'l') && params == "?7") left.autowrap = b == 'h';
        if (b == 'm') left.default_colours = params.empty() || params == "0";
        if (b == 'r') left.scroll_region = !params.empty();
        break;
    }
  }
  left.in_sequence = state != State::GROUND;
  return left;
}

::testing::AssertionResult sane(const std::string& bytes) {
  const LeftIn left = left_by(bytes);
  std::string what;
  if (left.in_sequence) what += " an open escape sequence;";
  if (!left.autowrap) what += " autowrap off;";
  if (!left.default_colours) what += " colours set;";
  if (left.scroll_region) what += " a scroll region;";
  if (what.empty()) return ::testing::AssertionSuccess();
  const size_t tail = bytes.size() > 40 ? bytes.size() - 40 : 0;
  std::string end;
  for (size_t i = tail; i < bytes.size(); ++i) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    if (b < 0x20) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", b);
      end += hex;
    } else {
      end += bytes[i];
    }
  }
  return ::testing::AssertionFailure() << "the terminal is left with" << what << " ends: " << end;
}

size_t count_of(const std::string& bytes, const std::string& text) {
  size_t n = 0;
  for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
  return n;
}

// ---- Children ----

// The process's state letter in /proc ('T' stopped), or 0 once it is gone.
char state_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const size_t paren = line.rfind(')');
  return paren + 2 < line.size() ? line[paren + 2] : 0;
}

// What a child does when the signal comes.
enum class Doing { HOLDING, WRITING };

// A pseudo-terminal, and children that use it as a program of ours uses its terminal.
class TermSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef UNDER_THREAD_SANITIZER
    GTEST_SKIP() << "child processes are not supported under ThreadSanitizer";
#endif
    ASSERT_TRUE(open_pty(&master_, &slave_));
    winsize size{};
    size.ws_col = W;
    size.ws_row = H;
    ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &size), 0);
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    // The master reads what the program writes, unbuffered by the test.
    ASSERT_EQ(fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK), 0);
  }
  void TearDown() override {
    if (slave_ >= 0) {
      tcflow(slave_, TCOON);
      close(slave_);
    }
    if (master_ >= 0) close(master_);
  }

  termios mode_now() const {
    termios t{};
    tcgetattr(slave_, &t);
    return t;
  }
  bool in_own_mode() const { return same_mode(mode_now(), original_); }

  // What is sent until the process has ended and nothing more comes.
  std::string output_after(pid_t pid, Ended* ended) {
    std::string bytes;
    *ended = wait_for_end(pid, DEADLINE, [&] {
      bytes += read_until_quiet(master_, 0);
      std::this_thread::sleep_for(milliseconds(1));
    });
    return bytes + read_until_quiet(master_, 100);
  }

  // Whether pid ends within d, while the terminal reads nothing: a wait that does not reap it
  // (output_after does) and lasts the whole of d whatever the process does, for the terminal
  // stalls that long.
  static bool ends_within(pid_t pid, steady_clock::duration d) {
    const auto end = steady_clock::now() + d;
    bool ended = false;
    while (steady_clock::now() < end) {
      siginfo_t info{};
      ended = ended || (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == pid);
      std::this_thread::sleep_for(milliseconds(2));
    }
    return ended;
  }

  // In the child: the program, with handler (if any) registered and the terminal in our mode,
  // either drawing for ever or holding "held text" and waiting.
  int program(CtrlHandler handler, Doing doing, int ready_fd) {
    if (handler && !term_set_ctrl_handler(handler, true)) return 91;
    if (!enter_our_mode()) return 92;
    adopt();
    if (doing == Doing::WRITING) draw_for_ever(ready_fd);
    if (!draw(3, 2, "held text", 0x1E) || write(ready_fd, "r", 1) != 1) return 93;
    for (;;) pause();
  }

  // In the child: the terminal in our mode, as the first look at the input puts it.
  bool enter_our_mode() {
    InputRecord r;
    uint32_t count = 0;
    return term_peek_input(slave_, &r, 1, &count);
  }
  // In the child: the terminal on the slave is the console, its cursor at the top left.
  void adopt() { term_screen_adopt(slave_, W, H, Coord{0, 0}); }
  bool draw(int x, int y, const std::string& text, uint16_t attribute) {
    return term_draw_text(slave_, x, y, text, attribute);
  }
  // In the child: draws for ever, every row to the last column in colours, with whole-screen
  // and band scrolls, so that the bytes of any moment have autowrap off, a colour set or a
  // scroll region in them, put right only at the end of each flush.
  [[noreturn]] void draw_for_ever(int ready_fd) {
    bool told = false;
    for (int i = 0;; ++i) {
      draw(0, i % H, std::string(W, static_cast<char>('a' + i % 26)), i % 2 ? 0x1E : 0x4F);
      if (i % 5 == 0) term_scroll(slave_, Rect{0, 2, W - 1, H - 3}, nullptr, Coord{0, 1},
                                  Cell{' ', 0x2F});
      if (i % 7 == 0) term_scroll(slave_, Rect{0, 1, W - 1, H - 1}, nullptr, Coord{0, 0},
                                  Cell{' ', 7});
      if (!told && ready_fd >= 0 && term_screen_queued() > 0) {
        told = write(ready_fd, "r", 1) == 1;
      }
    }
  }

  // Waits until a child that draws for ever is held in its write: the terminal has been sent
  // bytes and gets no more for a while, though the child never stops drawing.
  bool writer_blocked() {
    const auto end = steady_clock::now() + DEADLINE;
    int last = -1;
    auto still_since = steady_clock::now();
    while (steady_clock::now() < end) {
      int queued = 0;
      if (ioctl(master_, FIONREAD, &queued) != 0) return false;
      if (queued != last) {
        last = queued;
        still_since = steady_clock::now();
      } else if (queued > 0 && steady_clock::now() - still_since > milliseconds(300)) {
        return true;
      }
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  int master_ = -1;
  int slave_ = -1;
  termios original_{};
};

// ---- A job stopped with Ctrl+Z, then continued in the background ----

struct BackgroundCase {
  const char* name;
  int signo;
  CtrlHandler handler;
  bool exits;  // true: exit status 0 after the close's grace; false: killed by signo
};

TEST_F(TermSignalsTest, ABackgroundJobDiesOfItsSignalWithoutTouchingTheMode) {
  const BackgroundCase cases[] = {
      {"SIGTERM, no handler", SIGTERM, nullptr, false},
      {"SIGINT passed on by the handler", SIGINT, child_passes, false},
      {"SIGTERM taken by the handler", SIGTERM, child_takes, true},
  };
  for (const BackgroundCase& c : cases) {
    SCOPED_TRACE(c.name);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    // The child is the shell: the pty is its session's terminal, and the job runs in a process
    // group of its own, first in the foreground.
    const pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
      close(report[0]);
      auto tell = [&](int what) {
        [[maybe_unused]] const ssize_t n = write(report[1], &what, sizeof what);
        _exit(0);
      };
      if (setsid() < 0 || ioctl(slave_, TIOCSCTTY, 0) != 0) tell(-1);
      signal(SIGTTOU, SIG_IGN);
      int go[2], ready[2];
      if (pipe(go) != 0 || pipe(ready) != 0) tell(-2);
      const pid_t job = child([&] {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);  // as a shell starts its jobs
        if (!wait_byte(go[0])) return 91;
        if (c.handler && !term_set_ctrl_handler(c.handler, true)) return 92;
        if (!enter_our_mode()) return 93;
        if (write(ready[1], "r", 1) != 1) return 94;
        for (;;) pause();
      });
      setpgid(job, job);
      if (tcsetpgrp(slave_, job) != 0 || write(go[1], "g", 1) != 1) tell(-3);
      if (!wait_byte(ready[0])) tell(-4);
      // Ctrl+Z: the job puts the mode back and stops; the shell takes the terminal back.
      int status = 0;
      kill(job, SIGTSTP);
      if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) tell(-5);
      if (tcsetpgrp(slave_, getpgrp()) != 0) tell(-6);
      // bg
      kill(job, SIGCONT);
      if (waitpid(job, &status, WCONTINUED) != job || !WIFCONTINUED(status)) tell(-7);
      kill(job, c.signo);
      const Ended ended = wait_for_end(job, DEADLINE, {}, WUNTRACED);
      if (!ended.in_time) tell(-8);
      if (WIFSTOPPED(ended.status)) {
        kill(job, SIGKILL);
        tell(-100 - WSTOPSIG(ended.status));
      }
      tell(ended.status);
    }
    close(report[1]);
    int status = -9;
    pollfd p{report[0], POLLIN, 0};
    poll(&p, 1, 30000);
    ASSERT_EQ(read(report[0], &status, sizeof status), static_cast<ssize_t>(sizeof status));
    close(report[0]);
    waitpid(shell, nullptr, 0);
    if (status < 0) {
      ADD_FAILURE() << (status == -100 - SIGTTOU
                            ? "the job was stopped for touching the terminal from the background"
                            : "the shell's step " + std::to_string(-status) + " failed");
      continue;
    }
    const Ended ended{true, status};
    if (c.exits) {
      EXPECT_TRUE(exited_with(ended, 0));
    } else {
      EXPECT_TRUE(killed_by(ended, c.signo));
    }
    EXPECT_TRUE(in_own_mode());
  }
}


// ---- A signal in the middle of a flush ----

struct DyingCase {
  const char* name;
  int signo;
  CtrlHandler handler;  // child_passes: the process dies on the thread that calls the handlers
};

const DyingCase DYING_CASES[] = {
    {"SIGTERM, no handler: the handler cuts the write short", SIGTERM, nullptr},
    {"SIGINT passed on: the process dies on another thread", SIGINT, child_passes},
};

TEST_F(TermSignalsTest, ASignalDuringAFlushLeavesTheTerminalSane) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (const DyingCase& c : DYING_CASES) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(attempt);
      const pid_t pid =
          ready_child([&](int ready) { return program(c.handler, Doing::WRITING, ready); });
      ASSERT_GT(pid, 0);
      // Nobody reads the terminal: the child's write waits with part of its bytes sent.
      // Each try lets a little more through first, to cut the write at another byte.
      std::string let_through;
      for (int i = 0; i < attempt * 3; ++i) let_through += read_until_quiet(master_, 1, 700);
      ASSERT_TRUE(writer_blocked());
      kill(pid, c.signo);
      Ended ended;
      const std::string bytes = let_through + output_after(pid, &ended);
      EXPECT_TRUE(killed_by(ended, c.signo));
      EXPECT_GT(bytes.size(), 1000u);
      EXPECT_TRUE(sane(bytes));
    }
  }
}

// ---- A terminal that stops reading as the signal comes ----

struct StallCase {
  const char* name;
  int signo;
  CtrlHandler handler;  // child_passes: the process dies on the thread that calls the handlers
};

// The terminal reads all the while the program draws, then, as the signal comes, reads nothing
// for a second or five (busy re-wrapping its history, a stalled link): the process still dies
// while it stalls, and what the terminal reads once it reads again ends in a whole sequence,
// with the terminal's modes as they were.
TEST_F(TermSignalsTest, ATerminalThatStallsAtTheSignalIsStillLeftSane) {
  const StallCase cases[] = {
      {"SIGINT passed on", SIGINT, child_passes},
      {"SIGQUIT, no handler", SIGQUIT, nullptr},
      {"SIGTERM, no handler", SIGTERM, nullptr},
      {"SIGHUP passed on", SIGHUP, child_passes},
  };
  for (const auto stall : {std::chrono::seconds(1), std::chrono::seconds(5)}) {
    for (const StallCase& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(stall.count());
      const pid_t pid =
          ready_child([&](int ready) { return program(c.handler, Doing::WRITING, ready); });
      ASSERT_GT(pid, 0);
      // Drawing in full flow: the terminal reads as fast as it can.
      std::string bytes;
      const auto flowing = steady_clock::now() + milliseconds(200);
      while (steady_clock::now() < flowing) bytes += read_until_quiet(master_, 5, 4096);
      kill(pid, c.signo);
      const bool ended_in_stall = ends_within(pid, stall);
      Ended ended;
      bytes += output_after(pid, &ended);
      EXPECT_TRUE(ended_in_stall) << "the process waited for the terminal";
      EXPECT_TRUE(killed_by(ended, c.signo));
      EXPECT_TRUE(sane(bytes));
      EXPECT_TRUE(in_own_mode());
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &original_), 0);
    }
  }
}

// More bytes held than the terminal has room for, and the terminal reads nothing: the dying
// flush writes what fits and no more, on a descriptor that never blocks, and the process ends
// while the terminal still reads nothing.
TEST_F(TermSignalsTest, HeldBytesBeyondTheTerminalsRoomDoNotKeepTheProcessFromDying) {
  // The terminal's buffer full of text but for a little room.
  const int filler = open(ptsname(master_), O_WRONLY | O_NONBLOCK | O_NOCTTY);
  ASSERT_GE(filler, 0);
  const std::string text(1024, 'f');
  while (write(filler, text.data(), text.size()) > 0) {
  }
  close(filler);
  char room[1000];
  ASSERT_EQ(read(master_, room, sizeof room), static_cast<ssize_t>(sizeof room));
  std::string bytes(room, sizeof room);
  const pid_t pid = ready_child([&](int ready) {
    if (!enter_our_mode()) return 91;
    adopt();
    for (int i = 0; term_screen_queued() < TERM_FLUSH_BYTES - 200; ++i) {
      if (!draw(0, i % H, std::string(W, static_cast<char>('a' + i % 26)), i % 2 ? 0x1E : 0x4F))
        return 92;
    }
    if (write(ready, "r", 1) != 1) return 93;
    for (;;) pause();
  });
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  EXPECT_TRUE(ends_within(pid, std::chrono::seconds(5))) << "the process waited for the terminal";
  Ended ended;
  bytes += output_after(pid, &ended);
  EXPECT_TRUE(killed_by(ended, SIGTERM));
  EXPECT_TRUE(sane(bytes));
  EXPECT_TRUE(in_own_mode());
}

// ---- A signal while the terminal's output is stopped ----

struct StoppedCase {
  const char* name;
  Doing doing;
  int signo;
  CtrlHandler handler;
};

TEST_F(TermSignalsTest, WithOutputStoppedTheModeComesBackAndTheProcessStillDies) {
  const StoppedCase cases[] = {
      {"bytes held, SIGTERM, no handler", Doing::HOLDING, SIGTERM, nullptr},
      {"bytes held, SIGINT passed on", Doing::HOLDING, SIGINT, child_passes},
      {"bytes held, SIGQUIT, no handler", Doing::HOLDING, SIGQUIT, nullptr},
      {"bytes held, SIGABRT", Doing::HOLDING, SIGABRT, nullptr},
      {"in a write, SIGTERM, no handler", Doing::WRITING, SIGTERM, nullptr},
      {"in a write, SIGHUP passed on", Doing::WRITING, SIGHUP, child_passes},
  };
  for (const StoppedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(tcflow(slave_, TCOOFF), 0);  // Ctrl+S
    const pid_t pid = ready_child([&](int ready) { return program(c.handler, c.doing, ready); });
    ASSERT_GT(pid, 0);
    ASSERT_FALSE(in_own_mode());
    kill(pid, c.signo);
    const Ended ended = wait_for_end(pid);
    EXPECT_TRUE(killed_by(ended, c.signo));
    EXPECT_TRUE(in_own_mode());
    // Output resumed: whatever the process got out, the terminal is left sane.
    ASSERT_EQ(tcflow(slave_, TCOON), 0);
    EXPECT_TRUE(sane(read_until_quiet(master_, 100)));
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &original_), 0);
  }
}

// ---- A fatal signal that the process survives ----

// A handler that was there before ours, and after which the process goes on.
void carry_on(int) {}

TEST_F(TermSignalsTest, WhenAnEarlierHandlerLetsTheProcessGoOnLaterWritesStillFinish) {
  const pid_t pid = child([&] {
    struct sigaction earlier {};
    earlier.sa_handler = carry_on;
    sigemptyset(&earlier.sa_mask);
    if (sigaction(SIGABRT, &earlier, nullptr) != 0) return 91;
    term_signals_install();
    adopt();
    if (!draw(3, 2, "before", 0x1E)) return 92;
    raise(SIGABRT);
    if (!draw(3, 4, "after", 0x2F) || !term_set_cursor(slave_, Coord{0, 0})) return 93;
    return 0;
  });
  ASSERT_GT(pid, 0);
  Ended ended;
  const std::string bytes = output_after(pid, &ended);
  EXPECT_TRUE(exited_with(ended, 0));
  EXPECT_EQ(count_of(bytes, "after"), 1u);
  EXPECT_LE(count_of(bytes, "before"), 1u);
  EXPECT_TRUE(sane(bytes));
}

// ---- A continue while the process dies ----

enum class Ending { SIGNAL, EXIT };

struct ContinueCase {
  const char* name;
  Ending ending;
  CtrlHandler handler;
};

TEST_F(TermSignalsTest, AContinueWhileTheProcessDiesLeavesTheTerminalsOwnMode) {
  const ContinueCase cases[] = {
      {"SIGTERM, no handler", Ending::SIGNAL, nullptr},
      {"SIGTERM passed on: the process dies on another thread", Ending::SIGNAL, child_passes},
#if !defined(UNDER_ADDRESS_SANITIZER) && !defined(TESTS_UNDER_EMULATOR)
      // Not under AddressSanitizer: its leak check at exit stops the process's threads in a
      // way that a stream of continues keeps from ever finishing. Nor under an emulator, whose
      // own handling of each signal a stream of them can keep from ever letting the exit end
      // (seen once in six runs under qemu-user; never natively).
      {"exit", Ending::EXIT, nullptr},
#endif
  };
  // A race: each try sends continues all through the end.
  constexpr int TRIES = 15;
  for (const ContinueCase& c : cases) {
    SCOPED_TRACE(c.name);
    int left_raw = 0;
    for (int attempt = 0; attempt < TRIES; ++attempt) {
      int go[2];
      ASSERT_EQ(pipe(go), 0);
      const pid_t pid = ready_child([&](int ready) {
        if (c.ending == Ending::SIGNAL) return program(c.handler, Doing::HOLDING, ready);
        if (!enter_our_mode() || write(ready, "r", 1) != 1 || !wait_byte(go[0])) return 93;
        std::exit(0);
      });
      close(go[0]);
      ASSERT_GT(pid, 0);
      if (c.ending == Ending::EXIT) {
        ASSERT_EQ(write(go[1], "g", 1), 1);
      } else {
        kill(pid, SIGTERM);
      }
      const Ended ended = wait_for_end(pid, DEADLINE, [&] { kill(pid, SIGCONT); });
      close(go[1]);
      if (c.ending == Ending::EXIT) {
        ASSERT_TRUE(exited_with(ended, 0));
      } else {
        ASSERT_TRUE(killed_by(ended, SIGTERM));
      }
      if (!in_own_mode()) ++left_raw;
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &original_), 0);
    }
    EXPECT_EQ(left_raw, 0) << "tries that left our mode on the terminal, of " << TRIES;
  }
}

// ---- The close's grace ----

TEST_F(TermSignalsTest, TheGraceAfterACloseEndsUnderAStreamOfContinues) {
  const pid_t pid =
      ready_child([&](int ready) { return program(child_takes, Doing::HOLDING, ready); });
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  const auto start = steady_clock::now();
  const Ended ended = wait_for_end(pid, DEADLINE, [&] { kill(pid, SIGCONT); });
  EXPECT_TRUE(exited_with(ended, 0));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(in_own_mode());
}

struct GraceCase {
  const char* name;
  int signo;
  Doing doing;
};

TEST_F(TermSignalsTest, AfterACloseOrShutdownTheHeldTextReachesTheTerminal) {
  const GraceCase cases[] = {
      {"SIGTERM, bytes held", SIGTERM, Doing::HOLDING},
      {"SIGHUP, bytes held", SIGHUP, Doing::HOLDING},
      {"SIGTERM, still drawing", SIGTERM, Doing::WRITING},
      {"SIGHUP, still drawing", SIGHUP, Doing::WRITING},
  };
  for (const GraceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t pid = ready_child([&](int ready) { return program(child_takes, c.doing, ready); });
    ASSERT_GT(pid, 0);
    kill(pid, c.signo);
    Ended ended;
    const std::string bytes = output_after(pid, &ended);
    EXPECT_TRUE(exited_with(ended, 0));
    if (c.doing == Doing::HOLDING) {
      EXPECT_EQ(count_of(bytes, "held text"), 1u);
    }
    EXPECT_TRUE(sane(bytes));
    EXPECT_TRUE(in_own_mode());
  }
}

// ---- A continue while Ctrl+Z stops the process ----

TEST_F(TermSignalsTest, AContinueThatComesWhileTheProcessStopsIsNotLost) {
  const pid_t pid = ready_child([&](int ready) {
    // A group of its own, whose parent (this process) is in another group of the session: the
    // test may run in an orphaned group (a CI job has no terminal and no job control), where the
    // system discards every stop signal and the child would never stop.
    setpgid(0, 0);
    return program(nullptr, Doing::HOLDING, ready);
  });
  ASSERT_GT(pid, 0);
  // A race: the continue is sent the moment the child has put the terminal's mode back, on
  // its way to the stop, again and again.
  int lost = 0;
  int tries = 0;
  for (; tries < 400 && lost == 0; ++tries) {
    kill(pid, SIGTSTP);
    const auto end = steady_clock::now() + DEADLINE;
    while (!in_own_mode() && steady_clock::now() < end) {
    }
    kill(pid, SIGCONT);
    // The continue came last: the process runs, with our mode on the terminal again.
    const auto settled = steady_clock::now() + milliseconds(500);
    while ((in_own_mode() || state_of(pid) == 'T') && steady_clock::now() < settled)
      std::this_thread::sleep_for(milliseconds(1));
    if (state_of(pid) == 'T' || in_own_mode()) ++lost;
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(lost, 0) << "after " << tries << " tries";
}

// The moment the race above can hardly hit: the continue comes after the stop that started the
// handler and before the handler's first look. The child makes that moment itself: it blocks
// what the system blocks when it starts the handler (the stop, and the handler's installed
// mask), is continued, and only then runs the handler.
TEST_F(TermSignalsTest, AContinueBeforeTheCtrlZHandlerLooksMeansNoStop) {
  const pid_t pid = child([&] {
    setpgid(0, 0);  // as above: where stop signals are not discarded
    if (!enter_our_mode()) return 91;
    struct sigaction stop {};
    if (sigaction(SIGTSTP, nullptr, &stop) != 0 || (stop.sa_flags & SA_SIGINFO) != 0 ||
        stop.sa_handler == SIG_DFL || stop.sa_handler == SIG_IGN)
      return 92;
    sigset_t blocked = stop.sa_mask;
    sigaddset(&blocked, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    raise(SIGCONT);
    stop.sa_handler(SIGTSTP);
    // Here the process goes on, in our mode.
    return mode_now().c_lflag & ICANON ? 93 : 0;
  });
  ASSERT_GT(pid, 0);
  const Ended ended = wait_for_end(pid, DEADLINE, {}, WUNTRACED);
  if (ended.in_time && WIFSTOPPED(ended.status)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "the process stayed stopped";
  }
  EXPECT_TRUE(exited_with(ended, 0));
}

// ---- A child of fork ----

enum class ChildEnd { EXIT, SIGNAL, DRAWS_AND_EXITS };

TEST_F(TermSignalsTest, HeldBytesAreSentOnlyByTheProcessThatDrewThem) {
  for (ChildEnd end : {ChildEnd::EXIT, ChildEnd::SIGNAL, ChildEnd::DRAWS_AND_EXITS}) {
    SCOPED_TRACE(static_cast<int>(end));
    const pid_t pid = child([&] {
      term_signals_install();
      adopt();
      if (!draw(3, 2, "parent text", 0x1E)) return 91;
      const pid_t forked = fork();
      if (forked == 0) {
        if (end == ChildEnd::SIGNAL) raise(SIGTERM);
        if (end == ChildEnd::DRAWS_AND_EXITS && !draw(3, 4, "child text", 0x2F)) _exit(92);
        std::exit(0);
      }
      int status = 0;
      if (waitpid(forked, &status, 0) != forked) return 93;
      if (end == ChildEnd::SIGNAL ? !WIFSIGNALED(status) : status != 0) return 94;
      return term_set_cursor(slave_, Coord{0, 0}) ? 0 : 95;
    });
    ASSERT_GT(pid, 0);
    Ended ended;
    const std::string bytes = output_after(pid, &ended);
    EXPECT_TRUE(exited_with(ended, 0));
    EXPECT_EQ(count_of(bytes, "parent text"), 1u);
    EXPECT_EQ(count_of(bytes, "child text"), end == ChildEnd::DRAWS_AND_EXITS ? 1u : 0u);
    EXPECT_TRUE(sane(bytes));
  }
}

// ---- In this process ----

// A signal handler that takes 1 ms, sent again a little after each ends: a sleep that started
// again after each would get 0.1 ms further each time.
std::atomic<int> handled{0};
void slow_handler(int) {
  const int64_t until = posix_now_ms() + 1;
  while (posix_now_ms() <= until) {
  }
  handled.fetch_add(1);
}

TEST(TermSignalsSleep, ASleepEndsAtItsDeadlineUnderAStreamOfSignals) {
  struct sigaction a {}, before{};
  a.sa_handler = slow_handler;
  sigemptyset(&a.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &a, &before), 0);
  std::atomic<bool> done{false};
  const pthread_t sleeper = pthread_self();
  std::thread sender([&] {
    const auto end = steady_clock::now() + std::chrono::seconds(3);
    while (!done.load() && steady_clock::now() < end) {
      const int seen = handled.load();
      pthread_kill(sleeper, SIGUSR1);
      while (handled.load() == seen && !done.load()) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  const auto start = steady_clock::now();
  posix_sleep_ms(300);
  const auto took = steady_clock::now() - start;
  done.store(true);
  sender.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, milliseconds(700)) << handled.load() << " signals";
}

int32_t counts(uint32_t) {
  handled.fetch_add(1);
  return 1;
}

// Every control signal reaches the handlers, however many come one after another, when the
// thread that calls them could take them too: the program's main thread blocks them, another of
// its threads does not. The thread that calls the handlers must never take one itself (under
// ThreadSanitizer, which delays a signal until the thread it came to is out of its wait, the
// thread would wait for ever for the token its own handler was to write).
TEST(TermSignalsThreads, EveryControlSignalReachesTheHandlers) {
  term_input_reset();
  handled.store(0);
  ASSERT_TRUE(term_set_ctrl_handler(counts, true));
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!done.load()) poll(nullptr, 0, 1);
  });
  sigset_t control, before;
  sigemptyset(&control);
  sigaddset(&control, SIGINT);
  sigaddset(&control, SIGQUIT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &control, &before), 0);
#ifdef UNDER_THREAD_SANITIZER
  // The thread sanitizer now and then loses a signal that comes to a thread between two of its
  // calls (a program that does nothing but this loses a few in a few hundred). Under it a signal
  // not handled in 2 s is sent again: a thread that waits for ever still fails the test. The
  // other builds send each signal once.
  constexpr int SENDS = 3;
#else
  constexpr int SENDS = 1;
#endif
  int reached = 0;
  for (int i = 1; i <= 200; ++i) {
    for (int send = 0; send < SENDS && handled.load() < i; ++send) {
      kill(getpid(), i % 2 ? SIGINT : SIGQUIT);
      const auto end = steady_clock::now() + std::chrono::seconds(5 / SENDS + 1);
      while (handled.load() < i && steady_clock::now() < end) std::this_thread::yield();
    }
    reached = handled.load();
    if (reached < i) break;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  done.store(true);
  worker.join();
  if (SENDS == 1) {
    EXPECT_EQ(reached, 200) << "a signal never reached the handler";
  } else {
    // A signal only slow, not lost, is handled twice.
    EXPECT_GE(reached, 200) << "a signal never reached the handler";
  }
  term_input_reset();
}

}  // namespace

#endif  // _WIN32
