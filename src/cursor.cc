// Cursor motion by grapheme cluster and by line, and scrolling by screen row.
// Main thread only; no locks are taken here (Backspace calls cursor_left
// while it already holds the text lock).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "editor.h"
#include "layout.h"

// Every line from 0 to the newline count can hold the cursor, the empty line
// after a final newline included.
static uint32_t last_line(const Editor *editor) { return editor->root->line_count; }

static bool movable(const Editor *editor, uint32_t count) { return editor && editor->root && count; }

// The cursor's cell column: its row in its line times the width, plus its
// cell in that row, so that Up and Down keep what the screen shows.
static uint64_t cursor_goal(Editor *editor, const LineExtent &extent) {
  LinePlace at = place_of(editor, editor->cursor.row, extent, editor->cursor.col);
  return static_cast<uint64_t>(at.row) * view_width(editor) + at.cell;
}

// The byte of line `line` at the cell column goal (see byte_at).
static uint32_t byte_at_goal(Editor *editor, uint32_t line, const LineExtent &extent, uint64_t goal) {
  uint64_t width = view_width(editor);
  if (goal / width > UINT32_MAX) return extent.len;
  return byte_at(editor, line, extent,
                 LinePlace{static_cast<uint32_t>(goal / width), static_cast<uint32_t>(goal % width)});
}

void cursor_up(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineExtent extent;
  if (!editor_line_extent(editor, editor->cursor.row, &extent)) return;
  uint64_t goal = cursor_goal(editor, extent);
  // The last line passed that is not folded: a move that runs into folded
  // lines at the top stops there, where the cursor still shows. A fold is
  // stepped over whole.
  uint32_t row = editor->cursor.row, target = row;
  while (count > 0 && row > 0) {
    row--;
    if (const FoldRange *f = fold_at(editor, row)) {
      row = f->start;
      continue;
    }
    count--;
    target = row;
  }
  row = target;
  editor->cursor.row = row;
  if (!editor_line_extent(editor, row, &extent)) return;
  editor->cursor.col = byte_at_goal(editor, row, extent, goal);
}

void cursor_down(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineExtent extent;
  if (!editor_line_extent(editor, editor->cursor.row, &extent)) return;
  uint64_t goal = cursor_goal(editor, extent);
  // As in cursor_up: folded lines at the bottom are never entered.
  uint32_t row = editor->cursor.row, target = row;
  uint32_t last = last_line(editor);
  while (count > 0 && row < last) {
    row++;
    if (const FoldRange *f = fold_at(editor, row)) {
      row = f->end;
      continue;
    }
    count--;
    target = row;
  }
  row = target;
  editor->cursor.row = row;
  if (!editor_line_extent(editor, row, &extent)) return;
  editor->cursor.col = byte_at_goal(editor, row, extent, goal);
}

void cursor_right(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineExtent extent;
  if (!editor_line_extent(editor, editor->cursor.row, &extent)) return;
  // The cursor's column is a cluster boundary: step from there.
  ClusterReader reader;
  reader_open(&reader, editor, extent, editor->cursor.col);
  uint32_t last = last_line(editor);
  for (; count > 0; count--) {
    Coord &cursor = editor->cursor;
    if (cursor.col < extent.len) {
      uint32_t step = reader_peek(&reader);
      if (step == 0) return;
      cursor.col += step;
      reader.pos = cursor.col;
      continue;
    }
    uint32_t next = cursor.row + 1;
    while (const FoldRange *f = next <= last ? fold_at(editor, next) : nullptr) next = f->end + 1;
    if (next > last) {
      cursor.col = extent.len;
      return;
    }
    cursor.row = next;
    cursor.col = 0;
    if (!editor_line_extent(editor, next, &extent)) return;
    reader_open(&reader, editor, extent, 0);
  }
}

void cursor_left(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  LineExtent extent;
  if (!editor_line_extent(editor, editor->cursor.row, &extent)) return;
  for (; count > 0; count--) {
    Coord &cursor = editor->cursor;
    if (cursor.col > 0) {
      cursor.col = cluster_start_before(editor, cursor.row, extent, cursor.col);
      continue;
    }
    int64_t prev = static_cast<int64_t>(cursor.row) - 1;
    while (const FoldRange *f = prev >= 0 ? fold_at(editor, static_cast<uint32_t>(prev)) : nullptr)
      prev = int64_t{f->start} - 1;
    if (prev < 0) return;
    cursor.row = static_cast<uint32_t>(prev);
    if (!editor_line_extent(editor, cursor.row, &extent)) return;
    cursor.col = extent.len;
  }
}

void scroll_down(Editor *editor, uint32_t count) {
  if (!movable(editor, count)) return;
  uint32_t width = view_width(editor);
  uint32_t last = last_line(editor);
  uint64_t left = count;
  LineExtent extent;
  for (uint32_t line = editor->scroll.row; line <= last; line++) {
    uint32_t rows_here;
    const FoldRange *f = fold_at(editor, line);
    if (f) {
      // A fold is its marker row, at its head; its hidden lines have none.
      rows_here = f->start == line ? 1 : 0;
      if (f->start < line) line = f->end;
    } else {
      if (!line_extent(editor->root, line, &extent)) return;
      rows_here = text_rows(editor, line, extent);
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
    // A fold counts at its head, as its one marker row.
    if (const FoldRange *f = fold_at(editor, line)) line = f->start;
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
    uint32_t line = fold_at(editor, scroll.row)->end + 1;
    if (line <= last) scroll = Coord{line, 0};
    return;
  }
  if (entry == FOLD_HEAD) {
    scroll.col = 0;
    return;
  }
  uint32_t top = scroll.col / width;
  LineExtent extent;
  // Counting the rows of a huge top line on every key is what made typing
  // in it slow: only a top row past the line's end needs the count.
  if (top > 0 && line_extent(editor->root, scroll.row, &extent) && text_rows(editor, scroll.row, extent, top) <= top)
    top = text_rows(editor, scroll.row, extent) - 1;
  scroll.col = top * width;
}

// Rows of a line above the cursor, counted only as far as limit + 1 rows
// (see text_rows): 0 hidden, 1 a fold head.
// bytes, when not null, are the line's own, read already.
static uint32_t rows_up_to(Editor *editor, uint32_t line, const LineExtent &extent, uint32_t limit, const char *bytes) {
  int32_t entry = fold_entry(editor, line);
  if (entry == FOLD_HIDDEN) return 0;
  if (entry == FOLD_HEAD) return 1;
  // No cluster but a tab takes more cells than bytes: a line no longer than
  // a row without a tab is one row, known without laying it out.
  if (bytes && extent.len <= view_width(editor) && !memchr(bytes, '\t', extent.len)) return 1;
  return text_rows(editor, line, extent, limit);
}

// The lines between the top line and the cursor's, walked upwards. Their
// bytes are read in one piece when they are few (a view's worth), so that
// lines no longer than a row cost a newline search instead of a descent
// each; otherwise each line is looked up in the rope.
struct LinesAbove {
  Knot *root;
  uint32_t top_line;
  uint32_t top_start; // byte where the top line starts (with block only)
  char *block;        // bytes [top_start, end) or null
  uint32_t end;       // where the line below the next one asked starts
  ~LinesAbove() { free(block); }
};

// The bytes of a line line_above gave, when the block holds them.
static const char *bytes_above(const LinesAbove *lines, const LineExtent &extent) {
  if (!lines->block || extent.start < lines->top_start) return nullptr;
  return lines->block + (extent.start - lines->top_start);
}

// The extent of line (the one just above the last asked, or the cursor's).
static bool line_above(LinesAbove *lines, uint32_t line, LineExtent *out) {
  if (!lines->block) return line_extent(lines->root, line, out);
  uint32_t newline = lines->end - 1; // every line above the cursor's has one
  uint32_t start = lines->top_start;
  if (line != lines->top_line) {
    const void *hit = memrchr(lines->block, '\n', newline - lines->top_start);
    if (!hit) return line_extent(lines->root, line, out);
    start = lines->top_start + static_cast<uint32_t>(static_cast<const char *>(hit) - lines->block) + 1;
  }
  *out = LineExtent{start, newline - start, lines->end - start};
  lines->end = start;
  return true;
}

void ensure_scroll(Editor *editor) {
  if (!editor || !editor->root) return;
  uint32_t height = editor->size.row;
  uint32_t width = view_width(editor);
  if (height == 0) return;
  normalize_top(editor);
  LineExtent extent;
  uint32_t cursor_row = 0;
  if (editor_line_extent(editor, editor->cursor.row, &extent))
    cursor_row = row_of_col(editor, editor->cursor.row, extent, editor->cursor.col);
  RowPos cursor{editor->cursor.row, cursor_row};
  RowPos top{editor->scroll.row, editor->scroll.col / width};
  if (row_before(cursor, top)) {
    editor->scroll = Coord{cursor.line, cursor.row * width};
    return;
  }
  // Going up from the cursor's row through at most height - 1 rows: meeting
  // the top means the cursor is in view; otherwise the row reached becomes
  // the top, scrolling down by exactly the excess. Lines are counted only as
  // far as the rows left, so long lines cost no more than the view's rows.
  if (cursor.line == top.line || cursor.row >= height - 1) {
    if (cursor.line == top.line && cursor.row - top.row <= height - 1) return;
    editor->scroll = Coord{cursor.line, (cursor.row - (height - 1)) * width};
    return;
  }
  uint32_t left = height - 1 - cursor.row; // rows still above the cursor line's first
  LinesAbove lines{editor->root, top.line, 0, nullptr, extent.start};
  uint32_t top_start = line_to_byte(editor->root, top.line, nullptr);
  if (extent.start > top_start && extent.start - top_start <= 2 * height * (width + 1)) {
    lines.top_start = top_start;
    lines.block = read(editor->root, top_start, extent.start - top_start);
  }
  for (uint32_t line = cursor.line; line > 0;) {
    line--;
    if (line < top.line) return;
    // A fold's hidden lines have no rows: on at its head, read afresh.
    if (fold_entry(editor, line) == FOLD_HIDDEN) {
      line = fold_at(editor, line)->start;
      if (line < top.line) return;
      lines.end = line_to_byte(editor->root, line + 1, nullptr);
    }
    LineExtent above;
    if (!line_above(&lines, line, &above)) return;
    uint32_t limit = line == top.line ? top.row + left : left;
    uint32_t rows_here = rows_up_to(editor, line, above, limit, bytes_above(&lines, above));
    if (rows_here <= limit) {
      if (line == top.line) return;
      left -= rows_here;
      if (left == 0) {
        editor->scroll = Coord{line, 0};
        return;
      }
      continue;
    }
    // The new top row lies inside this line: only now is it counted whole.
    rows_here = line_rows(editor, line);
    editor->scroll = Coord{line, (rows_here - left) * width};
    return;
  }
}

void resize_view(Editor *editor, Coord size) {
  if (!editor) return;
  LineExtent extent;
  bool text_top =
      editor->root && !is_folded(editor, editor->scroll.row) && line_extent(editor->root, editor->scroll.row, &extent);
  uint32_t top_byte = 0;
  if (text_top) row_start(editor, editor->scroll.row, extent, editor->scroll.col / view_width(editor), &top_byte);
  editor->size = size;
  editor->scroll.col = text_top ? place_of(editor, editor->scroll.row, extent, top_byte).row * view_width(editor) : 0;
  ensure_scroll(editor);
}
