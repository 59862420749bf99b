// Turns the bytes a terminal sends for key presses into the key events a Windows console would
// report for the same keys on a US keyboard: virtual key, scan code, character of code page 437
// and control-key state, each key as a press followed by its release.
//
// Pure and platform-independent: it keeps its state in the record it is given, allocates
// nothing and reads no clock. A lone ESC cannot be told from the start of a sequence until time
// has passed, so the owner calls term_decoder_flush once the input has been quiet for a while.
//
// What the bytes mean:
// - 0x20-0x7E: the key that types the character, Shift where the US layout needs it.
// - 0x01-0x1A: Ctrl+letter, except 0x08 (Backspace), 0x09 (Tab) and 0x0D (Enter); 0x0A is
//   Ctrl+J, since a terminal in our mode sends CR for Enter. 0x7F is Backspace too.
//   0x00 and 0x1C-0x1F are the Ctrl combinations the US layout gives them (Ctrl+@, Ctrl+\ ...).
// - ESC then a key: that key with Left Alt; ESC ESC is Alt+Esc, or the Alt prefix of a sequence.
// - CSI and SS3 sequences: cursor keys, Home, End, Ins, Del, PgUp, PgDn (enhanced keys) and
//   F1-F12, in the xterm, tmux, rxvt and Linux console forms, with xterm's modifier parameter.
//   Anything else that has the shape of a sequence is dropped whole; a sequence longer than
//   TERM_SEQ_MAX is dropped up to its final byte.
// - UTF-8: the character becomes the code page 437 byte (0x80-0xFF) that shows the same glyph;
//   a character without one is '?', as a console gives it. Bytes that are not well-formed UTF-8
//   are dropped: they are no character at all.
// - ESC [ row ; column R while the answer to a cursor query is owed (it came too late for the
//   query): the answer, dropped. Otherwise it is F3 with a modifier.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"

// The most records that one feed or flush produces.
constexpr uint32_t TERM_DECODER_OUT_MAX = 4;
// The most bytes kept of a sequence after its introducer.
constexpr uint32_t TERM_SEQ_MAX = 16;

struct TermDecoder {
  uint8_t state;                // where in a sequence the decoder stands; 0 between keys
  uint8_t double_escape;        // ESC ESC seen: Alt+Esc, or Alt on the sequence that follows
  uint8_t introducer;           // '[' or 'O' of the sequence being read
  uint8_t seq_len;
  uint8_t seq[TERM_SEQ_MAX];
  uint8_t utf8_left;            // continuation bytes still expected
  uint8_t utf8_lead;            // the lead byte, which bounds the first continuation byte
  uint8_t utf8_seen;            // continuation bytes already taken
  uint32_t utf8_alt;            // Left Alt when the character followed an ESC
  uint32_t code_point;
  uint8_t cursor_reports_owed;  // cursor queries whose answers are still to come
};

// Puts the decoder between keys, forgetting any partial sequence and any answer owed.
void term_decoder_reset(TermDecoder* d);
// The same, but the answers owed are kept: they come from the terminal, whatever else is read.
void term_decoder_between_keys(TermDecoder* d);

// A cursor query went unanswered in its time: its answer may still come, and is no key.
void term_decoder_owe_cursor_report(TermDecoder* d);

// Takes one byte; writes the records of any key it completes to out (room for
// TERM_DECODER_OUT_MAX) and returns their count.
uint32_t term_decoder_feed(TermDecoder* d, uint8_t byte, InputRecord* out);

// True while bytes are held that a later byte or a flush will decide.
bool term_decoder_pending(const TermDecoder* d);

// Decides what is held because no more bytes came in time: a lone ESC is the Esc key, ESC [ and
// ESC O are Alt+[ and Alt+O, and a partial sequence or character is dropped. Writes the records
// to out (room for TERM_DECODER_OUT_MAX), returns their count, and leaves the decoder between
// keys with the answers owed kept (term_decoder_between_keys).
uint32_t term_decoder_flush(TermDecoder* d, InputRecord* out);

// A byte that is input but no terminal's (a pipe, a file) is a key that types exactly that
// byte: the character is the byte, the key and Shift/Ctrl state what the US layout gives it (no
// key for bytes it cannot type). Writes two records to out and returns 2.
uint32_t term_decoder_plain_byte(uint8_t byte, InputRecord* out);
