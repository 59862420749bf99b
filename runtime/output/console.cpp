/*
 * Keeps one process-wide picture of the console and answers size, view and coordinate queries from
 * it. The first query that needs the area runs con_geometry_init, which refreshes through the
 * handle from con_handles; after that the area and the saved window change only when
 * con_refresh_geometry runs again or con_reset clears them. The cursor queries and
 * con_largest_size ask the platform afresh each time.
 */
#include "runtime/output/console.h"

namespace {

struct ConsoleState {
  ConsoleHandles handles;
  ConsoleGeometry geometry;
};

constexpr ConsoleState INITIAL_STATE{{}, {0, 0, 0, 0, {0, 0, 0, 0}, 0, -1, -1, 0}};

ConsoleState state = INITIAL_STATE;

// Moves the coordinates given by the window's origin, to the view (-1) or back to the buffer (+1).
void shift_by_window(int32_t* x, int32_t* y, int32_t* x2, int32_t* y2, int32_t direction) {
  con_geometry_init();
  // With no area there is no origin to shift by, so the values pass through unchanged.
  if (con_area_unset()) return;
  int32_t left = 0, top = 0;
  con_window_extent(&left, &top, nullptr, nullptr);
  // Area coordinates start at 1, hence the - 1: with left 0, top 5 and direction -1, dx is 1 and
  // dy is -4, so buffer cell (0, 5) becomes (1, 1).
  const int32_t dx = direction * (left - 1), dy = direction * (top - 1);
  if (x) *x += dx;
  if (y) *y += dy;
  if (x2) *x2 += dx;
  if (y2) *y2 += dy;
}

// The last row of the window as the screen size gives it. A window that shows no rows still
// needs a bottom for the view; the fallback's is used.
int32_t default_view_bottom() {
  int32_t rows = 0;
  con_screen_size(nullptr, &rows);
  return rows != 0 ? rows - 1 : CON_FALLBACK_ROWS - 1;
}

}  // namespace

Handle con_handles(int32_t want_input) {
  ConsoleHandles& h = state.handles;
  if (!h.ready) {
    // Set whatever the platform returns, so a null handle is kept and not asked for again.
    h.ready = 1;
    h.input = platform().std_handle(STD_INPUT);
    h.std_output = platform().std_handle(STD_OUTPUT);
    uint32_t mode = 0;
    // The bit is added to the mode just read, which keeps the other bits; input whose mode can't
    // be read is left alone.
    if (h.input && platform().get_console_mode(h.input, &mode))
      platform().set_console_mode(h.input, mode | MODE_PROCESSED_INPUT);
    h.outputs[0] = h.std_output;
    h.active = 0;
  }
  return want_input ? h.input : h.outputs[h.active];
}

void con_geometry_init() {
  if (state.geometry.initialised) return;
  // Set before the refresh, so a failed one is not retried by every later query.
  state.geometry.initialised = 1;
  con_refresh_geometry();
}

void con_refresh_geometry() {
  ConsoleGeometry& g = state.geometry;
  ScreenInfo info{};
  if (platform().screen_info(con_handles(0), &info)) {
    g.area_left = 0;
    g.area_top = info.window.top;
    g.area_right = con_coord(info.size.x - 1);
    g.area_bottom = info.window.bottom;
    g.saved_window = info.window;
    // A default view stays as it was computed, but never below the buffer's last row: text laid
    // out on rows that no longer exist would be lost.
    const int32_t last_row = info.size.y - 1 - g.area_top;
    // Both rows count from area_top: a 40-row buffer with area_top 10 gives last_row 29, and a
    // default bottom of 34 drops to 29.
    if (g.view_bottom_default && g.view_bottom > last_row) g.view_bottom = last_row;
  } else {
    // Equal edges are what con_area_unset tests for, so zeroes mark the area as unset.
    g.area_left = g.area_top = g.area_right = g.area_bottom = 0;
    g.saved_window = Rect{0, 0, 0, 0};
  }
}

bool con_area_unset() {
  const ConsoleGeometry& g = state.geometry;
  return g.area_left == g.area_right || g.area_top == g.area_bottom;
}

const ConsoleGeometry& con_geometry() { return state.geometry; }

const ConsoleHandles& con_handle_table() { return state.handles; }

void con_window_extent(int32_t* left, int32_t* top, int32_t* width, int32_t* height) {
  con_geometry_init();
  const ConsoleGeometry& g = state.geometry;
  bool unset = con_area_unset();
  if (left) *left = unset ? 0 : g.area_left;
  if (top) *top = unset ? 0 : g.area_top;
  if (width) *width = unset ? 0 : g.area_right - g.area_left + 1;
  if (height) *height = unset ? 0 : g.area_bottom - g.area_top + 1;
}

void con_screen_size(int32_t* cols, int32_t* rows) {
  con_geometry_init();
  int32_t c = CON_FALLBACK_COLS, r = CON_FALLBACK_ROWS;
  // Checked first because con_window_extent would overwrite the fallbacks with 0.
  if (!con_area_unset()) con_window_extent(nullptr, nullptr, &c, &r);
  if (cols) *cols = c;
  if (rows) *rows = r;
}

int32_t con_cursor_x(Handle output) {
  ScreenInfo info{};
  if (!platform().screen_info(output, &info)) return 0;
  return info.cursor.x;
}

int32_t con_cursor_col() {
  int32_t x = con_cursor_x(con_handles(0));
  con_to_view(&x, nullptr, nullptr, nullptr);
  return x;
}

int32_t con_view_top() {
  ConsoleGeometry& g = state.geometry;
  if (g.view_top == -1) g.view_top = 0;
  return g.view_top;
}

int32_t con_view_bottom() {
  ConsoleGeometry& g = state.geometry;
  if (g.view_bottom == -1) {
    g.view_bottom = default_view_bottom();
    g.view_bottom_default = 1;
  }
  return g.view_bottom;
}

void con_view_rows(int32_t* top, int32_t* bottom) {
  *top = con_view_top() + 1;
  *bottom = con_view_bottom() + 1;
}

// Takes 0-based rows, while con_view_rows reports 1-based ones. A -1 brings the default back at
// the next read.
void con_set_view_rows(int32_t top, int32_t bottom) {
  state.geometry.view_top = top;
  state.geometry.view_bottom = bottom;
  state.geometry.view_bottom_default = 0;
}

void con_largest_size(int32_t* cols, int32_t* rows) {
  Coord largest = platform().largest_window(con_handles(0));
  if (cols) *cols = largest.x != 0 ? largest.x : CON_FALLBACK_COLS;
  if (rows) *rows = largest.y != 0 ? largest.y : CON_FALLBACK_ROWS;
}

void con_apply_window() {
  con_geometry_init();
  const ConsoleGeometry& g = state.geometry;
  ScreenInfo info{};
  Rect now{0, 0, 0, 0};
  // If the query fails, now stays zero and matches a saved window zeroed by a failed refresh.
  if (platform().screen_info(con_handles(0), &info)) now = info.window;
  // Only a vertical move loses the rows that text is laid out in; a sideways one is harmless.
  if (now.top == g.saved_window.top && now.bottom == g.saved_window.bottom) return;
  for (Handle h : state.handles.outputs)
    if (h) platform().set_window(h, true, g.saved_window);
}

void con_to_view(int32_t* x, int32_t* y, int32_t* x2, int32_t* y2) {
  shift_by_window(x, y, x2, y2, -1);
}

void con_from_view(int32_t* x, int32_t* y, int32_t* x2, int32_t* y2) {
  shift_by_window(x, y, x2, y2, +1);
}

// Drops the handles too, so the next con_handles asks the platform then in force.
void con_reset() { state = INITIAL_STATE; }
