// The selection as bytes and lines, and a command's changes moving a place
// of the text.
#include <string>

#include "commands.h"
#include "lines.h"

// Places are held as line and byte, while edits and reads use offsets into the whole text. byte_of
// turns a place into an offset, and set_selection goes the other way by letting the cursor code
// work out the place.
static bool before(TextPos a, TextPos b) { return a.line < b.line || (a.line == b.line && a.byte < b.byte); }

bool has_selection(const View *view) {
  return view->selection.anchor.line != view->selection.head.line ||
         view->selection.anchor.byte != view->selection.head.byte;
}

uint32_t byte_of(View *view, TextPos at) {
  LineExtent extent;
  // A line with no extent counts as the end of the text.
  if (!view_line_extent(view, at.line, &extent)) return view_text(view).root->char_count;
  return extent.start + (at.byte < extent.len ? at.byte : extent.len);
}

ByteRange selection_range(View *view) {
  uint32_t a = byte_of(view, view->selection.anchor), h = byte_of(view, view->selection.head);
  return a < h ? ByteRange{a, h} : ByteRange{h, a};
}

void set_selection(View *view, uint32_t anchor, uint32_t head) {
  // Placed first only to read back its line and byte; the second placement then moves the head.
  place_cursor_at(view, anchor);
  TextPos at = view->selection.head;
  place_cursor_at(view, head);
  view->selection.anchor = at;
}

LineSpan selected_lines(View *view) {
  TextPos lo = view->selection.anchor, hi = view->selection.head;
  if (before(hi, lo)) std::swap(lo, hi);
  uint32_t last = hi.line > lo.line && hi.byte == 0 ? hi.line - 1 : hi.line;
  return LineSpan{lo.line, last};
}

std::string text_between(View *view, uint32_t start, uint32_t len) {
  std::string out;
  if (len == 0) return out;
  try {
    out.resize(len);
  } catch (...) {
    return std::string();
  }
  read_into(view_text(view).root, start, len, out.data());
  return out;
}

// Needs changes in ascending order, with starts counted before the edit. With 3 bytes at 10
// replaced by 5, 11 maps to 10 and 13 to 15.
uint32_t map_through(const CommandEdit &edit, uint32_t pos) {
  int64_t delta = 0;
  for (const PlannedChange &c : edit.changes) {
    // A line's start stays before what is put in there.
    if (pos < c.start || (pos == c.start && c.removed == 0)) break;
    if (pos < c.start + c.removed) return static_cast<uint32_t>(c.start + delta);
    delta += static_cast<int64_t>(c.bytes().size()) - c.removed;
  }
  return static_cast<uint32_t>(pos + delta);
}
