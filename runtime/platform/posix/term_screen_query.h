// Asking a terminal where its cursor stands: the one question the terminal backend puts to the
// terminal, whose answer also proves that a terminal is there to draw on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"

// Long enough for a terminal behind a busy multiplexer, short enough that a terminal that never
// answers costs a program no more than a moment at its first output.
constexpr int TERM_QUERY_TIMEOUT_MS = 1000;

// Where the first cursor position report (ESC [ row ; column R) lies in a run of bytes.
struct CursorReply {
  bool found;
  size_t begin;      // found: the report's first byte; else where a report may be starting
                     // (the length when nothing at the end could begin one)
  size_t end;        // found: one past the report's last byte
  int32_t row;       // found: 1-based, as the terminal reports
  int32_t column;
};
CursorReply term_find_cursor_reply(const uint8_t* bytes, size_t n);

// Where the first answer to a mode question (DECRQM) lies: ESC [ ? mode ; value $ y for a DEC
// private mode, ESC [ mode ; value $ y for another; value 1 set, 2 reset, 3 always set, 4 always
// reset, 0 a mode the terminal does not know. Fields as CursorReply's.
struct ModeReply {
  bool found;
  size_t begin;
  size_t end;
  bool dec;
  int32_t mode;
  int32_t value;
};
ModeReply term_find_mode_reply(const uint8_t* bytes, size_t n);

// Called with the bytes that arrive around the answer, in order: keys typed meanwhile, which
// must stay input.
using TermKeepBytes = void (*)(const uint8_t* bytes, size_t n);

// How long after a question an answer to it may still reach the input, there to be dropped: a
// question with no answer in its time may get it late, and some terminals answer twice. The
// input takes for that answer only what fits it (term_decoder_owe_cursor_report): one report
// per question, a cursor inside the window for a question unanswered, the same cursor again for
// one answered. After this long, or once its answer came, a report of that form is a key again
// (Shift, Ctrl or Alt with F3).
constexpr int64_t TERM_ANSWER_OWED_MS = 5000;

// Where nothing says what the terminal speaks, the question learns that too: two bytes of UTF-8
// for one character (é, C3 A9, both printable in any 8-bit set) written at the cursor move it
// one column on a terminal that shows UTF-8 and two on one that shows single bytes; a second
// question sees which, and the cells are blanked again, the cursor back where it was. Only
// where two columns are left before the edge, so that nothing wraps; else it stays unknown.
enum class TermShows : uint8_t { UNKNOWN, UTF8, SINGLE_BYTES };

// What is asked along with the cursor: bytes written just before the cursor question, in the
// same write, and, when they hold mode questions, where their answers go (they come before the
// cursor's, and never reach keep); with shows, the answered question also learns what the
// terminal shows (TermShows).
struct TermQuestion {
  const char* before = nullptr;
  void (*mode_answer)(bool dec, int32_t mode, int32_t value) = nullptr;
  TermShows* shows = nullptr;
};

// Asks the terminal on tty for its cursor and waits at most timeout_ms for the answer, with the
// terminal in non-canonical mode without echo for that time and its previous mode restored
// exactly afterwards. True with the 0-based cursor when the terminal answered.
bool term_query_cursor(int tty, int timeout_ms, Coord* cursor, TermKeepBytes keep,
                       const TermQuestion& ask = {});

// The same, for a terminal whose input belongs to the program: when anything typed is waiting
// to be read, even a line not yet ended, nothing is asked, for the answer would come after it
// and the question would take it from its reader.
enum class TermQueryResult { ANSWERED, NO_ANSWER, TYPED_AHEAD };
TermQueryResult term_query_cursor_unless_typed(int tty, int timeout_ms, Coord* cursor,
                                               TermKeepBytes keep, const TermQuestion& ask = {});
