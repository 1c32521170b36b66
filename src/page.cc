// Motion by screen rows: PgUp and PgDn, a click, the wheel. Rows are the
// rows the view draws (a wrapped line takes several, a fold head one, a
// hidden line none); a cell is a column of the view.
#include <algorithm>

#include "editor.h"
#include "layout.h"
#include "lines.h"

// Rows of the wheel's one notch.
static constexpr uint32_t WHEEL_ROWS = 3;

// A row of the view's drawing: a line and the row of it.
struct RowPos {
  uint32_t line;
  uint32_t row;
};

static bool before(RowPos a, RowPos b) { return a.line < b.line || (a.line == b.line && a.row < b.row); }

// Where byte col of a shown line is drawn: its row of the line and cell.
static void place_in_line(Editor *editor, uint32_t line, uint32_t col, RowPos *at, uint32_t *cell) {
  LineExtent extent;
  *at = RowPos{line, 0};
  *cell = 0;
  if (is_folded(editor, line) || !editor_line_extent(editor, line, &extent)) return;
  LinePlace place = place_of(editor, line, extent, col);
  *at = RowPos{line, place.row};
  *cell = place.cell;
}

// The byte a click at cell of row at.row of a shown line lands on: the
// cluster drawn there (either half of a wide one), or the line's end past
// its last cluster.
static uint32_t byte_in_line(Editor *editor, RowPos at, uint32_t cell) {
  LineExtent extent;
  if (!editor_line_extent(editor, at.line, &extent)) return 0;
  return byte_at(editor, at.line, extent, LinePlace{at.row, cell});
}

// The row count rows below at (above it when !down), or the text's last
// (first) row when it ends sooner.
static RowPos rows_away(Editor *editor, RowPos at, uint32_t count, bool down) {
  uint32_t last = editor->root->line_count;
  uint64_t left = count;
  for (;;) {
    if (down) {
      uint32_t here =
          line_rows(editor, at.line, static_cast<uint32_t>(std::min<uint64_t>(at.row + left, UINT32_MAX - 1)));
      if (at.row + left < here) return RowPos{at.line, static_cast<uint32_t>(at.row + left)};
      uint32_t line = at.line + 1;
      // Hidden lines have no rows: a fold goes on at the line after it.
      while (line <= last && fold_entry(editor, line) == FOLD_HIDDEN) line = fold_at(editor, line)->end + 1;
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
        if (const FoldRange *f = fold_at(editor, line)) line = f->start;
        here = line_rows(editor, line);
      } while (here == 0);
      left -= at.row + 1;
      at = RowPos{line, here - 1};
    }
  }
}

// The nearest shown line from line on, downwards or upwards, stepping over
// whole folds; false when the text ends first.
static bool shown_from(Editor *editor, uint32_t line, bool down, uint32_t *out) {
  uint32_t last = editor->root->line_count;
  while (const FoldRange *f = fold_at(editor, line)) {
    if (down ? f->end >= last : f->start == 0) return false;
    line = down ? f->end + 1 : f->start - 1;
  }
  *out = line;
  return true;
}

// The cursor to cell of row `at`. A fold's marker row holds no text: the
// nearest shown line in the direction of travel takes the cursor (its first
// row going down, its last going up), or else the nearest the other way.
static void cursor_to(Editor *editor, RowPos at, uint32_t cell, bool down) {
  if (is_folded(editor, at.line)) {
    uint32_t line;
    if (!shown_from(editor, at.line, down, &line)) {
      down = !down;
      if (!shown_from(editor, at.line, down, &line)) return;
    }
    at = RowPos{line, down ? 0 : line_rows(editor, line) - 1};
  }
  editor->cursor = Coord{at.line, byte_in_line(editor, at, cell)};
}

static RowPos cursor_row(Editor *editor, uint32_t *cell) {
  RowPos at;
  place_in_line(editor, editor->cursor.row, editor->cursor.col, &at, cell);
  return at;
}

static RowPos top_row(const Editor *editor) {
  return RowPos{editor->scroll.row, editor->scroll.col / view_width(editor)};
}

void page_move(Editor *editor, bool down) {
  if (!editor || !editor->root || editor->size.row == 0) return;
  uint32_t height = editor->size.row;
  uint32_t cell;
  RowPos at = cursor_row(editor, &cell);
  cursor_to(editor, rows_away(editor, at, height, down), cell, down);
  // The view turns the page with the cursor (as far as the text goes).
  if (down) {
    for (uint32_t i = 0; i < height; i++) scroll_down(editor, 1);
  } else {
    scroll_up(editor, height);
  }
}

// A left click: the cursor on the clicked cluster (the line's end past it).
// A fold's marker row holds no text: a click there goes to the line the
// fold follows, at the clicked cell of its last row (the line after the fold
// when none comes before it).
static void click(Editor *editor, uint32_t x, uint32_t y) {
  if (y < editor->position.row || x < editor->position.col) return;
  uint32_t j = y - editor->position.row, cell = x - editor->position.col;
  if (j >= editor->size.row || cell >= editor->size.col) return;
  cursor_to(editor, rows_away(editor, top_row(editor), j, true), cell, false);
}

// The wheel: the view moves three rows a notch; the cursor moves only as far
// as it must to stay in view, keeping its cell.
static void wheel(Editor *editor, bool down) {
  uint32_t height = editor->size.row;
  if (height == 0) return;
  for (uint32_t i = 0; i < WHEEL_ROWS; i++) {
    if (down) scroll_down(editor, 1);
    else scroll_up(editor, 1);
  }
  uint32_t cell;
  RowPos at = cursor_row(editor, &cell);
  RowPos top = top_row(editor);
  RowPos bottom = rows_away(editor, top, height - 1, true);
  if (before(at, top)) cursor_to(editor, top, cell, true);
  else if (before(bottom, at)) cursor_to(editor, bottom, cell, false);
}

void mouse_event(Editor *editor, const KeyEvent &event) {
  if (!editor || !editor->root) return;
  if (event.mouse_state == MS_SCROLL && (event.mouse_direction == SD_UP || event.mouse_direction == SD_DOWN)) {
    wheel(editor, event.mouse_direction == SD_DOWN);
  } else if ((event.mouse_state == MS_PRESS || event.mouse_state == MS_DRAG) && event.mouse_button == MB_LEFT) {
    click(editor, event.mouse_x, event.mouse_y);
  }
}
