// term_decoder_fuzz: the terminal input decoder on arbitrary byte streams.
//
// The input: byte 0 gives the number of cuts (b % 8) and the terminal's character set (b / 8 % 4:
// UTF-8, ISO-8859-1, ISO-8859-15, ASCII); as many bytes as cuts follow, each the length of one
// chunk before a cut (1 + b % 32); the rest is the stream, its last chunk whatever is left.
// Reads of a terminal can end anywhere, so the owner of a decoder feeds it chunk after chunk,
// keeps its record between them, and flushes it when the input has gone quiet.
//
// Checks, each a crash that libFuzzer keeps:
// - every record is a well-formed half of a press-and-release pair: a key event, key_down 1
//   then 0 with the same fields, repeat 1, a virtual key of one byte whose scan code is the
//   layout's, a character or a key, only the control-key bits the decoder gives, ENHANCED only
//   on the cursor and editing keys and the keypad's Enter and /, and a printable character on
//   the key that types it (on the keypad, the keypad's own);
// - no feed or flush writes more than TERM_DECODER_OUT_MAX records (the room is exactly that, so
//   AddressSanitizer sees a record beyond it);
// - the stream cut into chunks, the record carried from chunk to chunk by copy and a flush at a
//   cut where nothing is pending, gives exactly the records of the stream fed whole: the state
//   is all in the record, and a flush with nothing held does nothing;
// - with a flush at every cut (the input went quiet there), each chunk decodes as it would from
//   a fresh decoder: a flush leaves nothing behind;
// - a sequence built from the input, ESC [ or ESC O (after an optional ESC), parameter and
//   intermediate bytes and a final byte, gives at most one key and never a character (back-tab's
//   TAB apart) unless it is of a form that names a key by its character (CSI u, modifyOtherKeys'
//   CSI ~, the keypad's SS3), gives nothing at all when its final byte ends no key we know, and
//   leaves the decoder at rest (after an X10 mouse report's three bytes) so that a following 'z'
//   comes out as the z key alone;
// - every byte as input that is no terminal's is one key typing exactly that byte;
// - and whatever AddressSanitizer and UndefinedBehaviorSanitizer find.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/platform/term_decoder.h"
#include "runtime/platform/us_keyboard.h"

namespace {

constexpr uint32_t KNOWN_STATE = STATE_SHIFT | STATE_LEFT_CTRL | STATE_LEFT_ALT | STATE_ENHANCED;

[[noreturn]] void fail(const char* what, long a = 0) {
  std::fprintf(stderr, "term_decoder_fuzz: %s (%ld)\n", what, a);
  std::abort();
}

void expect(bool ok, const char* what, long a = 0) {
  if (!ok) fail(what, a);
}

TermCharset charset = TermCharset::UTF8;

bool is_enhanced_key(uint16_t vk) {
  // PgUp..Down, Ins, Del; the keypad's Enter and /.
  return (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E || vk == 0x0D || vk == 0x6F;
}

// The keypad's keys that type a character: 0-9, *, +, -, . and /.
bool is_keypad_character(uint16_t vk, uint8_t ch) {
  if (vk >= 0x60 && vk <= 0x69) return ch == '0' + (vk - 0x60);
  switch (vk) {
    case 0x6A: return ch == '*';
    case 0x6B: return ch == '+';
    case 0x6D: return ch == '-';
    case 0x6E: return ch == '.';
    case 0x6F: return ch == '/';
    default: return false;
  }
}

void check_key(const KeyEvent& k) {
  expect(k.virtual_key <= 0xFF, "virtual key beyond a byte", k.virtual_key);
  expect(k.scan_code == us_map_virtual_key(k.virtual_key, MAP_VK_TO_VSC),
         "scan code is not the layout's", k.virtual_key);
  expect(k.virtual_key != 0 || k.ascii_char != 0, "neither key nor character");
  expect((k.control_state & ~KNOWN_STATE) == 0, "unknown control-key bits", k.control_state);
  if (k.control_state & STATE_ENHANCED)
    expect(is_enhanced_key(k.virtual_key), "ENHANCED on a key outside the cursor block",
           k.virtual_key);
  if (k.ascii_char >= 0x20 && k.ascii_char <= 0x7E && !is_keypad_character(k.virtual_key, k.ascii_char)) {
    const int16_t typed = us_vk_key_scan(k.ascii_char);
    expect(k.virtual_key == (typed & 0xFF), "character on a key that does not type it",
           k.ascii_char);
    // The space alone has no shifted character: Shift+Space is a space with Shift.
    expect(((k.control_state & STATE_SHIFT) != 0) == ((typed & 0x100) != 0) ||
               (k.ascii_char == ' ' && (k.control_state & STATE_SHIFT)),
           "Shift differs from what the character needs", k.ascii_char);
  }
}

// Checks the n records of one feed or flush and appends them to all.
void take(const InputRecord* out, uint32_t n, std::vector<InputRecord>* all) {
  expect(n <= TERM_DECODER_OUT_MAX, "more records than the room", n);
  expect(n % 2 == 0, "a press without its release", n);
  for (uint32_t i = 0; i < n; i += 2) {
    const InputRecord& down = out[i];
    const InputRecord& up = out[i + 1];
    expect(down.event_type == INPUT_KEY_EVENT && up.event_type == INPUT_KEY_EVENT,
           "not a key event", down.event_type);
    expect(down.key.key_down == 1 && up.key.key_down == 0, "not a press then a release",
           down.key.key_down);
    expect(down.key.repeat_count == 1 && up.key.repeat_count == 1, "repeat count not 1",
           down.key.repeat_count);
    expect(down.key.virtual_key == up.key.virtual_key && down.key.scan_code == up.key.scan_code &&
               down.key.ascii_char == up.key.ascii_char &&
               down.key.control_state == up.key.control_state,
           "release differs from its press");
    check_key(down.key);
  }
  if (all) all->insert(all->end(), out, out + n);
}

void feed(TermDecoder* d, const uint8_t* bytes, size_t n, std::vector<InputRecord>* all) {
  for (size_t i = 0; i < n; ++i) {
    InputRecord out[TERM_DECODER_OUT_MAX];
    take(out, term_decoder_feed(d, bytes[i], out), all);
  }
}

void flush(TermDecoder* d, std::vector<InputRecord>* all) {
  InputRecord out[TERM_DECODER_OUT_MAX];
  take(out, term_decoder_flush(d, out), all);
  expect(!term_decoder_pending(d), "pending after a flush");
}

bool same_records(const std::vector<InputRecord>& a, const std::vector<InputRecord>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const KeyEvent &x = a[i].key, &y = b[i].key;
    if (a[i].event_type != b[i].event_type || x.key_down != y.key_down ||
        x.repeat_count != y.repeat_count || x.virtual_key != y.virtual_key ||
        x.scan_code != y.scan_code || x.ascii_char != y.ascii_char ||
        x.control_state != y.control_state)
      return false;
  }
  return true;
}

void fresh_decoder(TermDecoder* d) {
  term_decoder_reset(d);
  term_decoder_set_charset(d, charset);
}

struct Chunk {
  const uint8_t* bytes;
  size_t size;
};

void check_chunks(const uint8_t* stream, size_t size, const std::vector<Chunk>& chunks) {
  std::vector<InputRecord> whole;
  TermDecoder d;
  fresh_decoder(&d);
  feed(&d, stream, size, &whole);
  flush(&d, &whole);

  std::vector<InputRecord> split;
  TermDecoder carried;
  fresh_decoder(&carried);
  for (const Chunk& c : chunks) {
    TermDecoder next;
    std::memcpy(&next, &carried, sizeof next);
    feed(&next, c.bytes, c.size, &split);
    if (!term_decoder_pending(&next)) {
      std::vector<InputRecord> none;
      flush(&next, &none);
      expect(none.empty(), "a flush with nothing pending gave records",
             static_cast<long>(none.size()));
    }
    std::memcpy(&carried, &next, sizeof carried);
  }
  flush(&carried, &split);
  expect(same_records(whole, split), "chunks decode otherwise than the whole stream",
         static_cast<long>(whole.size()) - static_cast<long>(split.size()));

  TermDecoder quiet;
  fresh_decoder(&quiet);
  for (const Chunk& c : chunks) {
    std::vector<InputRecord> after_flush, fresh_records;
    feed(&quiet, c.bytes, c.size, &after_flush);
    flush(&quiet, &after_flush);
    TermDecoder fresh;
    fresh_decoder(&fresh);
    feed(&fresh, c.bytes, c.size, &fresh_records);
    flush(&fresh, &fresh_records);
    expect(same_records(after_flush, fresh_records), "a flush left state behind");
  }
}

bool is_key_final(uint8_t introducer, uint8_t final) {
  const char* finals = introducer == '[' ? "~^@abcdzuZABCDHFEPQRS[" : "abcdABCDHFEPQRSMjklmnopqrstuvwxyXI";
  return std::strchr(finals, final) != nullptr;
}

// The forms that name a key by its character.
bool names_a_character(uint8_t introducer, uint8_t final) {
  if (introducer == '[') return final == 'u' || final == '~';
  return std::strchr("MjklmnopqrstuvwxyXI", final) != nullptr;
}

// A sequence made of the input's bytes: flags, then parameter bytes, then the final byte.
void check_sequence(const uint8_t* bytes, size_t size) {
  if (size < 2) return;
  const uint8_t flags = bytes[0];
  const uint8_t introducer = (flags & 1) ? 'O' : '[';
  const bool double_escape = (flags & 2) != 0;
  // Parameter and intermediate bytes, 0x20-0x3F, without '$': rxvt's Shift form ends a sequence
  // there after the number of a key, and its keys are checked by the unit tests.
  std::vector<uint8_t> seq;
  if (double_escape) seq.push_back(0x1B);
  seq.push_back(0x1B);
  seq.push_back(introducer);
  for (size_t i = 1; i + 1 < size; ++i) {
    uint8_t b = static_cast<uint8_t>(0x20 + bytes[i] % 0x20);
    if (b == '$') b = ';';
    seq.push_back(b);
  }
  const uint8_t final = static_cast<uint8_t>(0x40 + bytes[size - 1] % 0x3F);
  seq.push_back(final);

  std::vector<InputRecord> records;
  TermDecoder d;
  fresh_decoder(&d);
  feed(&d, seq.data(), seq.size(), &records);
  const bool no_parameters = seq.size() == (double_escape ? 4u : 3u);
  const bool linux_form = introducer == '[' && final == '[' && no_parameters;
  const bool mouse_report = introducer == '[' && final == 'M' && no_parameters;
  expect(term_decoder_pending(&d) == (linux_form || mouse_report),
         "a complete sequence left the decoder waiting", final);
  if (linux_form) return;
  if (mouse_report) {
    // Button, column and row: bytes of any value, a key's among them.
    const uint8_t report[] = {'M', '\x1b', 'A'};
    feed(&d, report, sizeof report, &records);
    expect(records.empty() && !term_decoder_pending(&d), "a mouse report gave a key");
  }
  expect(records.size() <= 2, "a sequence gave more than one key",
         static_cast<long>(records.size()));
  if (!names_a_character(introducer, final))
    for (const InputRecord& r : records)
      expect(r.key.ascii_char == 0 || (r.key.ascii_char == 0x09 && r.key.virtual_key == 0x09),
             "a sequence gave a character", r.key.ascii_char);
  if (!is_key_final(introducer, final))
    expect(records.empty(), "a sequence with an unknown final byte gave a key", final);

  std::vector<InputRecord> after;
  const uint8_t z = 'z';
  feed(&d, &z, 1, &after);
  expect(after.size() == 2 && after[0].key.ascii_char == 'z' && after[0].key.control_state == 0,
         "the key after a sequence is not itself", static_cast<long>(after.size()));
}

void check_plain_bytes(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    InputRecord out[2];
    const uint32_t n = term_decoder_plain_byte(bytes[i], out);
    expect(n == 2, "a plain byte is not one key", n);
    take(out, n, nullptr);
    expect(out[0].key.ascii_char == bytes[i], "a plain byte types another character", bytes[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t cuts = data[0] % 8;
  charset = static_cast<TermCharset>(data[0] / 8 % TERM_CHARSET_COUNT);
  size_t pos = 1;
  std::vector<size_t> lengths;
  for (; cuts > 0 && pos < size; --cuts) lengths.push_back(1 + data[pos++] % 32);
  const uint8_t* stream = data + pos;
  const size_t stream_size = size - pos;

  std::vector<Chunk> chunks;
  size_t at = 0;
  for (size_t len : lengths) {
    if (at >= stream_size) break;
    const size_t n = len < stream_size - at ? len : stream_size - at;
    chunks.push_back({stream + at, n});
    at += n;
  }
  chunks.push_back({stream + at, stream_size - at});

  check_chunks(stream, stream_size, chunks);
  check_sequence(stream, stream_size < 40 ? stream_size : 40);
  check_plain_bytes(stream, stream_size < 256 ? stream_size : 256);
  return 0;
}
