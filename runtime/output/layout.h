// The text layout engine: puts 8-bit text onto a grid of cells inside a view, starting at a
// cursor, acting on BEL, BS, TAB, LF and CR, wrapping at the right edge and scrolling when the
// cursor passes the bottom row. It sees the grid only through the two operations of its context,
// so that the console writer and tests can give it any grid; con_scroll_view and con_draw_run
// are the console's.
//
// Coordinates are 0-based cells of the screen buffer.
#pragma once

#include <cstdint>

#include "runtime/platform/platform.h"

constexpr int32_t LAYOUT_RUN_MAX = 1024;

struct ScreenTarget {
  int32_t buffer_width;
  int32_t buffer_height;
  uint16_t attribute;  // given to every drawn or blanked cell
  Handle output;
  int32_t band;  // 0: the view covers the window's rows; 1: a band of rows inside the window
};

struct LayoutContext;

// Scrolls the view up by lines rows (at least 1), leaving row on the view's bottom row.
using LayoutScrollOp = int32_t (*)(LayoutContext& ctx, int32_t left, int32_t top, int32_t right,
                                   int32_t bottom, int32_t lines);
// Draws length cells at the cursor, within the cursor's row; 1 means drawn.
using LayoutDrawOp = int32_t (*)(LayoutContext& ctx, const char* run, int32_t length);

struct LayoutContext {
  ScreenTarget* screen;  // for the operations; the engine itself never looks into it
  LayoutScrollOp scroll;
  LayoutDrawOp draw;
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;  // -1: the view has no bottom and nothing ever scrolls
  int32_t col;
  int32_t row;  // may lie below bottom until the next scroll
};

// Lays length bytes out from the cursor; a non-zero lf_returns makes LF return to the left edge.
void layout_text(LayoutContext& ctx, const char* text, int32_t length, int32_t lf_returns);
// Draws a run at the cursor in pieces that end at the right edge, scrolling before each piece.
int32_t layout_emit(LayoutContext& ctx, const char* run, int32_t length);
void layout_scroll_into_view(LayoutContext& ctx);

// The console's scroll: takes the view from ctx; the rectangle arguments are ignored.
int32_t con_scroll_view(LayoutContext& ctx, int32_t left, int32_t top, int32_t right,
                        int32_t bottom, int32_t lines);
int32_t con_draw_run(LayoutContext& ctx, const char* run, int32_t length);
void con_beep();
