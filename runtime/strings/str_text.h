// Joining texts and turning numbers into text.
#pragma once

#include <cstdint>

#include "runtime/strings/str_pool.h"

constexpr int32_t STR_DOUBLE_DIGITS = 16;
constexpr int32_t STR_SINGLE_DIGITS = 7;
// Text bytes a number temporary is sized for; the longest number text, with the leading space of
// compat_mode 2, is one byte shorter for either digit count.
constexpr int32_t STR_DOUBLE_TEXT_ROOM = 24;
constexpr int32_t STR_SINGLE_TEXT_ROOM = 15;
// str_gcvt writes at most this many significant digits, so that its text has a bound.
constexpr int32_t STR_GCVT_MAX_DIGITS = 17;
// Number text for d digits takes at most d + 7 bytes (sign, digits, point, "e-308"); with the
// sign column and the NUL a str_number_text buffer of this size fits any digit count.
constexpr int32_t STR_NUMBER_TEXT_SIZE = 32;

// Joins operands a and b into dst and returns dst. An operand of size -1 is a StrDesc (its whole
// length counts, NULs included) and is released after the copy; any other size marks a
// zero-terminated text, which is never released; a null operand is empty. A non-empty result is
// flagged temporary. With nothing to join dst is emptied. When dst cannot get storage (out of
// memory, or a total beyond the 31-bit length) it comes back empty, three zeros, and the
// descriptor operands are released all the same. dst must not be an operand nor hold one's text.
StrDesc* str_concat(StrDesc* dst, const void* a, int32_t a_size, const void* b, int32_t b_size);

// The number as a pool temporary with 16 (7) significant digits, led by a space in compat_mode 2
// when value >= 0 (so -0.0 gets it and NaN does not); empty_string when no temporary can be had.
StrDesc* str_from_double(double value);
StrDesc* str_from_single(float value);

// Writes the number with digits significant digits into buf and returns the start of its text.
// With bit 0 of flags the text goes to buf + 1 and, unless it begins with '-', buf[0] becomes a
// space and the result is buf: a sign column. buf needs STR_NUMBER_TEXT_SIZE bytes.
char* str_number_text(double value, char* buf, int32_t digits, uint32_t flags);

// Our stand-in for the C library's _gcvt, the same text on every platform and in every locale:
// the value rounded to digits significant digits (clamped to 1..STR_GCVT_MAX_DIGITS), written as
// the general format of std::to_chars, NUL-terminated, returning buf. That text differs from
// _gcvt's on purpose:
// - no trailing zeros and never a trailing point: a whole number is its digits alone ("166666"),
//   which is the text that callers make of _gcvt's "166666." anyway;
// - a fraction has its leading zero ("0.16689");
// - exponent notation when the decimal exponent is below -4 or at least digits: 1e-4 is "0.0001",
//   1e-5 is "1e-05", 1e16 with 16 digits is "1e+16";
// - the exponent has a sign and at least two digits ("e+16", "e-05", "e+308");
// - infinities are "inf" and "-inf"; NaN is "nan" whatever its sign bit, since the sign of a NaN
//   is an accident of how it was computed (0.0 / 0.0 gives a negative one on x86);
// - negative zero is "-0".
char* str_gcvt(double value, int32_t digits, char* buf);
