// The edit commands: one key event applied to the editor (motion, typing,
// Tab, Enter, Backspace, Delete, paste, undo, redo), and apply_edit, the one
// way the text changes.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "editor.h"
#include "invariants.h"
#include "lines.h"
#include "ts.h"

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
  if (const FoldRange *f = fold_at(editor, at.row)) {
    // Folds are disjoint, but one may follow another at once.
    uint32_t line = f->end + 1;
    while (const FoldRange *next = line <= last ? fold_at(editor, line) : nullptr) line = next->end + 1;
    if (line <= last) {
      at = Coord{line, 0};
    } else {
      line = f->start;
      while (const FoldRange *prev = line > 0 ? fold_at(editor, line - 1) : nullptr) line = prev->start;
      // A fold never takes every line: one before stays shown.
      at = Coord{line > 0 ? line - 1 : 0, UINT32_MAX};
    }
  }
  LineExtent extent;
  if (!editor_line_extent(editor, at.row, &extent)) return;
  editor->cursor = Coord{at.row, cluster_start_at(root, extent, at.col)};
}

// Frees a copy read from the rope when it goes out of scope.
struct Bytes {
  char *data = nullptr;
  ~Bytes() { free(data); }
};

bool apply_edit(Editor *editor, const TextChange &change, EditKind kind) {
  if (!editor || !editor->root) return false;
  uint32_t size = editor->root->char_count;
  if (change.start > size || change.removed > size - change.start) return false;
  if (change.removed == 0 && change.inserted == 0) return true;
  // Offsets are 32-bit: a text past 4294967295 bytes would wrap its counts.
  // The insert comes before the erase, so the bytes inserted must fit beside
  // all of the old text.
  if (change.inserted > UINT32_MAX - size) {
    show_message(editor, TEXT_TOO_LARGE_MESSAGE);
    return false;
  }
  bool recorded = kind != EDIT_UNDO && kind != EDIT_REDO;
  // What goes away is kept for undo; read before the rope changes.
  Bytes removed;
  if (recorded && change.removed) {
    removed.data = read(editor->root, change.start, change.removed);
    if (!removed.data) return false;
  }
  uint32_t cursor_before = cursor_byte(editor);
  {
    std::unique_lock<std::shared_mutex> lock(editor->knot_mutex);
    Knot *old_root = editor->root;
    Coord start_at = editor_point(editor, change.start);
    Coord old_end_at = editor_point(editor, change.start + change.removed);
    Coord new_end_at = end_of_insert(start_at, change.text, change.inserted);
    // Nothing changes out of sight: a fold the change reaches opens first.
    unfold_changed(editor, start_at, old_end_at, new_end_at);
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
    folds_follow_edit(editor, start_at, old_end_at, new_end_at);
    marks_follow_edit(editor, old_root, editor->text_version - 1, start_at, old_end_at, new_end_at);
    memo_follow_edit(editor, old_root, editor->text_version - 1, start_at, old_end_at, new_end_at,
                     int64_t{change.inserted} - change.removed);
    // Under the lock, so the worker never copies a text that has the change
    // while its queue does not.
    colouring_follow_edit(
        editor, edit_record(change.start, change.start + change.removed, new_end, start_at, old_end_at, new_end_at));
  }
  place_cursor_at(editor, change.start + change.inserted);
  if (recorded)
    history_record(&editor->history, change.start, removed.data, change.removed, change.text, change.inserted,
                   kind == EDIT_TYPING, cursor_before, cursor_byte(editor));
  return true;
}

// Applies the reverse of changes[from, to) of step, last first (undo), or
// changes [from, to) as made, first first (redo). The index where one
// failed, or -1 when all were made.
static int64_t replay(Editor *editor, const HistoryStep &step, size_t from, size_t to, bool backwards) {
  for (size_t k = 0; k < to - from; k++) {
    size_t i = backwards ? to - 1 - k : from + k;
    const HistoryChange &c = step.changes[i];
    const std::string &gone = backwards ? c.inserted : c.removed;
    const std::string &back = backwards ? c.removed : c.inserted;
    TextChange change{c.start, static_cast<uint32_t>(gone.size()), back.data(), static_cast<uint32_t>(back.size())};
    if (!apply_edit(editor, change, backwards ? EDIT_UNDO : EDIT_REDO)) return static_cast<int64_t>(i);
  }
  return -1;
}

// Undo or redo of one whole step; on a failure part way, the changes made
// are taken back again, so the text matches the history either way.
static bool replay_step(Editor *editor, bool backwards) {
  const HistoryStep *step = backwards ? history_undo(&editor->history) : history_redo(&editor->history);
  if (!step) {
    show_message(editor, backwards ? "nothing to undo" : "nothing to redo");
    return false;
  }
  size_t n = step->changes.size();
  int64_t failed = backwards ? replay(editor, *step, 0, n, true) : replay(editor, *step, 0, n, false);
  if (failed >= 0) {
    size_t at = static_cast<size_t>(failed);
    if (backwards) replay(editor, *step, at + 1, n, false);
    else replay(editor, *step, 0, at, true);
    if (backwards) history_redo(&editor->history);
    else history_undo(&editor->history);
    show_message(editor, backwards ? "undo failed: out of memory" : "redo failed: out of memory");
    return false;
  }
  place_cursor_at(editor, backwards ? step->cursor_before : step->cursor_after);
  return true;
}

bool buffer_modified(const Editor *editor) { return history_state(&editor->history) != editor->saved_state; }

bool undo(Editor *editor) { return replay_step(editor, true); }
bool redo(Editor *editor) { return replay_step(editor, false); }

static void insert_at_cursor(Editor *editor, const char *text, uint32_t len, EditKind kind) {
  apply_edit(editor, TextChange{cursor_byte(editor), 0, text, len}, kind);
}

// Erases from where one step of motion (cursor_left or cursor_right)
// would take the cursor to the cursor: the cluster before or under it, or
// the line break at a line's start or end. A fold beside that line break
// would have its lines joined out of sight: it opens instead, and nothing
// is erased. The cursor moves only with the erase, so undo finds it where
// it was.
static void erase_step(Editor *editor, void (*motion)(Editor *, uint32_t)) {
  Coord at = editor->cursor;
  LineExtent extent;
  if (!editor_line_extent(editor, at.row, &extent)) return;
  bool back = motion == cursor_left;
  if (back && at.col == 0 && at.row > 0 && unfold(editor, at.row - 1)) return;
  if (!back && at.col == extent.len && unfold(editor, at.row + 1)) return;
  uint32_t here = cursor_byte(editor);
  motion(editor, 1);
  uint32_t there = cursor_byte(editor);
  editor->cursor = at;
  uint32_t start = here < there ? here : there, end = here < there ? there : here;
  if (end > start) apply_edit(editor, TextChange{start, end - start, nullptr, 0}, EDIT_KEY);
}

static void line_end(Editor *editor) {
  LineExtent extent;
  if (line_extent(editor->root, editor->cursor.row, &extent)) editor->cursor.col = extent.len;
}

static void handle_special(Editor *editor, uint8_t key, uint8_t modifier) {
  // Only Ctrl tells Home and End apart; otherwise modifiers are not looked
  // at: Shift, Alt or Ctrl with an arrow moves alike.
  bool ctrl = modifier == MOD_CTRL || modifier == MOD_CTRL_ALT;
  switch (key) {
  case SK_UP: cursor_up(editor, 1); break;
  case SK_DOWN: cursor_down(editor, 1); break;
  case SK_LEFT: cursor_left(editor, 1); break;
  case SK_RIGHT: cursor_right(editor, 1); break;
  case SK_HOME:
    if (ctrl) place_cursor_at(editor, 0);
    else editor->cursor.col = 0;
    break;
  case SK_END:
    if (ctrl) place_cursor_at(editor, editor->root->char_count);
    else line_end(editor);
    break;
  case SK_DELETE: erase_step(editor, cursor_right); break;
  case SK_PAGE_UP: page_move(editor, false); break;
  case SK_PAGE_DOWN: page_move(editor, true); break;
  default: break; // the other special keys do nothing
  }
}

static void handle_char(Editor *editor, const KeyEvent &event) {
  char c = event.c;
  unsigned char byte = static_cast<unsigned char>(c);
  if (event.utf8_len > 1) {
    // The decoder hands out only whole, valid characters.
    insert_at_cursor(editor, event.utf8, event.utf8_len, EDIT_TYPING);
  } else if (byte >= 0x20 && byte <= 0x7E) {
    insert_at_cursor(editor, &c, 1, EDIT_TYPING);
  } else if (c == BYTE_TAB) {
    // The language's indent: no tab byte enters from the keyboard.
    const char *indent = editor->file_language->indent;
    insert_at_cursor(editor, indent, static_cast<uint32_t>(strlen(indent)), EDIT_KEY);
  } else if (c == BYTE_LF || c == BYTE_CR) {
    insert_at_cursor(editor, "\n", 1, EDIT_KEY);
  } else if (c == BYTE_BACKSPACE) {
    erase_step(editor, cursor_left);
  } else if (c == BYTE_CTRL_S) {
    save_file(editor);
  } else if (c == BYTE_CTRL_U) {
    undo(editor);
  } else if (c == BYTE_CTRL_R) {
    redo(editor);
  } else if (c == BYTE_CTRL_T) {
    toggle_fold(editor);
  }
  // Other control bytes, and bytes of no whole character: nothing.
}

// Printable ASCII or a whole multi-byte character.
static bool typed_character(const KeyEvent &event) {
  if (event.key_type != KEY_CHAR) return false;
  unsigned char byte = static_cast<unsigned char>(event.c);
  return event.utf8_len > 1 || (byte >= 0x20 && byte <= 0x7E);
}

void handle_editor_event(Editor *editor, KeyEvent event) {
  if (!editor || !editor->root) return;
  uint64_t version_before = editor->text_version;
  if (find_key(editor, event)) {
    ensure_scroll(editor);
    check_editor(editor, version_before);
    return;
  }
  // A message lasts until the next key; the key may show one of its own.
  clear_message(editor);
  // Any key but a typed character ends a run of typing in the history.
  if (!typed_character(event)) history_end_run(&editor->history);
  // Only a save right after the warning overwrites a file changed on disk.
  bool save_key = event.key_type == KEY_CHAR && event.c == BYTE_CTRL_S;
  if (!save_key) editor->save_armed = SAVE_ASKED_NONE;
  if (event.key_type == KEY_SPECIAL) handle_special(editor, event.special_key, event.special_modifier);
  else if (event.key_type == KEY_CHAR) handle_char(editor, event);
  else if (event.key_type == KEY_PASTE) insert_at_cursor(editor, event.paste, event.paste_len, EDIT_PASTE);
  else if (event.key_type == KEY_MOUSE) mouse_event(editor, event);
  // Every event, mouse reports and unhandled keys included, ends in view.
  ensure_scroll(editor);
  check_editor(editor, version_before);
}
