// The checker of the session's invariants, and the check run after every
// event in Debug and sanitizer builds.
#include "invariants.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <shared_mutex>

#include "grapheme.h"
#include "layout.h"
#include "line_end.h"
#include "lines.h"
#include "utils.h"

namespace {

// A cursor this far into its line is checked against a known boundary
// nearby (found by the line reader the cursor uses); nearer the start, with
// the grapheme library alone from the line's start.
constexpr uint32_t NEAR_START = 4096;
// Bytes past a place that decide whether a cluster ends there: the next code
// point, with room.
constexpr uint32_t LOOKAHEAD = 64;
// What each event adds to check_editor's allowance for the checks that read
// the whole text or table (bytes, nodes and fold entries alike): small texts
// get them after every event, and a long paste into a big one costs a
// bounded amount per key instead of a whole scan.
constexpr uint64_t EVENT_ALLOWANCE = 256;

bool fail(Fault *fault, const char *what, const char *where) {
  fault->what = what;
  snprintf(fault->where, sizeof(fault->where), "%s", where);
  return false;
}

// Whether byte col of the line is where a grapheme cluster starts (or the
// line's end). False too when memory runs out: a check must not pass unseen.
bool on_cluster_boundary(Knot *root, const LineExtent &extent, uint32_t col) {
  if (col == 0 || col == extent.len) return true;
  if (col > extent.len) return false;
  // Two ASCII bytes (not CR LF) always break apart: most places cost a
  // two-byte read.
  char *pair = read(root, extent.start + col - 1, 2);
  if (!pair) return false;
  unsigned char a = static_cast<unsigned char>(pair[0]), b = static_cast<unsigned char>(pair[1]);
  free(pair);
  if (a < 0x80 && b < 0x80 && !(a == '\r' && b == '\n')) return true;
  uint32_t from = col > NEAR_START ? cluster_start_before(root, extent, col) : 0;
  // A cluster longer than the window ends at the window's end, past col:
  // correctly not a boundary.
  uint32_t end = std::min(extent.len, col + LOOKAHEAD);
  char *bytes = read(root, extent.start + from, end - from);
  if (!bytes) return false;
  uint32_t pos = from;
  while (pos < col) {
    size_t n = grapheme_next_character_break_utf8(bytes + (pos - from), end - pos);
    pos += n ? static_cast<uint32_t>(n) : 1;
  }
  free(bytes);
  return pos == col;
}

bool any_unhidden_from(const Buffer *buffer, uint32_t line) {
  while (line <= buffer->text.root->line_count) {
    const FoldRange *f = fold_at(buffer, line);
    if (!f || f->start == line) return true;
    line = f->end + 1;
  }
  return false;
}

bool fold_table_holds(const Buffer *buffer, Fault *fault) {
  const std::vector<FoldRange> &folds = buffer->folds;
  for (size_t i = 0; i < folds.size(); i++) {
    if (folds[i].end < folds[i].start) return fail(fault, "a fold ends before it starts", "folds");
    if (i > 0 && folds[i].start <= folds[i - 1].end) return fail(fault, "folds out of order or overlapping", "folds");
  }
  if (!folds.empty() && folds.back().end > buffer->text.root->line_count)
    return fail(fault, "a fold past the last line", "folds");
  return true;
}

bool cursor_holds(View *view, Fault *fault, bool thorough) {
  const TextPos cursor = view->selection.head;
  LineExtent extent;
  if (!line_extent(view->buffer->text.root, cursor.line, &extent))
    return fail(fault, "line past the text", "cursor.row");
  if (cursor.byte > extent.len) return fail(fault, "past the end of its line", "cursor.col");
  Knot *root = view->buffer->text.root;
  if (cursor.byte > line_text_len(root, extent))
    return fail(fault, "between the CR and LF of its line end", "cursor.col");
  if (cursor.byte < line_first_byte(root, cursor.line)) return fail(fault, "before the byte order mark", "cursor.col");
  // Far into a line, finding a boundary may walk the line from its start.
  if ((thorough || cursor.byte <= NEAR_START) && !on_cluster_boundary(view->buffer->text.root, extent, cursor.byte))
    return fail(fault, "inside a grapheme cluster", "cursor.col");
  // A fold's head has only the marker row: its text is hidden too.
  if (is_folded(view->buffer, cursor.line)) return fail(fault, "on a line hidden in a fold", "cursor.row");
  return true;
}

// The selection's other end is a place of the text as the cursor is, but
// may lie in a fold made after it was set.
bool anchor_holds(View *view, Fault *fault, bool thorough) {
  const TextPos anchor = view->selection.anchor;
  LineExtent extent;
  if (!line_extent(view->buffer->text.root, anchor.line, &extent))
    return fail(fault, "line past the text", "selection.anchor");
  if (anchor.byte > extent.len) return fail(fault, "past the end of its line", "selection.anchor");
  if ((thorough || anchor.byte <= NEAR_START) && !on_cluster_boundary(view->buffer->text.root, extent, anchor.byte))
    return fail(fault, "inside a grapheme cluster", "selection.anchor");
  return true;
}

// Rows from the view's top row down to row cursor_row of the cursor's line,
// which lies below the top line; counted no further than limit.
uint32_t rows_to_cursor(View *view, uint32_t cursor_row, uint32_t width, uint32_t limit) {
  const ScrollPos top = view->scroll;
  uint32_t top_row = top.cells / width;
  LineExtent extent;
  uint32_t top_rows = 1;
  if (fold_entry(view->buffer, top.line) == FOLD_SHOWN && line_extent(view->buffer->text.root, top.line, &extent))
    top_rows = text_rows(view, top.line, extent, top_row + limit);
  uint64_t rows = top_rows - std::min(top_rows, top_row);
  for (uint32_t line = top.line + 1; line < view->selection.head.line && rows < limit; line++) {
    if (const FoldRange *f = fold_at(view->buffer, line)) {
      rows += f->start == line; // a fold's one row is its marker, at its head
      line = f->end;
      continue;
    }
    line_extent(view->buffer->text.root, line, &extent);
    rows += text_rows(view, line, extent, limit);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(rows + cursor_row, limit));
}

bool scroll_holds(View *view, Fault *fault, bool thorough) {
  const ScrollPos scroll = view->scroll;
  uint32_t width = view_width(view);
  if (scroll.cells % width != 0) return fail(fault, "not a multiple of the view width", "scroll.col");
  if (scroll.line > view->buffer->text.root->line_count) return fail(fault, "line past the text", "scroll.row");
  if (view->size.rows == 0) return true; // nothing is shown, so nothing is scrolled to
  int32_t entry = fold_entry(view->buffer, scroll.line);
  if (entry == FOLD_HIDDEN) {
    if (thorough && any_unhidden_from(view->buffer, scroll.line)) return fail(fault, "on a hidden line", "scroll.row");
    return true;
  }
  if (entry == FOLD_HEAD && scroll.cells != 0) return fail(fault, "inside a fold head's one row", "scroll.col");
  if (entry == FOLD_SHOWN && scroll.cells > 0) {
    LineExtent extent;
    line_extent(view->buffer->text.root, scroll.line, &extent);
    uint32_t top_row = scroll.cells / width;
    if (text_rows(view, scroll.line, extent, top_row) <= top_row)
      return fail(fault, "past the rows of its line", "scroll.col");
  }
  const TextPos cursor = view->selection.head;
  if (is_folded(view->buffer, cursor.line)) return true; // it has no row of its own to be in view
  if (cursor.line < scroll.line) return fail(fault, "the cursor is above the view", "scroll");
  // Below the top line, counting the rows of the lines between reads each.
  if (cursor.line > scroll.line && !thorough) return true;
  LineExtent extent;
  line_extent(view->buffer->text.root, cursor.line, &extent);
  uint32_t cursor_row = row_of_col(view, cursor.line, extent, cursor.byte);
  uint32_t top_row = scroll.cells / width;
  if (cursor.line == scroll.line && cursor_row < top_row) return fail(fault, "the cursor is above the view", "scroll");
  uint32_t below =
      cursor.line == scroll.line ? cursor_row - top_row : rows_to_cursor(view, cursor_row, width, view->size.rows);
  if (below >= view->size.rows) return fail(fault, "the cursor is below the view", "scroll");
  return true;
}

// Whether the text holds bytes[0, n) at start.
bool text_holds(Knot *root, uint32_t start, const char *bytes, size_t n) {
  if (uint64_t{start} + n > root->char_count) return false;
  if (n == 0) return true;
  char *got = read(root, start, static_cast<uint32_t>(n));
  bool same = got && memcmp(got, bytes, n) == 0;
  free(got);
  return same;
}

// The history can take back and make again what it says: the newest change
// done is in the text where it was made, and so is what the next redo
// removes; its byte count is its steps' and stays within its limit but for
// a newest step bigger than the limit alone.
bool history_holds(const Buffer *buffer, Fault *fault, bool thorough) {
  const EditHistory &h = buffer->history;
  // The newest steps each way are read below; the rest are walked only in a
  // thorough check, which counts the history into its cost.
  for (const std::deque<HistoryStep> *side : {&h.done, &h.undone})
    if (!side->empty() && (side->back().sets.empty() || side->back().sets.back().changes.empty()))
      return fail(fault, "a step without changes", "history");
  if (!h.done.empty()) {
    const ChangeSet &set = h.done.back().sets.back();
    const Change &last = set.changes.back();
    if ((thorough || last.inserted <= LOOKAHEAD) &&
        (uint64_t{last.from} + last.inserted > set.bytes.size() ||
         !text_holds(buffer->text.root, start_after(set, set.changes.size() - 1), set.bytes.data() + last.from,
                     last.inserted)))
      return fail(fault, "the newest change done is not in the text", "history");
  }
  if (!h.undone.empty()) {
    const ChangeSet &set = h.undone.back().sets.front();
    const Change &next = set.changes.front();
    if ((thorough || next.removed <= LOOKAHEAD) &&
        (next.removed > set.removed_bytes.size() ||
         !text_holds(buffer->text.root, next.start, set.removed_bytes.data(), next.removed)))
      return fail(fault, "what the next redo removes is not in the text", "history");
  }
  if (!thorough) return true;
  uint64_t bytes = 0;
  for (const std::deque<HistoryStep> *side : {&h.done, &h.undone})
    for (const HistoryStep &step : *side) {
      if (step.sets.empty()) return fail(fault, "a step without changes", "history");
      for (const ChangeSet &set : step.sets)
        if (set.changes.empty()) return fail(fault, "a step without changes", "history");
      bytes += step_bytes(step);
    }
  if (bytes != h.bytes) return fail(fault, "bytes is not its steps' sum", "history");
  if (h.bytes > h.limit && h.done.size() + h.undone.size() > 1) return fail(fault, "over its limit", "history");
  return true;
}

} // namespace

bool editor_invariants(Session *session, uint64_t version_before, Fault *fault, bool thorough) {
  *fault = Fault{};
  Buffer *buffer = &session->buffer;
  View *view = &session->view;
  const Text &text = buffer->text;
  if (!text.root) return fail(fault, "no rope", "root");
  if (view->buffer != buffer) return fail(fault, "shows another buffer than the session's", "view.buffer");
  if (thorough && !rope_invariants(text.root, fault)) return false;
  if (!cursor_holds(view, fault, thorough) || !scroll_holds(view, fault, thorough)) return false;
  if (!anchor_holds(view, fault, thorough)) return false;
  if (thorough && !fold_table_holds(buffer, fault)) return false;
  if (!history_holds(buffer, fault, thorough)) return false;
  if (text.version < version_before) return fail(fault, "went back", "text_version");
  {
    std::shared_lock<std::shared_mutex> lock(buffer->colouring.span_lock);
    if (buffer->colouring.spans_version > text.version) return fail(fault, "ahead of the text", "spans_version");
  }
  const LineMemo &memo = view->line_memo;
  LineExtent extent;
  if (memo.root == text.root && memo.version == text.version &&
      (!line_extent(text.root, memo.line, &extent) || extent.start != memo.start || extent.len != memo.len ||
       extent.full != memo.full))
    return fail(fault, "remembers another extent than its line's", "line_memo");
  const RowMarks &marks = view->row_marks;
  for (size_t i = 1; i < marks.marks.size(); i++)
    if (marks.marks[i].first <= marks.marks[i - 1].first || marks.marks[i].second <= marks.marks[i - 1].second)
      return fail(fault, "marks out of order", "row_marks");
  return true;
}

#ifdef KNOT_CHECKS
void check_editor(Session *session, uint64_t version_before) {
  // Main thread only, like the events it follows.
  static uint64_t allowance = 0;
  allowance += EVENT_ALLOWANCE;
  const Buffer &buffer = session->buffer;
  uint64_t cost = uint64_t{buffer.text.root ? buffer.text.root->char_count : 0} + buffer.folds.size() +
                  session->view.selection.head.byte + buffer.history.done.size() + buffer.history.undone.size();
  bool thorough = allowance >= cost;
  if (thorough) allowance = 0;
  Fault fault;
  if (editor_invariants(session, version_before, &fault, thorough)) return;
  fprintf(stderr, "knot: broken invariant after an event: %s: %s\n", fault.where, fault.what);
  log("broken invariant after an event: %s: %s", fault.where, fault.what);
  std::terminate();
}
#endif
