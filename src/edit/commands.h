// The edit commands' shared pieces: the selection as bytes, and a command's
// changes gathered in one place before any is made, applied as one undo
// step. Defined in selection.cc; the commands in selection.cc,
// line_commands.cc and edit.cc. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor.h"

// One replacement: `removed` bytes at start give way to text, offsets in the
// text before the command.
struct PlannedChange {
  uint32_t start;
  uint32_t removed;
  std::string text;
  // Bytes the caller keeps while the command runs (a paste's, the clip's),
  // in place of text: a large paste is not copied once more.
  std::string_view borrowed = {};
  std::string_view bytes() const { return text.empty() ? borrowed : std::string_view(text); }
};

// A command's changes, in order and not overlapping, and the selection it
// leaves, as offsets in the text after all of them.
struct CommandEdit {
  std::vector<PlannedChange> changes;
  uint32_t anchor_after = 0;
  uint32_t head_after = 0;
};

// Whether anything is selected: the anchor stands apart from the head.
bool has_selection(const View *view);
// The selected bytes, the lower end first (empty at the cursor when nothing
// is selected).
ByteRange selection_range(View *view);
// The byte of a place of the view's text.
uint32_t byte_of(View *view, TextPos at);
// Puts the head at byte head and the anchor at byte anchor, each at the start
// of its cluster and off folded lines, as place_cursor_at puts the cursor.
void set_selection(View *view, uint32_t anchor, uint32_t head);
// The lines a line command acts on: the cursor's, or every line the
// selection touches, leaving out the last when the selection ends at its
// start.
struct LineSpan {
  uint32_t first;
  uint32_t last;
};
LineSpan selected_lines(View *view);
// A copy of bytes [start, start + len) of the text; "" when memory runs out.
std::string text_between(View *view, uint32_t start, uint32_t len);
// Where byte pos of the text before edit's changes stands after them: moved
// by each change before it (an insert right at pos stays after it), and to
// the change's start when it lay in the bytes the change removed.
uint32_t map_through(const CommandEdit &edit, uint32_t pos);
// Makes edit's changes as one change set (apply_change_set): at once, one
// undo step of the given kind (typing joins a run), and leaves its
// selection; the step remembers the selection before it, for undo. False,
// the text as it was, when the set cannot be made.
bool apply_command(Session *session, const CommandEdit &edit, EditKind kind);
// The selection replaced by text (a typed character, a paste, Enter), as one
// undo step; false when nothing is selected.
bool replace_selection(Session *session, const char *text, uint32_t len, EditKind kind);

// --- selection.cc: the clip and the mouse ---

// Ctrl-A: the whole text selected, the cursor at its end.
void select_all(Session *session);
// Ctrl-X / Ctrl-K: the selection, or the cursor's line, cut into the clip;
// line cuts one after another gather into one clip.
void cut(Session *session);
// Ctrl-C with a selection: copied into the clip; the selection stays.
void copy(Session *session);
// Ctrl-V: the clip at the cursor, or over the selection; a clip of whole
// lines at the start of the cursor's line.
void paste_clip(Session *session);
// A mouse report in the text: a press puts the cursor there (a second and a
// third at the same cell soon after select the word and the line), a drag
// extends the selection to where it is (scrolling a row when it reaches the
// view's top or bottom row), the wheel scrolls keeping the selection.
void mouse_command(Session *session, const KeyEvent &event);

// --- line_commands.cc ---

// Ctrl-Left / Ctrl-Right: to the start of the word before the cursor / the
// end of the word after it; a word is a run of letters, marks, digits and
// connectors (underscore), or a run of other punctuation; spaces between
// are passed over. At a line's start / end, to the line before / after.
void word_left(View *view);
void word_right(View *view);
// The word (or run of punctuation, or of spaces) under the cursor, or
// before it at a line's end: what a double click selects.
ByteRange word_at(View *view);
// Alt-Backspace (Ctrl-Backspace) / Ctrl-Delete: erases from the cursor to
// where word_left / word_right would take it. False, erasing nothing, at
// the line's start / end, where the caller erases the line break as
// Backspace / Delete do.
bool erase_word(Session *session, bool forward);
// Ctrl-D: the selection put again after itself (then selected), or the
// cursor's line put again below it (the cursor onto the copy).
void duplicate(Session *session);
// Alt-Up / Alt-Down: the cursor's line, or the selected lines, swapped with
// the line (or the whole fold) above / below; folds among them move with
// them.
void move_lines(Session *session, bool down);
// Tab / Shift-Tab with a selection: the indent unit put before / taken from
// the start of each selected line that is not empty.
void indent_lines(Session *session, bool dedent);
