// The editor record shared by the three threads, its styles and spans, and
// the operations on the view: loading, cursor motion, folding, composition.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "queue.h"
#include "rope.h"
#include "ui.h"

// One style of the theme; colour 0 is the terminal's default.
struct Highlight {
  uint32_t fg;
  uint32_t bg;
  uint32_t flags;
  uint8_t priority;
};

// A styled byte range [start, end) of the buffer; hl points into the editor's
// highlight table, which never changes while the editor lives.
struct Span {
  uint32_t start;
  uint32_t end;
  Highlight *hl;

  bool operator<(const Span &other) const { return start < other.start; }
};

// SPAN CURSOR: BEGIN (owned by the highlighting unit)

// The published span list: the spans sorted by start, and beside them
// reach[i], the greatest end among spans 0..i. reach lets a cursor find the
// spans that began far above its position without walking the list; the
// worker fills it before publishing. A list whose reach does not match it
// (filled by hand, say) is still answered right, by a longer look-back.
struct SpanList : std::vector<Span> {
  using std::vector<Span>::vector;
  SpanList() = default;
  SpanList(const SpanList &) = default;
  SpanList(SpanList &&) = default;
  SpanList &operator=(const SpanList &) = default;
  SpanList &operator=(SpanList &&) = default;
  // A list filled by hand has no reach yet.
  SpanList &operator=(const std::vector<Span> &spans) {
    std::vector<Span>::operator=(spans);
    reach.clear();
    return *this;
  }
  SpanList &operator=(std::initializer_list<Span> spans) {
    std::vector<Span>::operator=(spans);
    reach.clear();
    return *this;
  }

  std::vector<uint32_t> reach;
};

// Fills list.reach for the sorted spans of list. False, with reach empty,
// when memory runs out.
inline bool compute_reach(SpanList &list) {
  try {
    list.reach.resize(list.size());
  } catch (...) {
    list.reach.clear();
    return false;
  }
  uint32_t furthest = 0;
  for (size_t i = 0; i < list.size(); i++) {
    if (list[i].end > furthest) furthest = list[i].end;
    list.reach[i] = furthest;
  }
  return true;
}

// Forward walk over a sorted span list for one frame: sync(b0) once, then
// get_highlight() at non-decreasing offsets from b0. The list must not change
// while the cursor lives. Every answer is the style of the highest-priority
// span covering the byte, ties going to the earliest in list order, whatever
// byte the frame began at.
class SpanCursor {
public:
  // A published list: sync() uses its reach when it matches.
  explicit SpanCursor(const SpanList &spans)
      : spans_(spans), reach_(spans.reach.size() == spans.size() ? &spans.reach : nullptr) {}
  // A bare list: correct, but sync() looks back over every earlier span.
  explicit SpanCursor(const std::vector<Span> &spans) : spans_(spans), reach_(nullptr) {}

  // Positions the cursor at byte: afterwards it holds every span covering
  // byte, in list order, as if it had walked there from the start.
  void sync(uint32_t byte) {
    active_.clear();
    index_ = first_start_after(byte);
    for (size_t k = first_reaching_past(byte); k < index_; k++)
      if (byte < spans_[k].end) add_active(&spans_[k]);
  }

  // The style at byte (not below the previous position asked), or null when
  // no span covers it. Points into the editor's highlight table.
  Highlight *get_highlight(uint32_t byte) {
    size_t kept = 0;
    for (size_t k = 0; k < active_.size(); k++)
      if (byte < active_[k]->end) active_[kept++] = active_[k];
    active_.resize(kept);
    for (; index_ < spans_.size() && spans_[index_].start <= byte; index_++)
      if (byte < spans_[index_].end) add_active(&spans_[index_]);
    const Span *best = nullptr;
    for (const Span *span : active_)
      if (!best || span->hl->priority > best->hl->priority) best = span;
    return best ? best->hl : nullptr;
  }

private:
  // Index of the first span whose start lies beyond byte.
  size_t first_start_after(uint32_t byte) const {
    size_t low = 0, high = spans_.size();
    while (low < high) {
      size_t middle = low + (high - low) / 2;
      if (byte >= spans_[middle].start) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Index of the first span that ends beyond byte, from reach (which never
  // decreases); without reach, 0.
  size_t first_reaching_past(uint32_t byte) const {
    if (!reach_) return 0;
    size_t low = 0, high = reach_->size();
    while (low < high) {
      size_t middle = low + (high - low) / 2;
      if ((*reach_)[middle] <= byte) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // Out of memory loses the span's colour rather than throwing into a frame.
  void add_active(const Span *span) {
    try {
      active_.push_back(span);
    } catch (...) {
    }
  }

  const std::vector<Span> &spans_;
  const std::vector<uint32_t> *reach_;
  size_t index_ = 0;
  std::vector<const Span *> active_;
};
// SPAN CURSOR: END

// Fold table entries, one per line.
enum FoldState : int32_t { FOLD_SHOWN = 0, FOLD_HIDDEN = 1, FOLD_HEAD = 2 };

// Known cluster boundaries along one long line: (byte, column) pairs about
// `spacing` bytes apart, so that a column question far into the line starts
// near the place asked instead of at the line's start. Taken from the text
// that root and version name; edits keep the marks before them. Main thread
// only.
struct ColumnMarks {
  Knot *root = nullptr;
  uint64_t version = 0;
  uint32_t line = 0;
  uint32_t spacing = 16384;                         // lines shorter than this are never marked
  std::vector<std::pair<uint32_t, uint32_t>> marks; // ascending byte and column
};

struct Editor {
  const char *filename;
  Knot *root;
  std::shared_mutex knot_mutex; // the text lock: root, the rope, tree, text_version
  std::shared_mutex span_mutex; // the span lock: spans
  Coord cursor;                 // line, byte offset in it
  Coord position;               // terminal row and column of the view's top-left cell
  Coord size;                   // rows, columns of the view
  Coord scroll;                 // top line, clusters of it above the view
  TSTree *tree;
  TSParser *parser;
  TSQuery *query;
  const TSLanguage *language;
  Queue<TSInputEdit> edit_queue;
  std::vector<Highlight> highlights;
  int32_t *folds;        // fold table, fold_count entries; null means nothing is folded
  uint32_t fold_count;   // entries in folds
  SpanList spans;        // sorted by start, with the reach the span cursor uses
  uint64_t text_version; // bumped by every edit, under knot_mutex held exclusively
  // Written by the worker with span_mutex held exclusively; other threads read
  // them under span_mutex (the render loop, to tell new spans from old):
  bool spans_published;     // whether any spans have been published yet
  uint64_t spans_version;   // text_version of the text the published spans were parsed from
  uint64_t idle_cycles;     // worker only: cycles that found the text unchanged
  ColumnMarks column_marks; // main thread only
};

// --- loading (editor.cc) ---

// The whole file in a malloc'd buffer (no terminator), its size in *length.
// Null on any failure (missing, unreadable, not a regular file, 4 GiB or more).
char *load_file(const char *path, uint32_t *length);
// The editor for path with the given view; null when the file cannot be loaded.
// path is kept, not copied.
Editor *new_editor(const char *path, Coord position, Coord size);
void free_editor(Editor *editor);

// --- cursor motion and scrolling (main thread, no locks taken) ---

void cursor_up(Editor *editor, uint32_t count);
void cursor_down(Editor *editor, uint32_t count);
void cursor_left(Editor *editor, uint32_t count);
void cursor_right(Editor *editor, uint32_t count);
void scroll_up(Editor *editor, uint32_t count);
void scroll_down(Editor *editor, uint32_t count);
void ensure_scroll(Editor *editor);

// --- folding ---

void fold(Editor *editor, uint32_t start, uint32_t end);
void update_render_fold_marker(uint32_t row, uint32_t col, uint32_t width);

// --- composition and edit commands ---

// Composes the view into the screen grid and places the cursor. Holds the
// text lock, then the span lock, both shared, for the whole frame; releases
// both on every way out. Main thread only.
void render_editor(Editor *editor);

// What the last composed frame showed of the worker's output.
struct FrameMark {
  bool drawn;             // a frame has been composed
  bool spans_published;   // the worker's spans_published then
  uint64_t spans_version; // the worker's spans_version then
};

// Whether the render loop should compose and write a frame this turn: none
// has been drawn yet, events_handled (the loop applied at least one event
// since the last frame), or the worker has published spans since. Records
// in mark what the coming frame shows; a true result must be followed by
// render_editor and render. Reads spans_published and spans_version under
// the span lock held shared, so the worker must change them only while it
// holds the span lock exclusively to publish. Main thread only.
bool frame_due(Editor *editor, FrameMark *mark, bool events_handled);
// Applies one key event: motion, typing, Tab, Enter, Backspace; then scrolls.
void handle_editor_event(Editor *editor, KeyEvent event);
