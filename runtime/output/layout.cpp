#include "runtime/output/layout.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr char TAB_FILL[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
constexpr int32_t TAB_WIDTH = 8;

// A modulus that stays in [0, m) for negative values too: a cursor left of the view (after a
// failed draw, see layout_text) must not make a tab wider than its fill.
int32_t floor_mod(int32_t v, int32_t m) {
  int32_t r = v % m;
  return r < 0 ? r + m : r;
}

void blank_row(const LayoutContext& ctx, int32_t r) {
  const ScreenTarget& s = *ctx.screen;
  uint32_t count = static_cast<uint32_t>(ctx.right - ctx.left + 1);
  Coord start{static_cast<int16_t>(ctx.left), static_cast<int16_t>(r)};
  uint32_t done = 0;
  platform().fill_attribute(s.output, s.attribute, count, start, &done);
  platform().fill_character(s.output, ' ', count, start, &done);
}

}  // namespace

void layout_text(LayoutContext& ctx, const char* text, int32_t length, int32_t lf_returns) {
  // A view without columns has nowhere to put text, and its width would divide by zero.
  if (length <= 0 || ctx.right < ctx.left) return;
  const int32_t width = ctx.right - ctx.left + 1;
  char run[LAYOUT_RUN_MAX];
  int32_t count = 0;
  int32_t tracked = ctx.col;
  bool moved = false;

  for (int32_t i = 0; i < length; ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    bool control = false;
    int32_t dcol = 0, drow = 0;
    const char* add = nullptr;
    int32_t n = 0;
    switch (c) {
      case 7:
        // The tone comes at once, ahead of any text still waiting in the run.
        con_beep();
        continue;
      case 8:
        control = true;
        dcol = tracked > ctx.left ? -1 : 0;
        break;
      case 9:
        add = TAB_FILL;
        n = TAB_WIDTH - floor_mod(tracked - ctx.left, TAB_WIDTH);
        break;
      case 10:
        control = true;
        dcol = lf_returns ? ctx.left - tracked : 0;
        drow = 1;
        break;
      case 13:
        control = true;
        dcol = ctx.left - tracked;
        break;
      default:
        add = &text[i];
        n = 1;
        break;
    }
    if (control || count + n > LAYOUT_RUN_MAX) {
      if (count > 0) {
        layout_emit(ctx, run, count);
        count = 0;
        moved = false;
      }
    }
    if (control) {
      // Moves are differences from the tracked column, applied behind the drawn run.
      ctx.col += dcol;
      ctx.row += drow;
      tracked = ctx.col;
      moved = true;
      continue;
    }
    tracked += n;
    if (tracked > ctx.right) tracked = ctx.left + floor_mod(tracked - ctx.left, width);
    std::copy_n(add, n, run + count);
    count += n;
  }

  if (count > 0) {
    layout_emit(ctx, run, count);
    return;
  }
  if (moved) layout_scroll_into_view(ctx);
}

int32_t layout_emit(LayoutContext& ctx, const char* run, int32_t length) {
  while (length > 0) {
    // A cursor beyond the right edge (the buffer grew wider since the view was taken) starts
    // on the next row, as one that reached the edge does; a piece must never be empty.
    if (ctx.col > ctx.right) {
      ctx.col = ctx.left;
      ctx.row += 1;
    }
    int32_t piece = std::min(length, ctx.right - ctx.col + 1);
    layout_scroll_into_view(ctx);
    if (ctx.draw(ctx, run, piece) != 1) break;
    run += piece;
    length -= piece;
    ctx.col += piece;
    if (ctx.col == ctx.right + 1) {
      ctx.col = ctx.left;
      ctx.row += 1;
    }
  }
  return 0;
}

void layout_scroll_into_view(LayoutContext& ctx) {
  if (ctx.bottom != -1 && ctx.row > ctx.bottom)
    ctx.scroll(ctx, ctx.left, ctx.top, ctx.right, ctx.bottom, ctx.row - ctx.bottom);
}

int32_t con_scroll_view(LayoutContext& ctx, int32_t, int32_t, int32_t, int32_t, int32_t lines) {
  const ScreenTarget& s = *ctx.screen;
  int32_t n = lines;
  if (n < 1) return 0;
  int32_t origin_x, origin_y, last_x, last_y, height;
  if (s.band == 0) {
    // Rows below the view are used first: the view slides down over them, moving no cell.
    if (ctx.bottom + 1 < s.buffer_height) {
      int32_t m = std::min(n, s.buffer_height - ctx.bottom - 1);
      ctx.top += m;
      ctx.bottom += m;
      n -= m;
      if (n == 0) return 0;
    }
    origin_x = 0;
    origin_y = 0;
    last_x = s.buffer_width - 1;
    last_y = s.buffer_height - 1;
    height = s.buffer_height;
  } else {
    origin_x = ctx.left;
    origin_y = ctx.top;
    last_x = ctx.right;
    last_y = ctx.bottom;
    height = ctx.bottom - ctx.top + 1;
  }

  if (n >= height) {
    for (int32_t r = ctx.top; r <= ctx.bottom; ++r) blank_row(ctx, r);
  } else {
    Rect source{static_cast<int16_t>(origin_x), static_cast<int16_t>(origin_y + n),
                static_cast<int16_t>(last_x), static_cast<int16_t>(last_y)};
    Coord dest{static_cast<int16_t>(origin_x), static_cast<int16_t>(origin_y)};
    platform().scroll(s.output, source, nullptr, dest, Cell{' ', s.attribute});
    // The platform fills only the source cells the copy leaves uncovered; when more rows go
    // than stay, the rows between the copy and that part keep their old text.
    int32_t kept = height - n;
    if (kept < n)
      for (int32_t r = origin_y + kept; r <= last_y; ++r) blank_row(ctx, r);
  }
  ctx.row = ctx.bottom;
  return 0;
}

int32_t con_draw_run(LayoutContext& ctx, const char* run, int32_t length) {
  // The engine hands over at most one run buffer; anything longer would overrun the cells.
  if (length < 1 || length > LAYOUT_RUN_MAX) return 0;
  // A cursor past the 16-bit range of console coordinates (a view without a bottom lets the row
  // grow for ever) is outside every buffer: the draw is clipped away, as the console would clip
  // it, rather than wrapped onto a row the text never reached.
  if (ctx.row > INT16_MAX || ctx.col + length - 1 > INT16_MAX) return 1;
  const ScreenTarget& s = *ctx.screen;
  Cell cells[LAYOUT_RUN_MAX];
  for (int32_t i = 0; i < length; ++i) cells[i] = Cell{static_cast<uint8_t>(run[i]), s.attribute};
  Rect target{static_cast<int16_t>(ctx.col), static_cast<int16_t>(ctx.row),
              static_cast<int16_t>(ctx.col + length - 1), static_cast<int16_t>(ctx.row)};
  return platform().write_cells(s.output, cells, Coord{static_cast<int16_t>(length), 1},
                                Coord{0, 0}, &target)
             ? 1
             : 0;
}

void con_beep() { platform().beep(1000, 250); }
