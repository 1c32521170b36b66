// Folding: the fold table (sorted, disjoint line ranges), its following of
// the text through edits, and the marker row drawn for a fold's head.
#include <algorithm>

#include "change_set.h"
#include "view.h"

static constexpr char FOLD_MARKER[] = "... folded ...";
static constexpr uint32_t FOLD_MARKER_LEN = sizeof(FOLD_MARKER) - 1;

using FoldIt = std::vector<FoldRange>::iterator;

// The index of the first fold that ends at or after line: the only one that
// can hold it.
static size_t first_ending_at(const std::vector<FoldRange> &folds, uint32_t line) {
  auto it =
      std::lower_bound(folds.begin(), folds.end(), line, [](const FoldRange &f, uint32_t l) { return f.end < l; });
  return static_cast<size_t>(it - folds.begin());
}

static FoldIt first_ending_from(std::vector<FoldRange> &folds, uint32_t line) {
  return folds.begin() + static_cast<std::ptrdiff_t>(first_ending_at(folds, line));
}

const FoldRange *fold_at(const Buffer *buffer, uint32_t line) {
  size_t i = first_ending_at(buffer->folds, line);
  return i < buffer->folds.size() && buffer->folds[i].start <= line ? &buffer->folds[i] : nullptr;
}

int32_t fold_entry(const Buffer *buffer, uint32_t line) {
  const FoldRange *f = fold_at(buffer, line);
  if (!f) return FOLD_SHOWN;
  return f->start == line ? FOLD_HEAD : FOLD_HIDDEN;
}

// Whether some line outside [start, end] stays shown.
static bool leaves_a_line(const Buffer *buffer, uint32_t start, uint32_t end) {
  uint32_t last = buffer->text.root->line_count;
  for (uint32_t line = 0; line <= last;) {
    if (line >= start && line <= end) {
      if (end == last) return false;
      line = end + 1;
      continue;
    }
    const FoldRange *f = fold_at(buffer, line);
    if (!f) return true;
    if (f->end == last) return false;
    line = f->end + 1;
  }
  return false;
}

bool fold(Buffer *buffer, uint32_t start, uint32_t end) {
  if (!buffer || !buffer->text.root) return false;
  uint32_t last = buffer->text.root->line_count;
  if (start > last) return false;
  end = std::min(std::max(end, start), last);
  // The cursor needs a shown line to stand on.
  if (!leaves_a_line(buffer, start, end)) return false;
  std::vector<FoldRange> &folds = buffer->folds;
  // As if each line's entry were written anew: an earlier fold keeps its
  // lines before start, and the hidden lines of one whose head this covers
  // run on after end, so they join this fold.
  FoldIt from = first_ending_from(folds, start);
  FoldIt to = from;
  FoldRange cut{0, 0};
  bool keep_cut = false;
  for (; to != folds.end() && to->start <= end; ++to) {
    if (to->start < start) {
      cut = FoldRange{to->start, start - 1};
      keep_cut = true;
    }
    end = std::max(end, to->end);
  }
  // Room first, so the inserts below cannot fail half way.
  size_t index = static_cast<size_t>(from - folds.begin()), count = static_cast<size_t>(to - from);
  try {
    folds.reserve(folds.size() + 2);
  } catch (...) {
    return false; // out of memory: the table stays as it was
  }
  FoldIt at = folds.erase(folds.begin() + index, folds.begin() + index + count);
  at = folds.insert(at, FoldRange{start, end});
  if (keep_cut) folds.insert(at, cut);
  return true;
}

bool unfold(Buffer *buffer, uint32_t line) {
  if (!buffer) return false;
  FoldIt it = first_ending_from(buffer->folds, line);
  if (it == buffer->folds.end() || it->start > line) return false;
  buffer->folds.erase(it);
  return true;
}

bool unfold_changed(Buffer *buffer, TextPos start, TextPos old_end, TextPos new_end) {
  std::vector<FoldRange> &folds = buffer->folds;
  uint32_t first = start.line, last = old_end.line;
  // A change of whole lines (both ends at a line's start, the inserted text
  // ending in a line break or empty) leaves the line at old_end as it was.
  if (start.byte == 0 && old_end.byte == 0 && new_end.byte == 0) {
    if (old_end.line == start.line) {
      // Lines put in before line start.line: inside a fold unless before its head.
      const FoldRange *f = fold_at(buffer, start.line);
      return f && f->start < start.line && unfold(buffer, start.line);
    }
    last = old_end.line - 1;
  }
  // Joining the line before a head to it changes the head's line too: the
  // change then runs from the line before onto the head's.
  FoldIt from = first_ending_from(folds, first);
  FoldIt to = from;
  while (to != folds.end() && to->start <= last) ++to;
  if (from == to) return false;
  folds.erase(from, to);
  return true;
}

// Whether the folds cover every line, head to tail.
static bool all_folded(const Buffer *buffer) {
  const std::vector<FoldRange> &folds = buffer->folds;
  if (folds.empty() || folds.front().start != 0 || folds.back().end != buffer->text.root->line_count) return false;
  for (size_t i = 1; i < folds.size(); i++)
    if (folds[i].start != folds[i - 1].end + 1) return false;
  return true;
}

void folds_follow_changes(Buffer *buffer, const ChangeAt *at, size_t n) {
  if (n == 0) return;
  std::vector<FoldRange> &folds = buffer->folds;
  // The table is of the text before the changes: each change's lines are
  // taken back there by the lines the changes before it added, its bytes in
  // its line kept (they say whether it changes whole lines).
  int64_t added = 0;
  for (size_t i = 0; i < n && !folds.empty(); i++) {
    const ChangeAt &c = at[i];
    if (c.start == c.old_end && c.start == c.new_end) continue; // it changed nothing
    auto back = [&](TextPos p) { return TextPos{static_cast<uint32_t>(p.line - added), p.byte}; };
    unfold_changed(buffer, back(c.start_at), back(c.old_end_at), back(c.new_end_at));
    added += int64_t{c.new_end_at.line} - c.old_end_at.line;
  }
  // The folds the changes touched are gone: each one left moves by the lines
  // added by the changes that start at or before its last line, one pass
  // over the table and the changes together.
  if (added != 0 || n > 1) {
    int64_t shift = 0;
    size_t j = 0;
    for (FoldRange &f : folds) {
      while (j < n && int64_t{at[j].start_at.line} - shift <= f.end) {
        shift += int64_t{at[j].new_end_at.line} - at[j].old_end_at.line;
        j++;
      }
      f.start = static_cast<uint32_t>(f.start + shift);
      f.end = static_cast<uint32_t>(f.end + shift);
    }
  }
  // Taking away every shown line (an undo of lines put in before a fold at
  // the top) leaves the cursor nowhere to stand: the fold where the last
  // change ends opens.
  if (all_folded(buffer)) unfold(buffer, at[n - 1].new_end_at.line);
}

void update_render_fold_marker(uint32_t row, uint32_t col, uint32_t width, const Highlight &style) {
  uint8_t flags = static_cast<uint8_t>(style.flags);
  uint32_t text = std::min(width, FOLD_MARKER_LEN);
  for (uint32_t p = 0; p < text; p++) {
    char cell[2] = {FOLD_MARKER[p], '\0'};
    update(row, col + p, cell, style.fg, style.bg, flags);
  }
  if (width > text) update_blanks(row, col + text, width - text, style.fg, style.bg, flags);
}
