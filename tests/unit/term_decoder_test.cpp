/*
 * Feeds the terminal input decoder a byte at a time and compares the keys it reports with the keys
 * expected. Tables of cases run through check_cases, which hands each row to decode; decode sets
 * up a new decoder, collects its records and has keys_of fold them into Key values, checking the
 * pairing on the way. The set-up order is reset, character set, time, owed cursor answers, then
 * the bytes, then a flush if one is wanted. Tests about what outlives a flush or a reset call the
 * decoder directly, because decode starts afresh for each run. The random tests near the end use
 * fixed seeds and lean on the checks inside decode and keys_of.
 */
#include "runtime/platform/term_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/support/key.h"

namespace {

// Keys are compared on the whole state word, so Ctrl and Alt must be reported as the left-hand
// ones, and a stray extra bit fails a case as surely as a missing one.
constexpr uint32_t SHIFT = STATE_SHIFT;
constexpr uint32_t CTRL = STATE_LEFT_CTRL;
constexpr uint32_t ALT = STATE_LEFT_ALT;
constexpr uint32_t ENH = STATE_ENHANCED;

// Turns records back into keys, checking on the way that each key is a well-formed pair.
std::vector<Key> keys_of(const std::vector<InputRecord>& records) {
  std::vector<Key> keys;
  EXPECT_EQ(records.size() % 2, 0u);
  // The bound is i + 1 so that an odd count, already reported by the expectation before it, leaves
  // the last record unread instead of reading past the end; EXPECT does not stop the function.
  for (size_t i = 0; i + 1 < records.size(); i += 2) {
    const InputRecord& down = records[i];
    const InputRecord& up = records[i + 1];
    EXPECT_EQ(down.event_type, INPUT_KEY_EVENT);
    EXPECT_EQ(up.event_type, INPUT_KEY_EVENT);
    EXPECT_NE(down.key.key_down, 0);
    EXPECT_EQ(up.key.key_down, 0);
    EXPECT_EQ(down.key.repeat_count, 1);
    EXPECT_EQ(up.key.repeat_count, 1);
    EXPECT_EQ(down.key.virtual_key, up.key.virtual_key);
    EXPECT_EQ(down.key.scan_code, up.key.scan_code);
    EXPECT_EQ(down.key.ascii_char, up.key.ascii_char);
    EXPECT_EQ(down.key.control_state, up.key.control_state);
    // The down record supplies the key. The up record has just been compared with it field by
    // field, so a release that differs is reported although it does not show in the result.
    keys.push_back({down.key.virtual_key, down.key.scan_code, down.key.ascii_char,
                    down.key.control_state});
  }
  return keys;
}

// The outcome of one run of decode. The keys include those the flush gave, while the two other
// fields describe the run before any flush.
struct Decoded {
  std::vector<Key> keys;
  // Taken after the last byte and before the flush, so a flushed run can say true here and still
  // have ended at rest.
  bool pending_at_end = false;
  // Keys that came out before the last byte was fed.
  size_t keys_before_last = 0;
};

// What the terminal is when the bytes come: its character set, the cursor answers owed, and the
// time.
struct Terminal {
  TermCharset charset = TermCharset::UTF8;
  // Listed in the order the questions were asked, since decode hands them to the decoder from the
  // front.
  std::vector<TermOwedReport> owed;
  // Set once before the first byte and not moved on during the run, so it alone decides whether an
  // owed answer's until_ms has passed.
  int64_t now_ms = 0;
};

Decoded decode(const std::string& bytes, bool flush = false, const Terminal& terminal = {}) {
  TermDecoder d;
  // The reset has to precede the owed answers: it forgets them, so after the loop below it would
  // undo that part of the set-up.
  term_decoder_reset(&d);
  term_decoder_set_charset(&d, terminal.charset);
  term_decoder_set_time(&d, terminal.now_ms);
  for (const TermOwedReport& r : terminal.owed) term_decoder_owe_cursor_report(&d, r);
  std::vector<InputRecord> all;
  Decoded run;
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Two records make a key, so half the count is the keys so far. For "a\x1b[A" this is 1 when
    // the final 'A' is about to be fed. An empty input skips the loop and leaves 0.
    if (i + 1 == bytes.size()) run.keys_before_last = all.size() / 2;
    // One byte can release several keys: after \xf0\x9f\x98 an 'a' gives three '?' and itself,
    // eight records at once. The decoder reports how many it wrote, and that many are appended.
    InputRecord out[TERM_DECODER_OUT_MAX];
    const uint32_t n = term_decoder_feed(&d, static_cast<uint8_t>(bytes[i]), out);
    EXPECT_LE(n, TERM_DECODER_OUT_MAX);
    all.insert(all.end(), out, out + n);
  }
  run.pending_at_end = term_decoder_pending(&d);
  // The flush settles what more input would otherwise decide, such as a lone ESC. Whatever was
  // held must be given out or dropped by it, hence the check that nothing is pending afterwards.
  if (flush) {
    InputRecord out[TERM_DECODER_OUT_MAX];
    const uint32_t n = term_decoder_flush(&d, out);
    EXPECT_LE(n, TERM_DECODER_OUT_MAX);
    all.insert(all.end(), out, out + n);
    EXPECT_FALSE(term_decoder_pending(&d));
  }
  run.keys = keys_of(all);
  return run;
}

// A row of a table: the name labels a failure, and the bytes are a std::string so that a row can
// hold a zero byte.
struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

// These ten share their scan codes with keypad keys: Up and the keypad's 8 are both 0x48, Ins and
// the keypad's 0 both 0x52. The enhanced bit marks them as the separate cursor block, and their
// character is 0.
const Key UP{0x26, 0x48, 0, ENH};
const Key DOWN{0x28, 0x50, 0, ENH};
const Key RIGHT{0x27, 0x4D, 0, ENH};
const Key LEFT{0x25, 0x4B, 0, ENH};
const Key HOME{0x24, 0x47, 0, ENH};
const Key END{0x23, 0x4F, 0, ENH};
const Key INS{0x2D, 0x52, 0, ENH};
const Key DEL{0x2E, 0x53, 0, ENH};
const Key PGUP{0x21, 0x49, 0, ENH};
const Key PGDN{0x22, 0x51, 0, ENH};

// n runs from 1 to 12; anything else indexes outside the table. The virtual codes run on from
// 0x70, so F12 is 0x7B, but the scan codes jump from 0x44 for F10 to 0x57 for F11 and need the
// table.
Key fkey(int n, uint32_t state = 0) {
  static const uint16_t SCANS[] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40,
                                   0x41, 0x42, 0x43, 0x44, 0x57, 0x58};
  return {static_cast<uint16_t>(0x70 + n - 1), SCANS[n - 1], 0, state};
}

// Adds bits and keeps those already there: with(UP, CTRL) is enhanced and Ctrl together. The key
// is passed by value, so the constants stay as they are. The character is not touched, which is
// why a shifted letter is written out instead of being made with this.
Key with(Key k, uint32_t state) {
  k.state |= state;
  return k;
}

// What is expected wherever a character has no byte to be given as. It is the complete key that
// types '?', Shift included, so it reads like a '?' from the keyboard.
const Key QUESTION{0xBF, 0x35, '?', SHIFT};
// The names follow the virtual key, which is the capital's code 0x41 in either case; the character
// is the small 'a', so no Shift is set.
const Key A{0x41, 0x1E, 'a', 0};
const Key Z{0x5A, 0x2C, 'z', 0};

// Every row gets a decoder of its own through decode, so a row cannot be upset by the one before
// it, and a failing row does not keep the rest from running. One flush setting and one terminal
// serve the whole table.
void check_cases(const std::vector<Case>& cases, bool flush, const Terminal& terminal = {}) {
  for (const Case& c : cases) {
    const Decoded run = decode(c.bytes, flush, terminal);
    EXPECT_EQ(run.keys, c.keys) << c.name;
  }
}

// Shift is part of the answer where the US layout needs it: '!' is the 1 key with Shift, '~' the
// '`' key with Shift. '[' and 'O' are here because they introduce sequences after ESC and must be
// ordinary characters without it.
TEST(TermDecoder, CharactersAreTheKeysThatTypeThem) {
  check_cases(
      {
          {"a", "a", {{0x41, 0x1E, 'a', 0}}},
          {"A", "A", {{0x41, 0x1E, 'A', SHIFT}}},
          {"z", "z", {{0x5A, 0x2C, 'z', 0}}},
          {"0", "0", {{0x30, 0x0B, '0', 0}}},
          {"!", "!", {{0x31, 0x02, '!', SHIFT}}},
          {"space", " ", {{0x20, 0x39, ' ', 0}}},
          {"~", "~", {{0xC0, 0x29, '~', SHIFT}}},
          {"`", "`", {{0xC0, 0x29, '`', 0}}},
          {"[", "[", {{0xDB, 0x1A, '[', 0}}},
          {"O", "O", {{0x4F, 0x18, 'O', SHIFT}}},
          {"several", "hi!", {{0x48, 0x23, 'h', 0}, {0x49, 0x17, 'i', 0}, {0x31, 0x02, '!', SHIFT}}},
      },
      false);
}

// A Ctrl letter is its byte plus 0x40: 0x03 is key 0x43. Bytes that are also an editing key go to
// that key, so 0x09 is Tab, 0x0D Enter and 0x08 Backspace, without Ctrl. 0x7F becomes character
// 0x08, making both kinds of Backspace one key. The zero byte needs std::string(1, '\0'), as a
// literal would be taken to end there.
TEST(TermDecoder, ControlBytesAreCtrlLettersAndTheEditingKeys) {
  check_cases(
      {
          {"Ctrl+A", "\x01", {{0x41, 0x1E, 0x01, CTRL}}},
          {"Ctrl+C", "\x03", {{0x43, 0x2E, 0x03, CTRL}}},
          {"Ctrl+Z", "\x1a", {{0x5A, 0x2C, 0x1A, CTRL}}},
          {"LF is Ctrl+J", "\n", {{0x4A, 0x24, 0x0A, CTRL}}},
          {"Tab", "\t", {{0x09, 0x0F, 0x09, 0}}},
          {"Enter", "\r", {{0x0D, 0x1C, 0x0D, 0}}},
          {"Backspace as DEL", "\x7f", {{0x08, 0x0E, 0x08, 0}}},
          {"Backspace as BS", "\x08", {{0x08, 0x0E, 0x08, 0}}},
          {"Ctrl+@", std::string(1, '\0'), {{0x32, 0x03, 0x00, CTRL | SHIFT}}},
          {"Ctrl+]", "\x1d", {{0xDD, 0x1B, 0x1D, CTRL}}},
      },
      false);
}

// Two ESCs in a row cannot be settled until the next byte: before 'q' they are Alt+Esc and a plain
// q, before "[A" they are the Alt prefix of an Up sequence. The literals are split after \x1b
// where a hexadecimal digit follows, because the escape would otherwise swallow it.
TEST(TermDecoder, EscapeThenAKeyIsAltWithThatKey) {
  check_cases(
      {
          {"Alt+x", "\x1bx", {{0x58, 0x2D, 'x', ALT}}},
          {"Alt+X", "\x1bX", {{0x58, 0x2D, 'X', ALT | SHIFT}}},
          {"Alt+1", "\x1b" "1", {{0x31, 0x02, '1', ALT}}},
          {"Alt+Enter", "\x1b\r", {{0x0D, 0x1C, 0x0D, ALT}}},
          {"Alt+Backspace", "\x1b\x7f", {{0x08, 0x0E, 0x08, ALT}}},
          {"Ctrl+Alt+A", "\x1b\x01", {{0x41, 0x1E, 0x01, CTRL | ALT}}},
          {"Alt+Esc, then a plain key", "\x1b\x1bq", {{0x1B, 0x01, 0x1B, ALT}, {0x51, 0x10, 'q', 0}}},
          {"Alt+Up as ESC ESC [ A", "\x1b\x1b[A", {with(UP, ALT)}},
          {"Alt+F1 as ESC ESC O P", "\x1b\x1bOP", {fkey(1, ALT)}},
          {"Alt+e acute", "\x1b\xc3\xa9", {{0, 0, 0x82, ALT}}},
      },
      false);
}

TEST(TermDecoder, LoneEscapeWaitsForTheFlush) {
  // With no flush the ESC may still begin a sequence or an Alt key, so it must be held and
  // reported as pending rather than given out.
  const Decoded held = decode("\x1b");
  EXPECT_TRUE(held.keys.empty());
  EXPECT_TRUE(held.pending_at_end);

  // The flush treats leftovers by kind. A bare introducer is the Alt key it may have been all
  // along, a control sequence with more in it is dropped without a key, and an unfinished
  // character gives one '?' for each byte received, each with Alt if ESC came first.
  check_cases(
      {
          {"Esc", "\x1b", {{0x1B, 0x01, 0x1B, 0}}},
          {"Alt+Esc", "\x1b\x1b", {{0x1B, 0x01, 0x1B, ALT}}},
          {"Esc after a key", "a\x1b", {{0x41, 0x1E, 'a', 0}, {0x1B, 0x01, 0x1B, 0}}},
          {"Alt+Esc, then Esc", "\x1b\x1b\x1b", {{0x1B, 0x01, 0x1B, ALT}, {0x1B, 0x01, 0x1B, 0}}},
          // The introducer alone was Alt with that key.
          {"Alt+[", "\x1b[", {{0xDB, 0x1A, '[', ALT}}},
          {"Alt+O", "\x1bO", {{0x4F, 0x18, 'O', ALT | SHIFT}}},
          {"partial sequence", "\x1b[1;", {}},
          {"partial Linux F-key", "\x1b[[", {}},
          // Each byte of a character cut short is a '?'.
          {"partial character", "\xe2\x96", {QUESTION, QUESTION}},
          {"lone lead byte", "\xc3", {QUESTION}},
          {"three of four bytes", "\xf0\x9f\x98", {QUESTION, QUESTION, QUESTION}},
          {"partial character after ESC", "\x1b\xe2\x96", {with(QUESTION, ALT), with(QUESTION, ALT)}},
          {"partial mouse report", "\x1b[M !", {}},
          {"nothing held", "q", {{0x51, 0x10, 'q', 0}}},
      },
      true);

  // Without a flush the next byte decides instead: ESC then 'a' is Alt+a.
  const Decoded alt = decode("\x1b" "a");
  EXPECT_EQ(alt.keys, (std::vector<Key>{{0x41, 0x1E, 'a', ALT}}));
  EXPECT_FALSE(alt.pending_at_end);
}

// Terminals disagree on Home and End, so four spellings of each must give the same key: the letter
// after CSI or SS3, and the numbers 1 and 7 or 4 and 8 before '~'. A modifier parameter of 1 means
// none, so 1;1A is plain Up. The keypad's 5 carries no enhanced bit, as it is not in the cursor
// block.
TEST(TermDecoder, CursorAndEditingKeysInEveryForm) {
  check_cases(
      {
          {"Up", "\x1b[A", {UP}},          {"Down", "\x1b[B", {DOWN}},
          {"Right", "\x1b[C", {RIGHT}},    {"Left", "\x1b[D", {LEFT}},
          {"SS3 Up", "\x1bOA", {UP}},      {"SS3 Down", "\x1bOB", {DOWN}},
          {"SS3 Right", "\x1bOC", {RIGHT}}, {"SS3 Left", "\x1bOD", {LEFT}},
          {"Home 1~", "\x1b[1~", {HOME}},  {"Home H", "\x1b[H", {HOME}},
          {"Home OH", "\x1bOH", {HOME}},   {"Home 7~", "\x1b[7~", {HOME}},
          {"End 4~", "\x1b[4~", {END}},    {"End F", "\x1b[F", {END}},
          {"End OF", "\x1bOF", {END}},     {"End 8~", "\x1b[8~", {END}},
          {"Ins", "\x1b[2~", {INS}},       {"Del", "\x1b[3~", {DEL}},
          {"PgUp", "\x1b[5~", {PGUP}},     {"PgDn", "\x1b[6~", {PGDN}},
          {"keypad 5", "\x1b[E", {{0x0C, 0x4C, 0, 0}}},
          {"Shift+Tab", "\x1b[Z", {{0x09, 0x0F, 0x09, SHIFT}}},
          {"Up 1;1", "\x1b[1;1A", {UP}},
      },
      false);
}

// The numbers before '~' have gaps: F5 is 15 but F6 is 17, and F10 is 21 but F11 is 23, so a
// single offset cannot turn them into keys. The Linux console's second '[' is part of the
// introducer, with A to E for F1 to F5.
TEST(TermDecoder, FunctionKeysInEveryForm) {
  check_cases(
      {
          {"F1 OP", "\x1bOP", {fkey(1)}},     {"F2 OQ", "\x1bOQ", {fkey(2)}},
          {"F3 OR", "\x1bOR", {fkey(3)}},     {"F4 OS", "\x1bOS", {fkey(4)}},
          {"F1 11~", "\x1b[11~", {fkey(1)}},  {"F2 12~", "\x1b[12~", {fkey(2)}},
          {"F3 13~", "\x1b[13~", {fkey(3)}},  {"F4 14~", "\x1b[14~", {fkey(4)}},
          {"F5", "\x1b[15~", {fkey(5)}},      {"F6", "\x1b[17~", {fkey(6)}},
          {"F7", "\x1b[18~", {fkey(7)}},      {"F8", "\x1b[19~", {fkey(8)}},
          {"F9", "\x1b[20~", {fkey(9)}},      {"F10", "\x1b[21~", {fkey(10)}},
          {"F11", "\x1b[23~", {fkey(11)}},    {"F12", "\x1b[24~", {fkey(12)}},
          {"Linux F1", "\x1b[[A", {fkey(1)}}, {"Linux F5", "\x1b[[E", {fkey(5)}},
          {"CSI F1", "\x1b[P", {fkey(1)}},
      },
      false);
}

// The parameter is 1 plus a sum of Shift 1, Alt 2, Ctrl 4 and Meta 8: 6 is 1 + 1 + 4, Ctrl+Shift,
// and 9 is 1 + 8, Meta, reported as Alt. An ESC prefix is added to what the parameter says. The
// rxvt rows carry the modifier in the final byte instead: a small letter, or '$', '^' and '@' in
// place of '~'.
TEST(TermDecoder, ModifierParameterGivesTheControlKeyState) {
  check_cases(
      {
          {"Shift+Up", "\x1b[1;2A", {with(UP, SHIFT)}},
          {"Alt+Up", "\x1b[1;3A", {with(UP, ALT)}},
          {"Alt+Shift+Up", "\x1b[1;4A", {with(UP, ALT | SHIFT)}},
          {"Ctrl+Up", "\x1b[1;5A", {with(UP, CTRL)}},
          {"Ctrl+Shift+Up", "\x1b[1;6A", {with(UP, CTRL | SHIFT)}},
          {"Ctrl+Alt+Up", "\x1b[1;7A", {with(UP, CTRL | ALT)}},
          {"Ctrl+Alt+Shift+Up", "\x1b[1;8A", {with(UP, CTRL | ALT | SHIFT)}},
          {"Meta is Alt", "\x1b[1;9A", {with(UP, ALT)}},
          {"Ctrl+Home", "\x1b[1;5H", {with(HOME, CTRL)}},
          {"Ctrl+End", "\x1b[1;5F", {with(END, CTRL)}},
          {"Ctrl+PgUp", "\x1b[5;5~", {with(PGUP, CTRL)}},
          {"Shift+Del", "\x1b[3;2~", {with(DEL, SHIFT)}},
          {"Shift+F1", "\x1b[1;2P", {fkey(1, SHIFT)}},
          {"Ctrl+F4", "\x1b[1;5S", {fkey(4, CTRL)}},
          {"Alt+F5", "\x1b[15;3~", {fkey(5, ALT)}},
          {"Ctrl+Shift+F12", "\x1b[24;6~", {fkey(12, CTRL | SHIFT)}},
          {"SS3 with modifier", "\x1bO5A", {with(UP, CTRL)}},
          {"ESC prefix adds Alt", "\x1b\x1b[1;5A", {with(UP, CTRL | ALT)}},
          {"rxvt Shift+Up", "\x1b[a", {with(UP, SHIFT)}},
          {"rxvt Ctrl+Left", "\x1bOd", {with(LEFT, CTRL)}},
          {"rxvt Shift+Ins", "\x1b[2$", {with(INS, SHIFT)}},
          {"rxvt Ctrl+Del", "\x1b[3^", {with(DEL, CTRL)}},
          {"rxvt Ctrl+Shift+F1", "\x1b[11@", {fkey(1, CTRL | SHIFT)}},
      },
      false);
}

TEST(TermDecoder, UnknownSequencesAreDroppedWhole) {
  // Each is followed by a key, which must come through alone and intact.
  const Key z{0x5A, 0x2C, 'z', 0};
  // Several rows sit next to something valid. Modifier 17 is one past 1 + 15, the sum of the four
  // bits; 1114112 is 0x110000, one past the last Unicode code point; 00000011 would be F1 if its
  // eight digits were read as 11. In the Sun row the first z ends the sequence and the second is
  // the key.
  check_cases(
      {
          {"device attributes", "\x1b[?1;2cz", {z}},
          {"paste start", "\x1b[200~z", {z}},
          {"focus in", "\x1b[Iz", {z}},
          {"unknown tilde key", "\x1b[99~z", {z}},
          {"no number before ~", "\x1b[~z", {z}},
          {"three parameters", "\x1b[1;2;3Az", {z}},
          {"modifier 0", "\x1b[1;0Az", {z}},
          {"modifier 17", "\x1b[1;17Az", {z}},
          {"first parameter not 1", "\x1b[2Az", {z}},
          {"eight digits", "\x1b[00000011~z", {z}},
          {"four parameters", "\x1b[27;5;97;1~z", {z}},
          {"three parameters, not modifyOtherKeys", "\x1b[28;5;97~z", {z}},
          {"modifyOtherKeys without its character", "\x1b[27;5;~z", {z}},
          {"CSI u without its character", "\x1b[;5uz", {z}},
          {"CSI u of a private-use key", "\x1b[57399uz", {z}},
          {"CSI u beyond Unicode", "\x1b[1114112uz", {z}},
          {"Sun form of no key", "\x1b[234zz", {z}},
          {"keypad form with two parameters", "\x1bO1;5Mz", {z}},
          {"intermediate byte", "\x1b[1 Az", {z}},
          {"unknown SS3", "\x1bOgz", {z}},
          {"SS3 with two parameters", "\x1bO1;5Az", {z}},
          {"parameters on back-tab", "\x1b[1Zz", {z}},
          // '$' after the number of no key is an intermediate byte, and z the final.
          {"rxvt form of no key", "\x1b[99$zz", {z}},
          {"Linux form out of range", "\x1b[[Fz", {z}},
      },
      false);
}

TEST(TermDecoder, ByteThatCannotBelongToASequenceCutsItOff) {
  // The byte that cuts a sequence off keeps its full meaning. An ESC starts a new sequence, and
  // nothing of the old one may carry over: after "1;5" the Down is plain, not Ctrl+Down. A UTF-8
  // lead byte must likewise begin its character, so \xc3\xa9 still comes out as one key.
  check_cases(
      {
          // What came of the sequence is dropped; the byte is a key of its own.
          {"control byte", "\x1b[1;\x01", {{0x41, 0x1E, 0x01, CTRL}}},
          {"DEL", "\x1b[1\x7f", {{0x08, 0x0E, 0x08, 0}}},
          {"ESC starts the next", "\x1b[1;5\x1b[B", {DOWN}},
          {"ESC in the Linux form", "\x1b[[\x1b[A", {UP}},
          {"ESC during a long one", std::string("\x1b[") + std::string(40, '1') + "\x1b[C",
           {RIGHT}},
          {"character", "\x1b[1\xc3\xa9", {{0, 0, 0x82, 0}}},
      },
      false);
}

TEST(TermDecoder, OverlongSequenceIsBoundedAndDroppedUpToItsFinalByte) {
  const Key z{0x5A, 0x2C, 'z', 0};
  // The lengths lie on both sides of the decoder's limit, and one is far beyond it, so that the
  // kept and the overflowing cases are held to the same outcome.
  for (size_t len : {size_t{TERM_SEQ_MAX} - 1, size_t{TERM_SEQ_MAX}, size_t{TERM_SEQ_MAX} + 1, size_t{1000}}) {
    // Parameters of that length, all digits: the longer ones cannot be kept.
    const std::string seq = "\x1b[" + std::string(len, '1') + "~";
    // Past the limit the decoder must go on discarding up to the '~'. If it gave up when its room
    // was full, the remaining digits would come out as typed '1' keys before the z.
    const Decoded run = decode(seq + "z");
    EXPECT_EQ(run.keys, std::vector<Key>{z}) << len;
    EXPECT_FALSE(run.pending_at_end);

    // Held until the flush, which drops it.
    const Decoded cut = decode("\x1b[" + std::string(len, '1'), true);
    EXPECT_TRUE(cut.keys.empty()) << len;
    EXPECT_TRUE(cut.pending_at_end) << len;
  }
}

TEST(TermDecoder, KeyComesOutOnlyWithTheLastByteOfItsSequence) {
  // Fed a byte at a time, as reads can split them anywhere: nothing may come of a part.
  for (const char* seq : {"\x1b[1;5A", "\x1b[24;6~", "\x1bOP", "\x1b[[E", "\x1b\x1b[A",
                          "\x1b[2$", "\xe2\x96\x91", "\xf0\x9f\x98\x80", "\x1bx"}) {
    const std::string bytes = seq;
    // The cuts run from one byte to one short of the whole: the six bytes of "\x1b[1;5A" give
    // prefixes of 1 to 5. The empty prefix is left out because a decoder that has seen nothing is
    // not pending.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
      const Decoded part = decode(bytes.substr(0, cut));
      EXPECT_TRUE(part.keys.empty())
          << "prefix " << cut << " of sequence " << ::testing::PrintToString(decode(bytes).keys);
      EXPECT_TRUE(part.pending_at_end);
    }
    const Decoded whole = decode(bytes);
    // The same promise within a single decoder: the loop above used a new one per prefix, while
    // here the key has to appear on the last byte of an unbroken run.
    EXPECT_EQ(whole.keys_before_last, 0u);
    EXPECT_FALSE(whole.pending_at_end);
  }
}

TEST(TermDecoder, Utf8BecomesTheCodePage437Byte) {
  // A character beyond ASCII has virtual key and scan code 0, since no key of the layout types it,
  // and its code page byte as the character. A well-formed character without such a byte is one
  // '?', so the four-byte emoji gives one, but bad input gives one per byte. \xc0\xaf would decode
  // to '/' if overlong forms were let through, \xed\xa0\x80 is the surrogate U+D800, and
  // \xf4\x90\x80\x80 is U+110000.
  check_cases(
      {
          {"e acute", "\xc3\xa9", {{0, 0, 0x82, 0}}},
          {"sharp s", "\xc3\x9f", {{0, 0, 0xE1, 0}}},
          {"light shade", "\xe2\x96\x91", {{0, 0, 0xB0, 0}}},
          {"no-break space", "\xc2\xa0", {{0, 0, 0xFF, 0}}},
          {"C cedilla", "\xc3\x87", {{0, 0, 0x80, 0}}},
          // No byte of the code page shows these: '?', as a console gives them.
          {"euro sign", "\xe2\x82\xac", {QUESTION}},
          {"ideograph", "\xe6\x97\xa5", {QUESTION}},
          {"emoji", "\xf0\x9f\x98\x80", {QUESTION}},
          {"Alt+euro sign", "\x1b\xe2\x82\xac", {with(QUESTION, ALT)}},
          // A glyph of a control byte is not that byte: it would be read as a Ctrl key.
          {"smiley", "\xe2\x98\xba", {QUESTION}},
          // Not UTF-8: each byte that is no part of a character is a '?', and what follows is
          // read afresh.
          {"stray continuation", "\x80" "a", {QUESTION, A}},
          {"overlong slash", "\xc0\xaf" "a", {QUESTION, QUESTION, A}},
          {"overlong three-byte", "\xe0\x80\xaf" "a", {QUESTION, QUESTION, QUESTION, A}},
          {"surrogate", "\xed\xa0\x80" "a", {QUESTION, QUESTION, QUESTION, A}},
          {"above U+10FFFF", "\xf4\x90\x80\x80" "a", {QUESTION, QUESTION, QUESTION, QUESTION, A}},
          {"byte FF", "\xff" "a", {QUESTION, A}},
          {"Latin-1 e acute", "\xe9" "a", {QUESTION, A}},
          {"truncated by ASCII", "\xc3" "a", {QUESTION, A}},
          {"three bytes truncated", "\xf0\x9f\x98" "a", {QUESTION, QUESTION, QUESTION, A}},
          {"truncated by ESC", "\xe2\x96\x1b[A", {QUESTION, QUESTION, UP}},
          {"Alt and a stray byte", "\x1b\x80", {with(QUESTION, ALT)}},
          {"two in a row", "\xc3\xa9\xc3\xa8", {{0, 0, 0x82, 0}, {0, 0, 0x8A, 0}}},
      },
      false);
}

TEST(TermDecoder, MixedStreamKeepsOrder) {
  // Nothing separates the items, so a sequence that left anything behind would colour the next
  // key: the Alt of Alt+c must not reach the PgUp, which has Ctrl alone.
  const Decoded run = decode("a\x1b[Ab\x1bOP\xc3\xa9\r\x1b" "c\x1b[5;5~");
  EXPECT_EQ(run.keys, (std::vector<Key>{{0x41, 0x1E, 'a', 0},
                                        UP,
                                        {0x42, 0x30, 'b', 0},
                                        fkey(1),
                                        {0, 0, 0x82, 0},
                                        {0x0D, 0x1C, 0x0D, 0},
                                        {0x43, 0x2E, 'c', ALT},
                                        with(PGUP, CTRL)}));
}

TEST(TermDecoder, BytesOfASingleByteSetAreItsCharacters) {
  // The character set varies by row, and check_cases takes one terminal for its whole table, so
  // this table has its own row type and loop.
  struct SetCase {
    const char* name;
    TermCharset set;
    std::string bytes;
    std::vector<Key> keys;
  };
  // The same byte changes meaning with the set: \xe9 is e-acute in Latin-1 and '?' in ASCII, and
  // \xbd is one half in Latin-1 but an oe ligature in Latin-9. Under Latin-1 the bytes \xc3\xa9
  // are two separate characters, neither in the code page, hence two '?'. ESC sequences work as
  // before, since the set concerns bytes above 0x7F.
  const std::vector<SetCase> cases = {
      {"Latin-1 e acute", TermCharset::LATIN1, "\xe9", {{0, 0, 0x82, 0}}},
      {"Latin-1 u diaeresis", TermCharset::LATIN1, "\xfc", {{0, 0, 0x81, 0}}},
      // An 8-bit terminal's Alt sets the top bit: Alt+a is a-acute.
      {"Latin-1 Alt+a", TermCharset::LATIN1, "\xe1", {{0, 0, 0xA0, 0}}},
      {"Latin-1 no-break space", TermCharset::LATIN1, "\xa0", {{0, 0, 0xFF, 0}}},
      {"Latin-1 sharp s", TermCharset::LATIN1, "\xdf", {{0, 0, 0xE1, 0}}},
      {"Latin-1 currency sign, not in the code page", TermCharset::LATIN1, "\xa4", {QUESTION}},
      {"Latin-1 C1 control", TermCharset::LATIN1, "\x9b" "a", {QUESTION, A}},
      {"Latin-1 0x80", TermCharset::LATIN1, "\x80", {QUESTION}},
      {"Latin-1 after ESC is Alt", TermCharset::LATIN1, "\x1b\xe9", {{0, 0, 0x82, ALT}}},
      {"Latin-1 UTF-8 bytes are two characters", TermCharset::LATIN1, "\xc3\xa9",
       {QUESTION, QUESTION}},
      {"Latin-1 keeps its sequences", TermCharset::LATIN1, "\x1b[A\xe9", {UP, {0, 0, 0x82, 0}}},
      {"Latin-9 e acute", TermCharset::LATIN9, "\xe9", {{0, 0, 0x82, 0}}},
      {"Latin-9 euro sign", TermCharset::LATIN9, "\xa4", {QUESTION}},
      // Latin-1's one half is an oe ligature here: no glyph of the code page.
      {"Latin-9 oe ligature", TermCharset::LATIN9, "\xbd", {QUESTION}},
      {"Latin-1 one half", TermCharset::LATIN1, "\xbd", {{0, 0, 0xAB, 0}}},
      {"ASCII e9", TermCharset::ASCII, "\xe9", {QUESTION}},
      {"ASCII letter", TermCharset::ASCII, "a", {A}},
      {"UTF-8 e acute", TermCharset::UTF8, "\xc3\xa9", {{0, 0, 0x82, 0}}},
  };
  for (const SetCase& c : cases) {
    Terminal terminal;
    terminal.charset = c.set;
    EXPECT_EQ(decode(c.bytes, false, terminal).keys, c.keys) << c.name;
  }
}

TEST(TermDecoder, KeypadInApplicationMode) {
  auto pad = [](uint16_t vk, uint16_t scan, uint8_t ch, uint32_t state = 0) {
    return Key{vk, scan, ch, state};
  };
  // The enhanced bit is what tells this Enter from the main one, which has the same virtual key,
  // scan code and character. The keypad's '/' carries it for the same reason: it shares scan code
  // 0x35 with the main '/' key.
  const Key ENTER = pad(0x0D, 0x1C, 0x0D, ENH);
  // The finals p to y are the digits, 0x10 above their virtual keys: 'p' is 0x70 and gives 0x60.
  // Here the digits have no enhanced bit, which separates 7 from Home. The finals mean this after
  // SS3; behind CSI, 'j' and 'p' name no key and are dropped. Ctrl turns Enter's character into
  // 0x0A, while Shift and Alt leave it 0x0D.
  check_cases(
      {
          {"Enter", "\x1bOM", {ENTER}},
          {"Ctrl+Enter", "\x1bO5M", {pad(0x0D, 0x1C, 0x0A, CTRL | ENH)}},
          {"Shift+Enter", "\x1bO2M", {with(ENTER, SHIFT)}},
          {"Alt+Enter by ESC", "\x1b\x1bOM", {with(ENTER, ALT)}},
          {"0", "\x1bOp", {pad(0x60, 0x52, '0')}},
          {"1", "\x1bOq", {pad(0x61, 0x4F, '1')}},
          {"2", "\x1bOr", {pad(0x62, 0x50, '2')}},
          {"3", "\x1bOs", {pad(0x63, 0x51, '3')}},
          {"4", "\x1bOt", {pad(0x64, 0x4B, '4')}},
          {"5", "\x1bOu", {pad(0x65, 0x4C, '5')}},
          {"6", "\x1bOv", {pad(0x66, 0x4D, '6')}},
          {"7", "\x1bOw", {pad(0x67, 0x47, '7')}},
          {"8", "\x1bOx", {pad(0x68, 0x48, '8')}},
          {"9", "\x1bOy", {pad(0x69, 0x49, '9')}},
          {"*", "\x1bOj", {pad(0x6A, 0x37, '*')}},
          {"+", "\x1bOk", {pad(0x6B, 0x4E, '+')}},
          {"-", "\x1bOm", {pad(0x6D, 0x4A, '-')}},
          {".", "\x1bOn", {pad(0x6E, 0x53, '.')}},
          {"/", "\x1bOo", {pad(0x6F, 0x35, '/', ENH)}},
          {"Ctrl+0", "\x1bO5p", {pad(0x60, 0x52, '0', CTRL)}},
          // Keys a PC keypad lacks are those of the main keyboard.
          {",", "\x1bOl", {pad(0xBC, 0x33, ',')}},
          {"=", "\x1bOX", {pad(0xBB, 0x0D, '=')}},
          {"Tab", "\x1bOI", {pad(0x09, 0x0F, 0x09)}},
          // The keypad's cursor keys and PF1-PF4 keep their forms.
          {"keypad Home", "\x1bOH", {HOME}},
          {"PF1", "\x1bOP", {fkey(1)}},
          {"in the CSI form, no key", "\x1b[jz\x1b[pz", {Z, Z}},
      },
      false);
}

TEST(TermDecoder, CharactersWithModifiersInTheModifyOtherKeysAndCsiUForms) {
  const Key CTRL_A{0x41, 0x1E, 0x01, CTRL};
  const Key SHIFT_A{0x41, 0x1E, 'A', SHIFT};
  // The first form is 27;modifier;character and ends in '~', the second is character;modifier and
  // ends in 'u'. Ctrl reduces a letter to its low five bits: 97 is 0x61 and gives 0x01, and '[' at
  // 0x5B gives 0x1B. Ctrl+1 has no such character, so the key comes with character 0 instead of
  // being dropped. Enter and Backspace change to 0x0A and 0x7F under Ctrl, while Tab and Space
  // keep theirs.
  check_cases(
      {
          {"modifyOtherKeys Ctrl+A", "\x1b[27;5;97~", {CTRL_A}},
          {"modifyOtherKeys Ctrl+Shift+A", "\x1b[27;6;65~", {with(CTRL_A, SHIFT)}},
          {"modifyOtherKeys Alt+x", "\x1b[27;3;120~", {{0x58, 0x2D, 'x', ALT}}},
          {"modifyOtherKeys Shift+!", "\x1b[27;2;33~", {{0x31, 0x02, '!', SHIFT}}},
          {"modifyOtherKeys Ctrl+Enter", "\x1b[27;5;13~", {{0x0D, 0x1C, 0x0A, CTRL}}},
          {"modifyOtherKeys Ctrl+[", "\x1b[27;5;91~", {{0xDB, 0x1A, 0x1B, CTRL}}},
          {"modifyOtherKeys Ctrl+1 has no character", "\x1b[27;5;49~", {{0x31, 0x02, 0, CTRL}}},
          {"modifyOtherKeys without modifier", "\x1b[27;1;97~", {A}},
          {"CSI u a", "\x1b[97u", {A}},
          {"CSI u Ctrl+a", "\x1b[97;5u", {CTRL_A}},
          // The form names the key by its own character: Shift gives the shifted one.
          {"CSI u Shift+a", "\x1b[97;2u", {SHIFT_A}},
          {"CSI u Shift+1", "\x1b[49;2u", {{0x31, 0x02, '!', SHIFT}}},
          {"CSI u A with Shift", "\x1b[65;2u", {SHIFT_A}},
          {"CSI u Ctrl+Space", "\x1b[32;5u", {{0x20, 0x39, ' ', CTRL}}},
          {"modifyOtherKeys Shift+Space", "\x1b[27;2;32~", {{0x20, 0x39, ' ', SHIFT}}},
          {"CSI u Ctrl+Tab", "\x1b[9;5u", {{0x09, 0x0F, 0x09, CTRL}}},
          {"CSI u Shift+Tab", "\x1b[9;2u", {{0x09, 0x0F, 0x09, SHIFT}}},
          {"CSI u Esc", "\x1b[27u", {{0x1B, 0x01, 0x1B, 0}}},
          {"CSI u Alt+Backspace", "\x1b[127;3u", {{0x08, 0x0E, 0x08, ALT}}},
          {"CSI u Ctrl+Backspace", "\x1b[127;5u", {{0x08, 0x0E, 0x7F, CTRL}}},
          {"CSI u Alt+e acute", "\x1b[233;3u", {{0, 0, 0x82, ALT}}},
          {"CSI u euro sign", "\x1b[8364u", {QUESTION}},
          {"CSI u with the ESC prefix", "\x1b\x1b[97;5u", {with(CTRL_A, ALT)}},
      },
      false);
}

TEST(TermDecoder, SunFunctionKeys) {
  // F1 to F10 are 224 to 233 in a row, but F11 and F12 go back to 192 and 193, so the function
  // keys are two ranges. The final byte is a 'z', which must not be taken for a typed z, and a
  // modifier may follow the number as in the other forms.
  check_cases(
      {
          {"F1", "\x1b[224z", {fkey(1)}},    {"F2", "\x1b[225z", {fkey(2)}},
          {"F3", "\x1b[226z", {fkey(3)}},    {"F4", "\x1b[227z", {fkey(4)}},
          {"F5", "\x1b[228z", {fkey(5)}},    {"F6", "\x1b[229z", {fkey(6)}},
          {"F7", "\x1b[230z", {fkey(7)}},    {"F8", "\x1b[231z", {fkey(8)}},
          {"F9", "\x1b[232z", {fkey(9)}},    {"F10", "\x1b[233z", {fkey(10)}},
          {"F11", "\x1b[192z", {fkey(11)}},  {"F12", "\x1b[193z", {fkey(12)}},
          {"Ins", "\x1b[2z", {INS}},         {"Del", "\x1b[3z", {DEL}},
          {"Home", "\x1b[214z", {HOME}},     {"End", "\x1b[220z", {END}},
          {"PgUp", "\x1b[216z", {PGUP}},     {"PgDn", "\x1b[222z", {PGDN}},
          {"keypad 5", "\x1b[218z", {{0x0C, 0x4C, 0, 0}}},
          {"Ctrl+F1", "\x1b[224;5z", {fkey(1, CTRL)}},
          {"Alt+F12 by ESC", "\x1b\x1b[193z", {fkey(12, ALT)}},
      },
      false);
}

TEST(TermDecoder, MouseReportsAreReadWholeAndDropped) {
  // After ESC [ M exactly three raw bytes belong to the report and have to be counted, not
  // interpreted. The closing z checks the count: one byte too few taken would leave an extra key
  // before it, one too many would swallow it. The SGR and urxvt forms are ordinary parameters with
  // a final M or m, and are dropped by their form.
  check_cases(
      {
          {"X10 press", "\x1b[M !!z", {Z}},
          {"X10 release far right", "\x1b[M#\xff\xfez", {Z}},
          // Its three bytes are whatever the position makes them, sequences' bytes included.
          {"X10 of bytes that look like keys", "\x1b[M`[Az", {Z}},
          {"SGR press", "\x1b[<0;10;5Mz", {Z}},
          {"SGR release", "\x1b[<0;10;5mz", {Z}},
          {"SGR wheel far away", "\x1b[<65;1234;5678Mz", {Z}},
          {"SGR motion", "\x1b[<35;300;100Mz", {Z}},
          {"urxvt", "\x1b[32;10;5Mz", {Z}},
          {"a stream of reports", "\x1b[M !!\x1b[<35;1;1M\x1b[35;2;2M\x1b[M#!!z", {Z}},
      },
      false);
}

// A question unanswered in its time, asked in a window of 80 x 24 at 1000 ms; one answered with
// row 1, column 2.
TermOwedReport unanswered(int64_t until_ms = 6000, uint32_t rows = 24, uint32_t columns = 80) {
  // Row and column 0 mean that no answer has been seen, so a report of a position within the
  // window settles the question. Zero rows and columns stand for an unknown size and set no bound.
  return TermOwedReport{until_ms, 0, 0, rows, columns};
}
TermOwedReport answered_at(uint32_t row, uint32_t column) {
  // Giving the position narrows the match to a repeat of that very answer: with 1;2 owed, a report
  // of 1;5 is still Ctrl+F3.
  return TermOwedReport{6000, row, column, 0, 0};
}

TEST(TermDecoder, AnOwedCursorAnswerIsNoKeyAndAnythingElseOfItsFormIs) {
  struct OwedCase {
    const char* name;
    std::string bytes;
    Terminal terminal;
    std::vector<Key> keys;
  };
  // The two meanings share one spelling: "\x1b[1;5R" is F3 with modifier 5, which is Ctrl, and
  // also the report of row 1, column 5. What is owed, the time and the window decide between them.
  const Key CTRL_F3 = fkey(3, CTRL);
  const Key SHIFT_F3 = fkey(3, SHIFT);
  // A terminal is written as set, answers owed, time. The empty braces give the set the
  // enumeration's zero value, not the member's UTF-8 default, which is harmless because these rows
  // hold ASCII bytes. The time limit is exclusive: at 6000 an answer owed until 6000 has lapsed.
  // In a window 4 columns wide, column 5 cannot be an answer.
  const std::vector<OwedCase> cases = {
      {"the late answer", "\x1b[1;1R", {{}, {unanswered()}, 1500}, {}},
      {"the same, owed to nobody: F3", "\x1b[1;1R", {}, {fkey(3)}},
      {"a late answer that looks like Ctrl+F3", "\x1b[1;5R", {{}, {unanswered()}, 1500}, {}},
      {"Ctrl+F3 when nothing is owed", "\x1b[1;5R", {}, {CTRL_F3}},
      {"row and column of a large terminal", "\x1b[120;300R",
       {{}, {unanswered(6000, 200, 400)}, 1500}, {}},
      {"one answer per question: the second report is a key", "\x1b[1;5R\x1b[1;5R",
       {{}, {unanswered()}, 1500}, {CTRL_F3}},
      {"owed only for a while: Ctrl+F3 after it is a key", "\x1b[1;5R",
       {{}, {unanswered(6000)}, 6000}, {CTRL_F3}},
      {"an answer must stand in the window it was asked in", "\x1b[1;5R",
       {{}, {unanswered(6000, 24, 4)}, 1500}, {CTRL_F3}},
      {"a window of no known size takes any answer", "\x1b[1;5R",
       {{}, {unanswered(6000, 0, 0)}, 1500}, {}},
      // A terminal that answers twice: the copy of the answer is dropped, Ctrl+F3 is a key.
      {"the copy of an answer", "\x1b[1;2R", {{}, {answered_at(1, 2)}, 1500}, {}},
      {"Ctrl+F3 while a copy of another answer is owed", "\x1b[1;5R\x1b[1;2R",
       {{}, {answered_at(1, 2)}, 1500}, {CTRL_F3}},
      {"the copy comes once", "\x1b[1;2R\x1b[1;2R", {{}, {answered_at(1, 2)}, 1500},
       {SHIFT_F3}},
      {"answers come in the order of their questions", "\x1b[1;2R\x1b[1;5R",
       {{}, {answered_at(1, 2), unanswered()}, 1500}, {}},
      {"keys around it stay", "a\x1b[5;7Rb", {{}, {unanswered()}, 1500}, {A, {0x42, 0x30, 'b', 0}}},
      {"F3 of the other forms is never an answer", "\x1bOR\x1b[R", {{}, {unanswered()}, 1500},
       {fkey(3), fkey(3)}},
  };
  for (const OwedCase& c : cases)
    EXPECT_EQ(decode(c.bytes, false, c.terminal).keys, c.keys) << c.name;
}

TEST(TermDecoder, ATerminalThatNeverAnswersOwesOnlyItsNewestQuestions) {
  Terminal silent;
  silent.now_ms = 1500;
  // The limits run from 6000 to 6009, so at 1500 no question has lapsed and the number still owed
  // depends on the decoder's capacity alone.
  for (int i = 0; i < 10; ++i) silent.owed.push_back(unanswered(6000 + i));
  std::string reports;
  for (int i = 0; i < 10; ++i) reports += "\x1b[1;5R";
  const std::vector<Key> keys = decode(reports, false, silent).keys;
  // Each remembered question swallows one report and the rest are Ctrl+F3: a capacity of 4 would
  // leave six keys. The ten questions must not be fewer than TERM_OWED_MAX, or the subtraction
  // goes below zero.
  EXPECT_EQ(keys, std::vector<Key>(10 - TERM_OWED_MAX, fkey(3, CTRL)));
}

TEST(TermDecoder, TheAnswersOwedOutliveTheQuietAndAResetForgetsThem) {
  TermDecoder d;
  term_decoder_reset(&d);
  // Two answers are owed on purpose: the first is used up after the flush, and the second is still
  // outstanding when the reset has to forget it.
  term_decoder_owe_cursor_report(&d, unanswered());
  term_decoder_owe_cursor_report(&d, unanswered());
  term_decoder_set_time(&d, 1500);
  InputRecord out[TERM_DECODER_OUT_MAX];
  term_decoder_feed(&d, 0x1b, out);
  // An assertion that stops the test, because the next line reads a record that exists only if the
  // flush gave the Esc pair.
  ASSERT_EQ(term_decoder_flush(&d, out), 2u);
  EXPECT_EQ(out[0].key.virtual_key, 0x1B);
  uint32_t n = 0;
  for (char c : std::string("\x1b[1;4R")) n += term_decoder_feed(&d, static_cast<uint8_t>(c), out);
  EXPECT_EQ(n, 0u);
  term_decoder_reset(&d);
  // n is still 0 from the first round, so the sum counts this round alone. With the second answer
  // forgotten, the same bytes are now F3 with modifier 4, one down and one up record.
  for (char c : std::string("\x1b[1;4R")) n += term_decoder_feed(&d, static_cast<uint8_t>(c), out);
  EXPECT_EQ(n, 2u);
}

TEST(TermDecoder, ResetForgetsAPartialSequence) {
  TermDecoder d;
  term_decoder_reset(&d);
  InputRecord out[TERM_DECODER_OUT_MAX];
  for (char c : std::string("\x1b[1;5")) term_decoder_feed(&d, static_cast<uint8_t>(c), out);
  // Establishes that there is something to forget; otherwise the checks after the reset would hold
  // trivially.
  ASSERT_TRUE(term_decoder_pending(&d));
  term_decoder_reset(&d);
  EXPECT_FALSE(term_decoder_pending(&d));
  // 'A' is now the letter, not the end of Ctrl+Up.
  ASSERT_EQ(term_decoder_feed(&d, 'A', out), 2u);
  EXPECT_EQ(out[0].key.ascii_char, 'A');
}

// Random complete sequences: whatever they hold, one is at most one key, and never a character
// that could be mistaken for typing, except in the forms that name a key by its character.
TEST(TermDecoder, RandomSequencesNeverLeakCharacters) {
  // The fixed seed repeats the same sequences on each run. The generator's output is laid down by
  // the C++ standard, and plain remainders are used because the standard distributions may differ
  // between libraries.
  std::mt19937 rng(12345);
  // Without '$': rxvt's Shift form ends a sequence there, and that is tested by its table.
  const std::string middle = "0123456789;:<=>? !\"#%&'()*+,-./";
  const std::string keypad_finals = "MjklmnopqrstuvwxyXI";
  for (int round = 0; round < 20000; ++round) {
    std::string seq = "\x1b";
    const char introducer = (rng() % 2) ? '[' : 'O';
    seq += introducer;
    const size_t len = rng() % 8;
    for (size_t i = 0; i < len; ++i) seq += middle[rng() % middle.size()];
    // The remainder is 0 to 62, so the final runs from '@' at 0x40 to '~' at 0x7E. DEL at 0x7F is
    // kept out, since it would cut the sequence off and be a Backspace.
    const char final = static_cast<char>(0x40 + rng() % 0x3F);
    seq += final;
    const Decoded run = decode(seq);
    ASSERT_LE(run.keys.size(), 1u) << ::testing::PrintToString(run.keys);
    // After CSI these are the finals of the two forms that spell out a character code, which
    // random digits can hit. After SS3 they are the application keypad's finals, whose keys type
    // something.
    const bool names_a_character =
        introducer == '[' ? final == 'u' || final == '~' : keypad_finals.find(final) != std::string::npos;
    if (!run.keys.empty() && !names_a_character) {
      const Key& k = run.keys[0];
      // Only back-tab carries a character.
      EXPECT_TRUE(k.ch == 0 || (k.ch == 0x09 && k.vk == 0x09)) << ::testing::PrintToString(k);
    }
    // Only the Linux console's ESC [ [ and the X10 mouse report's ESC [ M wait for more.
    EXPECT_EQ(run.pending_at_end, seq == "\x1b[[" || seq == "\x1b[M") << seq.substr(1);
  }
}

// Arbitrary bytes in arbitrary amounts: never more than the room, every record a well-formed
// half of a pair, and the decoder always able to come back to rest.
TEST(TermDecoder, RandomBytesGiveWellFormedPairs) {
  std::mt19937 rng(777);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    // From 0 to 63 bytes, so an empty input is possible too, and the flush then meets a decoder
    // with nothing held.
    const size_t len = rng() % 64;
    for (size_t i = 0; i < len; ++i) {
      // Lean on the bytes that sequences are made of.
      const uint32_t pick = rng() % 4;
      if (pick == 0) bytes += '\x1b';
      else if (pick == 1) bytes += "[O;1~"[rng() % 5];
      else bytes += static_cast<char>(rng() % 256);
    }
    // Much of the checking happens inside this call: decode bounds the record count of each byte
    // and requires rest after the flush, and keys_of verifies the pairs. The loop below adds that
    // no key is empty of both virtual key and character.
    const Decoded run = decode(bytes, true);
    for (const Key& k : run.keys)
      EXPECT_TRUE(k.vk != 0 || k.ch != 0) << ::testing::PrintToString(k);
  }
}

TEST(TermDecoder, PlainByteIsTheKeyThatTypesExactlyThatByte) {
  struct PlainCase {
    uint8_t byte;
    Key key;
  };
  // This path keeps the byte's value where the decoder would translate it: 0x7F stays the
  // character 0x7F with Ctrl instead of turning into 0x08, 0x03 is a key of its own without the
  // Ctrl bit, and 0xE9 passes through without regard to a character set.
  const PlainCase cases[] = {
      {'a', {0x41, 0x1E, 'a', 0}},
      {'A', {0x41, 0x1E, 'A', SHIFT}},
      // LF is a character of a file, not Ctrl+J: the layout's own key for it.
      {'\n', {0x0D, 0x1C, '\n', CTRL}},
      {'\r', {0x0D, 0x1C, '\r', 0}},
      {0x1B, {0x1B, 0x01, 0x1B, 0}},
      {0x03, {0x03, 0x46, 0x03, 0}},
      {0x7F, {0x08, 0x0E, 0x7F, CTRL}},
      {0xE9, {0, 0, 0xE9, 0}},
  };
  for (const PlainCase& c : cases) {
    InputRecord out[2];
    // Both records are read next, so a wrong count must end the test here.
    ASSERT_EQ(term_decoder_plain_byte(c.byte, out), 2u);
    const std::vector<Key> keys = keys_of({out[0], out[1]});
    EXPECT_EQ(keys, std::vector<Key>{c.key}) << int{c.byte};
  }
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 256. For each
  // of the 256 values, zero included, the character must be the byte itself and the two records
  // must form one proper pair.
  for (int b = 0; b < 256; ++b) {
    InputRecord out[2];
    ASSERT_EQ(term_decoder_plain_byte(static_cast<uint8_t>(b), out), 2u);
    EXPECT_EQ(out[0].key.ascii_char, b);
    EXPECT_EQ(keys_of({out[0], out[1]}).size(), 1u);
  }
}

}  // namespace
