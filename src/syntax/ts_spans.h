// The highlighting unit's styles and spans: one style of the theme, a styled
// byte range, the published span list, the edits a frame shifts it by, the
// cursor a frame walks it with, and the colouring of one buffer: its
// language, parser, tree and query, its spans, and what its threads share. Filled by the worker (ts_worker.cc,
// ts_spans.cc) and the edits (ts_follow.cc), read by the view's frame (src/view/view.cc).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include <tree_sitter/api.h>

#include "injection.h"
#include "query_reading.h"

// One style of the theme; colour 0 is the terminal's default.
struct Highlight {
  uint32_t fg;
  uint32_t bg;
  uint32_t flags;
  uint8_t priority;
};

// The styles of the editor's own parts, which the theme names (the query
// file's theme line before "; text", "; find.match", "; selection",
// "; fold.marker" or "; message.row"); the defaults stand where it names
// none.
struct UiStyles {
  Highlight text = {0, 0, 0, 0};                     // text no span styles, and the blanks: the terminal's own
  Highlight find_match = {0x000000, 0xFFFF5F, 0, 0}; // Find's matches in view
  Highlight selection = {0xFFFFFF, 0x264F78, 0, 0};  // the selection: its background, over the text's colours
  Highlight fold_marker = {0xC6C6C6, 0, 0, 0};       // a fold's "... folded ..." row
  Highlight message = {0x101010, 0xD7D7AF, 0, 0};    // the message row: dark on a light bar
};

// A styled byte range [start, end) of the buffer; hl points into the
// colouring's highlight table, which never changes while the buffer lives.
struct Span {
  uint32_t start;
  uint32_t end;
  Highlight *hl;

  bool operator<(const Span &other) const { return start < other.start; }
};

// The published span list: the spans sorted by start, and beside them
// reach[i], the greatest end among spans 0..i. reach lets a cursor find the
// spans that began far above its position without walking the list; the
// worker fills it before publishing. A list whose reach does not match it
// (filled by hand, say) is still answered right, by a longer look-back.
struct SpanList : std::vector<Span> {
  using std::vector<Span>::vector; // a list built from spans has no reach yet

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

// A byte range [start, end) of the text.
struct ByteRange {
  uint32_t start;
  uint32_t end;
};

// One change of the text as the spans follow it: bytes [start, old_end)
// became [start, new_end), making the text's version `version`; with the points
// (row, column) of the three, as the tree's edit record has them, so a copy
// of a tree can follow the change too.
struct SpanEdit {
  uint64_t version;
  uint32_t start;
  uint32_t old_end;
  uint32_t new_end;
  TSPoint start_point{0, 0};
  TSPoint old_end_point{0, 0};
  TSPoint new_end_point{0, 0};
};

// Where byte of the text before edit lies after it, by the arithmetic the
// tree's own edit uses for a node's start: bytes before the edit stay, bytes
// after it move by its length, and bytes inside the replaced range go to its
// new end (its start stays). A range that ends where text is inserted grows
// over it, one that starts there moves past it.
inline uint32_t shift_byte(uint32_t byte, const SpanEdit &edit) {
  if (byte < edit.start) return byte;
  if (byte >= edit.old_end) return byte - edit.old_end + edit.new_end;
  return byte == edit.start ? byte : edit.new_end;
}

// Forward walk over a sorted span list for one frame: sync(b0) once, then
// get_highlight() at non-decreasing offsets from b0. The list, and the edits
// given, must not change while the cursor lives. Bytes are those of the text
// after the edits: each span is moved through them, in order, as it is met
// (shift_byte keeps the list's order). Every answer is the style of the highest-priority
// span covering the byte; of equal priorities the innermost wins (the latest
// start, then the earliest end, then the later entry of the theme table), so
// literals nested in interpolated code show as themselves, and the answer
// never depends on the order of the list or the byte the frame began at.
class SpanCursor {
public:
  // sync() uses the list's reach when it matches the list; without one it is
  // as correct, but looks back over every earlier span.
  explicit SpanCursor(const SpanList &spans, const SpanEdit *edits = nullptr, size_t edit_count = 0)
      : spans_(spans), reach_(spans.reach.size() == spans.size() ? &spans.reach : nullptr), edits_(edits),
        edit_count_(edit_count) {}

  // Positions the cursor at byte: afterwards it holds every span covering
  // byte, as if it had walked there from the start.
  void sync(uint32_t byte) {
    active_.clear();
    index_ = first_start_after(byte);
    for (size_t k = first_reaching_past(byte); k < index_; k++) enter(k, byte);
  }

  // The style at byte (not below the previous position asked), or null when
  // no span covers it. Points into the colouring's highlight table. The spans
  // entered are kept as a heap with the one that shows on top, so deep
  // nesting (thousands of spans over one byte) costs a logarithm per span
  // entered, not a walk over all of them per byte; a span that has ended
  // leaves when it comes to the top, since none below it can show then.
  Highlight *get_highlight(uint32_t byte) {
    for (; index_ < spans_.size() && shift(spans_[index_].start) <= byte; index_++) enter(index_, byte);
    while (!active_.empty() && active_.front().end <= byte) {
      std::pop_heap(active_.begin(), active_.end(), shows_under);
      active_.pop_back();
    }
    return active_.empty() ? nullptr : active_.front().hl;
  }

private:
  // Whether a shows instead of b where both cover a byte.
  static bool shows_over(const Span &a, const Span &b) {
    if (a.hl->priority != b.hl->priority) return a.hl->priority > b.hl->priority;
    if (a.start != b.start) return a.start > b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.hl > b.hl;
  }
  // The heap's order: the span that shows over all others on top.
  static bool shows_under(const Span &a, const Span &b) { return shows_over(b, a); }

  // Index of the first span whose start lies beyond byte.
  size_t first_start_after(uint32_t byte) const {
    size_t low = 0, high = spans_.size();
    while (low < high) {
      size_t middle = low + (high - low) / 2;
      if (byte >= shift(spans_[middle].start)) low = middle + 1;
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
      if (shift((*reach_)[middle]) <= byte) low = middle + 1;
      else high = middle;
    }
    return low;
  }

  // byte of the text the spans describe, in the text after the edits.
  uint32_t shift(uint32_t byte) const {
    for (size_t i = 0; i < edit_count_; i++) byte = shift_byte(byte, edits_[i]);
    return byte;
  }

  // Makes span k active, moved through the edits, when it covers byte. Out
  // of memory loses the span's colour rather than throwing into a frame.
  void enter(size_t k, uint32_t byte) {
    Span span{shift(spans_[k].start), shift(spans_[k].end), spans_[k].hl};
    if (span.start > byte || byte >= span.end) return;
    try {
      active_.push_back(span);
      std::push_heap(active_.begin(), active_.end(), shows_under);
    } catch (...) {
    }
  }

  const std::vector<Span> &spans_;
  const std::vector<uint32_t> *reach_;
  const SpanEdit *edits_;
  size_t edit_count_;
  size_t index_ = 0;
  std::vector<Span> active_; // a heap by shows_under
};

// The colouring of one buffer: the grammar and the query, the worker's tree,
// the published spans, and what the threads share beside them. Each group
// names who writes it, and how.
struct Colouring {
  // Set when the buffer is made, before the worker starts; any may be null
  // (no colouring):
  const TSLanguage *language = nullptr;
  TSParser *parser = nullptr; // the worker's
  TSQuery *query = nullptr;
  std::vector<Highlight> highlights; // by capture id, or as query_reading says; never changes once made
  QueryReading query_reading;        // how query's captures find their styles in highlights
  Injections injections;             // the languages inside this one's text, styled from highlights too
  // The worker's own, read and changed with no lock (the main thread reads
  // only shared_tree, below):
  TSTree *tree = nullptr;
  // Written by the worker with span_lock held exclusively; other threads read
  // them under span_lock (the render loop, to tell new spans from old):
  std::shared_mutex span_lock;
  SpanList spans;               // sorted by start, with the reach the span cursor uses
  bool spans_published = false; // whether any spans have been published yet
  uint64_t spans_version = 0;   // the text version the published spans were parsed from
  // Written by the edits under the text lock held exclusively; read under
  // it, and polled unlocked by a cycle's progress callbacks:
  std::atomic<bool> on{false};       // a parser, a query, and a text within the colouring limit
  std::atomic<uint64_t> on_since{0}; // the text's version when it last turned on
  // Written by the main thread (frames, edits) holding the text lock; read by
  // the worker under it. Packed start << 32 | end; all ones: the whole text.
  std::atomic<uint64_t> view{UINT64_MAX};
  // Written by the worker under the span lock held exclusively, with the
  // spans; read under the span lock:
  ByteRange window{0, 0};    // the window the published spans cover
  uint64_t publications = 0; // lists published so far
  // Written by the worker, read by any thread:
  std::atomic<bool> redo{false};    // a cycle was cut short and wants another at once
  std::atomic<bool> holding{false}; // the worker holds a tree, a copy or spans
  // The worker's own:
  uint64_t tree_version = 0; // the text the tree was last parsed from
  uint64_t tree_since = 0;   // on_since when it was
  TSTree *retired = nullptr; // a tree replaced as the run ended, not freed then
  bool parser_dirty = false; // a parse was cut short and the parser not reset
  char *text = nullptr;      // the cycle's copy of the text, malloc'd
  uint32_t length = 0;
  size_t capacity = 0;
  uint64_t copy_version = UINT64_MAX; // the text version the copy holds; UINT64_MAX: none
  // Copies of a tree share its nodes by reference counts, and the thread
  // that drops a node's last reference frees it: so the worker holds
  // tree_mutex while it edits or frees its trees, and the main thread while
  // it copies, edits or frees a copy of its own, which orders every node's
  // last use before its freeing (but for the worker's parse, which frees no
  // node a copy can reach). Under it, written by the worker and read by the
  // main thread: a copy of the worker's latest tree for the main thread's
  // own questions (folding), which nobody changes.
  std::mutex tree_mutex;
  TSTree *shared_tree = nullptr; // null: none
  uint64_t shared_version = 0;   // the text it was parsed from
  // The main thread's own:
  std::vector<SpanEdit> unseen; // the edits after drawable_from, oldest first
  uint64_t drawable_from = 0;   // spans of an earlier text are not drawn
};
