// apply_edit, the one way the text changes; a command's changes applied
// through it as one undo step; undo and redo; Ctrl-T's fold.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "commands.h"
#include "editor.h"
#include "invariants.h"
#include "journal.h"
#include "keys.h"
#include "lines.h"
#include "ts.h"

// Where inserted bytes starting at start end: reckoned from the bytes, so
// the line index is not walked again for it.
static TextPos end_of_insert(TextPos start, const char *text, uint32_t len) {
  const char *last = len ? static_cast<const char *>(memrchr(text, '\n', len)) : nullptr;
  if (!last) return TextPos{start.line, start.byte + len};
  uint32_t tail = static_cast<uint32_t>(text + len - last - 1);
  uint32_t newlines = 0;
  for (const char *p = text; (p = static_cast<const char *>(memchr(p, '\n', text + len - p))); p++) newlines++;
  return TextPos{start.line + newlines, tail};
}

static TSInputEdit edit_record(uint32_t start, uint32_t old_end, uint32_t new_end, TextPos start_at, TextPos old_at,
                               TextPos new_at) {
  TSInputEdit edit{};
  edit.start_byte = start;
  edit.old_end_byte = old_end;
  edit.new_end_byte = new_end;
  edit.start_point = TSPoint{start_at.line, start_at.byte};
  edit.old_end_point = TSPoint{old_at.line, old_at.byte};
  edit.new_end_point = TSPoint{new_at.line, new_at.byte};
  return edit;
}

// Frees a copy read from the rope when it goes out of scope.
struct Bytes {
  char *data = nullptr;
  ~Bytes() { free(data); }
};

bool apply_edit(Session *session, const TextChange &change, EditKind kind) {
  if (!session || !session->buffer.text.root) return false;
  Buffer &buffer = session->buffer;
  Text &text = buffer.text;
  View &view = session->view;
  uint32_t size = text.root->char_count;
  if (change.start > size || change.removed > size - change.start) return false;
  if (change.removed == 0 && change.inserted == 0) return true;
  // Offsets are 32-bit: a text past 4294967295 bytes would wrap its counts.
  // The insert comes before the erase, so the bytes inserted must fit beside
  // all of the old text.
  if (change.inserted > UINT32_MAX - size) {
    show_message(&session->message, TEXT_TOO_LARGE_MESSAGE);
    return false;
  }
  bool recorded = kind != EDIT_UNDO && kind != EDIT_REDO;
  // What goes away is kept for undo and the journal; read before the rope
  // changes.
  Bytes removed;
  if ((recorded || journal_running(session->journal)) && change.removed) {
    removed.data = read(text.root, change.start, change.removed);
    if (!removed.data) return false;
  }
  uint32_t cursor_before = cursor_byte(&view);
  {
    std::unique_lock<std::shared_mutex> lock(text.text_lock);
    Knot *old_root = text.root;
    TextPos start_at = view_point(&view, change.start);
    TextPos old_end_at = view_point(&view, change.start + change.removed);
    TextPos new_end_at = end_of_insert(start_at, change.text, change.inserted);
    // Nothing changes out of sight: a fold the change reaches opens first.
    unfold_changed(&buffer, start_at, old_end_at, new_end_at);
    Knot *root = old_root;
    // Insert first, behind the bytes going away: a failed insert leaves the
    // old text, and the erase after it never allocates, so the change is
    // made whole or not at all.
    if (change.inserted) {
      root = insert(root, change.start + change.removed, change.text, change.inserted);
      if (root->char_count != size + change.inserted) {
        text.root = root;
        return false;
      }
    }
    root = erase(root, change.start, change.removed);
    text.root = root;
    text.version++;
    uint32_t new_end = change.start + change.inserted;
    folds_follow_edit(&buffer, start_at, old_end_at, new_end_at);
    marks_follow_edit(&view.row_marks, text, old_root, text.version - 1, start_at, old_end_at, new_end_at);
    memo_follow_edit(&view.line_memo, text, old_root, text.version - 1, start_at, old_end_at, new_end_at,
                     int64_t{change.inserted} - change.removed);
    // Under the lock, so the worker never copies a text that has the change
    // while its queue does not.
    colouring_follow_edit(
        &text, &buffer.colouring,
        edit_record(change.start, change.start + change.removed, new_end, start_at, old_end_at, new_end_at));
  }
  place_cursor_at(&view, change.start + change.inserted);
  if (recorded)
    history_record(&buffer.history, change.start, removed.data, change.removed, change.text, change.inserted,
                   kind == EDIT_TYPING || kind == EDIT_RECOVER, cursor_before, cursor_byte(&view));
  journal_record(session->journal, change, removed.data);
  return true;
}

// Applies the reverse of changes[from, to) of step, last first (undo), or
// changes [from, to) as made, first first (redo). The index where one
// failed, or -1 when all were made.
static int64_t replay(Session *session, const HistoryStep &step, size_t from, size_t to, bool backwards) {
  for (size_t k = 0; k < to - from; k++) {
    size_t i = backwards ? to - 1 - k : from + k;
    const HistoryChange &c = step.changes[i];
    const std::string &gone = backwards ? c.inserted : c.removed;
    const std::string &back = backwards ? c.removed : c.inserted;
    TextChange change{c.start, static_cast<uint32_t>(gone.size()), back.data(), static_cast<uint32_t>(back.size())};
    if (!apply_edit(session, change, backwards ? EDIT_UNDO : EDIT_REDO)) return static_cast<int64_t>(i);
  }
  return -1;
}

// Undo or redo of one whole step; on a failure part way, the changes made
// are taken back again, so the text matches the history either way.
static bool replay_step(Session *session, bool backwards) {
  EditHistory *history = &session->buffer.history;
  const HistoryStep *step = backwards ? history_undo(history) : history_redo(history);
  if (!step) {
    show_message(&session->message, backwards ? "nothing to undo" : "nothing to redo");
    return false;
  }
  size_t n = step->changes.size();
  int64_t failed = backwards ? replay(session, *step, 0, n, true) : replay(session, *step, 0, n, false);
  if (failed >= 0) {
    size_t at = static_cast<size_t>(failed);
    if (backwards) replay(session, *step, at + 1, n, false);
    else replay(session, *step, 0, at, true);
    if (backwards) history_redo(history);
    else history_undo(history);
    show_message(&session->message, backwards ? "undo failed: out of memory" : "redo failed: out of memory");
    return false;
  }
  // The selection comes back as it was around the step.
  if (backwards) set_selection(&session->view, step->anchor_before, step->cursor_before);
  else set_selection(&session->view, step->anchor_after, step->cursor_after);
  return true;
}

bool buffer_modified(const Buffer *buffer) { return history_state(&buffer->history) != buffer->saved_state; }

bool undo(Session *session) { return replay_step(session, true); }
bool redo(Session *session) { return replay_step(session, false); }

bool apply_command(Session *session, const CommandEdit &edit, EditKind kind) {
  View *view = &session->view;
  EditHistory *history = &session->buffer.history;
  uint32_t anchor_before = byte_of(view, view->selection.anchor);
  uint64_t state = history_state(history);
  size_t made = 0;
  bool ok = true;
  for (size_t k = edit.changes.size(); k-- > 0;) {
    const PlannedChange &c = edit.changes[k];
    std::string_view bytes = c.bytes();
    if (c.removed == 0 && bytes.empty()) continue;
    history->join_next = made > 0;
    ok = apply_edit(session, TextChange{c.start, c.removed, bytes.data(), static_cast<uint32_t>(bytes.size())},
                    made > 0 ? EDIT_KEY : kind);
    history->join_next = false;
    if (!ok) break;
    made++;
  }
  if (!ok) {
    // Part of the command would be worse than none of it.
    if (made) undo(session);
    if (session->message.text.empty()) show_message(&session->message, "not changed: out of memory");
    return false;
  }
  set_selection(view, edit.anchor_after, edit.head_after);
  if (made && history_state(history) != state && !history->done.empty()) {
    HistoryStep &step = history->done.back();
    step.anchor_before = anchor_before;
    step.anchor_after = byte_of(view, view->selection.anchor);
    step.cursor_after = byte_of(view, view->selection.head);
  }
  return true;
}

bool replace_selection(Session *session, const char *text, uint32_t len, EditKind kind) {
  View *view = &session->view;
  if (!has_selection(view)) return false;
  ByteRange r = selection_range(view);
  CommandEdit edit;
  edit.changes.push_back(PlannedChange{r.start, r.end - r.start, std::string(), std::string_view(text, len)});
  edit.anchor_after = edit.head_after = r.start + len;
  apply_command(session, edit, kind);
  return true;
}

void toggle_fold(Session *session) {
  if (!session || !session->buffer.text.root) return;
  Buffer *buffer = &session->buffer;
  View *view = &session->view;
  Knot *root = buffer->text.root;
  uint32_t line = view->selection.head.line;
  if (fold_entry(buffer, line + 1) == FOLD_HEAD) {
    unfold(buffer, line + 1);
    return;
  }
  LineBlock block;
  if (!block_at(*buffer->file_language, buffer->text, &buffer->colouring, line, &block)) {
    show_message(&session->message, "nothing to fold here");
    return;
  }
  // The block's first line stays shown; when the fold hides the cursor's
  // line, the cursor goes to where that first line's text begins.
  TextPos before = view->selection.head;
  unfold(buffer, block.first);
  if (line != block.first) {
    LineExtent extent;
    if (!line_extent(root, block.first, &extent)) return;
    uint32_t col = std::min(indent_bytes(root, extent.start), extent.len);
    put_cursor(view, TextPos{block.first, cluster_start_at(root, extent, col)});
  }
  if (!fold_in_view(view, block.first + 1, block.last)) {
    put_cursor(view, before);
    show_message(&session->message, "not folded: out of memory");
  }
}
