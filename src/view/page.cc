// Motion by screen rows: PgUp and PgDn, a click, the wheel. Rows are the
// rows the view draws (a wrapped line takes several, a fold head one, a
// hidden line none); a cell is a column of the view.
#include <algorithm>

#include "layout.h"
#include "lines.h"
#include "view.h"

// Rows of the wheel's one notch.
static constexpr uint32_t WHEEL_ROWS = 3;

// A row of the view's drawing: a line and the row of it.
struct RowPos {
  uint32_t line;
  uint32_t row;
};

static bool before(RowPos a, RowPos b) { return a.line < b.line || (a.line == b.line && a.row < b.row); }

// Where byte col of a shown line is drawn: its row of the line and cell.
static void place_in_line(View *view, uint32_t line, uint32_t col, RowPos *at, uint32_t *cell) {
  LineExtent extent;
  *at = RowPos{line, 0};
  *cell = 0;
  if (is_folded(view->buffer, line) || !view_line_extent(view, line, &extent)) return;
  LinePlace place = place_of(view, line, extent, col);
  *at = RowPos{line, place.row};
  *cell = place.cell;
}

// The byte a click at cell of row at.row of a shown line lands on: the
// cluster drawn there (either half of a wide one), or the line's end past
// its last cluster.
static uint32_t byte_in_line(View *view, RowPos at, uint32_t cell) {
  LineExtent extent;
  if (!view_line_extent(view, at.line, &extent)) return 0;
  return byte_at(view, at.line, extent, LinePlace{at.row, cell});
}

// The row count rows below at (above it when !down), or the text's last
// (first) row when it ends sooner.
static RowPos rows_away(View *view, RowPos at, uint32_t count, bool down) {
  uint32_t last = view->buffer->text.root->line_count;
  uint64_t left = count;
  for (;;) {
    if (down) {
      uint32_t here =
          line_rows(view, at.line, static_cast<uint32_t>(std::min<uint64_t>(at.row + left, UINT32_MAX - 1)));
      if (at.row + left < here) return RowPos{at.line, static_cast<uint32_t>(at.row + left)};
      uint32_t line = at.line + 1;
      // Hidden lines have no rows: a fold goes on at the line after it.
      while (line <= last && fold_entry(view->buffer, line) == FOLD_HIDDEN) line = fold_at(view->buffer, line)->end + 1;
      if (line > last) return RowPos{at.line, here ? here - 1 : 0};
      left -= here - at.row;
      at = RowPos{line, 0};
    } else {
      if (at.row >= left) return RowPos{at.line, static_cast<uint32_t>(at.row - left)};
      uint32_t line = at.line;
      uint32_t here = 0;
      do {
        if (line == 0) return RowPos{at.line, 0};
        line--;
        // Up over a fold's hidden lines to its head, its marker row.
        if (const FoldRange *f = fold_at(view->buffer, line)) line = f->start;
        here = line_rows(view, line);
      } while (here == 0);
      left -= at.row + 1;
      at = RowPos{line, here - 1};
    }
  }
}

// The nearest shown line from line on, downwards or upwards, stepping over
// whole folds; false when the text ends first.
static bool shown_from(View *view, uint32_t line, bool down, uint32_t *out) {
  uint32_t last = view->buffer->text.root->line_count;
  while (const FoldRange *f = fold_at(view->buffer, line)) {
    if (down ? f->end >= last : f->start == 0) return false;
    line = down ? f->end + 1 : f->start - 1;
  }
  *out = line;
  return true;
}

// The cursor to cell of row `at`. A fold's marker row holds no text: the
// nearest shown line in the direction of travel takes the cursor (its first
// row going down, its last going up), or else the nearest the other way.
static void cursor_to(View *view, RowPos at, uint32_t cell, bool down) {
  if (is_folded(view->buffer, at.line)) {
    uint32_t line;
    if (!shown_from(view, at.line, down, &line)) {
      down = !down;
      if (!shown_from(view, at.line, down, &line)) return;
    }
    at = RowPos{line, down ? 0 : line_rows(view, line) - 1};
  }
  put_cursor(view, TextPos{at.line, byte_in_line(view, at, cell)});
}

static RowPos cursor_row(View *view, uint32_t *cell) {
  RowPos at;
  place_in_line(view, view->selection.head.line, view->selection.head.byte, &at, cell);
  return at;
}

static RowPos top_row(const View *view) { return RowPos{view->scroll.line, view->scroll.cells / view_width(view)}; }

void page_move(View *view, bool down) {
  if (!view || !view->buffer->text.root || view->size.rows == 0) return;
  uint32_t height = view->size.rows;
  uint32_t cell;
  RowPos at = cursor_row(view, &cell);
  cursor_to(view, rows_away(view, at, height, down), cell, down);
  // The view turns the page with the cursor (as far as the text goes).
  if (down) {
    for (uint32_t i = 0; i < height; i++) scroll_down(view, 1);
  } else {
    scroll_up(view, height);
  }
}

// A left click: the cursor on the clicked cluster (the line's end past it).
// A fold's marker row holds no text: a click there goes to the line the
// fold follows, at the clicked cell of its last row (the line after the fold
// when none comes before it).
static void click(View *view, uint32_t x, uint32_t y) {
  if (y < view->position.row || x < view->position.col) return;
  uint32_t j = y - view->position.row, cell = x - view->position.col;
  if (j >= view->size.rows || cell >= view->size.cols) return;
  cursor_to(view, rows_away(view, top_row(view), j, true), cell, false);
}

// The wheel: the view moves three rows a notch; the cursor moves only as far
// as it must to stay in view, keeping its cell.
static void wheel(View *view, bool down) {
  uint32_t height = view->size.rows;
  if (height == 0) return;
  for (uint32_t i = 0; i < WHEEL_ROWS; i++) {
    if (down) scroll_down(view, 1);
    else scroll_up(view, 1);
  }
  uint32_t cell;
  RowPos at = cursor_row(view, &cell);
  RowPos top = top_row(view);
  RowPos bottom = rows_away(view, top, height - 1, true);
  if (before(at, top)) cursor_to(view, top, cell, true);
  else if (before(bottom, at)) cursor_to(view, bottom, cell, false);
}

void mouse_event(View *view, const KeyEvent &event) {
  if (!view || !view->buffer->text.root) return;
  if (event.mouse_state == MS_SCROLL && (event.mouse_direction == SD_UP || event.mouse_direction == SD_DOWN)) {
    wheel(view, event.mouse_direction == SD_DOWN);
  } else if ((event.mouse_state == MS_PRESS || event.mouse_state == MS_DRAG) && event.mouse_button == MB_LEFT) {
    click(view, event.mouse_x, event.mouse_y);
  }
}
