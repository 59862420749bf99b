/*
 * Joins texts and formats numbers for the string runtime. str_concat reduces both operands to a
 * pointer and a length, copies them into dst, and only then releases the descriptors those
 * pointers may lead into. Every number text comes from str_gcvt, whether it lands in a pool
 * temporary or in a caller's buffer.
 */
#include "runtime/strings/str_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "runtime/core/runtime.h"

namespace {

struct Operand {
  const char* text;
  int64_t length;
};

// Only -1 selects a descriptor; for other sizes the value is ignored and strlen decides, so such a
// text ends at its first NUL.
Operand operand_of(const void* p, int32_t size) {
  if (p == nullptr) return {nullptr, 0};
  if (size == -1) {
    const StrDesc* desc = static_cast<const StrDesc*>(p);
    if (desc->data == nullptr) return {nullptr, 0};
    return {desc->data, str_text_length(desc)};
  }
  const char* text = static_cast<const char*>(p);
  return {text, static_cast<int64_t>(std::strlen(text))};
}

void release_operand(const void* p, int32_t size) {
  // The caller handed the descriptor over for consumption; const only lets a literal text share
  // the parameter.
  if (size == -1) str_release(const_cast<StrDesc*>(static_cast<const StrDesc*>(p)));
}

void drop_trailing_point(char* text) {
  std::size_t n = std::strlen(text);
  if (n > 0 && text[n - 1] == '.') text[n - 1] = '\0';
}

StrDesc* number_temp(double value, int32_t digits, int32_t room) {
  StrDesc* desc = str_alloc_temp(nullptr, room);
  if (desc == nullptr) return &empty_string;
  char* text = desc->data;
  int32_t offset = 0;
  if (rt_context.compat_mode == 2 && value >= 0.0) {
    text[0] = ' ';
    offset = 1;
  }
  str_gcvt(value, digits, text + offset);
  drop_trailing_point(text);
  // The length shares its word with the temporary flag and counts the leading space: 2.5 in
  // compat_mode 2 is " 2.5", so 4 with the flag set.
  desc->length = static_cast<int32_t>(static_cast<uint32_t>(std::strlen(text)) | STR_TEMP_FLAG);
  return desc;
}

}  // namespace

StrDesc* str_concat(StrDesc* dst, const void* a, int32_t a_size, const void* b, int32_t b_size) {
  const Operand first = operand_of(a, a_size);
  const Operand second = operand_of(b, b_size);
  // Summed in 64 bits, so two long operands cannot wrap before the limit is tested.
  const int64_t total = first.length + second.length;
  if (total == 0) {
    str_free_text(dst);
  } else if (total > STR_LENGTH_MASK ||
             str_alloc_temp(dst, static_cast<int32_t>(total)) == nullptr) {
    str_free_text(dst);
    *dst = StrDesc{};
  } else {
    if (first.length > 0) {
      std::memcpy(dst->data, first.text, static_cast<std::size_t>(first.length));
    }
    if (second.length > 0) {
      std::memcpy(dst->data + first.length, second.text, static_cast<std::size_t>(second.length));
    }
    // This byte lies one past the length requested, so str_alloc_temp has to leave room for it.
    dst->data[total] = '\0';
  }
  release_operand(a, a_size);
  release_operand(b, b_size);
  return dst;
}

StrDesc* str_from_double(double value) {
  return number_temp(value, STR_DOUBLE_DIGITS, STR_DOUBLE_TEXT_ROOM);
}

StrDesc* str_from_single(float value) {
  return number_temp(static_cast<double>(value), STR_SINGLE_DIGITS, STR_SINGLE_TEXT_ROOM);
}

char* str_number_text(double value, char* buf, int32_t digits, uint32_t flags) {
  const bool sign_column = (flags & 1u) != 0;
  char* p = sign_column ? buf + 1 : buf;
  str_gcvt(value, digits, p);
  drop_trailing_point(p);
  // A negative number starts at buf + 1 and buf[0] stays unwritten, so callers must use the
  // returned pointer.
  if (!sign_column || p[0] == '-') return p;
  buf[0] = ' ';
  return buf;
}

char* str_gcvt(double value, int32_t digits, char* buf) {
  if (std::isnan(value)) {
    std::memcpy(buf, "nan", 4);
    return buf;
  }
  if (digits < 1) digits = 1;
  if (digits > STR_GCVT_MAX_DIGITS) digits = STR_GCVT_MAX_DIGITS;
  // Room for the longest text of STR_GCVT_MAX_DIGITS digits, so that to_chars cannot run short.
  char text[STR_NUMBER_TEXT_SIZE];
  const std::to_chars_result r =
      std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
  // to_chars writes no NUL, hence the explicit one below; an error gives an empty text.
  const std::size_t n = r.ec == std::errc{} ? static_cast<std::size_t>(r.ptr - text) : 0;
  std::memcpy(buf, text, n);
  buf[n] = '\0';
  return buf;
}
