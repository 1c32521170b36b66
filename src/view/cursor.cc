// Cursor motion by grapheme cluster and by line, and scrolling by screen row.
// Main thread only; no locks are taken here, so a caller may hold the text
// lock (none does today: the edits take it only around the change itself).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "layout.h"
#include "line_end.h"
#include "view.h"

// Every line from 0 to the newline count can hold the cursor, the empty line
// after a final newline included.
static uint32_t last_line(const View *view) { return view->buffer->text.root->line_count; }

static bool movable(const View *view, uint32_t count) { return view && view->buffer->text.root && count; }

// Leaves the selection's anchor on its head when the motion ends, however it
// ends: a motion makes a plain cursor.
struct PlainCursor {
  View *view;
  ~PlainCursor() {
    if (view) view->selection.anchor = view->selection.head;
  }
};

// The cursor's cell column: its row in its line times the width, plus its
// cell in that row, so that Up and Down keep what the screen shows.
static uint64_t cursor_goal(View *view, const LineExtent &extent) {
  LinePlace at = place_of(view, view->selection.head.line, extent, view->selection.head.byte);
  return static_cast<uint64_t>(at.row) * view_width(view) + at.cell;
}

// The byte of line `line` at the cell column goal (see byte_at).
static uint32_t byte_at_goal(View *view, uint32_t line, const LineExtent &extent, uint64_t goal) {
  uint64_t width = view_width(view);
  if (goal / width > UINT32_MAX) return extent.len;
  return byte_at(view, line, extent,
                 LinePlace{static_cast<uint32_t>(goal / width), static_cast<uint32_t>(goal % width)});
}

void cursor_up(View *view, uint32_t count) {
  PlainCursor plain{view};
  if (!movable(view, count)) return;
  LineExtent extent;
  if (!view_line_extent(view, view->selection.head.line, &extent)) return;
  uint64_t goal = cursor_goal(view, extent);
  // The last line passed that is not folded: a move that runs into folded
  // lines at the top stops there, where the cursor still shows. A fold is
  // stepped over whole.
  uint32_t row = view->selection.head.line, target = row;
  while (count > 0 && row > 0) {
    row--;
    if (const FoldRange *f = fold_at(view->buffer, row)) {
      row = f->start;
      continue;
    }
    count--;
    target = row;
  }
  row = target;
  view->selection.head.line = row;
  if (!view_line_extent(view, row, &extent)) return;
  put_cursor(view, TextPos{row, byte_at_goal(view, row, extent, goal)});
}

void cursor_down(View *view, uint32_t count) {
  PlainCursor plain{view};
  if (!movable(view, count)) return;
  LineExtent extent;
  if (!view_line_extent(view, view->selection.head.line, &extent)) return;
  uint64_t goal = cursor_goal(view, extent);
  // As in cursor_up: folded lines at the bottom are never entered.
  uint32_t row = view->selection.head.line, target = row;
  uint32_t last = last_line(view);
  while (count > 0 && row < last) {
    row++;
    if (const FoldRange *f = fold_at(view->buffer, row)) {
      row = f->end;
      continue;
    }
    count--;
    target = row;
  }
  row = target;
  view->selection.head.line = row;
  if (!view_line_extent(view, row, &extent)) return;
  put_cursor(view, TextPos{row, byte_at_goal(view, row, extent, goal)});
}

void cursor_right(View *view, uint32_t count) {
  PlainCursor plain{view};
  if (!movable(view, count)) return;
  LineExtent extent;
  if (!view_line_extent(view, view->selection.head.line, &extent)) return;
  // The cursor's column is a cluster boundary: step from there.
  ClusterReader reader;
  view_reader_open(&reader, view, extent, view->selection.head.byte);
  uint32_t last = last_line(view);
  Knot *root = view->buffer->text.root;
  for (; count > 0; count--) {
    TextPos &cursor = view->selection.head;
    // A CR LF is one step: the cursor never stands between its bytes.
    if (cursor.byte < line_text_len(root, extent)) {
      uint32_t step = reader_peek(&reader);
      if (step == 0) return;
      cursor.byte += step;
      reader.pos = cursor.byte;
      continue;
    }
    uint32_t next = cursor.line + 1;
    while (const FoldRange *f = next <= last ? fold_at(view->buffer, next) : nullptr) next = f->end + 1;
    if (next > last) {
      cursor.byte = line_text_len(root, extent);
      return;
    }
    cursor.line = next;
    cursor.byte = 0;
    if (!view_line_extent(view, next, &extent)) return;
    view_reader_open(&reader, view, extent, 0);
  }
}

void cursor_left(View *view, uint32_t count) {
  PlainCursor plain{view};
  if (!movable(view, count)) return;
  LineExtent extent;
  if (!view_line_extent(view, view->selection.head.line, &extent)) return;
  Knot *root = view->buffer->text.root;
  for (; count > 0; count--) {
    TextPos &cursor = view->selection.head;
    if (cursor.byte > line_first_byte(root, cursor.line)) {
      cursor.byte = cluster_start_before(view->buffer->text, view->row_marks, &view->long_cluster, cursor.line, extent,
                                         cursor.byte);
      continue;
    }
    int64_t prev = static_cast<int64_t>(cursor.line) - 1;
    while (const FoldRange *f = prev >= 0 ? fold_at(view->buffer, static_cast<uint32_t>(prev)) : nullptr)
      prev = int64_t{f->start} - 1;
    if (prev < 0) return;
    cursor.line = static_cast<uint32_t>(prev);
    if (!view_line_extent(view, cursor.line, &extent)) return;
    cursor.byte = line_text_len(root, extent);
  }
}

void scroll_down(View *view, uint32_t count) {
  if (!movable(view, count)) return;
  uint32_t width = view_width(view);
  uint32_t last = last_line(view);
  uint64_t left = count;
  LineExtent extent;
  for (uint32_t line = view->scroll.line; line <= last; line++) {
    uint32_t rows_here;
    const FoldRange *f = fold_at(view->buffer, line);
    if (f) {
      // A fold is its marker row, at its head; its hidden lines have none.
      rows_here = f->start == line ? 1 : 0;
      if (f->start < line) line = f->end;
    } else {
      if (!line_extent(view->buffer->text.root, line, &extent)) return;
      rows_here = text_rows(view, line, extent);
    }
    // On the top line the rows below the current top row count; the top
    // row itself does not.
    uint32_t first = line == view->scroll.line ? view->scroll.cells / width + 1 : 0;
    if (first >= rows_here) continue;
    uint32_t available = rows_here - first;
    if (left <= available) {
      view->scroll = ScrollPos{line, static_cast<uint32_t>((first + left - 1) * width)};
      return;
    }
    left -= available;
  }
  // The text ended first: the view stays.
}

void scroll_up(View *view, uint32_t count) {
  if (!movable(view, count)) return;
  uint32_t width = view_width(view);
  uint64_t left = count;
  uint32_t line = view->scroll.line;
  uint32_t rows_here = line_rows(view, line);
  uint32_t top = view->scroll.cells / width;
  // Rows of the top line above the current top row (a top row past the
  // line's end stands just after its last row).
  uint32_t above = top < rows_here ? top : rows_here;
  if (left <= above) {
    view->scroll.cells = static_cast<uint32_t>((above - left) * width);
    return;
  }
  left -= above;
  while (line > 0) {
    line--;
    // A fold counts at its head, as its one marker row.
    if (const FoldRange *f = fold_at(view->buffer, line)) line = f->start;
    rows_here = line_rows(view, line);
    if (left <= rows_here) {
      view->scroll = ScrollPos{line, static_cast<uint32_t>((rows_here - left) * width)};
      return;
    }
    left -= rows_here;
  }
  view->scroll = ScrollPos{0, 0};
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
static void normalize_top(View *view) {
  uint32_t width = view_width(view);
  uint32_t last = last_line(view);
  ScrollPos &scroll = view->scroll;
  if (scroll.line > last) return;
  int32_t entry = fold_entry(view->buffer, scroll.line);
  if (entry == FOLD_HIDDEN) {
    uint32_t line = fold_at(view->buffer, scroll.line)->end + 1;
    if (line <= last) scroll = ScrollPos{line, 0};
    return;
  }
  if (entry == FOLD_HEAD) {
    scroll.cells = 0;
    return;
  }
  uint32_t top = scroll.cells / width;
  LineExtent extent;
  // Counting the rows of a huge top line on every key is what made typing
  // in it slow: only a top row past the line's end needs the count.
  if (top > 0 && line_extent(view->buffer->text.root, scroll.line, &extent) &&
      text_rows(view, scroll.line, extent, top) <= top)
    top = text_rows(view, scroll.line, extent) - 1;
  scroll.cells = top * width;
}

// Rows of a line above the cursor, counted only as far as limit + 1 rows
// (see text_rows): 0 hidden, 1 a fold head.
// bytes, when not null, are the line's own, read already.
static uint32_t rows_up_to(View *view, uint32_t line, const LineExtent &extent, uint32_t limit, const char *bytes) {
  int32_t entry = fold_entry(view->buffer, line);
  if (entry == FOLD_HIDDEN) return 0;
  if (entry == FOLD_HEAD) return 1;
  // No cluster but a tab takes more cells than bytes: a line no longer than
  // a row without a tab is one row, known without laying it out.
  if (bytes && extent.len <= view_width(view) && !memchr(bytes, '\t', extent.len)) return 1;
  return text_rows(view, line, extent, limit);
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

void ensure_scroll(View *view) {
  if (!view || !view->buffer->text.root) return;
  uint32_t height = view->size.rows;
  uint32_t width = view_width(view);
  if (height == 0) return;
  normalize_top(view);
  LineExtent extent;
  uint32_t cursor_row = 0;
  if (view_line_extent(view, view->selection.head.line, &extent))
    cursor_row = row_of_col(view, view->selection.head.line, extent, view->selection.head.byte);
  RowPos cursor{view->selection.head.line, cursor_row};
  RowPos top{view->scroll.line, view->scroll.cells / width};
  if (row_before(cursor, top)) {
    view->scroll = ScrollPos{cursor.line, cursor.row * width};
    return;
  }
  // Going up from the cursor's row through at most height - 1 rows: meeting
  // the top means the cursor is in view; otherwise the row reached becomes
  // the top, scrolling down by exactly the excess. Lines are counted only as
  // far as the rows left, so long lines cost no more than the view's rows.
  if (cursor.line == top.line || cursor.row >= height - 1) {
    if (cursor.line == top.line && cursor.row - top.row <= height - 1) return;
    view->scroll = ScrollPos{cursor.line, (cursor.row - (height - 1)) * width};
    return;
  }
  uint32_t left = height - 1 - cursor.row; // rows still above the cursor line's first
  LinesAbove lines{view->buffer->text.root, top.line, 0, nullptr, extent.start};
  uint32_t top_start = line_to_byte(view->buffer->text.root, top.line, nullptr);
  if (extent.start > top_start && extent.start - top_start <= 2 * height * (width + 1)) {
    lines.top_start = top_start;
    lines.block = read(view->buffer->text.root, top_start, extent.start - top_start);
  }
  for (uint32_t line = cursor.line; line > 0;) {
    line--;
    if (line < top.line) return;
    // A fold's hidden lines have no rows: on at its head, read afresh.
    if (fold_entry(view->buffer, line) == FOLD_HIDDEN) {
      line = fold_at(view->buffer, line)->start;
      if (line < top.line) return;
      lines.end = line_to_byte(view->buffer->text.root, line + 1, nullptr);
    }
    LineExtent above;
    if (!line_above(&lines, line, &above)) return;
    uint32_t limit = line == top.line ? top.row + left : left;
    uint32_t rows_here = rows_up_to(view, line, above, limit, bytes_above(&lines, above));
    if (rows_here <= limit) {
      if (line == top.line) return;
      left -= rows_here;
      if (left == 0) {
        view->scroll = ScrollPos{line, 0};
        return;
      }
      continue;
    }
    // The new top row lies inside this line: only now is it counted whole.
    rows_here = line_rows(view, line);
    view->scroll = ScrollPos{line, (rows_here - left) * width};
    return;
  }
}

void scroll_cursor_to_row(View *view, uint32_t row) {
  if (!view || !view->buffer->text.root || view->size.rows == 0) return;
  LineExtent extent;
  TextPos head = view->selection.head;
  uint32_t cursor_row = view_line_extent(view, head.line, &extent) ? row_of_col(view, head.line, extent, head.byte) : 0;
  view->scroll = ScrollPos{head.line, cursor_row * view_width(view)};
  scroll_up(view, std::min(row, view->size.rows - 1));
}

bool bring_into_view(View *view) {
  ScrollPos before = view->scroll;
  ensure_scroll(view);
  if (before.line == view->scroll.line && before.cells == view->scroll.cells) return false;
  // Out of view: the cursor stands a third of the way down, with text to
  // read around it, rather than on the edge the scroll came from.
  scroll_cursor_to_row(view, view->size.rows / 3);
  return true;
}

void resize_view(View *view, ViewSize size) {
  if (!view) return;
  LineExtent extent;
  bool text_top = view->buffer->text.root && !is_folded(view->buffer, view->scroll.line) &&
                  line_extent(view->buffer->text.root, view->scroll.line, &extent);
  uint32_t top_byte = 0;
  if (text_top) row_start(view, view->scroll.line, extent, view->scroll.cells / view_width(view), &top_byte);
  view->size = size;
  view->scroll.cells = text_top ? place_of(view, view->scroll.line, extent, top_byte).row * view_width(view) : 0;
  ensure_scroll(view);
}

uint32_t cursor_byte(View *view) {
  LineExtent extent;
  if (!view_line_extent(view, view->selection.head.line, &extent)) return view->buffer->text.root->char_count;
  return extent.start + view->selection.head.byte;
}

void put_cursor(View *view, TextPos at) {
  // Neither a byte order mark nor a line end holds the cursor: their
  // boundaries are the text's and the line's, not the user's.
  Knot *root = view->buffer->text.root;
  LineExtent extent;
  if (root && view_line_extent(view, at.line, &extent)) {
    at.byte = std::min(at.byte, line_text_len(root, extent));
    at.byte = std::max(at.byte, std::min(line_first_byte(root, at.line), extent.len));
  }
  view->selection.head = at;
  view->selection.anchor = at;
}

void place_cursor_at(View *view, uint32_t pos) {
  if (!view || !view->buffer->text.root) return;
  const Buffer *buffer = view->buffer;
  Knot *root = buffer->text.root;
  TextPos at = view_point(view, pos < root->char_count ? pos : root->char_count);
  uint32_t last = root->line_count;
  // Folded lines never hold the cursor: the next shown line's start, or
  // failing that the end of the shown line before.
  if (const FoldRange *f = fold_at(buffer, at.line)) {
    // Folds are disjoint, but one may follow another at once.
    uint32_t line = f->end + 1;
    while (const FoldRange *next = line <= last ? fold_at(buffer, line) : nullptr) line = next->end + 1;
    if (line <= last) {
      at = TextPos{line, 0};
    } else {
      line = f->start;
      while (const FoldRange *prev = line > 0 ? fold_at(buffer, line - 1) : nullptr) line = prev->start;
      // A fold never takes every line: one before stays shown.
      at = TextPos{line > 0 ? line - 1 : 0, UINT32_MAX};
    }
  }
  LineExtent extent;
  if (!view_line_extent(view, at.line, &extent)) return;
  put_cursor(view, TextPos{at.line, cluster_start_at(root, extent, at.byte)});
}

bool fold_in_view(View *view, uint32_t start, uint32_t end) {
  if (!view || !fold(view->buffer, start, end)) return false;
  uint32_t line = view->selection.head.line;
  LineExtent extent;
  if (is_folded(view->buffer, line) && line_extent(view->buffer->text.root, line, &extent))
    place_cursor_at(view, extent.start);
  return true;
}
