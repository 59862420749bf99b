// Turns the bytes a terminal sends for key presses into the key events a Windows console would
// report for the same keys on a US keyboard: virtual key, scan code, character of code page 437
// and control-key state, each key as a press followed by its release.
//
// Pure and platform-independent: it keeps its state in the record it is given, allocates
// nothing and reads no clock (the owner tells it the time, for the cursor answers owed). A lone
// ESC cannot be told from the start of a sequence until time has passed, so the owner calls
// term_decoder_flush once the input has been quiet for a while.
//
// What the bytes mean:
// - 0x20-0x7E: the key that types the character, Shift where the US layout needs it.
// - 0x01-0x1A: Ctrl+letter, except 0x08 (Backspace), 0x09 (Tab) and 0x0D (Enter); 0x0A is
//   Ctrl+J, since a terminal in our mode sends CR for Enter. 0x7F is Backspace too.
//   0x00 and 0x1C-0x1F are the Ctrl combinations the US layout gives them (Ctrl+@, Ctrl+\ ...).
// - ESC then a key: that key with Left Alt; ESC ESC is Alt+Esc, or the Alt prefix of a sequence.
// - CSI and SS3 sequences: cursor keys, Home, End, Ins, Del, PgUp, PgDn (enhanced keys) and
//   F1-F12, in the xterm, tmux, rxvt and Linux console forms, with xterm's modifier parameter;
//   Sun function keys (ESC [ 224 z ...); the keypad in application mode (ESC O M for its Enter,
//   ESC O p-y for its digits ...); and a character with its modifiers in the forms of xterm's
//   modifyOtherKeys (ESC [ 27 ; m ; c ~) and of CSI u (ESC [ c u, ESC [ c ; m u).
//   Mouse reports (X10 ESC [ M and three bytes, SGR ESC [ < ... M or m, urxvt ESC [ b;x;y M)
//   are no keys, as a console drops mouse events: read whole and dropped. So is anything else
//   that has the shape of a sequence; a sequence longer than TERM_SEQ_MAX is dropped up to its
//   final byte.
// - Bytes above 0x7F are characters of the terminal's character set (term_decoder_set_charset):
//   a character becomes the code page 437 byte (0x80-0xFF) that shows the same glyph, and one
//   without such a byte is '?', as a console gives it. A byte that is no character of the set
//   (in UTF-8: not well-formed) is '?' too, and so is each byte of a UTF-8 character that was
//   cut short, by another byte or by the quiet that a flush stands for.
// - ESC [ row ; column R is also what a terminal answers to a cursor question: it is that
//   answer, and no key, only while an answer is owed (term_decoder_owe_cursor_report); anything
//   else of that form is F3 with a modifier, as terminals send it.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"
#include "runtime/platform/term_charset.h"

// The most records that one feed or flush produces: a UTF-8 character cut short after three of
// its bytes, then the key of the byte that cut it.
constexpr uint32_t TERM_DECODER_OUT_MAX = 8;
// The most bytes kept of a sequence after its introducer.
constexpr uint32_t TERM_SEQ_MAX = 16;

// A cursor answer that may still come. A question with no answer in its time may get it late,
// from a cursor anywhere in the window; a terminal that answers twice sends the answer again.
// Either comes only soon after the question: until until_ms.
struct TermOwedReport {
  int64_t until_ms;
  uint32_t row, column;     // 1-based, as the terminal answers: the answer already given; 0: any
  uint32_t rows, columns;   // for any answer: the window it stands in (0: of no known size)
};
// Questions are few (the first use, a continue, an echo); a terminal that never answers owes
// no more than the newest of them.
constexpr uint32_t TERM_OWED_MAX = 4;

struct TermDecoder {
  uint8_t state;                // where in a sequence the decoder stands; 0 between keys
  uint8_t double_escape;        // ESC ESC seen: Alt+Esc, or Alt on the sequence that follows
  uint8_t introducer;           // '[' or 'O' of the sequence being read
  uint8_t seq_len;
  uint8_t seq[TERM_SEQ_MAX];
  uint8_t mouse_left;           // bytes of an X10 mouse report still to come
  uint8_t utf8_left;            // continuation bytes still expected
  uint8_t utf8_lead;            // the lead byte, which bounds the first continuation byte
  uint8_t utf8_seen;            // continuation bytes already taken
  uint32_t utf8_alt;            // Left Alt when the character followed an ESC
  uint32_t code_point;
  TermCharset charset;          // the terminal's; UTF-8 after a reset
  int64_t now_ms;               // the owner's clock, for the answers owed
  uint8_t owed_count;
  TermOwedReport owed[TERM_OWED_MAX];
};

// Puts the decoder between keys, forgetting any partial sequence and any answer owed; the
// character set becomes UTF-8.
void term_decoder_reset(TermDecoder* d);
// The same, but the character set, the clock and the answers owed are kept: they are the
// terminal's, whatever else is read.
void term_decoder_between_keys(TermDecoder* d);

void term_decoder_set_charset(TermDecoder* d, TermCharset set);
// The time the bytes fed from now on came at, on the clock of the answers' until_ms.
void term_decoder_set_time(TermDecoder* d, int64_t now_ms);

// A cursor question went out: a report that fits r, while it lasts, is taken for its answer,
// once. With TERM_OWED_MAX owed already, the one that ends first makes room.
void term_decoder_owe_cursor_report(TermDecoder* d, const TermOwedReport& r);

// Takes one byte; writes the records of any key it completes to out (room for
// TERM_DECODER_OUT_MAX) and returns their count.
uint32_t term_decoder_feed(TermDecoder* d, uint8_t byte, InputRecord* out);

// True while bytes are held that a later byte or a flush will decide.
bool term_decoder_pending(const TermDecoder* d);

// Decides what is held because no more bytes came in time: a lone ESC is the Esc key, ESC [ and
// ESC O are Alt+[ and Alt+O, a UTF-8 character cut short is a '?' for each of its bytes, and a
// partial sequence is dropped. Writes the records to out (room for TERM_DECODER_OUT_MAX),
// returns their count, and leaves the decoder between keys (term_decoder_between_keys).
uint32_t term_decoder_flush(TermDecoder* d, InputRecord* out);

// A byte that is input but no terminal's (a pipe, a file) is a key that types exactly that
// byte: the character is the byte, the key and Shift/Ctrl state what the US layout gives it (no
// key for bytes it cannot type). Writes two records to out and returns 2.
uint32_t term_decoder_plain_byte(uint8_t byte, InputRecord* out);
