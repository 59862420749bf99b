/*
 * Resolves channel numbers to pointers into one static, zero-initialised table.
 */
#include "runtime/output/channel_table.h"

namespace {

ChannelTable table;

}  // namespace

FileEntry* channel_entry(int32_t channel) {
  if (channel == 0) return &table.console_entry;
  if (channel == -1) return &table.reserved_entry;
  // Channel 254 maps to file_entries[253].
  if (channel >= 1 && channel <= CHANNEL_FILE_COUNT) return &table.file_entries[channel - 1];
  return nullptr;
}

// Assigns in place, so pointers from channel_entry still point at their entries.
void channels_reset() { table = ChannelTable{}; }
