// Line access and row counting shared by the cursor, scrolling and view code.
#include "lines.h"

#include <algorithm>
#include <cstring>

#include "grapheme.h"

// Longest UTF-8 sequence: a cluster break found this close to the end of a
// window might have been made by a sequence the window cut short.
static constexpr uint32_t SEQUENCE_MAX = 4;
// How far back cluster_start_before looks for a known boundary.
static constexpr uint32_t SYNC_LOOKBACK = 256;

bool line_extent(Knot *root, uint32_t line, LineExtent *out) {
  *out = LineExtent{};
  if (!root || line > root->line_count) return false;
  uint32_t full = 0;
  out->start = line_to_byte(root, line, &full);
  out->full = full;
  // Every line before the last ends with its newline; the last has none.
  out->len = line < root->line_count && full > 0 ? full - 1 : full;
  return true;
}

static bool memo_holds(const Editor *editor, uint32_t line) {
  const LineMemo &m = editor->line_memo;
  return m.root == editor->root && m.version == editor->text_version && m.line == line && m.root;
}

bool editor_line_extent(Editor *editor, uint32_t line, LineExtent *out) {
  LineMemo &m = editor->line_memo;
  if (memo_holds(editor, line)) {
    *out = LineExtent{m.start, m.len, m.full};
    return true;
  }
  if (!line_extent(editor->root, line, out)) return false;
  m = LineMemo{editor->root, editor->text_version, line, out->start, out->len, out->full};
  return true;
}

Coord editor_point(Editor *editor, uint32_t pos) {
  const LineMemo &m = editor->line_memo;
  // The memo's line holds its start up to its newline (or the text's end).
  if (memo_holds(editor, m.line) && pos >= m.start && pos - m.start <= m.len) return Coord{m.line, pos - m.start};
  uint32_t line = byte_to_line(editor->root, pos);
  LineExtent extent;
  if (!editor_line_extent(editor, line, &extent)) return Coord{line, 0};
  return Coord{line, pos - extent.start};
}

void memo_follow_edit(Editor *editor, Knot *old_root, uint64_t old_version, Coord start, Coord old_end, Coord new_end,
                      int64_t delta) {
  LineMemo &m = editor->line_memo;
  if (!m.root || m.root != old_root || m.version != old_version) return; // stale already
  m.root = editor->root;
  m.version = editor->text_version;
  if (m.line < start.row) return; // the edit lies after the line's newline
  if (m.line == start.row && start.row == old_end.row && old_end.row == new_end.row) {
    // Within the line, its newline untouched: only its length moves.
    m.len = static_cast<uint32_t>(m.len + delta);
    m.full = static_cast<uint32_t>(m.full + delta);
    return;
  }
  m.root = nullptr;
}

void reader_open(ClusterReader *r, Knot *root, const LineExtent &extent, uint32_t pos) {
  free(r->buf);
  r->buf = nullptr;
  r->buf_from = r->buf_n = 0;
  r->root = root;
  r->extent = extent;
  r->pos = pos;
}

const char *reader_here(const ClusterReader *r) { return r->buf + (r->pos - r->buf_from); }

// Makes line bytes [pos, end) available in the window (end within the line),
// reading at least a chunk from pos when they are not. False when memory ran out.
static bool reader_fill(ClusterReader *r, uint32_t end) {
  if (r->buf && r->buf_from <= r->pos && end <= r->buf_from + r->buf_n) return true;
  uint32_t left = r->extent.len - r->pos;
  uint32_t n = std::min(left, std::max(r->chunk, end - r->pos));
  free(r->buf);
  r->buf = read(r->root, r->extent.start + r->pos, n);
  r->buf_from = r->pos;
  r->buf_n = r->buf ? n : 0;
  return r->buf != nullptr;
}

uint32_t reader_peek(ClusterReader *r) {
  if (r->pos >= r->extent.len) return 0;
  uint32_t left = r->extent.len - r->pos;
  if (!reader_fill(r, r->pos + std::min<uint32_t>(left, 2))) return 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(reader_here(r));
  // Two ASCII bytes always break apart (a line holds no LF, so no CR LF).
  if (s[0] < 0x80 && (left == 1 || (s[1] < 0x80 && !(s[0] == '\r' && s[1] == '\n')))) return 1;
  for (uint64_t window = 64;; window *= 2) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, window));
    if (!reader_fill(r, r->pos + n)) return 0;
    uint32_t step = static_cast<uint32_t>(grapheme_next_character_break_utf8(reader_here(r), n));
    // A break well inside the window is the one the whole line has; one near
    // its end may come from a sequence the window cut, so look further.
    if (n == left || step + SEQUENCE_MAX <= n) return step;
  }
}

// Single-byte clusters from r->pos on, up to max, all inside the window: the
// fast lane for counting through plain ASCII.
static uint32_t ascii_run(ClusterReader *r, uint32_t max) {
  if (!r->buf || r->pos < r->buf_from || r->pos >= r->buf_from + r->buf_n) return 0;
  uint32_t in_window = r->buf_from + r->buf_n - r->pos;
  // The byte after the run must be seen too: it decides the run's last break.
  bool at_end = r->buf_from + r->buf_n == r->extent.len;
  uint32_t limit = std::min(max, at_end ? in_window : in_window - 1);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(reader_here(r));
  uint32_t k = 0;
  // Eight bytes at a time: none high, none a CR, and the byte after low too.
  constexpr uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
  while (k + 8 <= limit && k + 8 < in_window) {
    uint64_t w;
    memcpy(&w, s + k, 8);
    uint64_t cr = w ^ (ONES * '\r');
    if ((w & HIGH) || ((cr - ONES) & ~cr & HIGH) || s[k + 8] >= 0x80) break;
    k += 8;
  }
  while (k < limit && s[k] < 0x80 && s[k] != '\r' && (k + 1 == in_window || s[k + 1] < 0x80)) k++;
  return k;
}

uint32_t reader_advance(ClusterReader *r, uint32_t clusters, uint32_t byte_limit) {
  uint32_t limit = std::min(byte_limit, r->extent.len);
  uint32_t i = 0;
  while (i < clusters && r->pos < limit) {
    uint32_t run = ascii_run(r, std::min(clusters - i, limit - r->pos));
    if (run > 0) {
      r->pos += run;
      i += run;
      continue;
    }
    uint32_t n = reader_peek(r);
    if (n == 0 || r->pos + n > limit) break;
    r->pos += n;
    i++;
  }
  return i;
}

// Whether marks describe this line of the current text.
static bool marks_current(const Editor *editor, uint32_t line) {
  const ColumnMarks &m = editor->column_marks;
  return m.root == editor->root && m.version == editor->text_version && m.line == line;
}

// Records a boundary after the last mark.
static void add_mark(ColumnMarks &m, uint32_t byte, uint32_t column) {
  if (byte == 0 || (!m.marks.empty() && byte <= m.marks.back().first)) return;
  // Out of memory only loses the shortcut.
  try {
    m.marks.emplace_back(byte, column);
  } catch (...) {
  }
}

uint32_t line_advance(Editor *editor, uint32_t line, const LineExtent &extent, ClusterReader *r, uint32_t clusters,
                      uint32_t byte_limit) {
  reader_open(r, editor->root, extent, 0);
  ColumnMarks &m = editor->column_marks;
  // A question that stays near the line's start needs no marks (and does
  // not take them from another line).
  if (extent.len < m.spacing || clusters < m.spacing || byte_limit < m.spacing)
    return reader_advance(r, clusters, byte_limit);
  if (!marks_current(editor, line)) {
    m.root = editor->root;
    m.version = editor->text_version;
    m.line = line;
    m.marks.clear();
  }
  // The last mark inside both bounds (both ascend).
  auto after =
      std::upper_bound(m.marks.begin(), m.marks.end(), std::make_pair(byte_limit, clusters),
                       [](const std::pair<uint32_t, uint32_t> &bound, const std::pair<uint32_t, uint32_t> &mark) {
                         return mark.first > bound.first || mark.second > bound.second;
                       });
  uint32_t column = 0;
  if (after != m.marks.begin()) {
    r->pos = std::prev(after)->first;
    column = std::prev(after)->second;
  }
  while (column < clusters && r->pos < extent.len) {
    uint64_t target = static_cast<uint64_t>(r->pos) + m.spacing;
    if (target >= byte_limit) {
      column += reader_advance(r, clusters - column, byte_limit);
      break;
    }
    uint32_t got = reader_advance(r, clusters - column, static_cast<uint32_t>(target));
    // A cluster longer than the spacing: step over it whole.
    if (got == 0) got = reader_advance(r, 1, byte_limit);
    if (got == 0) break;
    column += got;
    add_mark(m, r->pos, column);
  }
  return column;
}

void marks_follow_edit(Editor *editor, Knot *old_root, uint64_t old_version, Coord start, Coord old_end,
                       Coord new_end) {
  ColumnMarks &m = editor->column_marks;
  if (m.root != old_root || m.version != old_version) return; // stale already
  m.root = editor->root;
  m.version = editor->text_version;
  if (m.line < start.row) return;
  if (m.line > old_end.row) {
    m.line = m.line + new_end.row - old_end.row;
    return;
  }
  if (m.line == start.row) {
    // A boundary depends on the bytes before it and the code point at it:
    // marks whose sequence ends before the edit stay.
    while (!m.marks.empty() && static_cast<uint64_t>(m.marks.back().first) + SEQUENCE_MAX > start.col)
      m.marks.pop_back();
    return;
  }
  m.marks.clear();
}

uint32_t cluster_column(Editor *editor, uint32_t line, const LineExtent &extent, uint32_t col) {
  ClusterReader r;
  // A cluster counts only once col reaches its end.
  return line_advance(editor, line, extent, &r, UINT32_MAX, col);
}

uint32_t column_byte(Editor *editor, uint32_t line, const LineExtent &extent, uint32_t column) {
  ClusterReader r;
  line_advance(editor, line, extent, &r, column);
  return r.pos;
}

// The last place before col where two ASCII bytes (not CR LF) meet: a
// cluster boundary whatever comes before it. 0 when there is none near.
static uint32_t boundary_before(Knot *root, const LineExtent &extent, uint32_t col) {
  uint32_t end = std::min(col, extent.len);
  uint32_t from = end > SYNC_LOOKBACK ? end - SYNC_LOOKBACK : 0;
  if (end < from + 2) return 0;
  char *w = read(root, extent.start + from, end - from);
  if (!w) return 0;
  uint32_t found = 0;
  for (uint32_t p = end - 1; p > from; p--) {
    unsigned char a = static_cast<unsigned char>(w[p - from - 1]), b = static_cast<unsigned char>(w[p - from]);
    if (a < 0x80 && b < 0x80 && !(a == '\r' && b == '\n')) {
      found = p;
      break;
    }
  }
  free(w);
  return found;
}

uint32_t cluster_start_before(Knot *root, const LineExtent &extent, uint32_t col) {
  ClusterReader r;
  reader_open(&r, root, extent, boundary_before(root, extent, col));
  while (r.pos < extent.len) {
    uint32_t step = reader_peek(&r);
    if (step == 0 || r.pos + step >= col) break;
    r.pos += step;
  }
  return r.pos;
}

uint32_t cluster_start_at(Knot *root, const LineExtent &extent, uint32_t col) {
  if (col == 0) return 0;
  if (col >= extent.len) return extent.len;
  // Two ASCII bytes (not CR LF) always break apart: the common case costs
  // one small read.
  char *pair = read(root, extent.start + col - 1, 2);
  if (!pair) return col;
  unsigned char a = static_cast<unsigned char>(pair[0]), b = static_cast<unsigned char>(pair[1]);
  free(pair);
  if (a < 0x80 && b < 0x80 && !(a == '\r' && b == '\n')) return col;
  return cluster_start_before(root, extent, col + 1);
}

int32_t fold_entry(const Editor *editor, uint32_t line) {
  if (!editor->folds || line >= editor->fold_count) return FOLD_SHOWN;
  return editor->folds[line];
}

uint32_t text_rows(Editor *editor, uint32_t line, const LineExtent &extent, uint32_t width, uint32_t limit) {
  // A line no longer than a row in bytes is one row, unread.
  if (extent.len <= width) return 1;
  // Clusters past limit rows answer the question; none beyond are counted.
  uint64_t cap = static_cast<uint64_t>(limit) * width + 1;
  ClusterReader r;
  uint64_t clusters =
      line_advance(editor, line, extent, &r, static_cast<uint32_t>(std::min<uint64_t>(cap, UINT32_MAX)));
  if (clusters >= cap) return limit + 1;
  uint64_t drawn = clusters / width + (clusters % width != 0);
  return drawn ? static_cast<uint32_t>(drawn) : 1;
}

uint32_t line_rows(Editor *editor, uint32_t line) {
  int32_t entry = fold_entry(editor, line);
  if (entry == FOLD_HIDDEN) return 0;
  if (!editor->root || line > editor->root->line_count) return 0;
  if (entry == FOLD_HEAD) return 1;
  LineExtent extent;
  if (!line_extent(editor->root, line, &extent)) return 0;
  return text_rows(editor, line, extent, view_width(editor));
}

uint32_t row_of_col(Editor *editor, uint32_t line_no, const LineExtent &extent, uint32_t col) {
  if (is_folded(editor, line_no)) return 0;
  uint32_t width = view_width(editor);
  uint32_t row = cluster_column(editor, line_no, extent, col) / width;
  // Only a cursor past a full last row lies beyond the rows drawn; asking
  // for that row, not counting every row, keeps a huge line cheap.
  return row == 0 || text_rows(editor, line_no, extent, width, row) > row ? row : row - 1;
}
