// apply_change_set, the one way the text changes, and apply_edit, a set of
// one change; a command's changes applied as one set; undo and redo;
// Ctrl-T's fold.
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

// Whether changes lie in order within a text of size bytes, inserting from
// bytes.
static bool in_order_within(const std::vector<Change> &changes, const std::string &bytes, uint32_t size) {
  uint64_t end = 0;
  for (const Change &c : changes) {
    if (c.start < end || c.start > size || c.removed > size - c.start) return false;
    if (uint64_t{c.from} + c.inserted > bytes.size()) return false;
    end = uint64_t{c.start} + c.removed;
  }
  return true;
}

// The tree's edit records of the changes made: one a change while they are
// few, so the tree keeps most of its nodes; one over them all when many, so
// the worker takes one record, not a million.
static void follow_in_colouring(Buffer *buffer, const std::vector<ChangeAt> &at, const std::vector<Change> &changes) {
  Text *text = &buffer->text;
  if (at.size() < REBUILD_CHANGES) {
    for (const ChangeAt &c : at)
      if (c.start != c.old_end || c.start != c.new_end)
        colouring_follow_edit(text, &buffer->colouring,
                              edit_record(c.start, c.old_end, c.new_end, c.start_at, c.old_end_at, c.new_end_at));
    return;
  }
  const Change &last = changes.back();
  colouring_follow_edit(text, &buffer->colouring,
                        edit_record(at.front().start, last.start + last.removed, at.back().new_end, at.front().start_at,
                                    at.back().pre_old_end_at, at.back().new_end_at));
}

// The bytes a selection's ends name in the view's text.
static ByteSelection selection_bytes(View *view) {
  uint32_t head = cursor_byte(view);
  const TextPos anchor = view->selection.anchor;
  if (anchor == view->selection.head) return ByteSelection{head, head};
  LineExtent extent;
  uint32_t anchor_byte = view_line_extent(view, anchor.line, &extent) ? extent.start + anchor.byte : head;
  return ByteSelection{anchor_byte, head};
}

// Makes changes (inserting from bytes) in the session's text at once and has
// the followers follow, hands each change to the journal, then puts the
// cursor at byte head; what the changes removed goes to *removed unless it
// is null. False, nothing changed, as apply_change_set says.
static bool make_changes(Session *session, const std::vector<Change> &changes, const std::string &bytes,
                         std::string *removed, uint32_t head) {
  Buffer &buffer = session->buffer;
  Text &text = buffer.text;
  View &view = session->view;
  uint32_t size = text.root->char_count;
  if (!in_order_within(changes, bytes, size)) return false;
  uint64_t inserted = 0;
  bool any = false;
  for (const Change &c : changes) {
    inserted += c.inserted;
    any = any || c.inserted || c.removed;
  }
  if (!any) return true;
  // Offsets are 32-bit: a text past 4294967295 bytes would wrap its counts.
  // Every insert comes before the erases, so the bytes inserted must fit
  // beside all of the old text.
  if (inserted > UINT32_MAX - size) {
    show_message(&session->message, TEXT_TOO_LARGE_MESSAGE);
    return false;
  }
  // The journal wants what goes away too, undo's and redo's included.
  std::string journal_removed;
  if (!removed && journal_running(session->journal)) removed = &journal_removed;
  // Where the changes lie, kept from one key to the next (main thread only).
  static std::vector<ChangeAt> at;
  if (changes.size() < REBUILD_CHANGES && !locate_changes(&view.line_memo, text, changes, bytes, &at)) return false;
  {
    std::unique_lock<std::shared_mutex> lock(text.text_lock);
    Knot *old_root = text.root;
    // What goes away is kept for undo, read as the changes are made.
    if (!apply_to_rope(&text.root, changes, bytes, &at, removed)) return false;
    text.version++;
    // Nothing changes out of sight: a fold a change reaches opens, and the
    // folds after the changes move with their lines.
    folds_follow_changes(&buffer, at.data(), at.size());
    marks_follow_changes(&view.row_marks, text, old_root, text.version - 1, at.data(), at.size());
    memo_follow_changes(&view.line_memo, text, old_root, text.version - 1, at.data(), at.size());
    // Under the lock, so the worker never copies a text that has the
    // changes while its queue does not.
    follow_in_colouring(&buffer, at, changes);
  }
  // Each change as if made one at a time, where the ones before left it.
  if (journal_running(session->journal)) {
    size_t gone = 0;
    for (size_t i = 0; i < changes.size(); i++) {
      const Change &c = changes[i];
      journal_record(session->journal, TextChange{at[i].start, c.removed, bytes.data() + c.from, c.inserted},
                     removed->data() + gone);
      gone += c.removed;
    }
  }
  // A set of many changes leaves no such list behind.
  if (at.capacity() > 4 * REBUILD_CHANGES) std::vector<ChangeAt>().swap(at);
  place_cursor_at(&view, head);
  return true;
}

bool apply_change_set(Session *session, ChangeSet *set, EditKind kind) {
  if (!session || !session->buffer.text.root || !set) return false;
  bool recorded = kind != EDIT_UNDO && kind != EDIT_REDO;
  if (recorded) set->before = selection_bytes(&session->view);
  uint64_t version = session->buffer.text.version;
  if (!make_changes(session, set->changes, set->bytes, recorded ? &set->removed_bytes : nullptr, set->after.head))
    return false;
  // A selection the set leaves stands too (the cursor is at its head).
  View *view = &session->view;
  if (set->after.anchor != set->after.head) set_selection(view, set->after.anchor, set->after.head);
  if (recorded && session->buffer.text.version != version) {
    set->after.head = cursor_byte(view);
    const Selection &now = view->selection;
    set->after.anchor = now.anchor == now.head ? set->after.head : byte_of(view, now.anchor);
    history_record(&session->buffer.history, std::move(*set),
                   kind == EDIT_TYPING || kind == EDIT_RECOVER || kind == EDIT_JOINED);
  }
  return true;
}

bool apply_edit(Session *session, const TextChange &change, EditKind kind) {
  if (!session || !session->buffer.text.root) return false;
  // One set for every key, so that a run of typing, which the history grows
  // rather than takes, allocates nothing (main thread only).
  static ChangeSet set;
  set.changes.clear();
  set.bytes.clear();
  set.removed_bytes.clear();
  if (!add_change(&set, change.start, change.removed, change.text, change.inserted)) return false;
  set.after.head = set.after.anchor = change.start + change.inserted;
  return apply_change_set(session, &set, kind);
}

// Takes back set (made), or makes it again (taken back), at once.
static bool replay_set(Session *session, const ChangeSet &set, bool backwards) {
  try {
    return backwards ? make_changes(session, inverse_changes(set), set.removed_bytes, nullptr, set.before.head)
                     : make_changes(session, set.changes, set.bytes, nullptr, set.after.head);
  } catch (...) {
    return false;
  }
}

// Undo or redo of one whole step: each of its sets (mostly one) turned round,
// the last first, or as made, the first first, each at once; on a failure
// part way the sets replayed are taken back again, so the text matches the
// history either way.
static bool replay_step(Session *session, bool backwards) {
  EditHistory *history = &session->buffer.history;
  const HistoryStep *step = backwards ? history_undo(history) : history_redo(history);
  if (!step) {
    show_message(&session->message, backwards ? "nothing to undo" : "nothing to redo");
    return false;
  }
  const std::vector<ChangeSet> &sets = step->sets;
  size_t n = sets.size(), made = 0;
  while (made < n && replay_set(session, sets[backwards ? n - 1 - made : made], backwards)) made++;
  if (made < n) {
    while (made-- > 0) replay_set(session, sets[backwards ? n - 1 - made : made], !backwards);
    if (backwards) history_redo(history);
    else history_undo(history);
    show_message(&session->message, backwards ? "undo failed: out of memory" : "redo failed: out of memory");
    return false;
  }
  // The selection comes back as it was around the step.
  const ByteSelection &back = backwards ? sets.front().before : sets.back().after;
  set_selection(&session->view, back.anchor, back.head);
  return true;
}

bool buffer_modified(const Buffer *buffer) { return history_state(&buffer->history) != buffer->saved_state; }

bool undo(Session *session) { return replay_step(session, true); }
bool redo(Session *session) { return replay_step(session, false); }

bool apply_command(Session *session, const CommandEdit &edit, EditKind kind) {
  if (!session || !session->buffer.text.root) return false;
  // The command's changes are one set, made at once: one step of the
  // history, one version of the text.
  ChangeSet set;
  for (const PlannedChange &c : edit.changes) {
    std::string_view bytes = c.bytes();
    if (!add_change(&set, c.start, c.removed, bytes.data(), static_cast<uint32_t>(bytes.size()))) {
      show_message(&session->message, "not changed: out of memory");
      return false;
    }
  }
  set.after = ByteSelection{edit.anchor_after, edit.head_after};
  if (!apply_change_set(session, &set, kind)) {
    if (session->message.text.empty()) show_message(&session->message, "not changed: out of memory");
    return false;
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
  if (!block_at(*buffer->file_language, buffer->text, &buffer->colouring, line, &block, buffer->format.tab_width)) {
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
