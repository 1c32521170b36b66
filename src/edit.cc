// The edit commands: one key event applied to the editor (motion, typing,
// Tab, Enter, Backspace), and apply_edit, the one way the text changes.
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "editor.h"
#include "lines.h"

static constexpr char BYTE_TAB = 9;
static constexpr char BYTE_LF = 10;
static constexpr char BYTE_CR = 13;
static constexpr char BYTE_BACKSPACE = 127;

// Where inserted bytes starting at start end: reckoned from the bytes, so
// the line index is not walked again for it.
static Coord end_of_insert(Coord start, const char *text, uint32_t len) {
  const char *last = len ? static_cast<const char *>(memrchr(text, '\n', len)) : nullptr;
  if (!last) return Coord{start.row, start.col + len};
  uint32_t tail = static_cast<uint32_t>(text + len - last - 1);
  uint32_t newlines = 0;
  for (const char *p = text; (p = static_cast<const char *>(memchr(p, '\n', text + len - p))); p++) newlines++;
  return Coord{start.row + newlines, tail};
}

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

// The cursor's byte offset in the text.
static uint32_t cursor_byte(Editor *editor) {
  LineExtent extent;
  if (!editor_line_extent(editor, editor->cursor.row, &extent)) return editor->root->char_count;
  return extent.start + editor->cursor.col;
}

void place_cursor_at(Editor *editor, uint32_t pos) {
  if (!editor || !editor->root) return;
  Knot *root = editor->root;
  Coord at = editor_point(editor, pos < root->char_count ? pos : root->char_count);
  uint32_t last = root->line_count;
  // Folded lines never hold the cursor: the next shown line's start, or
  // failing that the end of the shown line before.
  if (is_folded(editor, at.row)) {
    uint32_t line = at.row;
    while (line <= last && is_folded(editor, line)) line++;
    if (line <= last) {
      at = Coord{line, 0};
    } else {
      line = at.row;
      while (line > 0 && is_folded(editor, line)) line--;
      at = Coord{line, UINT32_MAX};
    }
  }
  LineExtent extent;
  if (!editor_line_extent(editor, at.row, &extent)) return;
  editor->cursor = Coord{at.row, cluster_start_at(root, extent, at.col)};
}

bool apply_edit(Editor *editor, const TextChange &change, EditKind kind) {
  (void)kind;
  if (!editor || !editor->root) return false;
  uint32_t size = editor->root->char_count;
  if (change.start > size || change.removed > size - change.start) return false;
  if (change.removed == 0 && change.inserted == 0) return true;
  {
    std::unique_lock<std::shared_mutex> lock(editor->knot_mutex);
    Knot *old_root = editor->root;
    Coord start_at = editor_point(editor, change.start);
    Coord old_end_at = editor_point(editor, change.start + change.removed);
    Knot *root = old_root;
    // Insert first, behind the bytes going away: a failed insert leaves the
    // old text, and the erase after it never allocates, so the change is
    // made whole or not at all.
    if (change.inserted) {
      root = insert(root, change.start + change.removed, change.text, change.inserted);
      if (root->char_count != size + change.inserted) {
        editor->root = root;
        return false;
      }
    }
    root = erase(root, change.start, change.removed);
    editor->root = root;
    editor->text_version++;
    uint32_t new_end = change.start + change.inserted;
    Coord new_end_at = end_of_insert(start_at, change.text, change.inserted);
    marks_follow_edit(editor, old_root, editor->text_version - 1, start_at, old_end_at, new_end_at);
    memo_follow_edit(editor, old_root, editor->text_version - 1, start_at, old_end_at, new_end_at,
                     int64_t{change.inserted} - change.removed);
    // Pushed under the lock, so the worker never copies a tree whose text
    // has the change but whose queue does not.
    if (editor->tree)
      editor->edit_queue.push(
          edit_record(change.start, change.start + change.removed, new_end, start_at, old_end_at, new_end_at));
  }
  place_cursor_at(editor, change.start + change.inserted);
  return true;
}

static void insert_at_cursor(Editor *editor, const char *text, uint32_t len, EditKind kind) {
  apply_edit(editor, TextChange{cursor_byte(editor), 0, text, len}, kind);
}

// Erases the cluster before the cursor, or the line break (and any folded
// lines) before a line start.
static void backspace(Editor *editor) {
  uint32_t end = cursor_byte(editor);
  cursor_left(editor, 1);
  uint32_t start = cursor_byte(editor);
  if (end > start) apply_edit(editor, TextChange{start, end - start, nullptr, 0}, EDIT_KEY);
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
    insert_at_cursor(editor, &c, 1, EDIT_TYPING);
  } else if (c == BYTE_TAB) {
    insert_at_cursor(editor, "  ", 2, EDIT_KEY); // no tab byte enters from the keyboard
  } else if (c == BYTE_LF || c == BYTE_CR) {
    insert_at_cursor(editor, "\n", 1, EDIT_KEY);
  } else if (c == BYTE_BACKSPACE) {
    backspace(editor);
  }
  // Other control bytes and every byte of a multi-byte character: nothing.
}

void handle_editor_event(Editor *editor, KeyEvent event) {
  if (!editor || !editor->root) return;
  // A message lasts until the next key; the key may show one of its own.
  clear_message(editor);
  if (event.key_type == KEY_SPECIAL) handle_special(editor, event.special_key);
  else if (event.key_type == KEY_CHAR) handle_char(editor, event.c);
  // Every event, mouse reports and unhandled keys included, ends in view.
  ensure_scroll(editor);
}
