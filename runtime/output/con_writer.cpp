#include "runtime/output/con_writer.h"

#include "runtime/output/console.h"
#include "runtime/output/layout.h"
#include "runtime/platform/platform.h"

namespace {

ConsoleDevice device;

// False when the bytes did not all go out: a failed write, or one that moved nothing.
bool write_plain(const char* text, int32_t length) {
  const char* p = text;
  uint32_t remaining = static_cast<uint32_t>(length);
  while (remaining > 0) {
    uint32_t written = 0;
    if (!platform().write_file(con_handles(0), p, remaining, &written)) return false;
    // A write that succeeds without taking a byte would take none the next time either: the
    // rest is dropped, as after a failed write, rather than retried for ever.
    if (written == 0) return false;
    if (written > remaining) written = remaining;
    p += written;
    remaining -= written;
  }
  return true;
}

// The console changed size since the area was last read: laid out in the old area, the text
// would run past the buffer's new edges and be clipped away.
bool resized_since_refresh(const ScreenInfo& info) {
  const ConsoleGeometry& g = con_geometry();
  return info.size.x != g.area_right - g.area_left + 1 ||
         info.window.bottom - info.window.top != g.area_bottom - g.area_top;
}

// Draw failures inside the console are not the caller's to handle: the text counts as written.
bool write_laid_out(const char* text, int32_t length) {
  ScreenInfo info{};
  const bool have_info = platform().screen_info(con_handles(0), &info);
  if (have_info && resized_since_refresh(info)) {
    con_refresh_geometry();
    // The new size may leave no area to lay out in, as it would have at the path's choice.
    if (con_area_unset()) return write_plain(text, length);
  }

  int32_t first = 0, last = 0;
  con_view_rows(&first, &last);
  int32_t area_x = 0, area_y = 0, area_w = 0, area_h = 0;
  con_window_extent(&area_x, &area_y, &area_w, &area_h);

  ScreenTarget s{};
  LayoutContext c{};
  c.screen = &s;
  c.scroll = con_scroll_view;
  c.draw = con_draw_run;
  c.left = area_x;
  c.top = area_y + first - 1;
  c.right = area_x + area_w - 1;
  c.bottom = area_y + last - 1;
  s.output = con_handles(0);
  s.band = (c.top == area_y && c.bottom == area_y + area_h - 1) ? 0 : 1;

  int32_t cursor_x = c.left, cursor_y = c.top;
  if (have_info) {
    s.buffer_width = info.size.x;
    s.buffer_height = info.size.y;
    s.attribute = info.attribute;
    cursor_x = info.cursor.x;
    cursor_y = info.cursor.y;
  } else {
    s.buffer_width = CON_FALLBACK_COLS;
    s.buffer_height = CON_FALLBACK_ROWS;
    s.attribute = 7;
  }

  if (device.pending_wrap) {
    device.pending_wrap = 0;
    c.col = c.left;
    c.row = cursor_y + 1;
    layout_scroll_into_view(c);
  } else {
    c.col = cursor_x;
    c.row = cursor_y;
  }

  layout_text(c, text, length, 1);

  if (c.col == c.left && c.row == c.bottom + 1) {
    // Scrolling now would push the full bottom row out of view before anything follows it.
    c.row = c.bottom;
    c.col = c.right;
    device.pending_wrap = 1;
  } else {
    layout_scroll_into_view(c);
  }

  platform().set_cursor(s.output, Coord{con_coord(c.col), con_coord(c.row)});
  if (c.top != area_y && s.band == 0) {
    // The view slid down the buffer; the window follows it so that the new rows are seen.
    platform().set_window(
        s.output, true,
        Rect{con_coord(c.left), con_coord(c.top), con_coord(c.right), con_coord(c.bottom)});
  }
  con_refresh_geometry();
  return true;
}

}  // namespace

DeviceOps* con_device_init() {
  FileEntry* entry = channel_entry(0);
  if (!entry->ops) {
    *entry = FileEntry{};
    int32_t cols = 0;
    con_screen_size(&cols, nullptr);
    // 1-based inside a console; 0 with redirected output, so the column starts at -1 there.
    entry->column = con_cursor_col() - 1;
    entry->width = cols;
    entry->ops = &device.ops;
  }
  if (!device.ops.write) device.ops.write = con_dev_write;
  return &device.ops;
}

ErrorCode con_dev_write(FileEntry*, const char* text, int32_t length) {
  return err_set(con_write(text, length, 0) ? ERR_NONE : ERR_DEVICE_WRITE);
}

bool con_write(const char* text, int32_t length, int32_t flags) {
  // A negative length is no text at all, never a huge unsigned count.
  if (length < 0) length = 0;
  if (!(flags & CON_WRITE_ALWAYS) && length == 0) return true;
  // The path hangs on the area having been read once; the channel layer reads it first, but a
  // direct caller must not have its text go out unlaid just because it came first.
  con_geometry_init();
  return con_area_unset() ? write_plain(text, length) : write_laid_out(text, length);
}

const ConsoleDevice& con_device() { return device; }

void con_set_pending_wrap(int32_t pending) { device.pending_wrap = pending; }

void con_device_reset() { device = ConsoleDevice{}; }
