#include "tools/shell_quote.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <cwchar>
#include <cwctype>
#endif

namespace {

// How many bytes the printable character at the start of text takes; 0 when its first byte
// starts none (a byte of no character, a control character, a character cut short).
size_t printable_length(std::string_view text) {
#ifdef _WIN32
  // UTF-8 has no sequence that starts another, so the first length that converts is the one.
  constexpr size_t UTF8_MAX = 4;
  for (size_t n = 1; n <= std::min(text.size(), UTF8_MAX); ++n) {
    wchar_t wide[2];
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                          static_cast<int>(n), wide, 2);
    if (units <= 0) continue;
    WORD types[2] = {};
    if (!GetStringTypeW(CT_CTYPE1, wide, units, types)) return 0;
    for (int i = 0; i < units; ++i) {
      if (types[i] & C1_CNTRL) return 0;
    }
    return n;
  }
  return 0;
#else
  std::mbstate_t state{};
  wchar_t wide;
  const size_t n = std::mbrtowc(&wide, text.data(), text.size(), &state);
  // Past the text's size are the answers for no character and for one cut short; a NUL (0)
  // cannot be in a C string's text.
  if (n == 0 || n > text.size()) return 0;
  return std::iswprint(static_cast<wint_t>(wide)) ? n : 0;
#endif
}

enum class Kind {
  BARE,     // means itself outside quotes
  QUOTED,   // means itself inside quotes only
  ESCAPED,  // no quotes hold it: its bytes are escapes inside $'...'
};

struct Char {
  size_t length;
  Kind kind;
  // Means itself inside double quotes too, with no escape.
  bool in_double_quotes;
};

bool is_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether bash would expand braces in text: that takes a "{", then a "," or a "..", then a "}".
bool braces_expand(std::string_view text) {
  const size_t open = text.find('{');
  const size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open)
    return false;
  const std::string_view inside = text.substr(open + 1, close - open - 1);
  return inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos;
}

// braces_act: the text's braces would be the shell's syntax, not characters.
Char char_at(std::string_view text, size_t i, bool braces_act) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte >= 0x80) {
    const size_t n = printable_length(text.substr(i));
    return n > 0 ? Char{n, Kind::BARE, true} : Char{1, Kind::ESCAPED, false};
  }
  if (byte < 0x20 || byte == 0x7F) return {1, Kind::ESCAPED, false};
  const char c = text[i];
  if (is_alphanumeric(c) || std::strchr("%+,-./@]_", c) != nullptr) return {1, Kind::BARE, true};
  switch (c) {
    case ' ':
    case '\'':
    case ':':
      return {1, Kind::QUOTED, true};
    // A comment, or a home directory, only where a word starts.
    case '#':
    case '~':
      return i == 0 ? Char{1, Kind::QUOTED, true} : Char{1, Kind::BARE, false};
    case '{':
    case '}':
      return {1, braces_act ? Kind::QUOTED : Kind::BARE, false};
    default:  // the shell's operators, expansions, patterns and quotes
      return {1, Kind::QUOTED, false};
  }
}

void append_escape(std::string& out, unsigned char byte) {
  // The escapes of the control characters from BEL to CR, in order; octal for every other byte.
  static constexpr char LETTERS[] = "abtnvfr";
  out += '\\';
  if (byte >= '\a' && byte <= '\r') {
    out += LETTERS[byte - '\a'];
    return;
  }
  out += static_cast<char>('0' + (byte >> 6));
  out += static_cast<char>('0' + ((byte >> 3) & 7));
  out += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::string shell_quote(std::string_view text, Quoting quoting) {
  bool bare = quoting == Quoting::WHEN_NEEDED && !text.empty();
  bool single_quote = false;
  bool in_double_quotes = true;
  // A brace on its own is a word of the shell's grammar; braces around a comma or a ".." are
  // bash's brace expansion ({a,b} would read back as two words).
  const bool braces_act = text.size() == 1 || braces_expand(text);
  for (size_t i = 0; i < text.size();) {
    const Char ch = char_at(text, i, braces_act);
    bare = bare && ch.kind == Kind::BARE;
    single_quote = single_quote || text[i] == '\'';
    in_double_quotes = in_double_quotes && ch.in_double_quotes;
    i += ch.length;
  }
  if (bare) return std::string(text);
  // Shorter where the single quote is the only thing that single quotes cannot hold.
  if (single_quote && in_double_quotes) return '"' + std::string(text) + '"';

  std::string out = "'";
  bool escaping = false;  // inside a $'...' that the next escape can join
  for (size_t i = 0; i < text.size();) {
    const Char ch = char_at(text, i, braces_act);
    if (ch.kind == Kind::ESCAPED) {
      if (!escaping) out += "'$'";
      escaping = true;
      append_escape(out, static_cast<unsigned char>(text[i]));
    } else if (text[i] == '\'') {
      out += "'\\''";
      escaping = false;
    } else {
      if (escaping) out += "''";
      escaping = false;
      out.append(text, i, ch.length);
    }
    i += ch.length;
  }
  out += '\'';
  return out;
}
