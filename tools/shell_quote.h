// Text from outside (a file name, an argument) as a message shows it: written so that a POSIX
// shell reads it back as the same bytes, and so that no byte of it can act on the terminal that
// shows the message. It is the quoting users know from the GNU tools' messages:
//
//   notes.txt         stays bare: nothing in it needs quotes
//   'a b'  ''         quoted: a space, a character the shell treats specially, the empty text
//   "it's"            a single quote among characters that mean the same inside double quotes
//   'a'\''b$'         a single quote among others: closed, escaped, opened again
//   ''$'\033'']2;X'   control bytes, and bytes that make no printable character, as $'...'
//
// Which bytes beyond ASCII make a printable character is the C library's answer in the user's
// character set (LC_CTYPE, which the program must have taken from the environment); on Windows,
// where the program's arguments arrive as UTF-8, it is the system's answer for that character.
#pragma once

#include <string>
#include <string_view>

enum class Quoting {
  // Bare where nothing needs quotes. A colon does: a message puts one after the name.
  WHEN_NEEDED,
  // Always in quotes, as an echo of a wrong option is, so that it stands apart from the words.
  ALWAYS,
};

std::string shell_quote(std::string_view text, Quoting quoting);
