// Line access shared by the cursor, scrolling and view code: lines read
// through bounded windows, cluster by cluster.
#include "lines.h"

#include "change_set.h"

#include <algorithm>
#include <cstring>

#include "grapheme.h"

// Longest UTF-8 sequence: a cluster break found this close to the end of a
// window might have been made by a sequence the window cut short.
static constexpr uint32_t SEQUENCE_MAX = 4;
// How far back cluster_start_before looks for a known boundary.
static constexpr uint32_t SYNC_LOOKBACK = 256;
// Bytes read at a time while measuring a cluster longer than CLUSTER_HEAD.
static constexpr uint32_t SCAN_CHUNK = 1u << 18;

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

static bool memo_holds(const LineMemo &m, const Text &text, uint32_t line) {
  return m.root == text.root && m.version == text.version && m.line == line && m.root;
}

bool memo_line_extent(LineMemo *memo, const Text &text, uint32_t line, LineExtent *out) {
  LineMemo &m = *memo;
  if (memo_holds(m, text, line)) {
    *out = LineExtent{m.start, m.len, m.full};
    return true;
  }
  if (!line_extent(text.root, line, out)) return false;
  m = LineMemo{text.root, text.version, line, out->start, out->len, out->full};
  return true;
}

TextPos memo_point(LineMemo *memo, const Text &text, uint32_t pos) {
  const LineMemo &m = *memo;
  // The memo's line holds its start up to its newline (or the text's end).
  if (memo_holds(m, text, m.line) && pos >= m.start && pos - m.start <= m.len) return TextPos{m.line, pos - m.start};
  uint32_t line = byte_to_line(text.root, pos);
  LineExtent extent;
  if (!memo_line_extent(memo, text, line, &extent)) return TextPos{line, 0};
  return TextPos{line, pos - extent.start};
}

void memo_follow_changes(LineMemo *memo, const Text &text, Knot *old_root, uint64_t old_version, const ChangeAt *at,
                         size_t n) {
  LineMemo &m = *memo;
  if (!m.root || m.root != old_root || m.version != old_version) return; // stale already
  m.root = text.root;
  m.version = text.version;
  for (size_t i = 0; i < n; i++) {
    const ChangeAt &c = at[i];
    if (m.line < c.start_at.line) return; // this change and those after lie after the line's newline
    if (m.line == c.start_at.line && c.start_at.line == c.old_end_at.line && c.old_end_at.line == c.new_end_at.line) {
      // Within the line, its newline untouched: only its length moves.
      int64_t delta = int64_t{c.new_end} - c.old_end;
      m.len = static_cast<uint32_t>(m.len + delta);
      m.full = static_cast<uint32_t>(m.full + delta);
      continue;
    }
    m.root = nullptr;
    return;
  }
}

void reader_open(ClusterReader *r, Knot *root, const LineExtent &extent, uint32_t pos) {
  free(r->buf);
  r->buf = nullptr;
  r->buf_from = r->buf_n = 0;
  r->root = root;
  r->extent = extent;
  r->pos = pos;
  r->long_cluster = nullptr;
  r->version = 0;
}

void reader_open(ClusterReader *r, const Text &text, LongCluster *known, const LineExtent &extent, uint32_t pos) {
  reader_open(r, text.root, extent, pos);
  r->long_cluster = known;
  r->version = text.version;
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

// Measures the cluster at r->pos piece by piece, each piece read and let go,
// so that the cost is one pass over it however long it is. 0 when memory ran out.
static uint32_t measure_long_cluster(ClusterReader *r) {
  uint32_t left = r->extent.len - r->pos;
  grapheme_cluster_t cluster;
  int ended = 0;
  bool started = false;
  uint32_t off = 0;
  while (!ended && off < left) {
    uint32_t size = std::min(left - off, SCAN_CHUNK);
    char *piece = read(r->root, r->extent.start + r->pos + off, size);
    if (!piece) return 0;
    bool final = off + size == left;
    size_t took = 0;
    if (!started) {
      took = grapheme_cluster_start(&cluster, piece, size, &ended);
      started = true;
    }
    if (!ended) took += grapheme_cluster_continue(&cluster, piece + took, size - took, final, &ended);
    free(piece);
    if (took == 0 && !ended) return 0; // cannot happen: a piece holds whole sequences
    off += static_cast<uint32_t>(took);
  }
  return off;
}

uint32_t reader_peek(ClusterReader *r) {
  if (r->pos >= r->extent.len) return 0;
  uint32_t left = r->extent.len - r->pos;
  if (!reader_fill(r, r->pos + std::min<uint32_t>(left, 2))) return 0;
  const unsigned char *s = reinterpret_cast<const unsigned char *>(reader_here(r));
  // Two ASCII bytes always break apart (a line holds no LF, so no CR LF).
  if (s[0] < 0x80 && (left == 1 || (s[1] < 0x80 && !(s[0] == '\r' && s[1] == '\n')))) return 1;
  for (uint32_t window : {64u, CLUSTER_HEAD}) {
    uint32_t n = std::min(left, window);
    if (!reader_fill(r, r->pos + n)) return 0;
    uint32_t step = static_cast<uint32_t>(grapheme_next_character_break_utf8(reader_here(r), n));
    // A break well inside the window is the one the whole line has; one near
    // its end may come from a sequence the window cut, so look further.
    if (n == left || step + SEQUENCE_MAX <= n) return step;
  }
  // Longer than the window: the head stays in the window, the length comes
  // from the record of the last long cluster or from one pass over it.
  uint32_t at = r->extent.start + r->pos;
  LongCluster *known = r->long_cluster;
  if (known && known->root == r->root && known->version == r->version && known->start == at) return known->len;
  uint32_t len = measure_long_cluster(r);
  if (known && len > 0) *known = LongCluster{r->root, r->version, at, len};
  return len;
}

uint32_t ascii_run(ClusterReader *r, uint32_t max) {
  if (!r->buf || r->pos < r->buf_from || r->pos >= r->buf_from + r->buf_n) return 0;
  uint32_t in_window = r->buf_from + r->buf_n - r->pos;
  // The byte after the run must be seen too: it decides the run's last break.
  bool at_end = r->buf_from + r->buf_n == r->extent.len;
  uint32_t limit = std::min(max, at_end ? in_window : in_window - 1);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(reader_here(r));
  uint32_t k = 0;
  // Eight bytes at a time: none high, none a CR or tab, and the byte after low too.
  constexpr uint64_t ONES = 0x0101010101010101u, HIGH = 0x8080808080808080u;
  while (k + 8 <= limit && k + 8 < in_window) {
    uint64_t w;
    memcpy(&w, s + k, 8);
    uint64_t cr = w ^ (ONES * '\r'), tab = w ^ (ONES * '\t');
    if ((w & HIGH) || ((cr - ONES) & ~cr & HIGH) || ((tab - ONES) & ~tab & HIGH) || s[k + 8] >= 0x80) break;
    k += 8;
  }
  while (k < limit && s[k] < 0x80 && s[k] != '\r' && s[k] != '\t' && (k + 1 == in_window || s[k + 1] < 0x80)) k++;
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

// The last row mark of this line before col: a cluster boundary too.
static uint32_t mark_before(const Text &text, const RowMarks &m, uint32_t line, uint32_t col) {
  if (m.root != text.root || m.version != text.version || m.line != line) return 0;
  auto after = std::lower_bound(m.marks.begin(), m.marks.end(), std::make_pair(col, 0u));
  return after == m.marks.begin() ? 0 : std::prev(after)->first;
}

// Steps from the boundary `from` to the start of the cluster that ends at or
// after col.
static uint32_t step_to_cluster_before(ClusterReader *r, uint32_t col) {
  while (r->pos < r->extent.len) {
    uint32_t step = reader_peek(r);
    if (step == 0 || r->pos + step >= col) break;
    r->pos += step;
  }
  return r->pos;
}

uint32_t cluster_start_before(const Text &text, const RowMarks &marks, LongCluster *known, uint32_t line,
                              const LineExtent &extent, uint32_t col) {
  ClusterReader r;
  uint32_t from = std::max(boundary_before(text.root, extent, col), mark_before(text, marks, line, col));
  reader_open(&r, text, known, extent, from);
  return step_to_cluster_before(&r, col);
}

uint32_t cluster_start_before(Knot *root, const LineExtent &extent, uint32_t col) {
  ClusterReader r;
  reader_open(&r, root, extent, boundary_before(root, extent, col));
  return step_to_cluster_before(&r, col);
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

void marks_follow_changes(RowMarks *marks, const Text &text, Knot *old_root, uint64_t old_version, const ChangeAt *at,
                          size_t n) {
  RowMarks &m = *marks;
  if (m.root != old_root || m.version != old_version) return; // stale already
  m.root = text.root;
  m.version = text.version;
  for (size_t i = 0; i < n; i++) {
    const ChangeAt &c = at[i];
    if (m.line < c.start_at.line) return;
    if (m.line > c.old_end_at.line) {
      m.line = m.line + c.new_end_at.line - c.old_end_at.line;
      continue;
    }
    if (m.line == c.start_at.line) {
      // A row start depends on the bytes before it and the code point at it:
      // marks whose sequence ends before the change stay.
      while (!m.marks.empty() && static_cast<uint64_t>(m.marks.back().first) + SEQUENCE_MAX > c.start_at.byte)
        m.marks.pop_back();
      // The marks after the change would stand at other bytes now.
      return;
    }
    m.marks.clear();
    return;
  }
}
