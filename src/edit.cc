// The edit commands: one key event applied to the editor (motion, typing,
// Tab, Enter, Backspace), each text change with its tree edit record.
#include <mutex>
#include <shared_mutex>

#include "editor.h"
#include "lines.h"

static constexpr char BYTE_TAB = 9;
static constexpr char BYTE_LF = 10;
static constexpr char BYTE_CR = 13;
static constexpr char BYTE_BACKSPACE = 127;

static TSInputEdit edit_record(uint32_t start, uint32_t old_end, uint32_t new_end, Coord start_at, Coord old_at,
                               Coord new_at) {
  TSInputEdit edit{};
  edit.start_byte = start;
  edit.old_end_byte = old_end;
  edit.new_end_byte = new_end;
  edit.start_point = TSPoint{start_at.row, start_at.col};
  edit.old_end_point = TSPoint{old_at.row, old_at.col};
  edit.new_end_point = TSPoint{new_at.row, new_at.col};
  return edit;
}

// Inserts text at the cursor and steps the cursor over it. The record is
// pushed while the text lock is still held exclusively, so the worker never
// copies a tree that has the change in the text but not in its queue.
static void insert_at_cursor(Editor *editor, const char *text, uint32_t len) {
  Coord at = editor->cursor;
  {
    std::unique_lock<std::shared_mutex> lock(editor->knot_mutex);
    uint32_t pos = line_to_byte(editor->root, at.row, nullptr) + at.col;
    Knot *old_root = editor->root;
    editor->root = insert(editor->root, pos, text, len);
    editor->text_version++;
    Coord end = text[0] == '\n' ? Coord{at.row + 1, 0} : Coord{at.row, at.col + len};
    marks_follow_edit(editor, old_root, editor->text_version - 1, at, at, end);
    if (editor->tree) editor->edit_queue.push(edit_record(pos, pos, pos + len, at, at, end));
  }
  cursor_right(editor, len);
}

// Erases the cluster before the cursor, or the line break (and any folded
// lines) before a line start.
static void backspace(Editor *editor) {
  std::unique_lock<std::shared_mutex> lock(editor->knot_mutex);
  Coord old_at = editor->cursor;
  uint32_t end = line_to_byte(editor->root, old_at.row, nullptr) + old_at.col;
  // cursor_left takes no lock, so it may run under ours.
  cursor_left(editor, 1);
  Coord new_at = editor->cursor;
  uint32_t start = line_to_byte(editor->root, new_at.row, nullptr) + new_at.col;
  if (end > start) {
    Knot *old_root = editor->root;
    editor->root = erase(editor->root, start, end - start);
    editor->text_version++;
    marks_follow_edit(editor, old_root, editor->text_version - 1, new_at, old_at, new_at);
  }
  // At the very start nothing is erased, but the tree still gets its
  // (empty) record, as for any Backspace.
  if (editor->tree) editor->edit_queue.push(edit_record(start, end, start, new_at, old_at, new_at));
}

static void handle_special(Editor *editor, uint8_t key) {
  // Modifiers are not looked at: Shift, Alt or Ctrl with an arrow moves alike.
  switch (key) {
  case SK_UP: cursor_up(editor, 1); break;
  case SK_DOWN: cursor_down(editor, 1); break;
  case SK_LEFT: cursor_left(editor, 1); break;
  case SK_RIGHT: cursor_right(editor, 1); break;
  default: break; // Delete and the other special keys do nothing
  }
}

static void handle_char(Editor *editor, char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte <= 0x7E) {
    insert_at_cursor(editor, &c, 1);
  } else if (c == BYTE_TAB) {
    insert_at_cursor(editor, "  ", 2); // no tab byte enters from the keyboard
  } else if (c == BYTE_LF || c == BYTE_CR) {
    insert_at_cursor(editor, "\n", 1);
  } else if (c == BYTE_BACKSPACE) {
    backspace(editor);
  }
  // Other control bytes and every byte of a multi-byte character: nothing.
}

void handle_editor_event(Editor *editor, KeyEvent event) {
  if (!editor || !editor->root) return;
  if (event.key_type == KEY_SPECIAL) handle_special(editor, event.special_key);
  else if (event.key_type == KEY_CHAR) handle_char(editor, event.c);
  // Every event, mouse reports and unhandled keys included, ends in view.
  ensure_scroll(editor);
}
