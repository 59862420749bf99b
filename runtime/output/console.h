// The runtime's one access point to the console's handles, and its picture of the console: the
// area of the screen buffer that text is laid out in (every column, the rows the window shows),
// the window as last seen, and the view rows that print output uses inside the area.
//
// Buffer coordinates are 0-based cells of the screen buffer; area coordinates are 1-based from
// the area's top-left cell. View rows are kept 0-based from the area's top row.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"

constexpr int32_t CON_OUTPUT_SLOTS = 4;

// Stand-ins for the console's size when the output is no console.
constexpr int32_t CON_FALLBACK_COLS = 80;
constexpr int32_t CON_FALLBACK_ROWS = 25;

// The console's coordinates are 16 bits wide; the runtime computes them in 32.
inline int16_t con_coord(int32_t v) { return static_cast<int16_t>(v); }

struct ConsoleHandles {
  int32_t ready;
  Handle input;
  Handle std_output;
  Handle outputs[CON_OUTPUT_SLOTS];  // slot 0 is the standard output; the others stay empty
  int32_t active;                    // the slot all console output goes to
};

struct ConsoleGeometry {
  // Inclusive buffer coordinates of the area; all 0 until a refresh succeeds.
  int16_t area_left;
  int16_t area_top;
  int16_t area_right;
  int16_t area_bottom;
  Rect saved_window;  // the window rectangle read by the last refresh
  int32_t initialised;
  int32_t view_top;     // -1 until first read or set
  int32_t view_bottom;  // -1 until first read or set
  // 1 while view_bottom is the default computed from the window, not a row a caller set.
  int32_t view_bottom_default;
};

// The handle of standard input when want_input is non-zero, else the active output handle.
// The first call obtains the handles and makes Ctrl+C a control event on the input.
Handle con_handles(int32_t want_input);

void con_geometry_init();
// Re-reads the area and the window. A default view bottom, once computed, stays whatever the
// window does, except where the buffer lost the rows under it (a terminal's buffer is its
// window): it is clipped to the buffer's last row, since text laid out on rows that no longer
// exist would be lost. Rows a caller set are kept as they are.
void con_refresh_geometry();

// The area is unset after a failed refresh, before the first one, and for a console one column
// wide or one row high; the queries below then fall back to fixed values.
bool con_area_unset();
const ConsoleGeometry& con_geometry();
const ConsoleHandles& con_handle_table();

void con_window_extent(int32_t* left, int32_t* top, int32_t* width, int32_t* height);
void con_screen_size(int32_t* cols, int32_t* rows);
int32_t con_cursor_x(Handle output);
int32_t con_cursor_col();

int32_t con_view_top();
int32_t con_view_bottom();
void con_view_rows(int32_t* top, int32_t* bottom);
void con_set_view_rows(int32_t top, int32_t bottom);

void con_largest_size(int32_t* cols, int32_t* rows);
void con_apply_window();

void con_to_view(int32_t* x, int32_t* y, int32_t* x2, int32_t* y2);
void con_from_view(int32_t* x, int32_t* y, int32_t* x2, int32_t* y2);

// Back to the state at process start. For tests.
void con_reset();
