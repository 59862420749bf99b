#include "runtime/platform/posix/term_locale.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

struct CharsetState {
  bool looked = false;  // the locale has been read
  bool known = false;
  TermCharset set = TermCharset::ASCII;
};

CharsetState state;

// The locale's name for the character type, as newlocale takes it from the environment.
const char* ctype_locale_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return nullptr;
}

void look_at_locale() {
  if (state.looked) return;
  state.looked = true;
  const char* name = ctype_locale_name();
  // C and POSIX are the locales of a system nobody set up, whatever its terminal speaks.
  if (!name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0) return;
  // setlocale would change the program's own locale; an object of our own leaves it alone.
  const locale_t own = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (own == static_cast<locale_t>(0)) return;
  state.set = term_charset_named(nl_langinfo_l(CODESET, own));
  state.known = true;
  freelocale(own);
}

}  // namespace

bool term_charset_known() {
  look_at_locale();
  return state.known;
}

TermCharset term_output_charset() {
  return term_charset_known() ? state.set : TermCharset::ASCII;
}

TermCharset term_input_charset() {
  return term_charset_known() ? state.set : TermCharset::UTF8;
}

void term_charset_learned(TermCharset set) {
  state.looked = true;
  state.known = true;
  state.set = set;
}

void term_charset_reset() { state = CharsetState{}; }
