#include "runtime/platform/posix/term_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/platform/posix/posix_time.h"
#include "runtime/platform/posix/term_input.h"
#include "runtime/platform/posix/term_locale.h"
#include "runtime/platform/posix/term_screen_query.h"
#include "runtime/platform/posix/term_signals.h"
#include "runtime/platform/term_encoder.h"

namespace {

constexpr uint8_t BEL = 7;
constexpr uint16_t TERMINAL_ATTRIBUTE = 7;
// Nobody types between the calls of one write, nor between writes that follow one another at
// once: a line typed and echoed means the program left the terminal alone for longer than this,
// far longer for a person at the keys. Asking the terminal only then keeps a burst of writes
// from costing a round trip to it each (the report of choice_bench is fourteen).
constexpr int64_t ECHO_QUIET_MS = 5;
// How long a process that dies of a signal waits for the terminal to take its last bytes (its
// output may be stopped, by Ctrl+S or tcflow), and for a call on another thread to finish.
constexpr int64_t ENDING_WAIT_MS = 500;
// And for the few bytes that put right a write cut short, once what was queued is dropped.
constexpr int64_t TAIL_WAIT_MS = 100;
// Sent with every question that takes the terminal over: the scroll region the whole screen,
// the cursor kept where it is (ESC 7, ESC 8), so that the cursor's answer is in the screen's
// own rows whatever origin mode says, and the scrolls and cursor moves of the calls mean what
// they say.
constexpr char WHOLE_REGION[] = "\x1b" "7\x1b[r\x1b" "8";
// The first time, the terminal is also asked for the modes the calls change (DECRQM): autowrap,
// origin mode, insert mode, answered before the cursor's place, and before the region changes.
constexpr char FIRST_QUESTION[] = "\x1b[?7$p\x1b[?6$p\x1b[4$p\x1b" "7\x1b[r\x1b" "8";

enum class ScreenKind : uint8_t { UNSEEN, TERMINAL, PLAIN };

struct TermScreenState {
  ScreenKind kind = ScreenKind::UNSEEN;
  int fd = -1;       // the output that was looked at first; the only one drawn on
  bool tty = false;  // that output is a terminal, answering or not
  // A descriptor of the backend's own for that terminal, which never blocks (-1 where none can
  // be had), so that no write can keep a thread in the kernel once the process is ending; the
  // file it was opened on, to open it again when the output is another file.
  int out = -1;
  dev_t out_dev = 0;
  ino_t out_ino = 0;
  // The terminal's own modes, as it told them when it was first asked.
  TermUserModes modes;
  bool exit_hook = false;
  // The terminal was someone else's since the last screen query (the process was stopped and
  // continued): the picture may no longer be the screen. Set from a signal handler.
  std::atomic<bool> stale{false};
  // The terminal may have echoed typed input since the last query; false once a relearn went
  // unanswered, for a terminal that does not answer in time would cost that time at every write.
  bool follow_echo = true;
  // When the terminal's cursor was last known: the terminal told where it is, or a query or a
  // cursor placement handed control back.
  int64_t last_look_ms = 0;
  // Held while a call works on the grid's bytes, so that a flush from a signal handler never
  // sends a call's bytes half made, nor reads a buffer that is being moved.
  std::atomic<int> busy{0};
  // 1 while the holder is handing the bytes to the terminal, and after a flush that the end of
  // the process stopped: the terminal may be left inside a sequence.
  std::atomic<int> flushing{0};
  // 1 while a thread is in a write to the terminal (one that cannot wait there, on out).
  std::atomic<int> in_write{0};
  // 1 once the process is ending by a signal: no call takes the bytes any more and no write
  // starts, so that the last flush gets them however busy the other threads are.
  std::atomic<int> ending{0};
  // 1 once a dying process's flush put right a flush that it cut short, and then went on: the
  // rest of that flush must not follow.
  std::atomic<int> abandoned{0};
  TermEncoder grid;
};

TermScreenState screen;
// This thread holds busy: a signal handler that finds the bytes held by the very call it cut
// short must not wait for them.
__attribute__((tls_model("initial-exec"))) thread_local bool held_here = false;

// While the owner holds the bytes, nobody else touches them; a dying process's flush that got
// there first keeps them until the process is gone.
class Hold {
 public:
  Hold() {
    while (screen.ending.load() != 0 || screen.busy.exchange(1, std::memory_order_acquire) != 0) {
    }
    held_here = true;
  }
  ~Hold() {
    held_here = false;
    screen.busy.store(0, std::memory_order_release);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

void flush_at_exit();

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

bool dumb_terminal() {
  const char* type = std::getenv("TERM");
  return type && std::strcmp(type, "dumb") == 0;
}

// The modes the first question found.
TermUserModes modes_told;
void note_mode(bool dec, int32_t mode, int32_t value) {
  const bool set = value == 1 || value == 3;
  if (dec && mode == 7) modes_told.autowrap_off = value == 2 || value == 4;
  if (dec && mode == 6) modes_told.origin_on = set;
  if (!dec && mode == 4) modes_told.insert_on = set;
}

// Asks the terminal on fd where its cursor is, along with ask. Standard input may be a pipe while
// the output is the terminal: the question goes through the controlling terminal, and only when
// that is the terminal on the output. A process in the background would be stopped for touching
// the terminal's mode, so it does not ask. Nothing when it did not ask; unless_typed asks as
// term_query_cursor_unless_typed does. While nothing says what the terminal speaks, the
// question learns that too (term_locale.h).
std::optional<TermQueryResult> ask_cursor(int fd, bool unless_typed, const TermQuestion& ask,
                                          Coord* cursor) {
  if (!controlling_terminal(fd) || !term_in_foreground(fd)) return std::nullopt;
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  TermShows shows = TermShows::UNKNOWN;
  TermQuestion question = ask;
  if (!term_charset_known()) question.shows = &shows;
  TermQueryResult result;
  if (unless_typed) {
    result = term_query_cursor_unless_typed(tty, TERM_QUERY_TIMEOUT_MS, cursor, keep_typeahead,
                                            question);
  } else {
    result = term_query_cursor(tty, TERM_QUERY_TIMEOUT_MS, cursor, keep_typeahead, question)
                 ? TermQueryResult::ANSWERED
                 : TermQueryResult::NO_ANSWER;
  }
  close(tty);
  // A terminal that shows single bytes may take any of the 8-bit sets: only ASCII is the same
  // in all of them.
  if (shows != TermShows::UNKNOWN) {
    term_charset_learned(shows == TermShows::UTF8 ? TermCharset::UTF8 : TermCharset::ASCII);
    screen.grid.set_charset(term_output_charset());
  }
  // Nothing can have been echoed between the answer and now.
  if (result == TermQueryResult::ANSWERED) screen.last_look_ms = posix_now_ms();
  return result;
}

// The picture becomes a terminal of cols x rows that nobody has drawn on, its cursor at cursor,
// with the window-wide state the calls rely on; plain, and false, when the grid cannot be had.
// With the bytes held.
bool take_terminal(int cols, int rows, Coord cursor) {
  screen.grid.set_charset(term_output_charset());
  if (!screen.grid.reset(cols, rows, cursor)) {
    screen.kind = ScreenKind::PLAIN;
    return false;
  }
  // Nobody sees the terminal between flush points, so the calls in between need not leave it
  // sane each time: moving the cursor back and switching autowrap on after every line would
  // be most of the bytes of a long text.
  screen.grid.defer(true);
  // After a successful reset there is room for these few bytes, or no call could be made.
  screen.grid.take_window(screen.modes);
  screen.kind = ScreenKind::TERMINAL;
  return true;
}

// The output's first touch. A write to a closed pipe then fails, and the plain path stops as
// after a failed WriteFile, instead of the process dying of the signal; and what a signal does
// to the terminal takes in the screen's part.
void first_touch() {
  signal(SIGPIPE, SIG_IGN);
  static constexpr TermScreenActions SCREEN{term_screen_flush_for_signal, term_screen_mark_stale};
  term_signals_watch_screen(&SCREEN);
}

// A text that ends in the last column leaves the terminal waiting to wrap: the next glyph
// starts a new line. The cursor's answer cannot tell that from a cursor merely placed in that
// column, so a program that starts there starts on a new line, scrolling at the bottom, as text
// that followed such a text would: nothing of what stands in the last cell is overwritten.
void start_after_a_full_row() {
  TermEncoder& grid = screen.grid;
  const Coord at = grid.cursor();
  if (grid.width() < 2 || at.x != grid.width() - 1) return;
  const auto last_row = static_cast<int16_t>(grid.height() - 1);
  if (at.y == last_row) {
    grid.scroll(Rect{0, 1, static_cast<int16_t>(grid.width() - 1), last_row}, nullptr,
                Coord{0, 0}, Cell{' ', TERMINAL_ATTRIBUTE});
  }
  grid.set_cursor(Coord{0, std::min<int16_t>(static_cast<int16_t>(at.y + 1), last_row)});
}

void first_use(int fd) {
  if (screen.kind != ScreenKind::UNSEEN) return;
  screen.kind = ScreenKind::PLAIN;
  screen.fd = fd;
  first_touch();
  if (!isatty(fd)) return;
  screen.tty = true;
  int cols = 0, rows = 0;
  if (!window_size(fd, &cols, &rows)) return;
  // A terminal that says it can do nothing but show text gets nothing else, not even the
  // question.
  if (dumb_terminal()) return;
  Coord cursor{0, 0};
  modes_told = TermUserModes{};
  if (ask_cursor(fd, false, TermQuestion{FIRST_QUESTION, note_mode}, &cursor) !=
      TermQueryResult::ANSWERED)
    return;
  // The window may have changed size while the terminal was asked: the answer is in the window
  // of now.
  window_size(fd, &cols, &rows);
  term_screen_adopt(fd, cols, rows, cursor, modes_told);
}

bool terminal(int fd) {
  first_use(fd);
  return screen.kind == ScreenKind::TERMINAL && fd == screen.fd;
}

// The terminal echoes what is typed at it, and what is typed is the program's standard input:
// a line the program reads has been echoed where the cursor stood, and the cursor moved on.
bool echoes_typed_input(int fd) {
  if (!screen.follow_echo || posix_now_ms() - screen.last_look_ms < ECHO_QUIET_MS) return false;
  termios mode;
  if (tcgetattr(fd, &mode) != 0 || !(mode.c_lflag & ECHO)) return false;
  struct stat in {}, out {};
  return isatty(STDIN_FILENO) == 1 && fstat(STDIN_FILENO, &in) == 0 && fstat(fd, &out) == 0 &&
         in.st_rdev == out.st_rdev;
}

// Asks the terminal where its cursor is now, for a picture that something else may have changed.
// A line typed and not yet read stays where it is: the question would take it from the program.
// take_over, after the terminal was someone else's (a stop) or changed size: the terminal is
// taken as it now is, the window-wide state set again with the question, and the picture gives
// up every cell, so that no cell of the program's is ever painted again over what others wrote
// or where the terminal moved its lines, and the text goes on from the cursor. Otherwise (typed
// input echoed) the same where the cursor moved. A terminal not asked that changed size is
// taken at its new size with the cursor known before. True when the terminal was asked.
bool relearn(int fd, bool take_over) {
  const Coord was = screen.grid.cursor();
  Coord cursor = was;
  const std::optional<TermQueryResult> result =
      ask_cursor(fd, true, take_over ? TermQuestion{WHOLE_REGION} : TermQuestion{}, &cursor);
  const bool asked = result && *result != TermQueryResult::TYPED_AHEAD;
  if (result == TermQueryResult::NO_ANSWER) screen.follow_echo = false;
  // At the size of now, for the cursor stands in the window of now.
  int cols = screen.grid.width(), rows = screen.grid.height();
  window_size(fd, &cols, &rows);
  const bool resized = cols != screen.grid.width() || rows != screen.grid.height();
  const bool moved = cursor.x != was.x || cursor.y != was.y;
  if (resized || moved || (take_over && asked)) take_terminal(cols, rows, cursor);
  return asked;
}

// A descriptor of its own for the terminal on fd, that never blocks: the shared one's flags
// belong to the shell too. -1 where /proc cannot give one.
int open_nonblocking(int fd) {
  char path[32] = "/proc/self/fd/";
  const size_t at = sizeof "/proc/self/fd/" - 1;
  path[at + term_put_decimal(path + at, fd)] = '\0';
  return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// The descriptor to write the terminal's bytes to: the backend's own, opened again when fd has
// come to name another file since.
int output_of(int fd) {
  struct stat now {};
  if (fstat(fd, &now) != 0) return fd;
  if (screen.out >= 0 && now.st_dev == screen.out_dev && now.st_ino == screen.out_ino)
    return screen.out;
  if (screen.out >= 0) close(screen.out);
  screen.out = open_nonblocking(fd);
  screen.out_dev = now.st_dev;
  screen.out_ino = now.st_ino;
  return screen.out >= 0 ? screen.out : fd;
}

// Writes all the bytes, in one write unless the terminal takes less. A terminal that takes no
// more for now is waited for as long as it takes, but no write starts once the process is ending
// by a signal (its last flush, flush_while_dying, has the bytes' fate in hand then) or once that
// flush put right the one under way.
bool send_all(int fd, const char* p, size_t left) {
  while (left > 0) {
    // Either the dying flush sees this write under way and waits for it, or this sees the end.
    screen.in_write.store(1);
    if (screen.ending.load() != 0 || screen.abandoned.load() != 0) {
      screen.in_write.store(0);
      return false;
    }
    const ssize_t n = ::write(fd, p, left);
    const int error = errno;
    screen.in_write.store(0);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      pollfd w{fd, POLLOUT, 0};
      ::poll(&w, 1, -1);
    } else if (n == 0 || error != EINTR) {
      return false;
    }
  }
  return true;
}

// Hands the bytes of the calls since the last flush to the terminal. After a failed write the
// terminal's state is not known.
bool flush(int fd) {
  screen.grid.settle();
  if (screen.grid.size() == 0) return true;
  screen.flushing.store(1);
  const bool sent = send_all(output_of(fd), screen.grid.data(), screen.grid.size());
  if (sent || screen.ending.load() == 0) screen.flushing.store(0);
  screen.abandoned.store(0);
  screen.grid.clear_output();
  if (!sent) screen.grid.forget();
  return sent;
}

// Bytes wait for the next flush point unless there are many: a terminal behind a multiplexer
// would otherwise see nothing for a long write, and the buffer would grow with it.
bool queue(int fd) { return screen.grid.size() < TERM_FLUSH_BYTES || flush(fd); }

// One console operation on the grid, its bytes queued, or sent at once when the operation hands
// control back to the user. A call that failed for want of room for its bytes may fit once the
// queued ones are out; a call that fails for any other reason changed nothing and fails again.
template <typename Operation>
bool drawn(int fd, Operation operation, bool send_now = false) {
  if (!terminal(fd)) return false;
  Hold hold;
  bool done = operation();
  if (!done && screen.grid.size() > 0) {
    const bool sent = flush(fd);
    done = operation() && sent;
  }
  if (send_now) {
    const bool sent = flush(fd);
    return done && sent;
  }
  return done && queue(fd);
}

// The last flush of a process that exits. A call in progress on another thread keeps its
// bytes: they are not finished, and waiting for them could wait for ever.
void flush_at_exit() {
  if (screen.kind != ScreenKind::TERMINAL) return;
  if (screen.busy.exchange(1, std::memory_order_acquire) != 0) return;
  held_here = true;
  // The terminal's own modes back, and what follows the program on the terminal (the shell's
  // prompt) goes where it would go after the same text from any other program.
  screen.grid.give_back();
  screen.grid.end_like_text();
  flush(screen.fd);  // after a whole call the settle allocates nothing
  held_here = false;
  screen.busy.store(0, std::memory_order_release);
}

// Writes bytes until they are all out or the deadline has passed; true when all went. On the
// backend's own descriptor, which never blocks; on the shared one a write of more than the
// terminal has room for would wait, so it writes little at a time. Async-signal-safe.
bool send_until(const char* p, size_t left, int64_t deadline) {
  const int out = screen.out >= 0 ? screen.out : screen.fd;
  const size_t most = screen.out >= 0 ? left : 256;
  while (left > 0) {
    const int64_t wait = deadline - posix_now_ms();
    if (wait <= 0) break;
    pollfd w{out, POLLOUT, 0};
    const int ready = ::poll(&w, 1, static_cast<int>(wait));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (w.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    const ssize_t n = ::write(out, p, left < most ? left : most);
    if (n > 0) {
      p += n;
      left -= static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      break;
    }
  }
  return left == 0;
}

// The last bytes of a dying process (TermEncoder::last_bytes). They go whole: after output cut
// short, and where they do not fit whole, what is still queued for the terminal is dropped
// first, so that they fit however long the terminal stalls (the text lost is a dying program's;
// the terminal left sane is the user's). Async-signal-safe.
void send_last_bytes(bool cut, int64_t deadline) {
  char last[TERM_LAST_BYTES_MAX];
  size_t n = screen.grid.last_bytes(cut, last);
  if (!cut) {
    if (n == 0 || send_until(last, n, deadline)) return;
    // Cut short in their turn.
    n = screen.grid.last_bytes(true, last);
  }
  tcflush(screen.fd, TCOFLUSH);
  send_until(last, n, std::max(deadline, posix_now_ms() + TAIL_WAIT_MS));
}

// The last flush of a process that a signal ends. A call under way on another thread is given
// a while to finish; one this handler cut short keeps its bytes. The bytes go out while the
// terminal takes them within the wait; whatever was cut short, by this or by the handler
// itself, is followed by the bytes that leave the terminal sane. Unless the process may go on,
// the bytes stay held after: nothing else is sent by a process that is ending.
void flush_while_dying(bool then_dies) {
  if (screen.kind != ScreenKind::TERMINAL) return;
  const int64_t deadline = posix_now_ms() + ENDING_WAIT_MS;
  screen.ending.store(1);
  if (!held_here) posix_wait_while(screen.busy, deadline);
  bool cut = false;
  int free = 0;
  const bool ours = screen.busy.compare_exchange_strong(free, 1, std::memory_order_acquire);
  if (ours) {
    screen.grid.settle();  // after a whole call it allocates nothing
    cut = !send_until(screen.grid.data(), screen.grid.size(), deadline);
    screen.grid.clear_output();
  } else if (!held_here) {
    // The write under way on another thread, which cannot wait in the kernel, ends at once,
    // and none starts after it.
    posix_wait_while(screen.in_write, std::max(deadline, posix_now_ms() + TAIL_WAIT_MS));
  }
  // A flush under way, here or on another thread, or stopped by the end.
  if (screen.flushing.load() != 0) {
    cut = true;
    if (!then_dies) screen.abandoned.store(1);
  }
  send_last_bytes(cut, deadline);
  if (!then_dies) {
    if (ours) screen.busy.store(0, std::memory_order_release);
    screen.ending.store(0);
  }
}

// A child of fork shares the terminal, but the bytes held are its parent's, for its parent to
// send; the child starts without them, and takes nothing about the terminal for granted. No
// call of another thread goes on in the child.
void forget_in_child() {
  screen.busy.store(0);
  screen.flushing.store(0);
  screen.in_write.store(0);
  screen.abandoned.store(0);
  held_here = false;
  screen.grid.clear_output();
  screen.grid.forget();
}

}  // namespace

bool term_screen_info(int fd, ScreenInfo* info) {
  if (!terminal(fd)) return false;
  Hold hold;
  // A query is where the runtime looks at the screen, and where a write ends: what the calls
  // before have drawn is on the terminal from here on.
  flush(fd);
  // The calls of one write take the terminal's cursor where the calls before left it; each
  // write begins with a screen query, so a cursor that something else moved between writes (a
  // key echoed before input takes the terminal over, say) is put right by the next one.
  screen.grid.forget_cursor();
  int cols = 0, rows = 0;
  if (!window_size(fd, &cols, &rows)) return false;
  // After a stop, or a resize at any moment (the terminal rearranges its lines as it sees fit),
  // the picture's cells are no longer the screen's: the terminal is taken as it now is. Not the
  // terminal again yet (in the background, or a line typed ahead): asked again at the next
  // query.
  const bool resized = cols != screen.grid.width() || rows != screen.grid.height();
  if (screen.stale.exchange(false) || resized) {
    if (!relearn(fd, true)) screen.stale.store(true);
  } else if (echoes_typed_input(fd)) {
    relearn(fd, false);
  }
  if (screen.kind != ScreenKind::TERMINAL) return false;
  // A terminal taken again is in shape before the query answers: the window-wide state set, the
  // cursor placed. A write on the plain path that follows sends nothing of the picture's.
  flush(fd);
  cols = screen.grid.width();
  rows = screen.grid.height();
  const Coord size{static_cast<int16_t>(cols), static_cast<int16_t>(rows)};
  info->size = size;
  info->cursor = screen.grid.cursor();
  info->attribute = TERMINAL_ATTRIBUTE;
  info->window = Rect{0, 0, static_cast<int16_t>(cols - 1), static_cast<int16_t>(rows - 1)};
  info->max_window = size;
  screen.last_look_ms = posix_now_ms();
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

// The runtime places the cursor when it hands control back (the end of every write): the
// terminal shows everything from then on.
bool term_set_cursor(int fd, Coord pos) {
  screen.last_look_ms = posix_now_ms();
  return drawn(fd, [&] { return screen.grid.set_cursor(pos); }, true);
}

bool term_scroll(int fd, const Rect& source, const Rect* clip, Coord dest, Cell fill) {
  return drawn(fd, [&] { return screen.grid.scroll(source, clip, dest, fill); });
}

bool term_fill_attribute(int fd, uint16_t attribute, uint32_t count, Coord start,
                         uint32_t* done) {
  *done = 0;
  return drawn(fd, [&] { return screen.grid.fill_attribute(attribute, count, start, done); });
}

bool term_fill_character(int fd, uint8_t ch, uint32_t count, Coord start, uint32_t* done) {
  *done = 0;
  return drawn(fd, [&] { return screen.grid.fill_character(ch, count, start, done); });
}

bool term_write_cells(int fd, const Cell* cells, Coord size, Coord origin, Rect* target) {
  const Rect asked = *target;
  return drawn(fd, [&] {
    *target = asked;
    return screen.grid.write_cells(cells, size, origin, target);
  });
}

bool term_write_file(int fd, const void* bytes, uint32_t count, uint32_t* written) {
  first_use(fd);
  const bool to_terminal = fd == screen.fd ? screen.tty : isatty(fd) == 1;
  if (!to_terminal) {
    ssize_t n;
    do n = ::write(fd, bytes, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    *written = static_cast<uint32_t>(n);
    return true;
  }
  const bool ours = screen.kind == ScreenKind::TERMINAL && fd == screen.fd;
  if (ours) {
    // What was drawn before the text comes before it.
    Hold hold;
    flush(fd);
  }
  const auto* text = static_cast<const uint8_t*>(bytes);
  uint32_t done = 0;
  bool sent = true;
  while (done < count) {
    char out[TERM_FLUSH_BYTES];
    size_t used = 0;
    const size_t n = term_plain_text(term_output_charset(), text + done, count - done, out,
                                     sizeof out, &used);
    if (!send_all(fd, out, n)) {
      sent = false;
      break;
    }
    done += static_cast<uint32_t>(used);
  }
  if (ours) {
    // The text took the cursor where the picture cannot follow it: the next call places it.
    Hold hold;
    screen.grid.forget_cursor();
  }
  *written = done;
  return sent || done > 0;
}

void term_beep(int fd) {
  first_use(fd);
  if (!screen.tty || fd != screen.fd) return;
  // The tone belongs after the text drawn before it.
  term_screen_flush();
  ssize_t n;
  do n = ::write(fd, &BEL, 1);
  while (n < 0 && errno == EINTR);
}

void term_screen_mark_stale() { screen.stale.store(true); }

void term_screen_flush() {
  if (screen.kind != ScreenKind::TERMINAL) return;
  Hold hold;
  flush(screen.fd);
}

void term_screen_adopt(int fd, int cols, int rows, Coord cursor, const TermUserModes& modes) {
  if (screen.kind == ScreenKind::UNSEEN) first_touch();
  {
    Hold hold;
    screen.fd = fd;
    screen.tty = true;
    screen.modes = modes;
    // Opened now: a process that dies before its first flush needs it most.
    output_of(fd);
    if (!take_terminal(cols, rows, cursor)) return;
    start_after_a_full_row();
  }
  // At exit, queued bytes are the end of the program's output; none of them may be lost.
  if (!screen.exit_hook) {
    screen.exit_hook = true;
    std::atexit(flush_at_exit);
    pthread_atfork(nullptr, nullptr, forget_in_child);
  }
}

size_t term_screen_queued() { return screen.grid.size(); }

void term_screen_flush_for_signal(bool then_dies) {
  const int saved_errno = errno;
  flush_while_dying(then_dies);
  errno = saved_errno;
}

void term_screen_reset() {
  Hold hold;
  // Dropped, not sent: a test may already have closed the descriptor, and another file may
  // have taken its number.
  screen.grid.release();
  screen.kind = ScreenKind::UNSEEN;
  screen.fd = -1;
  screen.tty = false;
  if (screen.out >= 0) close(screen.out);
  screen.out = -1;
  screen.modes = TermUserModes{};
  screen.stale.store(false);
  screen.follow_echo = true;
  screen.last_look_ms = 0;
}
