#include "runtime/output/channels.h"

#include <cstring>

#include "runtime/output/con_writer.h"
#include "runtime/strings/str_text.h"

namespace {

constexpr char CRLF[2] = {'\r', '\n'};
constexpr char ZONE_SPACES[PRINT_ZONE_WIDTH] = {' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                               ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// Room for any number text with its sign column.
constexpr int32_t NUMBER_BUFFER_SIZE = 40;
static_assert(NUMBER_BUFFER_SIZE >= STR_NUMBER_TEXT_SIZE);

void zone_advance(FileEntry* entry) {
  con_device_init();
  if (!entry) {
    err_set(ERR_NO_OPERATION);
    return;
  }
  // Wide enough that the bookkeeping's worst column cannot overflow.
  int64_t col = entry->column;
  int64_t next = ((col + PRINT_ZONE_WIDTH) / PRINT_ZONE_WIDTH) * PRINT_ZONE_WIDTH + 1;
  if (entry->width != 0 &&
      static_cast<uint32_t>(next) > static_cast<uint32_t>(entry->width - PRINT_ZONE_WIDTH))
    next = 1;
  if (next <= col + 1) {
    dev_write(entry, CRLF, 2);
    return;
  }
  // Between 1 and 14 for every column the bookkeeping can produce (-1 and up).
  int64_t count = next - (col + 1);
  if (count > PRINT_ZONE_WIDTH) count = PRINT_ZONE_WIDTH;
  dev_write(entry, ZONE_SPACES, static_cast<int32_t>(count));
}

void apply_end(FileEntry* entry, int32_t flags) {
  if (flags & (PRINT_END_LINE | PRINT_END_LINE_ALT))
    dev_write(entry, CRLF, 2);
  else if (flags & PRINT_END_ZONE)
    zone_advance(entry);
}

void print_number_text(int32_t channel, double value, int32_t digits, int32_t flags) {
  char buffer[NUMBER_BUFFER_SIZE];
  print_text(channel, str_number_text(value, buffer, digits, 1), flags);
}

}  // namespace

void print_string(int32_t channel, StrDesc* text, int32_t flags) {
  FileEntry* entry = channel_entry(channel);
  if (text && text->data && str_text_length(text) != 0)
    dev_write(entry, text->data, str_text_length(text));
  apply_end(entry, flags);
  str_release(text);
}

void print_number(int32_t channel, double value, int32_t flags) {
  print_number_text(channel, value, STR_DOUBLE_DIGITS, flags);
}

void print_single(int32_t channel, float value, int32_t flags) {
  print_number_text(channel, static_cast<double>(value), STR_SINGLE_DIGITS, flags);
}

void print_text(int32_t channel, const char* text, int32_t flags) {
  FileEntry* entry = channel_entry(channel);
  if (text && *text) dev_write(entry, text, static_cast<int32_t>(std::strlen(text)));
  apply_end(entry, flags);
}

void print_raw(int32_t channel, const char* text) {
  // A null text is written as the empty one it stands for, not read through.
  if (!text) text = "";
  dev_write(channel_entry(channel), text, static_cast<int32_t>(std::strlen(text)));
}

void print_end(int32_t channel, int32_t flags) { apply_end(channel_entry(channel), flags); }

void print_zone(int32_t channel) { zone_advance(channel_entry(channel)); }

ErrorCode dev_write(FileEntry* entry, const char* bytes, int32_t length) {
  // A negative length is no bytes, and must not move the column backwards.
  if (length < 0) length = 0;
  con_device_init();
  if (!entry || !entry->ops) return err_set(ERR_NO_OPERATION);
  ErrorCode result = err_set(ERR_NONE);
  if (!entry->ops->write)
    result = err_set(ERR_NO_OPERATION);
  else
    result = err_set(entry->ops->write(entry, bytes, length));
  if (result != ERR_NONE) return result;

  // The column counts from the last line break written; unsigned arithmetic keeps a long run
  // of output without one from overflowing.
  int32_t last_break = -1;
  for (int32_t i = length - 1; i >= 0; --i)
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      last_break = i;
      break;
    }
  uint32_t newcol = last_break < 0
                        ? static_cast<uint32_t>(entry->column) + static_cast<uint32_t>(length)
                        : static_cast<uint32_t>(length - (last_break + 1));
  if (entry->width != 0) newcol %= static_cast<uint32_t>(entry->width);
  entry->column = static_cast<int32_t>(newcol);
  return result;
}
