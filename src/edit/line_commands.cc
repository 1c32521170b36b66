// The commands on words and lines: word motion and erase, duplicate, moving
// lines up and down with their folds, and indenting a selection's lines.
#include <algorithm>
#include <cstring>
#include <string>
#include <utf8proc.h>
#include <vector>

#include "commands.h"
#include "line_end.h"
#include "lines.h"

namespace {

// What a cluster counts as for word motion, by its first code point.
enum WordClass : uint8_t { WC_END, WC_SPACE, WC_WORD, WC_PUNCT };

WordClass class_of(int32_t cp) {
  if (cp == '\t' || cp == ' ') return WC_SPACE;
  switch (utf8proc_category(cp)) {
  case UTF8PROC_CATEGORY_LU:
  case UTF8PROC_CATEGORY_LL:
  case UTF8PROC_CATEGORY_LT:
  case UTF8PROC_CATEGORY_LM:
  case UTF8PROC_CATEGORY_LO:
  case UTF8PROC_CATEGORY_MN:
  case UTF8PROC_CATEGORY_MC:
  case UTF8PROC_CATEGORY_ME:
  case UTF8PROC_CATEGORY_ND:
  case UTF8PROC_CATEGORY_NL:
  case UTF8PROC_CATEGORY_NO:
  case UTF8PROC_CATEGORY_PC: return WC_WORD;
  case UTF8PROC_CATEGORY_ZS:
  case UTF8PROC_CATEGORY_ZL:
  case UTF8PROC_CATEGORY_ZP: return WC_SPACE;
  default: return WC_PUNCT;
  }
}

// The class of the cluster at the cursor; WC_END at the line's end (before
// a CR LF, where the cursor's line ends).
WordClass class_here(View *view) {
  LineExtent extent;
  TextPos at = view->selection.head;
  if (!view_line_extent(view, at.line, &extent) || at.byte >= line_text_len(view_text(view).root, extent))
    return WC_END;
  char bytes[4];
  uint32_t n = extent.len - at.byte < 4 ? extent.len - at.byte : 4;
  read_into(view_text(view).root, extent.start + at.byte, n, bytes);
  utf8proc_int32_t cp = -1;
  if (utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t *>(bytes), n, &cp) <= 0) return WC_PUNCT;
  return class_of(cp);
}

// Steps back one cluster within the line; the class there, or WC_END at the
// line's start (after a byte order mark; the cursor then stays).
WordClass step_back(View *view) {
  TextPos at = view->selection.head;
  if (at.byte <= line_first_byte(view_text(view).root, at.line)) return WC_END;
  cursor_left(view, 1);
  return class_here(view);
}

} // namespace

void word_right(View *view) {
  if (class_here(view) == WC_END) {
    cursor_right(view, 1);
    return;
  }
  while (class_here(view) == WC_SPACE) cursor_right(view, 1);
  WordClass run = class_here(view);
  while (run != WC_END && class_here(view) == run) cursor_right(view, 1);
}

void word_left(View *view) {
  if (view->selection.head.byte == 0) {
    cursor_left(view, 1);
    return;
  }
  WordClass run;
  do run = step_back(view);
  while (run == WC_SPACE);
  if (run == WC_END) return;
  for (;;) {
    TextPos here = view->selection.head;
    WordClass before = step_back(view);
    if (before == WC_END) return;
    if (before != run) {
      put_cursor(view, here);
      return;
    }
  }
}

ByteRange word_at(View *view) {
  TextPos at = view->selection.head;
  WordClass run = class_here(view);
  if (run == WC_END) run = step_back(view);
  if (run == WC_END) {
    uint32_t byte = byte_of(view, at);
    return ByteRange{byte, byte};
  }
  TextPos start = view->selection.head;
  for (;;) {
    TextPos here = view->selection.head;
    WordClass before = step_back(view);
    if (before != run) {
      put_cursor(view, here);
      start = here;
      break;
    }
  }
  while (class_here(view) == run) cursor_right(view, 1);
  return ByteRange{byte_of(view, start), byte_of(view, view->selection.head)};
}

bool erase_word(Session *session, bool forward) {
  View *view = &session->view;
  TextPos at = view->selection.head;
  LineExtent extent;
  if (!view_line_extent(view, at.line, &extent)) return true;
  if (forward ? at.byte >= line_text_len(view_text(view).root, extent)
              : at.byte <= line_first_byte(view_text(view).root, at.line))
    return false;
  uint32_t here = cursor_byte(view);
  if (forward) word_right(view);
  else word_left(view);
  uint32_t there = cursor_byte(view);
  put_cursor(view, at);
  CommandEdit edit;
  uint32_t start = here < there ? here : there, end = here < there ? there : here;
  edit.changes.push_back(PlannedChange{start, end - start, std::string()});
  edit.anchor_after = edit.head_after = start;
  apply_command(session, edit, EDIT_KEY);
  return true;
}

void duplicate(Session *session) {
  View *view = &session->view;
  CommandEdit edit;
  if (has_selection(view)) {
    ByteRange r = selection_range(view);
    std::string copy = text_between(view, r.start, r.end - r.start);
    if (copy.size() != r.end - r.start) return;
    edit.changes.push_back(PlannedChange{r.end, 0, std::move(copy)});
    edit.anchor_after = r.end;
    edit.head_after = r.end + (r.end - r.start);
  } else {
    LineExtent extent;
    TextPos at = view->selection.head;
    if (!view_line_extent(view, at.line, &extent)) return;
    std::string line = "\n" + text_between(view, extent.start, extent.len);
    uint32_t end = extent.start + extent.len;
    edit.anchor_after = edit.head_after = end + 1 + at.byte;
    edit.changes.push_back(PlannedChange{end, 0, std::move(line)});
  }
  apply_command(session, edit, EDIT_KEY);
}

namespace {

// Lines [first, last], widened to the whole of any fold at either end.
LineSpan whole_folds(const Buffer *buffer, LineSpan span) {
  if (const FoldRange *f = fold_at(buffer, span.first)) span.first = f->start;
  if (const FoldRange *f = fold_at(buffer, span.last)) span.last = f->end;
  return span;
}

// The folds lying wholly within lines [first, last].
std::vector<FoldRange> folds_within(const Buffer *buffer, LineSpan span) {
  std::vector<FoldRange> out;
  for (const FoldRange &f : buffer->folds)
    if (f.start >= span.first && f.end <= span.last) out.push_back(f);
  return out;
}

} // namespace

void move_lines(Session *session, bool down) {
  View *view = &session->view;
  Buffer *buffer = &session->buffer;
  Knot *root = buffer->text.root;
  LineSpan block = whole_folds(buffer, selected_lines(view));
  if (down ? block.last >= root->line_count : block.first == 0) return;
  uint32_t next = down ? block.last + 1 : block.first - 1;
  LineSpan other = whole_folds(buffer, LineSpan{next, next});
  LineSpan upper = down ? block : other, lower = down ? other : block;
  LineExtent first, middle, last;
  if (!view_line_extent(view, upper.first, &first) || !view_line_extent(view, lower.first, &middle) ||
      !view_line_extent(view, lower.last, &last))
    return;
  // Lines swap whole, the line break between them staying between them, so
  // a last line without one stays without one.
  uint32_t start = first.start, split = middle.start, end = last.start + last.len;
  std::string upper_text = text_between(view, start, split - 1 - start);
  std::string lower_text = text_between(view, split, end - split);
  std::vector<FoldRange> folds = folds_within(buffer, LineSpan{upper.first, lower.last});
  CommandEdit edit;
  edit.changes.push_back(PlannedChange{start, end - start, lower_text + "\n" + upper_text});
  // The block's bytes move by the other part's length and its line break.
  int64_t shift = down ? static_cast<int64_t>(lower_text.size()) + 1 : -static_cast<int64_t>(upper_text.size()) - 1;
  edit.anchor_after = static_cast<uint32_t>(byte_of(view, view->selection.anchor) + shift);
  edit.head_after = static_cast<uint32_t>(byte_of(view, view->selection.head) + shift);
  for (const FoldRange &f : folds) unfold(buffer, f.start);
  if (!apply_command(session, edit, EDIT_KEY)) return;
  // The folds go with their lines: the upper part's down by the lower's
  // lines, the lower part's up by the upper's.
  uint32_t upper_lines = lower.first - upper.first, lower_lines = lower.last + 1 - lower.first;
  for (const FoldRange &f : folds) {
    bool in_upper = f.start < lower.first;
    uint32_t s = in_upper ? f.start + lower_lines : f.start - upper_lines;
    fold_in_view(view, s, s + (f.end - f.start));
  }
}

void indent_lines(Session *session, bool dedent) {
  View *view = &session->view;
  std::string unit(indent_unit(&session->buffer));
  // A level of spaces is the unit's, or a tab stop's where tabs indent.
  uint32_t unit_len = unit == "\t" ? session->buffer.format.tab_width : static_cast<uint32_t>(unit.size());
  LineSpan span = selected_lines(view);
  CommandEdit edit;
  for (uint32_t line = span.first; line <= span.last; line++) {
    LineExtent extent;
    Knot *root = view_text(view).root;
    if (!view_line_extent(view, line, &extent) || line_text_len(root, extent) == 0) continue;
    // A byte order mark stays the text's first bytes.
    uint32_t first = std::min(line_first_byte(root, line), extent.len);
    extent.start += first;
    extent.len -= first;
    if (!dedent) {
      edit.changes.push_back(PlannedChange{extent.start, 0, unit});
      continue;
    }
    // Up to one unit of spaces, or one tab, comes off.
    char lead[64];
    uint32_t n = extent.len < unit_len ? extent.len : unit_len;
    if (n > sizeof lead) n = sizeof lead;
    read_into(view_text(view).root, extent.start, n ? n : 1, lead);
    uint32_t take = 0;
    if (lead[0] == '\t') take = 1;
    else
      while (take < n && lead[take] == ' ') take++;
    if (take) edit.changes.push_back(PlannedChange{extent.start, take, std::string()});
  }
  if (edit.changes.empty()) return;
  edit.anchor_after = map_through(edit, byte_of(view, view->selection.anchor));
  edit.head_after = map_through(edit, byte_of(view, view->selection.head));
  apply_command(session, edit, EDIT_KEY);
}
