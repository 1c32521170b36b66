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
#include "keys.h"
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

// Runs a command of the text's keys (keys.h) for event.
static void run_command(Editor *editor, KeyCommand command, const KeyEvent &event) {
  switch (command) {
  case CMD_INSERT:
    // The decoder hands out only whole, valid characters.
    if (event.utf8_len > 1) insert_at_cursor(editor, event.utf8, event.utf8_len, EDIT_TYPING);
    else insert_at_cursor(editor, &event.c, 1, EDIT_TYPING);
    break;
  case CMD_PASTE: insert_at_cursor(editor, event.paste, event.paste_len, EDIT_PASTE); break;
  case CMD_INDENT: {
    // The language's indent: no tab byte enters from the keyboard.
    const char *indent = editor->file_language->indent;
    insert_at_cursor(editor, indent, static_cast<uint32_t>(strlen(indent)), EDIT_KEY);
    break;
  }
  case CMD_NEWLINE: insert_at_cursor(editor, "\n", 1, EDIT_KEY); break;
  case CMD_ERASE_BACK: erase_step(editor, cursor_left); break;
  case CMD_ERASE_FORWARD: erase_step(editor, cursor_right); break;
  case CMD_UP: cursor_up(editor, 1); break;
  case CMD_DOWN: cursor_down(editor, 1); break;
  case CMD_LEFT: cursor_left(editor, 1); break;
  case CMD_RIGHT: cursor_right(editor, 1); break;
  case CMD_LINE_START: editor->cursor.col = 0; break;
  case CMD_LINE_END: line_end(editor); break;
  case CMD_TEXT_START: place_cursor_at(editor, 0); break;
  case CMD_TEXT_END: place_cursor_at(editor, editor->root->char_count); break;
  case CMD_PAGE_UP: page_move(editor, false); break;
  case CMD_PAGE_DOWN: page_move(editor, true); break;
  case CMD_MOUSE: mouse_event(editor, event); break;
  case CMD_SAVE: save_file(editor); break;
  case CMD_UNDO: undo(editor); break;
  case CMD_REDO: redo(editor); break;
  case CMD_FOLD: toggle_fold(editor); break;
  // Find's keys went to find_key; Ctrl-L and Ctrl-Q did their work before
  // the key came here; the others are no key of the text's.
  default: break;
  }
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
  KeyCommand command = key_command(event, KEYS_TEXT);
  // Any key but a typed character ends a run of typing in the history.
  if (command != CMD_INSERT) history_end_run(&editor->history);
  // Only a save right after the warning overwrites a file changed on disk.
  if (command != CMD_SAVE) editor->save_armed = SAVE_ASKED_NONE;
  run_command(editor, command, event);
  // Every event, mouse reports and unhandled keys included, ends in view.
  ensure_scroll(editor);
  check_editor(editor, version_before);
}
