// The channel table: the device record of each numbered channel (FileEntry) and the table of
// operations a device carries (DeviceOps). The print operations on channels (channels.h) and
// the console device behind channel 0 (con_writer.h) both work on these records; neither needs
// the other for them.
#pragma once

#include <cstdint>

#include "runtime/core/error.h"

struct FileEntry;

// Optional device operations; a null one means the device cannot do it (ErrorCode 1).
struct DeviceOps {
  ErrorCode (*write)(FileEntry* entry, const char* bytes, int32_t length);
};

struct FileEntry {
  int32_t column;  // 0-based column of the next character, as far as the channel layer can tell
  int32_t width;   // line width for the column bookkeeping; 0 = no limit
  DeviceOps* ops;  // null: the entry has no device
};

constexpr int32_t CHANNEL_FILE_COUNT = 254;

struct ChannelTable {
  FileEntry console_entry;                       // channel 0
  FileEntry reserved_entry;                      // channel -1
  FileEntry file_entries[CHANNEL_FILE_COUNT];    // channels 1 to 254
};

// The entry a channel number names, or null for numbers outside the table.
FileEntry* channel_entry(int32_t channel);

// Every entry back to zero, with no device. For tests.
void channels_reset();
