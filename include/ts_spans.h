// The highlighting unit's styles and spans: one style of the theme, a styled
// byte range, the published span list, and the cursor a frame walks it with.
// Filled by the worker (src/ts_spans.cc), read by the view (src/view.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Forward walk over a sorted span list for one frame: sync(b0) once, then
// get_highlight() at non-decreasing offsets from b0. The list must not change
// while the cursor lives. Every answer is the style of the highest-priority
// span covering the byte; of equal priorities the innermost wins (the latest
// start, then the earliest end, then the later entry of the theme table), so
// literals nested in interpolated code show as themselves, and the answer
// never depends on the order of the list or the byte the frame began at.
class SpanCursor {
public:
  // sync() uses the list's reach when it matches the list; without one it is
  // as correct, but looks back over every earlier span.
  explicit SpanCursor(const SpanList &spans)
      : spans_(spans), reach_(spans.reach.size() == spans.size() ? &spans.reach : nullptr) {}

  // Positions the cursor at byte: afterwards it holds every span covering
  // byte, as if it had walked there from the start.
  void sync(uint32_t byte) {
    active_.clear();
    index_ = first_start_after(byte);
    for (size_t k = first_reaching_past(byte); k < index_; k++)
      if (byte < spans_[k].end) add_active(spans_[k]);
  }

  // The style at byte (not below the previous position asked), or null when
  // no span covers it. Points into the editor's highlight table.
  Highlight *get_highlight(uint32_t byte) {
    size_t kept = 0;
    for (size_t k = 0; k < active_.size(); k++)
      if (byte < active_[k].end) active_[kept++] = active_[k];
    active_.resize(kept);
    for (; index_ < spans_.size() && spans_[index_].start <= byte; index_++)
      if (byte < spans_[index_].end) add_active(spans_[index_]);
    const Span *best = nullptr;
    for (const Span &span : active_)
      if (!best || shows_over(span, *best)) best = &span;
    return best ? best->hl : nullptr;
  }

private:
  // Whether a shows instead of b where both cover a byte.
  static bool shows_over(const Span &a, const Span &b) {
    if (a.hl->priority != b.hl->priority) return a.hl->priority > b.hl->priority;
    if (a.start != b.start) return a.start > b.start;
    if (a.end != b.end) return a.end < b.end;
    return a.hl > b.hl;
  }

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
  void add_active(const Span &span) {
    try {
      active_.push_back(span);
    } catch (...) {
    }
  }

  const std::vector<Span> &spans_;
  const std::vector<uint32_t> *reach_;
  size_t index_ = 0;
  std::vector<Span> active_;
};
