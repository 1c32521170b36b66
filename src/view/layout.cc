// The one layout of a line on screen: rows laid out cluster by cluster at
// the view's width, from the line's start or from a known row start.
#include "layout.h"

#include <algorithm>
#include <cstring>

// Cells the cluster at r->pos takes when drawn at `cell` of a row `width`
// wide (cell < width), tab stops `tab` cells apart, its look in *look and
// its bytes in *len; 0 at the line's end or when memory ran out.
static uint32_t cluster_cells(ClusterReader *r, uint32_t width, uint32_t tab, uint32_t cell, uint32_t *len,
                              CellText *look) {
  uint32_t n = reader_peek(r);
  if (n == 0) return 0;
  *len = n;
  cell_text(reader_here(r), std::min(n, CLUSTER_HEAD), look);
  if (look->tab) return std::min(tab - cell % tab, width - cell);
  if (look->cells <= width) return look->cells;
  // Wider than the whole view: it cannot be shown, so say so in one cell.
  memcpy(look->text, REPLACEMENT, sizeof(REPLACEMENT));
  look->len = sizeof(REPLACEMENT) - 1;
  look->cells = 1;
  look->disputed = false;
  return 1;
}

bool next_in_row(ClusterReader *r, uint32_t width, uint32_t tab, uint32_t *cell, LaidCluster *out) {
  if (*cell >= width) return false;
  uint32_t len = 0;
  uint32_t cells = cluster_cells(r, width, tab, *cell, &len, &out->look);
  if (cells == 0 || *cell + cells > width) return false;
  out->start = r->pos;
  out->len = len;
  out->cell = *cell;
  out->cells = cells;
  r->pos += len;
  *cell += cells;
  return true;
}

// Steps r over the rest of the row it stands in, from `cell` on; returns the
// cell reached. r->pos is then where the next row starts, or the line's end.
static uint32_t finish_row(ClusterReader *r, uint32_t width, uint32_t tab, uint32_t cell) {
  CellText look;
  while (cell < width && r->pos < r->extent.len) {
    uint32_t run = ascii_run(r, width - cell);
    if (run > 0) {
      r->pos += run;
      cell += run;
      continue;
    }
    uint32_t len = 0;
    uint32_t cells = cluster_cells(r, width, tab, cell, &len, &look);
    if (cells == 0 || cell + cells > width) break;
    r->pos += len;
    cell += cells;
  }
  return cell;
}

// Whether the marks describe this line of the current text at this width.
static bool marks_current(const View *view, uint32_t line, uint32_t width) {
  const RowMarks &m = view->row_marks;
  return m.root == view->buffer->text.root && m.version == view->buffer->text.version && m.line == line &&
         m.width == width;
}

// Records a row start after the last mark.
static void add_mark(RowMarks &m, uint32_t byte, uint32_t row) {
  if (!m.marks.empty() && byte < m.marks.back().first + m.spacing) return;
  // Out of memory only loses the shortcut.
  try {
    m.marks.emplace_back(byte, row);
  } catch (...) {
  }
}

// Opens r on the line at the start of a row and returns that row: walking
// rows from the nearest usable mark, it stops at row `row`, at the row that
// holds byte `byte` (the last row for the line's end), or at the line's last
// row, whichever comes first. A long line is left with marks behind.
static uint32_t seek_row(View *view, uint32_t line, const LineExtent &extent, ClusterReader *r, uint32_t row,
                         uint32_t byte) {
  uint32_t width = view_width(view);
  view_reader_open(r, view, extent, 0);
  RowMarks &m = view->row_marks;
  bool marking = extent.len >= m.spacing;
  uint32_t at = 0;
  if (marking) {
    if (!marks_current(view, line, width)) {
      m.root = view->buffer->text.root;
      m.version = view->buffer->text.version;
      m.line = line;
      m.width = width;
      m.marks.clear();
    }
    // The last mark at or before both bounds (both ascend).
    auto after =
        std::upper_bound(m.marks.begin(), m.marks.end(), std::make_pair(byte, row),
                         [](const std::pair<uint32_t, uint32_t> &bound, const std::pair<uint32_t, uint32_t> &mark) {
                           return mark.first > bound.first || mark.second > bound.second;
                         });
    if (after != m.marks.begin()) {
      r->pos = std::prev(after)->first;
      at = std::prev(after)->second;
    }
  }
  while (at < row) {
    uint32_t start = r->pos;
    if (start >= extent.len) return at; // an empty line's only row
    // Whole rows of one-cell ASCII go by at once: each is `width` bytes.
    uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(row - at) * width, m.spacing);
    uint32_t full = ascii_run(r, static_cast<uint32_t>(want)) / width;
    if (byte >= start) full = std::min(full, (byte - start) / width);
    full = std::min(full, (extent.len - start - 1) / width);
    if (full > 0) {
      r->pos = start + full * width;
      at += full;
    } else {
      finish_row(r, width, view_tab_width(view), 0);
      uint32_t end = r->pos;
      // The line ends in this row, or the byte lies in it.
      if (end >= extent.len || end > byte || end == start) {
        r->pos = start;
        return at;
      }
      at++;
    }
    if (marking) add_mark(m, r->pos, at);
  }
  return at;
}

uint32_t text_rows(View *view, uint32_t line, const LineExtent &extent, uint32_t limit) {
  // Even a line of tabs takes one row when a tab stop's cells a byte fit.
  if (static_cast<uint64_t>(extent.len) * view_tab_width(view) <= view_width(view)) return 1;
  ClusterReader r;
  uint32_t last = seek_row(view, line, extent, &r, limit + 1, UINT32_MAX);
  return std::min(last, limit) + 1;
}

uint32_t line_rows(View *view, uint32_t line, uint32_t limit) {
  int32_t entry = fold_entry(view->buffer, line);
  if (entry == FOLD_HIDDEN) return 0;
  if (!view->buffer->text.root || line > view->buffer->text.root->line_count) return 0;
  if (entry == FOLD_HEAD) return 1;
  LineExtent extent;
  if (!view_line_extent(view, line, &extent)) return 0;
  return text_rows(view, line, extent, limit);
}

LinePlace place_of(View *view, uint32_t line, const LineExtent &extent, uint32_t byte) {
  uint32_t width = view_width(view);
  ClusterReader r;
  uint32_t row = seek_row(view, line, extent, &r, UINT32_MAX, byte);
  uint32_t cell = 0;
  CellText look;
  while (r.pos < byte && cell < width) {
    uint32_t run = ascii_run(&r, std::min(width - cell, byte - r.pos));
    if (run > 0) {
      r.pos += run;
      cell += run;
      continue;
    }
    uint32_t len = 0;
    uint32_t cells = cluster_cells(&r, width, view_tab_width(view), cell, &len, &look);
    if (cells == 0 || cell + cells > width || r.pos + len > byte) break;
    r.pos += len;
    cell += cells;
  }
  return LinePlace{row, cell};
}

uint32_t byte_at(View *view, uint32_t line, const LineExtent &extent, LinePlace at) {
  uint32_t width = view_width(view);
  ClusterReader r;
  if (seek_row(view, line, extent, &r, at.row, UINT32_MAX) < at.row) return extent.len;
  uint32_t cell = 0, last = r.pos;
  bool any = false;
  CellText look;
  while (cell < width && r.pos < extent.len) {
    uint32_t run = at.cell > cell ? ascii_run(&r, std::min(width, at.cell) - cell) : 0;
    if (run > 0) {
      last = r.pos + run - 1;
      any = true;
      r.pos += run;
      cell += run;
      continue;
    }
    uint32_t len = 0;
    uint32_t cells = cluster_cells(&r, width, view_tab_width(view), cell, &len, &look);
    if (cells == 0 || cell + cells > width) break;
    if (at.cell < cell + cells) return r.pos;
    last = r.pos;
    any = true;
    r.pos += len;
    cell += cells;
  }
  if (r.pos >= extent.len) return extent.len;
  return any ? last : r.pos;
}

bool row_start(View *view, uint32_t line, const LineExtent &extent, uint32_t row, uint32_t *byte) {
  ClusterReader r;
  uint32_t reached = seek_row(view, line, extent, &r, row, UINT32_MAX);
  *byte = r.pos;
  return reached == row;
}

uint32_t row_of_col(View *view, uint32_t line, const LineExtent &extent, uint32_t byte) {
  if (is_folded(view->buffer, line)) return 0;
  return place_of(view, line, extent, byte).row;
}
