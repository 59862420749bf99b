#include "runtime/platform/posix/term_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/platform/posix/term_input.h"
#include "runtime/platform/posix/term_screen_query.h"
#include "runtime/platform/term_encoder.h"

namespace {

constexpr uint8_t BEL = 7;
constexpr uint16_t TERMINAL_ATTRIBUTE = 7;

enum class ScreenKind : uint8_t { UNSEEN, TERMINAL, PLAIN };

struct TermScreenState {
  ScreenKind kind = ScreenKind::UNSEEN;
  int fd = -1;       // the output that was looked at first; the only one drawn on
  bool tty = false;  // that output is a terminal, answering or not
  TermEncoder grid;
};

TermScreenState screen;

// Keys typed before the terminal answered stay input, ahead of anything typed later.
void keep_typeahead(const uint8_t* bytes, size_t n) {
  if (n != 0) term_input_stash(bytes, n);
}

bool window_size(int fd, int* cols, int* rows) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
  *cols = std::min<int>(ws.ws_col, INT16_MAX);
  *rows = std::min<int>(ws.ws_row, INT16_MAX);
  return true;
}

// The output is the controlling terminal exactly when its session is ours.
bool controlling_terminal(int fd) {
  const pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

void first_use(int fd) {
  if (screen.kind != ScreenKind::UNSEEN) return;
  screen.kind = ScreenKind::PLAIN;
  screen.fd = fd;
  // A write to a closed pipe then fails, and the plain path stops as after a failed WriteFile,
  // instead of the process dying of the signal.
  signal(SIGPIPE, SIG_IGN);
  if (!isatty(fd)) return;
  screen.tty = true;
  int cols = 0, rows = 0;
  if (!window_size(fd, &cols, &rows)) return;
  // Standard input may be a pipe while the output is the terminal: the question goes through
  // the controlling terminal, and only when that is the terminal on the output. A process in
  // the background would be stopped for touching the terminal's mode, so it does not ask.
  if (!controlling_terminal(fd) || tcgetpgrp(fd) != getpgrp()) return;
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return;
  Coord cursor{0, 0};
  const bool answered = term_query_cursor(tty, TERM_QUERY_TIMEOUT_MS, &cursor, keep_typeahead);
  close(tty);
  if (answered && screen.grid.reset(cols, rows, cursor)) screen.kind = ScreenKind::TERMINAL;
}

bool terminal(int fd) {
  first_use(fd);
  return screen.kind == ScreenKind::TERMINAL && fd == screen.fd;
}

// Hands the bytes of one call to the terminal, in one write unless the terminal takes less.
bool send(int fd) {
  const char* p = screen.grid.data();
  size_t left = screen.grid.size();
  bool sent = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd w{fd, POLLOUT, 0};
      ::poll(&w, 1, -1);
    } else if (n == 0 || errno != EINTR) {
      sent = false;
      break;
    }
  }
  screen.grid.clear_output();
  if (!sent) screen.grid.forget();
  return sent;
}

}  // namespace

bool term_screen_info(int fd, ScreenInfo* info) {
  if (!terminal(fd)) return false;
  // The calls of one write take the terminal's cursor where the calls before left it; each
  // write begins with a screen query, so a cursor that something else moved between writes (a
  // key echoed before input takes the terminal over, say) is put right by the next one.
  screen.grid.forget_cursor();
  int cols = 0, rows = 0;
  if (!window_size(fd, &cols, &rows)) return false;
  if (cols != screen.grid.width() || rows != screen.grid.height()) {
    if (!screen.grid.resize(cols, rows)) return false;
    send(fd);
  }
  const Coord size{static_cast<int16_t>(cols), static_cast<int16_t>(rows)};
  info->size = size;
  info->cursor = screen.grid.cursor();
  info->attribute = TERMINAL_ATTRIBUTE;
  info->window = Rect{0, 0, static_cast<int16_t>(cols - 1), static_cast<int16_t>(rows - 1)};
  info->max_window = size;
  return true;
}

bool term_set_window(int fd, bool absolute, const Rect& window) {
  if (!terminal(fd)) return false;
  // The window is the whole buffer and cannot move: only the window it already is will do, as
  // a console refuses a window that does not fit its buffer.
  const Rect whole{0, 0, static_cast<int16_t>(screen.grid.width() - 1),
                   static_cast<int16_t>(screen.grid.height() - 1)};
  const int left = absolute ? window.left : whole.left + window.left;
  const int top = absolute ? window.top : whole.top + window.top;
  const int right = absolute ? window.right : whole.right + window.right;
  const int bottom = absolute ? window.bottom : whole.bottom + window.bottom;
  return left == whole.left && top == whole.top && right == whole.right && bottom == whole.bottom;
}

Coord term_largest_window(int fd) {
  if (!terminal(fd)) return Coord{0, 0};
  return Coord{static_cast<int16_t>(screen.grid.width()),
               static_cast<int16_t>(screen.grid.height())};
}

bool term_set_cursor(int fd, Coord pos) {
  return terminal(fd) && screen.grid.set_cursor(pos) && send(fd);
}

bool term_scroll(int fd, const Rect& source, const Rect* clip, Coord dest, Cell fill) {
  return terminal(fd) && screen.grid.scroll(source, clip, dest, fill) && send(fd);
}

bool term_fill_attribute(int fd, uint16_t attribute, uint32_t count, Coord start,
                         uint32_t* done) {
  *done = 0;
  return terminal(fd) && screen.grid.fill_attribute(attribute, count, start, done) && send(fd);
}

bool term_fill_character(int fd, uint8_t ch, uint32_t count, Coord start, uint32_t* done) {
  *done = 0;
  return terminal(fd) && screen.grid.fill_character(ch, count, start, done) && send(fd);
}

bool term_write_cells(int fd, const Cell* cells, Coord size, Coord origin, Rect* target) {
  return terminal(fd) && screen.grid.write_cells(cells, size, origin, target) && send(fd);
}

void term_beep(int fd) {
  first_use(fd);
  if (!screen.tty || fd != screen.fd) return;
  ssize_t n;
  do n = ::write(fd, &BEL, 1);
  while (n < 0 && errno == EINTR);
}

void term_screen_reset() {
  screen.grid.release();
  screen.kind = ScreenKind::UNSEEN;
  screen.fd = -1;
  screen.tty = false;
}
