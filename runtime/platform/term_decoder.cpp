#include "runtime/platform/term_decoder.h"

#include <cstring>

#include "runtime/platform/cp437.h"
#include "runtime/platform/us_keyboard.h"

namespace {

enum State : uint8_t {
  GROUND = 0,
  ESCAPE,       // ESC seen
  SEQUENCE,     // ESC [ or ESC O seen, parameters being gathered
  LINUX_FKEY,   // ESC [ [ seen: the Linux console's F1-F5 follow
  UTF8,         // a UTF-8 lead byte seen
  DISCARD,      // inside a sequence too long to keep, until its final byte
  MOUSE,        // ESC [ M seen: the three bytes of an X10 mouse report follow
};

constexpr uint8_t ESC = 0x1B;

constexpr uint16_t VK_BACK = 0x08;
constexpr uint16_t VK_TAB = 0x09;
constexpr uint16_t VK_CLEAR = 0x0C;
constexpr uint16_t VK_RETURN = 0x0D;
constexpr uint16_t VK_ESCAPE = 0x1B;
constexpr uint16_t VK_PRIOR = 0x21;
constexpr uint16_t VK_NEXT = 0x22;
constexpr uint16_t VK_END = 0x23;
constexpr uint16_t VK_HOME = 0x24;
constexpr uint16_t VK_LEFT = 0x25;
constexpr uint16_t VK_UP = 0x26;
constexpr uint16_t VK_RIGHT = 0x27;
constexpr uint16_t VK_DOWN = 0x28;
constexpr uint16_t VK_INSERT = 0x2D;
constexpr uint16_t VK_DELETE = 0x2E;
constexpr uint16_t VK_NUMPAD0 = 0x60;
constexpr uint16_t VK_MULTIPLY = 0x6A;
constexpr uint16_t VK_ADD = 0x6B;
constexpr uint16_t VK_SUBTRACT = 0x6D;
constexpr uint16_t VK_DECIMAL = 0x6E;
constexpr uint16_t VK_DIVIDE = 0x6F;
constexpr uint16_t VK_F1 = 0x70;

// xterm's modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta (Alt to us).
constexpr uint32_t MODIFIER_MAX = 16;
// A character in a CSI u or modifyOtherKeys form is its code point in decimal.
constexpr uint32_t PARAM_DIGITS_MAX = 7;
constexpr uint32_t PARAMS_MAX = 3;
// modifyOtherKeys: ESC [ 27 ; modifier ; character ~.
constexpr uint32_t MODIFY_OTHER_KEYS = 27;

struct Out {
  InputRecord* records;
  uint32_t n;
};

void emit(Out& out, uint16_t vk, uint8_t ch, uint32_t state) {
  const auto scan = static_cast<uint16_t>(us_map_virtual_key(vk, MAP_VK_TO_VSC));
  InputRecord r{INPUT_KEY_EVENT, KeyEvent{1, 1, vk, scan, ch, state}};
  out.records[out.n++] = r;
  r.key.key_down = 0;
  out.records[out.n++] = r;
}

// The key the US layout types the byte with; no key (0) when it types none.
void emit_layout_key(Out& out, uint8_t byte, uint32_t extra_state) {
  const int16_t s = us_vk_key_scan(byte);
  if (s == -1) {
    emit(out, 0, byte, extra_state);
    return;
  }
  emit(out, static_cast<uint16_t>(s & 0xFF), byte, key_scan_state(s) | extra_state);
}

// A byte below 0x80 as a terminal sends it for one key.
void emit_terminal_byte(Out& out, uint8_t byte, uint32_t alt) {
  if (byte == 0x08 || byte == 0x7F) {
    // Terminals differ in which of the two Backspace sends; the console reports character 8.
    emit(out, VK_BACK, 0x08, alt);
  } else if (byte >= 0x01 && byte <= 0x1A && byte != 0x09 && byte != 0x0D) {
    emit(out, static_cast<uint16_t>('A' + byte - 1), byte, STATE_LEFT_CTRL | alt);
  } else {
    emit_layout_key(out, byte, alt);
  }
}

void emit_special(Out& out, uint16_t vk, uint32_t state, bool enhanced) {
  emit(out, vk, 0, state | (enhanced ? STATE_ENHANCED : 0));
}

// The code page 437 byte above 0x7F whose glyph is the code point; 0 when there is none.
uint8_t cp437_byte_of(uint32_t code_point) {
  if (code_point < 0x80) return 0;
  for (uint32_t b = 0x80; b <= 0xFF; ++b)
    if (cp437_glyph(static_cast<uint8_t>(b)) == code_point) return static_cast<uint8_t>(b);
  return 0;
}

void emit_question_mark(Out& out, uint32_t state) { emit_layout_key(out, '?', state); }

// A character above 0x7F: the code page byte with its glyph, '?' where the code page has none,
// as a console gives it to a program that reads bytes.
void emit_character(Out& out, uint32_t code_point, uint32_t state) {
  if (const uint8_t b = cp437_byte_of(code_point))
    emit(out, 0, b, state);
  else
    emit_question_mark(out, state);
}

struct Params {
  uint32_t count;   // parameters present, empty ones included
  uint32_t value[PARAMS_MAX];
  bool given[PARAMS_MAX];
};

// Parses "digits;digits;digits" with at most PARAMS_MAX parameters of at most PARAM_DIGITS_MAX
// digits each; anything else (private markers, intermediates, more parameters) is not a key.
bool parse_params(const uint8_t* seq, uint32_t len, Params* p) {
  *p = Params{};
  if (len == 0) return true;
  uint32_t index = 0;
  uint32_t digits = 0;
  p->count = 1;
  for (uint32_t i = 0; i < len; ++i) {
    const uint8_t c = seq[i];
    if (c == ';') {
      if (++index >= PARAMS_MAX) return false;
      p->count = index + 1;
      digits = 0;
    } else if (c >= '0' && c <= '9') {
      if (++digits > PARAM_DIGITS_MAX) return false;
      p->value[index] = p->value[index] * 10 + (c - '0');
      p->given[index] = true;
    } else {
      return false;
    }
  }
  return true;
}

// The control-key state of xterm's modifier parameter, or false for a value that is none.
bool modifier_state(const Params& p, uint32_t index, uint32_t* state) {
  *state = 0;
  if (p.count <= index || !p.given[index]) return true;
  const uint32_t m = p.value[index];
  if (m < 1 || m > MODIFIER_MAX) return false;
  const uint32_t bits = m - 1;
  if (bits & 1) *state |= STATE_SHIFT;
  if (bits & 2) *state |= STATE_LEFT_ALT;
  if (bits & 4) *state |= STATE_LEFT_CTRL;
  if (bits & 8) *state |= STATE_LEFT_ALT;
  return true;
}

struct LetterKey {
  uint8_t final;
  uint16_t vk;
  bool enhanced;
};

constexpr LetterKey LETTER_KEYS[] = {
    {'A', VK_UP, true},      {'B', VK_DOWN, true}, {'C', VK_RIGHT, true},
    {'D', VK_LEFT, true},    {'H', VK_HOME, true}, {'F', VK_END, true},
    {'E', VK_CLEAR, false},  {'P', VK_F1, false},  {'Q', VK_F1 + 1, false},
    {'R', VK_F1 + 2, false}, {'S', VK_F1 + 3, false},
};

// The key of ESC [ n ~, by n.
uint16_t tilde_key(uint32_t n, bool* enhanced) {
  *enhanced = true;
  switch (n) {
    case 1: case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4: case 8: return VK_END;
    case 5: return VK_PRIOR;
    case 6: return VK_NEXT;
    default: break;
  }
  *enhanced = false;
  if (n >= 11 && n <= 15) return static_cast<uint16_t>(VK_F1 + (n - 11));   // F1-F5
  if (n >= 17 && n <= 21) return static_cast<uint16_t>(VK_F1 + 5 + (n - 17));  // F6-F10
  if (n == 23 || n == 24) return static_cast<uint16_t>(VK_F1 + 10 + (n - 23));  // F11, F12
  return 0;
}

struct NumberedKey {
  uint16_t n;
  uint16_t vk;
  bool enhanced;
};

// xterm's Sun function keys, ESC [ n z (its xterm-sun terminal description).
constexpr NumberedKey SUN_KEYS[] = {
    {224, VK_F1, false},      {225, VK_F1 + 1, false},  {226, VK_F1 + 2, false},
    {227, VK_F1 + 3, false},  {228, VK_F1 + 4, false},  {229, VK_F1 + 5, false},
    {230, VK_F1 + 6, false},  {231, VK_F1 + 7, false},  {232, VK_F1 + 8, false},
    {233, VK_F1 + 9, false},  {192, VK_F1 + 10, false}, {193, VK_F1 + 11, false},
    {2, VK_INSERT, true},     {3, VK_DELETE, true},     {214, VK_HOME, true},
    {220, VK_END, true},      {216, VK_PRIOR, true},    {222, VK_NEXT, true},
    {218, VK_CLEAR, false},
};

// The keypad in application mode: ESC O and a letter, by the letter; the character it types.
struct KeypadKey {
  uint8_t final;
  uint16_t vk;  // 0: the key of the main keyboard that types the character
  uint8_t ch;
};

constexpr KeypadKey KEYPAD_KEYS[] = {
    {'M', VK_RETURN, '\r'},  {'j', VK_MULTIPLY, '*'}, {'k', VK_ADD, '+'},
    {'m', VK_SUBTRACT, '-'}, {'n', VK_DECIMAL, '.'},  {'o', VK_DIVIDE, '/'},
    {'l', 0, ','},           {'X', 0, '='},           {'I', 0, '\t'},
    {'p', VK_NUMPAD0, '0'},  {'q', VK_NUMPAD0 + 1, '1'}, {'r', VK_NUMPAD0 + 2, '2'},
    {'s', VK_NUMPAD0 + 3, '3'}, {'t', VK_NUMPAD0 + 4, '4'}, {'u', VK_NUMPAD0 + 5, '5'},
    {'v', VK_NUMPAD0 + 6, '6'}, {'w', VK_NUMPAD0 + 7, '7'}, {'x', VK_NUMPAD0 + 8, '8'},
    {'y', VK_NUMPAD0 + 9, '9'},
};

// rxvt ends the editing and function keys with another byte than ~ to give their modifiers.
uint32_t rxvt_modifier(uint8_t final) {
  switch (final) {
    case '$': return STATE_SHIFT;
    case '^': return STATE_LEFT_CTRL;
    case '@': return STATE_LEFT_CTRL | STATE_SHIFT;
    default: return 0;
  }
}

// The character the key types with Shift, 0 where it types none.
uint8_t shifted_character(uint16_t vk) {
  for (int c = 0x20; c < 0x7F; ++c)
    if (us_vk_key_scan(static_cast<uint8_t>(c)) == (0x100 | vk)) return static_cast<uint8_t>(c);
  return 0;
}

// What Ctrl makes of a character: the control byte of a letter and of @ [ \ ] ^ _, as a
// terminal's keyboard sends it; the space stays a space; no character for the rest.
uint8_t with_ctrl(uint8_t ch) {
  if (ch == ' ') return ch;
  if (ch >= '@' && ch <= '_') return static_cast<uint8_t>(ch - '@');
  if (ch >= 'a' && ch <= 'z') return static_cast<uint8_t>(ch - 'a' + 1);
  return 0;
}

// The key that types code point c, pressed with the modifiers mods: the forms that name a key by
// its character (CSI u, modifyOtherKeys). The character is what the console reports for that
// key with those modifiers.
void emit_modified_character(Out& out, uint32_t c, uint32_t mods) {
  const bool ctrl = (mods & STATE_LEFT_CTRL) != 0;
  switch (c) {
    case 0x08: case 0x7F: emit(out, VK_BACK, ctrl ? 0x7F : 0x08, mods); return;
    case 0x09: emit(out, VK_TAB, 0x09, mods); return;
    case 0x0D: emit(out, VK_RETURN, ctrl ? 0x0A : 0x0D, mods); return;
    case 0x1B: emit(out, VK_ESCAPE, 0x1B, mods); return;
    default: break;
  }
  if (c < 0x20) {
    emit_terminal_byte(out, static_cast<uint8_t>(c), mods);
  } else if (c < 0x7F) {
    auto ch = static_cast<uint8_t>(c);
    const int16_t s = us_vk_key_scan(ch);
    // Shift with a character that needs none names the key's shifted character (CSI u sends
    // the key's own character).
    if ((mods & STATE_SHIFT) && !(key_scan_state(s) & STATE_SHIFT))
      if (const uint8_t shifted = shifted_character(static_cast<uint16_t>(s & 0xFF))) ch = shifted;
    const uint32_t state = key_scan_state(us_vk_key_scan(ch)) | mods;
    emit(out, static_cast<uint16_t>(s & 0xFF), ctrl ? with_ctrl(ch) : ch, state);
  } else if (c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) && !(c >= 0xE000 && c <= 0xF8FF)) {
    // Private-use code points are keys some terminals number privately (a media key ...), no
    // characters.
    emit_character(out, c, mods);
  }
}

void emit_keypad(Out& out, const KeypadKey& k, uint32_t mods) {
  if (k.vk == 0) {
    emit_modified_character(out, k.ch, mods);
  } else if (k.vk == VK_RETURN || k.vk == VK_DIVIDE) {
    // Keypad Enter and / sit apart from the block on the keyboard, and are enhanced keys.
    const bool ctrl_enter = k.vk == VK_RETURN && (mods & STATE_LEFT_CTRL);
    emit(out, k.vk, ctrl_enter ? '\n' : k.ch, mods | STATE_ENHANCED);
  } else {
    emit(out, k.vk, k.ch, mods);
  }
}

// A complete sequence: its key, or nothing when it is no key we know.
void emit_sequence(Out& out, const TermDecoder& d, uint8_t final, uint32_t alt) {
  Params p;
  if (!parse_params(d.seq, d.seq_len, &p)) return;
  uint32_t mods = 0;
  if (d.introducer == '[' && final == '~' && p.count == 3) {
    if (p.value[0] != MODIFY_OTHER_KEYS || !p.given[2] || !modifier_state(p, 1, &mods)) return;
    emit_modified_character(out, p.value[2], mods | alt);
    return;
  }
  // Only modifyOtherKeys has three parameters.
  if (p.count > 2) return;
  if (d.introducer == '[' && final == 'u') {
    if (!p.given[0] || !modifier_state(p, 1, &mods)) return;
    emit_modified_character(out, p.value[0], mods | alt);
    return;
  }
  if (d.introducer == '[' && final == 'z') {
    if (!p.given[0] || !modifier_state(p, 1, &mods)) return;
    for (const NumberedKey& k : SUN_KEYS) {
      if (k.n != p.value[0]) continue;
      emit_special(out, k.vk, mods | alt, k.enhanced);
      return;
    }
    return;
  }
  if (d.introducer == '[' && (final == '~' || rxvt_modifier(final) != 0)) {
    bool enhanced = false;
    const uint16_t vk = p.given[0] ? tilde_key(p.value[0], &enhanced) : 0;
    if (vk == 0) return;
    if (final == '~') {
      if (!modifier_state(p, 1, &mods)) return;
    } else {
      if (p.count != 1) return;
      mods = rxvt_modifier(final);
    }
    emit_special(out, vk, mods | alt, enhanced);
    return;
  }
  if (d.introducer == 'O') {
    for (const KeypadKey& k : KEYPAD_KEYS) {
      if (k.final != final) continue;
      // ESC O m M: some terminals give a keypad key's modifier so.
      if (p.count > 1 || !modifier_state(p, 0, &mods)) return;
      emit_keypad(out, k, mods | alt);
      return;
    }
  }
  if (final >= 'a' && final <= 'd' && p.count == 0) {
    // rxvt: ESC [ a-d are Shift and ESC O a-d Ctrl with the cursor keys.
    constexpr uint16_t ARROWS[] = {VK_UP, VK_DOWN, VK_RIGHT, VK_LEFT};
    mods = d.introducer == '[' ? STATE_SHIFT : STATE_LEFT_CTRL;
    emit_special(out, ARROWS[final - 'a'], mods | alt, true);
    return;
  }
  if (final == 'Z' && d.introducer == '[') {
    // Back-tab: the console reports Shift+Tab with its character.
    if (p.count != 0) return;
    emit(out, VK_TAB, 0x09, STATE_SHIFT | alt);
    return;
  }
  for (const LetterKey& k : LETTER_KEYS) {
    if (k.final != final) continue;
    if (d.introducer == '[') {
      // ESC [ A, ESC [ 1 ; m A: a first parameter other than 1 is no key.
      if (p.count >= 1 && p.given[0] && p.value[0] != 1) return;
      if (!modifier_state(p, 1, &mods)) return;
    } else {
      // ESC O A, and the ESC O m A some terminals send with a modifier.
      if (p.count > 1 || !modifier_state(p, 0, &mods)) return;
    }
    emit_special(out, k.vk, mods | alt, k.enhanced);
    return;
  }
}

// rxvt's Shift form of an editing or function key ends in '$', which is otherwise an
// intermediate byte: it ends the sequence only after the number of such a key.
bool is_rxvt_shift_form(const TermDecoder& d) {
  if (d.introducer != '[' || d.seq_len == 0 || d.seq_len > 4) return false;
  uint32_t n = 0;
  for (uint32_t i = 0; i < d.seq_len; ++i) {
    if (d.seq[i] < '0' || d.seq[i] > '9') return false;
    n = n * 10 + (d.seq[i] - '0');
  }
  bool enhanced;
  return tilde_key(n, &enhanced) != 0;
}

// The owed report i is owed no more; the others keep their order.
void drop_owed(TermDecoder* d, uint32_t i) {
  for (uint32_t j = i + 1; j < d->owed_count; ++j) d->owed[j - 1] = d->owed[j];
  --d->owed_count;
}

bool fits(const TermOwedReport& r, uint32_t row, uint32_t column) {
  if (r.row != 0) return row == r.row && column == r.column;
  return row >= 1 && column >= 1 && (r.rows == 0 || row <= r.rows) &&
         (r.columns == 0 || column <= r.columns);
}

// ESC [ row ; column R: the answer to a cursor question, when one that fits is still owed; it is
// then no longer owed. Terminals also send the form for F3 with modifiers, so it is taken for
// an answer only while one is awaited: the first report soon after a question, inside the
// window it was asked in, or the same as the answer the question got.
bool take_owed_cursor_report(TermDecoder* d, uint8_t final) {
  if (d->owed_count == 0 || d->introducer != '[' || final != 'R') return false;
  Params p;
  if (!parse_params(d->seq, d->seq_len, &p) || p.count != 2 || !p.given[0] || !p.given[1])
    return false;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < d->owed_count; ++i)
    if (d->owed[i].until_ms > d->now_ms) d->owed[kept++] = d->owed[i];
  d->owed_count = static_cast<uint8_t>(kept);
  for (uint32_t i = 0; i < d->owed_count; ++i) {
    if (!fits(d->owed[i], p.value[0], p.value[1])) continue;
    drop_owed(d, i);
    return true;
  }
  return false;
}

bool is_utf8_lead(uint8_t b) { return b >= 0xC2 && b <= 0xF4; }

void start_utf8(TermDecoder* d, uint8_t lead, uint32_t alt) {
  d->state = UTF8;
  d->utf8_lead = lead;
  d->utf8_seen = 0;
  d->utf8_alt = alt;
  if (lead < 0xE0) {
    d->utf8_left = 1;
    d->code_point = lead & 0x1Fu;
  } else if (lead < 0xF0) {
    d->utf8_left = 2;
    d->code_point = lead & 0x0Fu;
  } else {
    d->utf8_left = 3;
    d->code_point = lead & 0x07u;
  }
}

// A character cut short: each of its bytes is a '?'.
void emit_cut_utf8(Out& out, const TermDecoder& d) {
  for (uint32_t i = 0; i <= d.utf8_seen; ++i) emit_question_mark(out, d.utf8_alt);
}

// The first continuation byte is narrower after some leads: that is what rules out overlong
// forms, surrogates and code points above U+10FFFF.
bool continuation_fits(const TermDecoder& d, uint8_t b) {
  if (b < 0x80 || b > 0xBF) return false;
  if (d.utf8_seen != 0) return true;
  switch (d.utf8_lead) {
    case 0xE0: return b >= 0xA0;
    case 0xED: return b <= 0x9F;
    case 0xF0: return b >= 0x90;
    case 0xF4: return b <= 0x8F;
    default: return true;
  }
}

// A byte above 0x7F, on its own or after an ESC (alt).
void feed_high_byte(TermDecoder* d, uint8_t byte, uint32_t alt, Out& out) {
  d->state = GROUND;
  if (d->charset != TermCharset::UTF8) {
    const int32_t c = term_charset_code_point(d->charset, byte);
    if (c < 0)
      emit_question_mark(out, alt);
    else
      emit_character(out, static_cast<uint32_t>(c), alt);
  } else if (is_utf8_lead(byte)) {
    start_utf8(d, byte, alt);
  } else {
    emit_question_mark(out, alt);
  }
}

void feed_ground(TermDecoder* d, uint8_t byte, Out& out) {
  if (byte == ESC) {
    d->state = ESCAPE;
    d->double_escape = 0;
  } else if (byte < 0x80) {
    emit_terminal_byte(out, byte, 0);
  } else {
    feed_high_byte(d, byte, 0, out);
  }
}

void start_sequence(TermDecoder* d, uint8_t introducer) {
  d->state = SEQUENCE;
  d->introducer = introducer;
  d->seq_len = 0;
}

void feed(TermDecoder* d, uint8_t byte, Out& out) {
  switch (d->state) {
    case GROUND:
      feed_ground(d, byte, out);
      return;

    case ESCAPE: {
      if (d->double_escape) {
        // ESC ESC then a sequence: the sequence's key with Alt.
        if (byte == '[' || byte == 'O') {
          start_sequence(d, byte);
          return;
        }
        emit_terminal_byte(out, ESC, STATE_LEFT_ALT);
        d->state = GROUND;
        feed_ground(d, byte, out);
        return;
      }
      if (byte == '[' || byte == 'O') {
        start_sequence(d, byte);
      } else if (byte == ESC) {
        d->double_escape = 1;
      } else if (byte < 0x80) {
        emit_terminal_byte(out, byte, STATE_LEFT_ALT);
        d->state = GROUND;
      } else {
        feed_high_byte(d, byte, STATE_LEFT_ALT, out);
      }
      return;
    }

    case SEQUENCE: {
      const uint32_t alt = d->double_escape ? STATE_LEFT_ALT : 0;
      const bool rxvt_final = byte == '$' && is_rxvt_shift_form(*d);
      if (byte >= 0x20 && byte <= 0x3F && !rxvt_final) {
        if (d->seq_len == TERM_SEQ_MAX) {
          d->state = DISCARD;
          return;
        }
        d->seq[d->seq_len++] = byte;
        return;
      }
      if ((byte >= 0x40 && byte <= 0x7E) || rxvt_final) {
        d->state = GROUND;
        if (d->introducer == '[' && byte == '[' && d->seq_len == 0) {
          d->state = LINUX_FKEY;
          return;
        }
        if (d->introducer == '[' && byte == 'M' && d->seq_len == 0) {
          // An X10 mouse report: button, column and row follow as one byte each, whatever
          // their values.
          d->state = MOUSE;
          d->mouse_left = 3;
          return;
        }
        if (take_owed_cursor_report(d, byte)) return;
        emit_sequence(out, *d, byte, alt);
        return;
      }
      // A byte that cannot be part of a sequence cuts it off; the part seen is dropped and the
      // byte is a key of its own (an ESC starts the next sequence).
      d->state = GROUND;
      feed_ground(d, byte, out);
      return;
    }

    case LINUX_FKEY: {
      const uint32_t alt = d->double_escape ? STATE_LEFT_ALT : 0;
      d->state = GROUND;
      if (byte >= 'A' && byte <= 'E') {
        emit_special(out, static_cast<uint16_t>(VK_F1 + (byte - 'A')), alt, false);
      } else if (byte < 0x20 || byte > 0x7E) {
        feed_ground(d, byte, out);
      }
      return;
    }

    case UTF8: {
      if (!continuation_fits(*d, byte)) {
        emit_cut_utf8(out, *d);
        d->state = GROUND;
        feed_ground(d, byte, out);
        return;
      }
      d->code_point = (d->code_point << 6) | (byte & 0x3Fu);
      ++d->utf8_seen;
      if (--d->utf8_left == 0) {
        d->state = GROUND;
        emit_character(out, d->code_point, d->utf8_alt);
      }
      return;
    }

    case DISCARD:
      if (byte >= 0x40 && byte <= 0x7E) {
        d->state = GROUND;
      } else if (byte < 0x20 || byte > 0x7E) {
        d->state = GROUND;
        feed_ground(d, byte, out);
      }
      return;

    case MOUSE:
      if (--d->mouse_left == 0) d->state = GROUND;
      return;

    default:
      d->state = GROUND;
      feed_ground(d, byte, out);
      return;
  }
}

}  // namespace

void term_decoder_reset(TermDecoder* d) { *d = TermDecoder{}; }

void term_decoder_between_keys(TermDecoder* d) {
  TermDecoder kept{};
  kept.charset = d->charset;
  kept.now_ms = d->now_ms;
  kept.owed_count = d->owed_count;
  std::memcpy(kept.owed, d->owed, sizeof kept.owed);
  *d = kept;
}

void term_decoder_set_charset(TermDecoder* d, TermCharset set) { d->charset = set; }

void term_decoder_set_time(TermDecoder* d, int64_t now_ms) { d->now_ms = now_ms; }

void term_decoder_owe_cursor_report(TermDecoder* d, const TermOwedReport& r) {
  if (d->owed_count == TERM_OWED_MAX) {
    uint32_t first_to_end = 0;
    for (uint32_t i = 1; i < d->owed_count; ++i)
      if (d->owed[i].until_ms < d->owed[first_to_end].until_ms) first_to_end = i;
    drop_owed(d, first_to_end);
  }
  d->owed[d->owed_count++] = r;
}

uint32_t term_decoder_feed(TermDecoder* d, uint8_t byte, InputRecord* out) {
  Out o{out, 0};
  feed(d, byte, o);
  return o.n;
}

bool term_decoder_pending(const TermDecoder* d) { return d->state != GROUND; }

uint32_t term_decoder_flush(TermDecoder* d, InputRecord* out) {
  Out o{out, 0};
  switch (d->state) {
    case ESCAPE:
      emit_terminal_byte(o, ESC, d->double_escape ? STATE_LEFT_ALT : 0);
      break;
    case SEQUENCE:
      // Only the introducer came: the user typed Alt+[ or Alt+O.
      if (d->seq_len == 0) {
        if (d->double_escape) emit_terminal_byte(o, ESC, STATE_LEFT_ALT);
        emit_terminal_byte(o, d->introducer, d->double_escape ? 0 : STATE_LEFT_ALT);
      }
      break;
    case UTF8:
      emit_cut_utf8(o, *d);
      break;
    default:
      break;
  }
  term_decoder_between_keys(d);
  return o.n;
}

uint32_t term_decoder_plain_byte(uint8_t byte, InputRecord* out) {
  Out o{out, 0};
  emit_layout_key(o, byte, 0);
  return o.n;
}
