// What the probes that run a script of commands share: the report, one line per result, and the
// escapes of their TEXT operands.
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

// Standard error, or the file the probe was given to report to.
inline FILE* report = stderr;

// One line of the report, flushed at once: the scripts poll the file for it.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(report, format, args);
  va_end(args);
  std::fputc('\n', report);
  std::fflush(report);
}

// TEXT's bytes: \xHH is the byte HH, \s a space, and a backslash before any other character is
// that character.
inline std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
    } else if (text[i + 1] == 's') {
      out += ' ';
      ++i;
    } else if (text[i + 1] == 'x' && i + 3 < text.size() && std::isxdigit(text[i + 2] & 0xFF) &&
               std::isxdigit(text[i + 3] & 0xFF)) {
      out += static_cast<char>(std::strtol(text.substr(i + 2, 2).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += text[i + 1];
      ++i;
    }
  }
  return out;
}
