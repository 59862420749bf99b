#include "runtime/platform/posix/term_screen_query.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "runtime/platform/posix/posix_time.h"
#include "runtime/platform/posix/term_input.h"
#include "runtime/platform/term_encoder.h"

namespace {

constexpr char CURSOR_QUERY[] = "\x1b[6n";
// What learns whether the terminal shows UTF-8 (TermShows): e acute, in replace mode, so that
// it and the blanks after it take cells rather than push on what stands to their right (insert
// mode, which an earlier program may have left on, is off once the terminal is ours anyway).
constexpr char ONE_CHARACTER_IN_UTF8[] = "\x1b[4l\xc3\xa9";
// A report's numbers never need more digits than a terminal's size has.
constexpr int REPLY_DIGITS_MAX = 5;
// ESC [ row ; column H with the numbers of a report.
constexpr size_t CUP_MAX = 2 + 2 * REPLY_DIGITS_MAX + 2;

enum class Match { YES, NO, MAYBE };

// Reads one number of a report at i; MAYBE when the bytes end inside it.
Match number_at(const uint8_t* bytes, size_t n, size_t* i, int32_t* value) {
  int digits = 0;
  *value = 0;
  while (*i < n && bytes[*i] >= '0' && bytes[*i] <= '9') {
    if (++digits > REPLY_DIGITS_MAX) return Match::NO;
    *value = *value * 10 + (bytes[*i] - '0');
    ++*i;
  }
  if (*i == n) return Match::MAYBE;
  return digits > 0 ? Match::YES : Match::NO;
}

// The ESC [ that both answers begin with, from *i.
Match csi_at(const uint8_t* bytes, size_t n, size_t* i) {
  if (bytes[*i] != 0x1b) return Match::NO;
  if (++*i == n) return Match::MAYBE;
  if (bytes[(*i)++] != '[') return Match::NO;
  return *i == n ? Match::MAYBE : Match::YES;
}

// The two numbers of an answer, "first ; second", from *i.
Match numbers_at(const uint8_t* bytes, size_t n, size_t* i, int32_t* first, int32_t* second) {
  const Match m = number_at(bytes, n, i, first);
  if (m != Match::YES) return m;
  if (bytes[(*i)++] != ';') return Match::NO;
  return number_at(bytes, n, i, second);
}

Match reply_at(const uint8_t* bytes, size_t n, size_t i, CursorReply* reply) {
  Match m = csi_at(bytes, n, &i);
  if (m != Match::YES) return m;
  m = numbers_at(bytes, n, &i, &reply->row, &reply->column);
  if (m != Match::YES) return m;
  if (bytes[i++] != 'R') return Match::NO;
  reply->end = i;
  return Match::YES;
}

// ESC [ [?] mode ; value $ y from i.
Match mode_reply_at(const uint8_t* bytes, size_t n, size_t i, ModeReply* reply) {
  Match m = csi_at(bytes, n, &i);
  if (m != Match::YES) return m;
  reply->dec = bytes[i] == '?';
  if (reply->dec) ++i;
  if (i == n) return Match::MAYBE;
  m = numbers_at(bytes, n, &i, &reply->mode, &reply->value);
  if (m != Match::YES) return m;
  if (bytes[i++] != '$') return Match::NO;
  if (i == n) return Match::MAYBE;
  if (bytes[i++] != 'y') return Match::NO;
  reply->end = i;
  return Match::YES;
}

using ModeAnswer = void (*)(bool dec, int32_t mode, int32_t value);

// Takes every whole answer to a mode question out of the bytes.
void take_mode_replies(uint8_t* bytes, size_t* have, ModeAnswer mode_answer) {
  if (!mode_answer) return;
  for (ModeReply r; (r = term_find_mode_reply(bytes, *have)).found;) {
    mode_answer(r.dec, r.mode, r.value);
    std::memmove(bytes + r.begin, bytes + r.end, *have - r.end);
    *have -= r.end - r.begin;
  }
}

bool send(int tty, const char* bytes, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t written = ::write(tty, bytes + done, n - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
    } else if (written < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Waits for the answer; the answers to mode questions go to mode_answer, everything else that
// arrives goes to keep.
bool await_reply(int tty, int timeout_ms, CursorReply* answer, TermKeepBytes keep,
                 ModeAnswer mode_answer) {
  uint8_t buffer[256];
  size_t have = 0;
  const int64_t deadline = posix_now_ms() + timeout_ms;
  for (;;) {
    take_mode_replies(buffer, &have, mode_answer);
    CursorReply reply = term_find_cursor_reply(buffer, have);
    if (reply.found) {
      keep(buffer, reply.begin);
      keep(buffer + reply.end, have - reply.end);
      *answer = reply;
      return true;
    }
    // What cannot begin an answer is typed input; only a possible start of one stays.
    size_t held = reply.begin;
    if (mode_answer) held = std::min(held, term_find_mode_reply(buffer, have).begin);
    keep(buffer, held);
    std::memmove(buffer, buffer + held, have - held);
    have -= held;

    const int64_t left = deadline - posix_now_ms();
    if (left <= 0) break;
    pollfd p{tty, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    ssize_t n = ::read(tty, buffer + have, sizeof buffer - have);
    if (n > 0) {
      have += static_cast<size_t>(n);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  keep(buffer, have);
  return false;
}

// Asks, with before written in the same write (a terminal answers in order, and the cursor's
// answer comes last), and waits for the answer; whatever the answer, the input is told what may
// still come of it.
bool ask(int tty, const char* before, int timeout_ms, CursorReply* answer, TermKeepBytes keep,
         ModeAnswer mode_answer) {
  char question[128];
  const size_t n = before ? std::strlen(before) : 0;
  if (n > sizeof question - sizeof CURSOR_QUERY) return false;
  if (n > 0) std::memcpy(question, before, n);
  std::memcpy(question + n, CURSOR_QUERY, sizeof CURSOR_QUERY);
  const int64_t asked_ms = posix_now_ms();
  if (!send(tty, question, n + sizeof CURSOR_QUERY - 1)) return false;
  const bool answered = await_reply(tty, timeout_ms, answer, keep, mode_answer);
  TermOwedReport owed{asked_ms + TERM_ANSWER_OWED_MS, 0, 0, 0, 0};
  winsize size{};
  if (answered) {
    owed.row = static_cast<uint32_t>(answer->row);
    owed.column = static_cast<uint32_t>(answer->column);
  } else if (ioctl(tty, TIOCGWINSZ, &size) == 0) {
    owed.rows = size.ws_row;
    owed.columns = size.ws_col;
  }
  term_input_owe_cursor_report(owed);
  return answered;
}

// ESC [ row ; column H, at out + *n.
void put_cursor_move(char* out, size_t* n, const CursorReply& at) {
  out[(*n)++] = '\x1b';
  out[(*n)++] = '[';
  *n += static_cast<size_t>(term_put_decimal(out + *n, at.row));
  out[(*n)++] = ';';
  *n += static_cast<size_t>(term_put_decimal(out + *n, at.column));
  out[(*n)++] = 'H';
}

// What the terminal shows, asked with the cursor where the answer put it.
TermShows learn_what_it_shows(int tty, int timeout_ms, const CursorReply& at, TermKeepBytes keep) {
  winsize size{};
  if (ioctl(tty, TIOCGWINSZ, &size) != 0 || at.column + 2 > size.ws_col) return TermShows::UNKNOWN;
  CursorReply after{};
  const bool answered = ask(tty, ONE_CHARACTER_IN_UTF8, timeout_ms, &after, keep, nullptr);
  // Blanks over the one or two cells the character took, the cursor back before and after.
  char blank[2 * CUP_MAX + 2];
  size_t n = 0;
  put_cursor_move(blank, &n, at);
  blank[n++] = ' ';
  blank[n++] = ' ';
  put_cursor_move(blank, &n, at);
  send(tty, blank, n);
  if (!answered) return TermShows::UNKNOWN;
  return after.row == at.row && after.column == at.column + 1 ? TermShows::UTF8
                                                               : TermShows::SINGLE_BYTES;
}

}  // namespace

CursorReply term_find_cursor_reply(const uint8_t* bytes, size_t n) {
  CursorReply reply{false, n, n, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    Match m = reply_at(bytes, n, i, &reply);
    if (m == Match::YES) {
      reply.found = true;
      reply.begin = i;
      return reply;
    }
    if (m == Match::MAYBE) {
      reply.begin = i;
      reply.end = n;
      reply.row = reply.column = 0;
      return reply;
    }
  }
  reply.row = reply.column = 0;
  return reply;
}

ModeReply term_find_mode_reply(const uint8_t* bytes, size_t n) {
  ModeReply reply{false, n, n, false, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    const Match m = mode_reply_at(bytes, n, i, &reply);
    if (m == Match::YES) {
      reply.found = true;
      reply.begin = i;
      return reply;
    }
    if (m == Match::MAYBE) {
      reply = ModeReply{false, i, n, false, 0, 0};
      return reply;
    }
  }
  return ModeReply{false, n, n, false, 0, 0};
}

namespace {

TermQueryResult query(int tty, int timeout_ms, Coord* cursor, TermKeepBytes keep,
                      bool unless_typed, const TermQuestion& question) {
  termios saved;
  if (tcgetattr(tty, &saved) != 0) return TermQueryResult::NO_ANSWER;
  termios quiet = saved;
  // Without echo the answer never shows on the screen; without canonical mode it arrives
  // without waiting for a line end. TCSANOW: flushing would throw away what was typed ahead.
  quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  quiet.c_cc[VMIN] = 0;
  quiet.c_cc[VTIME] = 0;
  // A signal during the wait for the reply must still find the user's mode to put back.
  term_input_guard_mode(tty);
  if (tcsetattr(tty, TCSANOW, &quiet) != 0) {
    term_input_unguard_mode(tty);
    return TermQueryResult::NO_ANSWER;
  }
  // Out of canonical mode, a line being typed can be read as well as a whole one.
  int typed = 0;
  const bool leave = unless_typed && (ioctl(tty, FIONREAD, &typed) != 0 || typed != 0);
  CursorReply answer{};
  const bool answered =
      !leave && ask(tty, question.before, timeout_ms, &answer, keep, question.mode_answer);
  if (answered) {
    auto coordinate = [](int32_t one_based) {
      return static_cast<int16_t>(std::clamp<int32_t>(one_based - 1, 0, INT16_MAX));
    };
    *cursor = Coord{coordinate(answer.column), coordinate(answer.row)};
    if (question.shows) *question.shows = learn_what_it_shows(tty, timeout_ms, answer, keep);
  }
  while (tcsetattr(tty, TCSANOW, &saved) != 0 && errno == EINTR) {
  }
  term_input_unguard_mode(tty);
  if (leave) return TermQueryResult::TYPED_AHEAD;
  return answered ? TermQueryResult::ANSWERED : TermQueryResult::NO_ANSWER;
}

}  // namespace

bool term_query_cursor(int tty, int timeout_ms, Coord* cursor, TermKeepBytes keep,
                       const TermQuestion& question) {
  return query(tty, timeout_ms, cursor, keep, false, question) == TermQueryResult::ANSWERED;
}

TermQueryResult term_query_cursor_unless_typed(int tty, int timeout_ms, Coord* cursor,
                                               TermKeepBytes keep, const TermQuestion& question) {
  return query(tty, timeout_ms, cursor, keep, true, question);
}
