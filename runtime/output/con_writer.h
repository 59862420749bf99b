// The console device behind channel 0 and the console writer. Inside a console window the writer
// lays text out itself, in the view region, with the layout engine, rather than leave it to the
// console's own output processing; with redirected output the bytes pass unchanged.
#pragma once

#include <cstdint>

#include "runtime/core/error.h"
#include "runtime/output/channel_table.h"

// Write flag: do the work (cursor, deferred wrap, refresh) even for an empty text.
constexpr int32_t CON_WRITE_ALWAYS = 8;

struct ConsoleDevice {
  DeviceOps ops;  // only write is ever filled
  // A layout write ended just past the view's bottom-right cell and its one-line scroll was put
  // off until the next layout write, so that a full bottom row stays in view.
  int32_t pending_wrap;
};

// Prepares channel 0 on the first call (column from the console cursor, width from the screen
// size) and fills the write operation when it is empty; returns the console's table.
DeviceOps* con_device_init();
// The console's write operation: ERR_DEVICE_WRITE when the writer could not get every byte out,
// so that a program copying to a full disk or a closed pipe can tell and stop.
ErrorCode con_dev_write(FileEntry* entry, const char* text, int32_t length);
// False when redirected bytes did not all go out (a failed write, or one that moved nothing);
// what the console itself does with laid-out text is not reported.
bool con_write(const char* text, int32_t length, int32_t flags);

const ConsoleDevice& con_device();
// Sets or clears the deferred wrap, as a layout write would. For tests.
void con_set_pending_wrap(int32_t pending);
// Back to the state at process start. For tests.
void con_device_reset();
