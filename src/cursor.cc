// Cursor motion by grapheme cluster and by line, and scrolling by screen row.
// Main thread only; no locks are taken here (Backspace calls cursor_left
// while it already holds the text lock).
#include <cstdint>

#include "editor.h"
#include "lines.h"
#include "utils.h"

// Every line from 0 to the newline count can hold the cursor, the empty line
// after a final newline included.
static uint32_t last_line(const Editor *editor) { return editor->root->line_count; }

static bool movable(const Editor *editor, uint32_t count) { return editor && editor->root && count; }

void cursor_up(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineText line;
  if (!read_line(editor->root, editor->cursor.row, &line)) return;
  uint32_t column = get_visual_col_from_bytes(line.str(), line.len, editor->cursor.col);
  uint32_t row = editor->cursor.row;
  while (count > 0 && row > 0) {
    row--;
    if (!is_folded(editor, row)) count--;
  }
  editor->cursor.row = row;
  if (!read_line(editor->root, row, &line)) return;
  editor->cursor.col = get_bytes_from_visual_col(line.str(), line.len, column);
}

void cursor_down(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineText line;
  if (!read_line(editor->root, editor->cursor.row, &line)) return;
  uint32_t column = get_visual_col_from_bytes(line.str(), line.len, editor->cursor.col);
  uint32_t row = editor->cursor.row;
  uint32_t last = last_line(editor);
  for (;;) {
    if (row >= last) {
      row = last;
      break;
    }
    row++;
    if (!is_folded(editor, row) && --count == 0) break;
  }
  editor->cursor.row = row;
  if (!read_line(editor->root, row, &line)) return;
  editor->cursor.col = get_bytes_from_visual_col(line.str(), line.len, column);
}

void cursor_right(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineText line;
  if (!read_line(editor->root, editor->cursor.row, &line)) return;
  uint32_t last = last_line(editor);
  for (; count > 0; count--) {
    Coord &cursor = editor->cursor;
    if (cursor.col < line.len) {
      uint32_t step = cluster_at(line.str(), line.len, cursor.col);
      if (step == 0) return;
      cursor.col += step;
      continue;
    }
    uint32_t next = cursor.row + 1;
    while (next <= last && is_folded(editor, next)) next++;
    if (next > last) {
      cursor.col = line.len;
      return;
    }
    cursor.row = next;
    cursor.col = 0;
    if (!read_line(editor->root, next, &line)) return;
  }
}

// Start of the cluster that ends at or after col.
static uint32_t cluster_start_before(const LineText &line, uint32_t col) {
  uint32_t start = 0;
  while (start < line.len) {
    uint32_t step = cluster_at(line.str(), line.len, start);
    if (step == 0 || start + step >= col) break;
    start += step;
  }
  return start;
}

void cursor_left(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineText line;
  if (!read_line(editor->root, editor->cursor.row, &line)) return;
  for (; count > 0; count--) {
    Coord &cursor = editor->cursor;
    if (cursor.col > 0) {
      cursor.col = cluster_start_before(line, cursor.col);
      continue;
    }
    int64_t prev = static_cast<int64_t>(cursor.row) - 1;
    while (prev >= 0 && is_folded(editor, static_cast<uint32_t>(prev))) prev--;
    if (prev < 0) return;
    cursor.row = static_cast<uint32_t>(prev);
    if (!read_line(editor->root, cursor.row, &line)) return;
    cursor.col = line.len;
  }
}

void scroll_down(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  uint32_t width = view_width(editor);
  uint32_t last = last_line(editor);
  uint64_t left = count;
  LineWalk walk;
  walk.root = editor->root;
  LineText text;
  for (uint32_t line = editor->scroll.row; line <= last; line++) {
    uint32_t rows_here;
    int32_t entry = fold_entry(editor, line);
    if (entry == FOLD_HIDDEN) {
      rows_here = 0;
    } else if (entry == FOLD_HEAD) {
      rows_here = 1;
    } else {
      if (!walk_line(&walk, line, &text)) return;
      rows_here = text_rows(text, width);
    }
    // On the top line the rows below the current top row count; the top
    // row itself does not.
    uint32_t first = line == editor->scroll.row ? editor->scroll.col / width + 1 : 0;
    if (first >= rows_here) continue;
    uint32_t available = rows_here - first;
    if (left <= available) {
      editor->scroll = Coord{line, static_cast<uint32_t>((first + left - 1) * width)};
      return;
    }
    left -= available;
  }
  // The text ended first: the view stays.
}

void scroll_up(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  uint32_t width = view_width(editor);
  uint64_t left = count;
  uint32_t line = editor->scroll.row;
  uint32_t rows_here = line_rows(editor, line);
  uint32_t top = editor->scroll.col / width;
  // Rows of the top line above the current top row (a top row past the
  // line's end stands just after its last row).
  uint32_t above = top < rows_here ? top : rows_here;
  if (left <= above) {
    editor->scroll.col = static_cast<uint32_t>((above - left) * width);
    return;
  }
  left -= above;
  while (line > 0) {
    line--;
    rows_here = line_rows(editor, line);
    if (left <= rows_here) {
      editor->scroll = Coord{line, static_cast<uint32_t>((rows_here - left) * width)};
      return;
    }
    left -= rows_here;
  }
  editor->scroll = Coord{0, 0};
}

// A screen row: a line and the row of it.
struct RowPos {
  uint32_t line;
  uint32_t row;
};

static bool row_before(RowPos a, RowPos b) { return a.line < b.line || (a.line == b.line && a.row < b.row); }

// The screen row drawn just above p, over folds; false at the buffer's top.
static bool previous_row(const Editor *editor, RowPos *p) {
  if (p->row > 0) {
    p->row--;
    return true;
  }
  for (uint32_t line = p->line; line > 0;) {
    line--;
    uint32_t rows_here = line_rows(editor, line);
    if (rows_here > 0) {
      *p = RowPos{line, rows_here - 1};
      return true;
    }
  }
  return false;
}

// Brings the top to a row the renderer draws, without changing what the
// screen shows below it: a hidden top line becomes the next line that is not
// hidden, a fold head starts at its marker row, a top row past the end of a
// line that shrank becomes its last row.
static void normalize_top(Editor *editor) {
  uint32_t width = view_width(editor);
  uint32_t last = last_line(editor);
  Coord &scroll = editor->scroll;
  if (scroll.row > last) return;
  int32_t entry = fold_entry(editor, scroll.row);
  if (entry == FOLD_HIDDEN) {
    uint32_t line = scroll.row;
    while (line <= last && fold_entry(editor, line) == FOLD_HIDDEN) line++;
    if (line <= last) scroll = Coord{line, 0};
    return;
  }
  if (entry == FOLD_HEAD) {
    scroll.col = 0;
    return;
  }
  uint32_t top = scroll.col / width;
  LineText text;
  // Counting the rows of a huge top line on every key is what made typing
  // in it slow: only a top row past the line's end needs the count.
  if (top > 0 && read_line(editor->root, scroll.row, &text) && !has_row(text, width, top))
    top = text_rows(text, width) - 1;
  scroll.col = top * width;
}

void ensure_scroll(Editor *editor) {
  if (!editor || !editor->root) return;
  uint32_t height = editor->size.row;
  uint32_t width = view_width(editor);
  if (height == 0) return;
  normalize_top(editor);
  LineText line;
  uint32_t cursor_row = 0;
  if (read_line(editor->root, editor->cursor.row, &line))
    cursor_row = row_of_col(editor, editor->cursor.row, line, editor->cursor.col);
  RowPos cursor{editor->cursor.row, cursor_row};
  RowPos top{editor->scroll.row, editor->scroll.col / width};
  if (row_before(cursor, top)) {
    editor->scroll = Coord{cursor.line, cursor.row * width};
    return;
  }
  // Walk up from the cursor's row through at most height rows: meeting the
  // top means the cursor is in view; otherwise the row height - 1 above the
  // cursor becomes the top, scrolling down by exactly the excess.
  RowPos p = cursor;
  for (uint32_t k = 0;; k++) {
    if (!row_before(top, p)) return;
    if (k + 1 == height) break;
    if (!previous_row(editor, &p)) return;
  }
  editor->scroll = Coord{p.line, p.row * width};
}
