// The input side of the terminal backend: standard input (a terminal, or bytes from a pipe or a
// file) stands in for the console input queue, and signals stand in for console control events.
//
// A terminal is put into our mode on the first peek or read: non-canonical, no echo, CR kept as
// CR, no flow control, and signals kept (Ctrl+C and Ctrl+\ stay signals, as processed input keeps
// them control events on a console). Its own mode comes back at exit, before a fatal signal's
// default action and while the process is stopped by Ctrl+Z. Its bytes are decoded into key
// events (term_decoder.h) in the terminal's character set (term_locale.h); an ESC with nothing
// after it for LONE_ESCAPE_MS is the Esc key, and a UTF-8 character cut short as long is '?'.
//
// Input that is not a terminal gives each byte as one key typing exactly that byte, with no
// escape decoding: a file holds characters, not the timing a terminal's sequences depend on.
// Its end, a terminal that hangs up, or no input at all, is a console close for the control
// handlers, given once.
//
// The calls take the input's descriptor; the backend serves one input, the one the first call
// names (a call with another descriptor starts over with that one).
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/platform/platform.h"
#include "runtime/platform/term_decoder.h"

// How long an ESC waits for the rest of a sequence before it counts as the Esc key.
constexpr int64_t LONE_ESCAPE_MS = 50;
// How long one look at the input (a round of the key pump) may read and decode. A round reads
// all that has arrived, so that a key after any amount of input that holds none (mouse motion,
// unknown sequences) is seen in it; only a stream that comes faster than it is decoded meets
// the bound.
constexpr int64_t TERM_INPUT_ROUND_MS = 50;

// Succeeds on a terminal only, with the mode last set (MODE_PROCESSED_INPUT at first); neither
// call changes the terminal.
bool term_get_mode(int fd, uint32_t* mode);
bool term_set_mode(int fd, uint32_t mode);
// Never waits: what has arrived is decoded and queued (for TERM_INPUT_ROUND_MS at most, and
// only as far as the queue has room); up to room records are copied out and stay queued.
bool term_peek_input(int fd, InputRecord* records, uint32_t room, uint32_t* count);
// Takes up to room records off the queue. Waits for input only when nothing is queued; fails
// once the input has ended and everything before its end has been taken.
bool term_read_input(int fd, InputRecord* records, uint32_t room, uint32_t* count);
// Appends the records after everything queued; *written says how many fitted.
bool term_write_input(int fd, const InputRecord* records, uint32_t count, uint32_t* written);
bool term_set_ctrl_handler(CtrlHandler handler, bool add);

// Bytes that came from the terminal before the reply to a cursor query, which the output side
// read on its way to the reply. They are decoded as input ahead of anything read later.
void term_input_stash(const uint8_t* bytes, size_t n);

// A cursor question went out: an answer to it that reaches the input (late, or a second time)
// is dropped, never read as a key (term_decoder_owe_cursor_report).
void term_input_owe_cursor_report(const TermOwedReport& report);

// A process in the background must not touch the terminal's mode: it would be stopped for it,
// and the mode is the foreground job's. True in the foreground, and for a terminal that is not
// the controlling one, which has no foreground. Async-signal-safe.
bool term_in_foreground(int fd);

// Puts the terminal's own mode back, if ours is on it and the process is in the foreground.
// Async-signal-safe.
void term_input_restore_mode();
// The same, for a process that is ending (exit, a fatal signal, the end of a close's grace):
// from here on no continue takes our mode up again. Async-signal-safe.
void term_input_restore_mode_at_end();
// Around a moment in which another part of the backend changes the terminal's mode (the cursor
// query, which may come before the input is ever read): the mode found is the one put back at
// exit and before a signal's default action, with the handlers in place first.
void term_input_guard_mode(int fd);
void term_input_unguard_mode(int fd);
// Puts our mode back after a stop, when the program is using the terminal and is in the
// foreground (a background process must not touch the mode). Async-signal-safe.
void term_input_resume_mode();

// Gives the terminal its own mode back and forgets the input, the queue, the stashed bytes and
// the control handlers. For tests.
void term_input_reset();
