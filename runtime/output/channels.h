// Numbered output channels and the print operations on them. A channel names a FileEntry
// (channel_table.h), which carries its device's operations and the column the next character
// will land in; the print operations write through dev_write and keep that column, so that
// print zones and line ends can be worked out without asking the device. Channel 0 is the
// console (con_writer.h).
//
// The print path allocates nothing: number text and zone spaces are built in local buffers.
#pragma once

#include <cstdint>

#include "runtime/core/error.h"
#include "runtime/output/channel_table.h"
#include "runtime/strings/str_pool.h"

// End flags, the last argument of the print operations; other bits are ignored.
constexpr int32_t PRINT_END_LINE = 1;
constexpr int32_t PRINT_END_ZONE = 2;  // only when neither line bit is set
constexpr int32_t PRINT_END_LINE_ALT = 4;

constexpr int32_t PRINT_ZONE_WIDTH = 14;

// Each reports its outcome through the current error number.
void print_string(int32_t channel, StrDesc* text, int32_t flags);  // releases text
void print_number(int32_t channel, double value, int32_t flags);
void print_single(int32_t channel, float value, int32_t flags);
void print_text(int32_t channel, const char* text, int32_t flags);
void print_raw(int32_t channel, const char* text);
void print_end(int32_t channel, int32_t flags);
void print_zone(int32_t channel);

// Writes through the entry's device and keeps its column; the result is also the error number.
ErrorCode dev_write(FileEntry* entry, const char* bytes, int32_t length);
