#include "runtime/platform/posix/term_input.h"

#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/platform/input_queue.h"
#include "runtime/platform/posix/posix_time.h"
#include "runtime/platform/posix/term_locale.h"
#include "runtime/platform/posix/term_signals.h"
#include "runtime/platform/term_decoder.h"

namespace {

constexpr uint32_t QUEUE_MAX = 1024;
// Bytes read (or stashed by the cursor query) and not yet decoded: the queue takes the keys of
// a read only as far as it has room.
constexpr uint32_t RAW_MAX = 4096;
// A terminal hands over what has arrived a few kilobytes at a time, the rest a moment later:
// input that stops for this long after a read has all been read.
constexpr int ARRIVING_MS = 1;
// How long the end of the process waits for a continue on another thread to finish.
constexpr int64_t RESUME_WAIT_MS = 100;

// What the signal handlers read: they may run at any moment, on any thread.
struct TtyMode {
  std::atomic<int> fd{-1};      // the terminal whose mode we changed, -1 for none
  std::atomic<int> in_use{0};   // 1 while the program runs with the terminal in our mode
  // 1 while a mode of ours (the input's, or the cursor query's) is on the terminal, so that
  // only then is the terminal's own put back: after a stop it already is, and the terminal may
  // belong to another job by now.
  std::atomic<int> changed{0};
  // Once the process is ending, nothing may take our mode up again; resuming counts the
  // continues under way, for the end to wait for.
  std::atomic<int> ending{0};
  std::atomic<int> resuming{0};
  // The process that changed the mode: a child it forks must not put the mode back under it.
  std::atomic<int> owner{0};
  termios saved{};              // the terminal's own mode
  termios ours{};
  bool exit_hook = false;
};
static_assert(std::atomic<int>::is_always_lock_free, "signal handlers read these flags");

struct TermInput {
  bool bound = false;           // fd is the input being served
  int fd = -1;
  bool terminal = false;        // its bytes are a terminal's and go through the decoder
  bool started = false;         // the first peek or read has happened
  bool ended = false;           // its end was seen and reported
  uint32_t console_mode = MODE_PROCESSED_INPUT;
  TermDecoder decoder{};
  int64_t last_byte_ms = 0;     // when the decoder last got a byte, for the lone ESC
  InputQueue<QUEUE_MAX> queue;
  uint8_t raw[RAW_MAX]{};
  uint32_t raw_start = 0;
  uint32_t raw_len = 0;
};

TtyMode tty;
TermInput input;

void restore_at_exit() {
  tty.in_use.store(0);
  term_input_restore_mode_at_end();
}

// Makes tty.saved the mode put back at exit and before a signal's default action. The handlers
// are in place before anyone changes the mode, so no signal finds the terminal changed without
// a way back.
void watch_saved_mode(int fd) {
  static constexpr TermModeActions MODE{term_input_restore_mode, term_input_restore_mode_at_end,
                                        term_input_resume_mode};
  term_signals_watch_mode(&MODE);
  term_signals_install();
  if (!tty.exit_hook) {
    tty.exit_hook = true;
    std::atexit(restore_at_exit);
  }
  tty.owner.store(static_cast<int>(getpid()));
  tty.fd.store(fd);
}

void enter_terminal_mode(int fd) {
  termios t;
  if (tcgetattr(fd, &tty.saved) != 0) return;
  t = tty.saved;
  // CR stays CR so that Enter and Ctrl+J differ; Ctrl+S, Ctrl+Q, Ctrl+V and Ctrl+O are keys.
  t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP);
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  t.c_lflag |= ISIG;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  tty.ours = t;
  watch_saved_mode(fd);
  tty.in_use.store(1);
  tty.changed.store(1);
  tcsetattr(fd, TCSANOW, &tty.ours);
}

void leave_terminal_mode() {
  tty.in_use.store(0);
  term_input_restore_mode();
  tty.fd.store(-1);
  tty.changed.store(0);
}

void bind(int fd) {
  if (input.bound && input.fd == fd) return;
  if (input.started && input.terminal) leave_terminal_mode();
  input.bound = true;
  input.fd = fd;
  input.terminal = isatty(fd) == 1;
  input.started = false;
  input.ended = false;
  term_decoder_between_keys(&input.decoder);
  input.queue.clear();
}

void start() {
  if (input.started) return;
  input.started = true;
  if (input.terminal) enter_terminal_mode(input.fd);
}

void end_input() {
  if (input.ended) return;
  input.ended = true;
  term_signals_post_input_end();
}

void push_all(const InputRecord* records, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) input.queue.push(records[i]);
}

// Decodes the bytes read, oldest first, while the queue has room for what a byte can give.
void decode_raw() {
  if (input.raw_len == 0) return;
  term_decoder_set_charset(&input.decoder, term_input_charset());
  term_decoder_set_time(&input.decoder, posix_now_ms());
  while (input.raw_len > 0 && input.queue.room() >= TERM_DECODER_OUT_MAX) {
    const uint8_t b = input.raw[input.raw_start];
    InputRecord out[TERM_DECODER_OUT_MAX];
    push_all(out, input.terminal ? term_decoder_feed(&input.decoder, b, out)
                                 : term_decoder_plain_byte(b, out));
    ++input.raw_start;
    --input.raw_len;
  }
  if (input.raw_len == 0) input.raw_start = 0;
}

// Room for more bytes at the end of the raw bytes, the bytes kept moved to the front first.
uint32_t raw_room() {
  if (input.raw_start > 0) {
    std::memmove(input.raw, input.raw + input.raw_start, input.raw_len);
    input.raw_start = 0;
  }
  return RAW_MAX - input.raw_len;
}

// Waits up to timeout_ms (-1: without limit) for the input and reads what has arrived into the
// raw bytes; true when bytes came.
bool read_some(int timeout_ms) {
  if (input.fd < 0) {
    end_input();
    return false;
  }
  pollfd p{input.fd, POLLIN, 0};
  const int r = poll(&p, 1, timeout_ms);
  if (r <= 0) return false;  // nothing yet, or a signal cut the wait short
  if (p.revents & POLLNVAL) {
    end_input();
    return false;
  }
  const uint32_t room = raw_room();
  if (room == 0) return false;
  const ssize_t n = ::read(input.fd, input.raw + input.raw_len, room);
  if (n < 0) {
    // EIO is a terminal that has hung up.
    if (errno != EINTR && errno != EAGAIN) end_input();
    return false;
  }
  if (n == 0) {
    end_input();
    return false;
  }
  input.raw_len += static_cast<uint32_t>(n);
  input.last_byte_ms = posix_now_ms();
  return true;
}

int64_t lone_escape_wait_left() {
  const int64_t left = LONE_ESCAPE_MS - (posix_now_ms() - input.last_byte_ms);
  return left > 0 ? left : 0;
}

void flush_if_quiet() {
  if (input.raw_len > 0 || !term_decoder_pending(&input.decoder) || lone_escape_wait_left() > 0)
    return;
  InputRecord out[TERM_DECODER_OUT_MAX];
  push_all(out, term_decoder_flush(&input.decoder, out));
}

// Brings input into an empty queue, waiting up to timeout_ms for it: one round, which reads and
// decodes until it has keys to give or nothing more has arrived, for TERM_INPUT_ROUND_MS at
// most after the first bytes came.
void fill(int timeout_ms) {
  decode_raw();
  if (input.queue.size() > 0) return;
  if (input.ended) {
    if (timeout_ms != 0 && term_decoder_pending(&input.decoder)) poll(nullptr, 0, timeout_ms);
  } else if (read_some(timeout_ms)) {
    const int64_t round_end = posix_now_ms() + TERM_INPUT_ROUND_MS;
    for (;;) {
      decode_raw();
      if (input.queue.size() > 0 || posix_now_ms() >= round_end || !read_some(ARRIVING_MS))
        break;
    }
  }
  if (input.queue.size() == 0) flush_if_quiet();
}

}  // namespace

bool term_get_mode(int fd, uint32_t* mode) {
  if (isatty(fd) != 1) return false;
  *mode = input.console_mode;
  return true;
}

bool term_set_mode(int fd, uint32_t mode) {
  if (isatty(fd) != 1) return false;
  input.console_mode = mode;
  return true;
}

bool term_peek_input(int fd, InputRecord* records, uint32_t room_for, uint32_t* count) {
  bind(fd);
  start();
  if (input.queue.take_read_ahead()) fill(0);
  *count = input.queue.show(records, room_for);
  return true;
}

bool term_read_input(int fd, InputRecord* records, uint32_t room_for, uint32_t* count) {
  *count = 0;
  bind(fd);
  start();
  for (;;) {
    if (input.queue.size() == 0) fill(0);
    if (input.queue.size() > 0 || room_for == 0) break;
    const bool pending = term_decoder_pending(&input.decoder);
    if (input.ended && !pending && input.raw_len == 0) return false;
    fill(pending ? static_cast<int>(lone_escape_wait_left()) : -1);
  }
  const uint32_t n = input.queue.copy(records, room_for);
  input.queue.drop(n);
  *count = n;
  return true;
}

bool term_write_input(int fd, const InputRecord* records, uint32_t count, uint32_t* written) {
  bind(fd);
  uint32_t n = 0;
  while (n < count && input.queue.room() > 0) input.queue.push(records[n++]);
  *written = n;
  return true;
}

bool term_set_ctrl_handler(CtrlHandler handler, bool add) {
  return term_signals_set_handler(handler, add);
}

void term_input_stash(const uint8_t* bytes, size_t n) {
  // Keys typed faster than a cursor reply comes back are few; beyond the room they are lost.
  const size_t fits = raw_room();
  if (n > fits) n = fits;
  std::memcpy(input.raw + input.raw_len, bytes, n);
  input.raw_len += static_cast<uint32_t>(n);
  input.last_byte_ms = posix_now_ms();
}

bool term_in_foreground(int fd) {
  const pid_t foreground = tcgetpgrp(fd);
  return foreground == -1 || foreground == getpgrp();
}

void term_input_owe_cursor_report(const TermOwedReport& report) {
  term_decoder_owe_cursor_report(&input.decoder, report);
}

void term_input_restore_mode() {
  const int fd = tty.fd.load();
  if (fd < 0 || tty.owner.load() != static_cast<int>(getpid())) return;
  if (tty.changed.load() == 0 || !term_in_foreground(fd)) return;
  tcsetattr(fd, TCSANOW, &tty.saved);
  tty.changed.store(0);
}

void term_input_restore_mode_at_end() {
  tty.ending.store(1);
  // A continue on another thread that got past its look at `ending` puts our mode on first;
  // ours goes after it. The wait is bounded: the continue may be the one this handler cut short.
  posix_wait_while(tty.resuming, posix_now_ms() + RESUME_WAIT_MS);
  term_input_restore_mode();
}

void term_input_guard_mode(int fd) {
  // Once the input side holds the terminal, its saved mode is already the one to put back.
  if (tty.fd.load() >= 0) return;
  if (tcgetattr(fd, &tty.saved) != 0) return;
  watch_saved_mode(fd);
  tty.changed.store(1);
}

void term_input_unguard_mode(int fd) {
  if (tty.in_use.load() != 0 || tty.fd.load() != fd) return;
  tty.fd.store(-1);
  tty.changed.store(0);
}

void term_input_resume_mode() {
  tty.resuming.fetch_add(1);
  const int fd = tty.fd.load();
  if (tty.ending.load() == 0 && fd >= 0 && tty.in_use.load() != 0 &&
      tty.owner.load() == static_cast<int>(getpid()) && term_in_foreground(fd)) {
    tty.changed.store(1);
    tcsetattr(fd, TCSANOW, &tty.ours);
  }
  tty.resuming.fetch_sub(1);
}

void term_input_reset() {
  leave_terminal_mode();
  tty.ending.store(0);
  input = TermInput{};
  term_signals_reset();
}
