// The output side of the terminal backend: a terminal on standard output stands in for the
// console screen buffer. Each call answers as the Windows console call of the same purpose.
//
// The terminal counts as a console when it is a terminal with a size, of a type that can do more
// than show text, the controlling terminal of a process in its foreground, and answers the
// cursor query at first use; then the buffer is the terminal's window, sized afresh at every
// screen query, and the backend keeps a picture of it that every call updates. A window that
// changed size is taken afresh, as after a stop: the cursor asked again, the picture's cells
// given up, for the terminal has moved its lines as it sees fit. Otherwise every
// screen call fails for good, so that the runtime writes its bytes through WriteFile, which shows
// them on a terminal as text and nothing else (term_write_file).
//
// A system call per console operation would cost more than the drawing itself, so the bytes of
// the operations wait in one buffer and go out together where the runtime hands control back or
// looks at the screen: at every cursor placement and screen query (each console write ends with
// both), at a beep, when the buffer holds TERM_FLUSH_BYTES, at exit, and wherever the backend
// waits (term_screen_flush). At each of those points the terminal shows exactly what the
// picture holds.
#pragma once

#include <cstddef>

#include "runtime/platform/platform.h"
#include "runtime/platform/term_encoder.h"

// Large enough that a screenful of text goes out in one write; small enough that a long write
// never fills a pseudo-terminal's buffer at once: the program then rarely waits on a terminal
// still reading the bytes before, and the two work side by side. Writes of 64 KB made a long
// text take a fifth longer to show in a multiplexer than writes of 8 KB.
constexpr size_t TERM_FLUSH_BYTES = 8 * 1024;

bool term_screen_info(int fd, ScreenInfo* info);
bool term_set_window(int fd, bool absolute, const Rect& window);
Coord term_largest_window(int fd);
bool term_set_cursor(int fd, Coord pos);
bool term_scroll(int fd, const Rect& source, const Rect* clip, Coord dest, Cell fill);
bool term_fill_attribute(int fd, uint16_t attribute, uint32_t count, Coord start, uint32_t* done);
bool term_fill_character(int fd, uint8_t ch, uint32_t count, Coord start, uint32_t* done);
bool term_write_cells(int fd, const Cell* cells, Coord size, Coord origin, Rect* target);
// WriteFile: bytes for a file or a pipe pass unchanged; on a terminal they are text, shown as a
// console with processed output shows them (term_plain_text), since the console writer hands
// bytes to WriteFile exactly where it lays nothing out itself.
bool term_write_file(int fd, const void* bytes, uint32_t count, uint32_t* written);
void term_beep(int fd);

// Writes the queued bytes now: for the points where a program waits without a console call that
// flushes (a sleep, a wait for input), so that what it drew is seen while it waits.
void term_screen_flush();

// The process was stopped and has been continued: others may have written on the terminal
// meanwhile. The next screen query asks the terminal for its cursor again, and the backend
// forgets every cell it drew, so that nothing it drew before lands over what they wrote.
// Async-signal-safe.
void term_screen_mark_stale();

// Writes the queued bytes as the process ends by a signal (from the handler, or from the thread
// that ends it after a close's grace); safe in a signal handler. Bytes of a call still being
// made are left out, so the terminal is left as the last whole call left it. The wait for the
// terminal is bounded, and a write cut short (here, or the flush the signal came in, on any
// thread) is followed by a few bytes that leave the terminal sane: no open sequence, default
// colours, autowrap as the terminal had it, no scroll region, the cursor where the cut left it.
// Those bytes always arrive whole: what is still queued for the terminal is dropped before
// them, however long the terminal has stopped reading. Nothing is sent after them, unless
// then_dies is false: a fatal signal passed on to a handler from before ours may let the
// program go on.
void term_screen_flush_for_signal(bool then_dies = true);

// Takes fd as the terminal, cols x rows with the cursor at cursor and modes its own, without
// asking it anything; what the first call does once the terminal has answered. A cursor in the
// last column is taken for the end of a text that filled its row, which leaves the terminal
// waiting to wrap: the program's text starts on the next line. For tests.
void term_screen_adopt(int fd, int cols, int rows, Coord cursor,
                       const TermUserModes& modes = TermUserModes{});
// The bytes that wait for the next flush point. For tests.
size_t term_screen_queued();
// Forgets the terminal, queued bytes included, so that the next call looks at its output
// afresh. For tests.
void term_screen_reset();
