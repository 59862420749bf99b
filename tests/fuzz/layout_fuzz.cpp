// layout_fuzz: the text layout engine on the in-memory console.
//
// The input is a scene header of HEADER_SIZE bytes (missing bytes count as 0) and then the text:
//   0  buffer width  1 + b % 40          1  buffer height  1 + b % 20
//   2  b % 4: 0 a whole-window view, 1 a band, 2 a view without a bottom (3 counts as 0);
//      bit 2 lf_returns; bit 3 the cursor may start on any row of the buffer, not only the view's
//   3  top row          4  bottom row, top + b % (rows from top)   (a whole-window view takes
//   5  left column      6  right column, left + b % (columns from left)   every column)
//   7  cursor column    8  cursor row    9  attribute of the drawn cells
// Rows below a whole-window view are the screen buffer's rows below the window, over which the
// view slides before anything moves.
//
// Checks, each a crash that libFuzzer keeps:
// - one layout_text call leaves the same cursor, view, beeps and cells as one call per byte,
//   each call starting from the context the previous one left (the engine's promise; the rows
//   above a whole-window view lie outside it, since a batch of at least the buffer's height
//   blanks the view alone where single lines would have pushed those rows out too);
// - every draw, scroll and fill the engine makes stays inside the screen buffer (the console
//   would clip it, which would hide the fault), a draw stays on the cursor's row between the
//   view's left and right edges, and a fill never runs past the end of its row; only a view
//   without a bottom may draw below the buffer, since its cursor row grows without limit;
// - the cursor ends inside the view's columns and, when it started on a row no lower than the
//   view's bottom, at most one row below it (a run that ended at the right edge, before its
//   scroll);
// - and whatever AddressSanitizer and UndefinedBehaviorSanitizer find.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/output/layout.h"
#include "runtime/platform/virtual/virtual_console.h"

namespace {

constexpr size_t HEADER_SIZE = 10;

[[noreturn]] void fail(const char* what, long a, long b) {
  std::fprintf(stderr, "layout_fuzz: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}

void expect(bool ok, const char* what, long a = 0, long b = 0) {
  if (!ok) fail(what, a, b);
}

struct Scene {
  int width, height;
  int band;
  int32_t lf_returns;
  uint16_t attribute;
  int32_t left, top, right, bottom, col, row;
};

Scene read_scene(const uint8_t* h) {
  Scene s{};
  s.width = 1 + h[0] % 40;
  s.height = 1 + h[1] % 20;
  const int kind = (h[2] & 3) == 3 ? 0 : h[2] & 3;
  s.lf_returns = (h[2] >> 2) & 1;
  const bool any_row = ((h[2] >> 3) & 1) != 0;
  s.top = h[3] % s.height;
  s.bottom = s.top + h[4] % (s.height - s.top);
  s.left = h[5] % s.width;
  s.right = s.left + h[6] % (s.width - s.left);
  s.band = kind == 0 ? 0 : 1;
  if (kind == 0) {
    s.left = 0;
    s.right = s.width - 1;
  } else if (kind == 2) {
    s.bottom = -1;
  }
  const int32_t last_row = s.bottom == -1 ? s.height - 1 : s.bottom;
  s.col = s.left + h[7] % (s.right - s.left + 1);
  s.row = any_row ? h[8] % s.height : s.top + h[8] % (last_row - s.top + 1);
  s.attribute = h[9];
  return s;
}

// The console that checks every rectangle the engine hands it before the console clips it.
class WatchedConsole : public VirtualConsole {
 public:
  WatchedConsole(const Scene& s, const LayoutContext& ctx)
      : VirtualConsole(s.width, s.height), scene_(s), ctx_(ctx) {}

  bool write_cells(Handle out, const Cell* cells, Coord size, Coord origin,
                   Rect* target) override {
    expect(size.y == 1 && origin.x == 0 && origin.y == 0, "draw is not one row of cells");
    expect(size.x >= 1 && size.x <= LAYOUT_RUN_MAX, "draw length out of range", size.x);
    expect(target->top == target->bottom, "draw spans rows", target->top, target->bottom);
    expect(target->right - target->left + 1 == size.x, "draw target and cells differ",
           target->right - target->left + 1, size.x);
    // The rectangle is 16-bit: a cursor that does not fit would land on another cell.
    expect(target->left == ctx_.col && target->top == ctx_.row, "draw is not at the cursor",
           target->left, ctx_.row);
    expect(target->left >= ctx_.left && target->right <= ctx_.right,
           "draw leaves the view's columns", target->left, target->right);
    expect(target->top >= 0, "draw above the buffer", target->top);
    if (ctx_.bottom != -1) {
      expect(target->top <= ctx_.bottom, "draw below the view", target->top, ctx_.bottom);
      expect(target->top < height(), "draw below the buffer", target->top, height());
    }
    for (int i = 0; i < size.x; ++i)
      expect(cells[i].attribute == scene_.attribute, "cell with another attribute",
             cells[i].attribute);
    return VirtualConsole::write_cells(out, cells, size, origin, target);
  }

  bool scroll(Handle out, const Rect& source, const Rect* clip, Coord dest, Cell fill) override {
    expect(clip == nullptr, "scroll with a clip rectangle");
    expect(fill.ch == ' ' && fill.attribute == scene_.attribute, "scroll fill is not a blank",
           fill.ch, fill.attribute);
    expect(source.left >= 0 && source.left <= source.right && source.right < width(),
           "scroll source columns outside the buffer", source.left, source.right);
    expect(source.top >= 0 && source.top <= source.bottom && source.bottom < height(),
           "scroll source rows outside the buffer", source.top, source.bottom);
    expect(dest.x == source.left && dest.y >= 0 && dest.y < source.top,
           "scroll destination is not above the source", dest.x, dest.y);
    if (scene_.band == 1) {
      expect(source.left == ctx_.left && source.right == ctx_.right && dest.y == ctx_.top &&
                 source.bottom == ctx_.bottom,
             "band scroll moves cells outside the band", source.left, source.bottom);
    }
    return VirtualConsole::scroll(out, source, clip, dest, fill);
  }

  bool fill_attribute(Handle out, uint16_t attr, uint32_t count, Coord start,
                      uint32_t* done) override {
    check_fill(count, start);
    expect(attr == scene_.attribute, "blank row in another attribute", attr);
    return VirtualConsole::fill_attribute(out, attr, count, start, done);
  }

  bool fill_character(Handle out, uint8_t ch, uint32_t count, Coord start,
                      uint32_t* done) override {
    check_fill(count, start);
    expect(ch == ' ', "blank row with another character", ch);
    return VirtualConsole::fill_character(out, ch, count, start, done);
  }

 private:
  void check_fill(uint32_t count, Coord start) {
    expect(start.x == ctx_.left && count == static_cast<uint32_t>(ctx_.right - ctx_.left + 1),
           "blank row is not the view's columns", start.x, count);
    expect(start.x + static_cast<long>(count) <= width(), "blank row runs past its row",
           start.x, count);
    expect(start.y >= 0 && start.y < height(), "blank row outside the buffer", start.y);
    if (scene_.band == 1)
      expect(start.y >= ctx_.top && start.y <= ctx_.bottom, "blank row outside the band",
             start.y);
  }

  const Scene& scene_;
  const LayoutContext& ctx_;
};

char pattern_char(int x, int y) { return static_cast<char>('A' + (x + 3 * y) % 26); }

struct Laid {
  ScreenTarget screen{};
  LayoutContext ctx{};
  WatchedConsole con;

  explicit Laid(const Scene& s) : con(s, ctx) {
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        con.put_cell(x, y, Cell{static_cast<uint8_t>(pattern_char(x, y)), 7});
    screen = ScreenTarget{s.width, s.height, s.attribute, con.output_handle(), s.band};
    ctx = LayoutContext{&screen, con_scroll_view, con_draw_run, s.left, s.top,
                        s.right, s.bottom, s.col, s.row};
  }
};

void check_after_layout(const Scene& s, const LayoutContext& ctx) {
  expect(ctx.left == s.left && ctx.right == s.right, "the view's columns changed", ctx.left,
         ctx.right);
  if (s.band == 1)
    expect(ctx.top == s.top && ctx.bottom == s.bottom, "a band moved", ctx.top, ctx.bottom);
  expect(ctx.col >= ctx.left && ctx.col <= ctx.right, "cursor outside the view's columns",
         ctx.col, ctx.left);
  // A cursor that started below the view stays there through a call that draws and moves
  // nothing (a BEL alone); the next run or move brings it into view.
  if (ctx.bottom != -1 && s.row <= s.bottom) {
    expect(ctx.row <= ctx.bottom + 1, "cursor more than a row below the view", ctx.row,
           ctx.bottom);
    expect(ctx.row <= ctx.bottom || ctx.col == ctx.left,
           "cursor below the view but not at its left edge", ctx.row, ctx.col);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t header[HEADER_SIZE] = {};
  const size_t header_bytes = size < HEADER_SIZE ? size : HEADER_SIZE;
  for (size_t i = 0; i < header_bytes; ++i) header[i] = data[i];
  const Scene s = read_scene(header);
  const char* text = reinterpret_cast<const char*>(data + header_bytes);
  const auto length = static_cast<int32_t>(size - header_bytes);

  Laid whole(s);
  {
    ScopedPlatform installed(whole.con);
    layout_text(whole.ctx, text, length, s.lf_returns);
  }
  if (length > 0) check_after_layout(s, whole.ctx);

  Laid bytes(s);
  {
    ScopedPlatform installed(bytes.con);
    for (int32_t i = 0; i < length; ++i) {
      layout_text(bytes.ctx, text + i, 1, s.lf_returns);
      check_after_layout(s, bytes.ctx);
    }
  }

  expect(whole.ctx.col == bytes.ctx.col && whole.ctx.row == bytes.ctx.row,
         "cursor differs from one call per byte", whole.ctx.col - bytes.ctx.col,
         whole.ctx.row - bytes.ctx.row);
  expect(whole.ctx.top == bytes.ctx.top && whole.ctx.bottom == bytes.ctx.bottom,
         "view differs from one call per byte", whole.ctx.top, bytes.ctx.top);
  expect(whole.con.beeps.size() == bytes.con.beeps.size(), "beeps differ from one call per byte",
         static_cast<long>(whole.con.beeps.size()), static_cast<long>(bytes.con.beeps.size()));
  const int first_row = s.band == 0 ? whole.ctx.top : 0;
  for (int y = first_row; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const Cell a = whole.con.cell(x, y), b = bytes.con.cell(x, y);
      expect(a.ch == b.ch && a.attribute == b.attribute, "cell differs from one call per byte", x,
             y);
    }
  return 0;
}
