// Which character set the terminal speaks, for its glyphs out and its keys in.
//
// The locale says, as it does for every terminal program: LC_ALL, LC_CTYPE and LANG in their
// usual order, read once, through a locale object of our own (newlocale), so that the program's
// own locale, and with it every classification and conversion, stays as it was. Where the
// locale says nothing about the terminal (C or POSIX, or a locale the system does not have),
// the terminal itself shows it at its first cursor question (term_screen_query): until then
// output keeps to ASCII, which every set shows alike, and input is read as UTF-8.
#pragma once

#include "runtime/platform/term_charset.h"

// True once the set is known, from the locale or from the terminal.
bool term_charset_known();
// The set to write glyphs in: the known one, ASCII while none is.
TermCharset term_output_charset();
// The set to read keys in: the known one, UTF-8 while none is.
TermCharset term_input_charset();
// What the terminal showed of itself, where the locale says nothing (tests use it to give the
// set without either).
void term_charset_learned(TermCharset set);

// Forgets the set: the next use reads the locale again. For tests.
void term_charset_reset();
