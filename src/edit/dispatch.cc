// One key event's command, from the key table, applied to the session:
// motion (with Shift or after Ctrl-Space, selecting), typing and the
// erasing keys (over a selection, replacing it), and every other command.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "editor.h"
#include "invariants.h"
#include "journal.h"
#include "keys.h"
#include "line_end.h"
#include "lines.h"
#include "text_format.h"
#include "ts.h"

// Typed or pasted text goes in at the cursor, or in place of the selection.
static void insert_at_cursor(Session *session, const char *text, uint32_t len, EditKind kind) {
  if (replace_selection(session, text, len, kind)) return;
  apply_edit(session, TextChange{cursor_byte(&session->view), 0, text, len}, kind);
}

// Backspace and Delete (and their word forms) with a selection remove it.
static bool erase_selection(Session *session) {
  if (!has_selection(&session->view)) return false;
  replace_selection(session, nullptr, 0, EDIT_KEY);
  return true;
}

// Erases from where one step of motion (cursor_left or cursor_right)
// would take the cursor to the cursor: the cluster before or under it, or
// the line break at a line's start or end. A fold beside that line break
// would have its lines joined out of sight: it opens instead, and nothing
// is erased. The cursor moves only with the erase, so undo finds it where
// it was.
static void erase_step(Session *session, void (*motion)(View *, uint32_t)) {
  View *view = &session->view;
  TextPos at = view->selection.head;
  LineExtent extent;
  if (!view_line_extent(view, at.line, &extent)) return;
  bool back = motion == cursor_left;
  if (back && at.byte == 0 && at.line > 0 && unfold(&session->buffer, at.line - 1)) return;
  if (!back && at.byte == line_text_len(view_text(view).root, extent) && unfold(&session->buffer, at.line + 1)) return;
  uint32_t here = cursor_byte(view);
  motion(view, 1);
  uint32_t there = cursor_byte(view);
  put_cursor(view, at);
  uint32_t start = here < there ? here : there, end = here < there ? there : here;
  if (end > start) apply_edit(session, TextChange{start, end - start, nullptr, 0}, EDIT_KEY);
}

static void line_end(View *view) {
  LineExtent extent;
  TextPos at = view->selection.head;
  if (line_extent(view_text(view).root, at.line, &extent)) put_cursor(view, TextPos{at.line, extent.len});
}

// The line end of the cursor's line, which a line made from it and a paste
// into it take; the file's own where the line has none (the last line).
static LineEnd cursor_line_end(Session *session) {
  LineExtent extent;
  LineEnd fallback = session->buffer.format.line_end;
  if (!view_line_extent(&session->view, session->view.selection.head.line, &extent)) return fallback;
  return line_end_of(session->buffer.text.root, extent, fallback);
}

// A paste comes with LF line ends (the decoder makes CR and CR LF so); in a
// line that ends in CR LF it takes CR LF, so the file keeps one kind.
static void paste(Session *session, const KeyEvent &event) {
  if (cursor_line_end(session) != LINE_END_CRLF) {
    insert_at_cursor(session, event.paste, event.paste_len, EDIT_PASTE);
    return;
  }
  std::string bytes;
  try {
    bytes = with_crlf(std::string_view(event.paste, event.paste_len));
  } catch (...) {
    show_message(&session->message, "not pasted: out of memory");
    return;
  }
  if (bytes.size() > UINT32_MAX) {
    show_message(&session->message, TEXT_TOO_LARGE_MESSAGE);
    return;
  }
  insert_at_cursor(session, bytes.data(), static_cast<uint32_t>(bytes.size()), EDIT_PASTE);
}

// What the file's format asks of a save: the blanks at line ends taken
// off, a line end put after a last line that has none; one undo step that
// leaves the cursor on its line.
static void tidy_for_save(Session *session) {
  Buffer &buffer = session->buffer;
  const FileFormat &format = buffer.format;
  Knot *root = buffer.text.root;
  if (!format.trim_trailing && !format.final_newline) return;
  CommandEdit edit;
  if (format.trim_trailing)
    for (const ByteRun &run : trailing_blanks(root)) edit.changes.push_back(PlannedChange{run.start, run.len, ""});
  char last = 0;
  if (root->char_count) read_into(root, root->char_count - 1, 1, &last);
  if (format.final_newline && root->char_count && last != '\n')
    edit.changes.push_back(PlannedChange{root->char_count, 0, std::string(line_end_bytes(format.line_end))});
  if (edit.changes.empty()) return;
  View *view = &session->view;
  TextPos cursor = view->selection.head;
  edit.anchor_after = map_through(edit, byte_of(view, view->selection.anchor));
  edit.head_after = map_through(edit, byte_of(view, cursor));
  apply_command(session, edit, EDIT_KEY);
}

// The line before byte `upto` of it, as far as opens_block looks at it:
// whole when short, else its start and its end, so a long line costs no
// more than a short one.
static std::string line_before(Knot *root, const LineExtent &extent, uint32_t upto) {
  constexpr uint32_t HEAD = 256, TAIL = 256;
  std::string out;
  auto append = [&](uint32_t from, uint32_t n) {
    size_t at = out.size();
    out.resize(at + n);
    read_into(root, extent.start + from, n, out.data() + at);
  };
  try {
    if (upto <= HEAD + TAIL) {
      append(0, upto);
    } else {
      append(0, HEAD);
      out += ' ';
      append(upto - TAIL, TAIL);
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

// Enter: the line end of the cursor's line and the leading blanks of the line it breaks (those
// before where it goes in), one indent unit more after a line that opens a
// block; over a selection, in its place.
static void newline(Session *session) {
  View *view = &session->view;
  const Language &language = *session->buffer.file_language;
  Knot *root = view_text(view).root;
  TextPos at = view_point(view, selection_range(view).start);
  LineExtent extent;
  if (!view_line_extent(view, at.line, &extent)) return;
  uint32_t blanks = std::min(indent_bytes(root, extent.start), at.byte);
  std::string text(line_end_bytes(cursor_line_end(session)));
  char *indent = blanks ? read(root, extent.start, blanks) : nullptr;
  try {
    // A CR is no indentation, only the end of a CR LF line.
    for (uint32_t i = 0; indent && i < blanks; i++)
      if (indent[i] != '\r') text.push_back(indent[i]);
    if (opens_block(language, line_before(root, extent, at.byte))) text.append(indent_unit(&session->buffer));
  } catch (...) {
    text.assign(line_end_bytes(cursor_line_end(session)));
  }
  free(indent);
  insert_at_cursor(session, text.data(), static_cast<uint32_t>(text.size()), EDIT_KEY);
}

// Ctrl-/: the cursor's line, or the selection's lines, commented or not, as
// one command; the selection moves with its text.
static void toggle_comment(Session *session) {
  View *view = &session->view;
  LineSpan lines = selected_lines(view);
  const char *comment = session->buffer.file_language->line_comment;
  std::string with = std::string(comment ? comment : "") + " ";
  std::vector<TextChange> changes;
  if (!comment_changes(session->buffer, lines.first, lines.last, with.c_str(), &changes)) {
    show_message(&session->message, comment ? "nothing to comment here" : "this language has no line comment");
    return;
  }
  CommandEdit edit;
  try {
    for (const TextChange &c : changes)
      edit.changes.push_back(
          PlannedChange{c.start, c.removed, std::string(), std::string_view(c.text ? c.text : "", c.inserted)});
  } catch (...) {
    show_message(&session->message, "not changed: out of memory");
    return;
  }
  edit.anchor_after = map_through(edit, byte_of(view, view->selection.anchor));
  edit.head_after = map_through(edit, byte_of(view, view->selection.head));
  apply_command(session, edit, EDIT_KEY);
}

// Ctrl-]: to the bracket matching the one at (or just before) the cursor.
static void match_bracket(Session *session) {
  Buffer *buffer = &session->buffer;
  uint32_t to = 0;
  switch (
      matching_bracket(*buffer->file_language, buffer->text, &buffer->colouring, cursor_byte(&session->view), &to)) {
  case BRACKET_NONE: show_message(&session->message, "no bracket here"); return;
  case BRACKET_UNMATCHED: show_message(&session->message, "no bracket matches this one"); return;
  case BRACKET_FOUND: break;
  }
  unfold(buffer, byte_to_line(buffer->text.root, to));
  place_cursor_at(&session->view, to);
  bring_into_view(&session->view);
}

// Whether a command only moves the cursor: with Shift, or after Ctrl-Space,
// it moves the selection's head and leaves its anchor.
static bool is_motion(KeyCommand command) {
  switch (command) {
  case CMD_UP:
  case CMD_DOWN:
  case CMD_LEFT:
  case CMD_RIGHT:
  case CMD_LINE_START:
  case CMD_LINE_END:
  case CMD_TEXT_START:
  case CMD_TEXT_END:
  case CMD_PAGE_UP:
  case CMD_PAGE_DOWN:
  case CMD_WORD_LEFT:
  case CMD_WORD_RIGHT: return true;
  default: return false;
  }
}

static void run_motion(View *view, KeyCommand command) {
  switch (command) {
  case CMD_UP: cursor_up(view, 1); break;
  case CMD_DOWN: cursor_down(view, 1); break;
  case CMD_LEFT: cursor_left(view, 1); break;
  case CMD_RIGHT: cursor_right(view, 1); break;
  case CMD_LINE_START: put_cursor(view, TextPos{view->selection.head.line, 0}); break;
  case CMD_LINE_END: line_end(view); break;
  case CMD_TEXT_START: place_cursor_at(view, 0); break;
  case CMD_TEXT_END: place_cursor_at(view, view_text(view).root->char_count); break;
  case CMD_PAGE_UP: page_move(view, false); break;
  case CMD_PAGE_DOWN: page_move(view, true); break;
  case CMD_WORD_LEFT: word_left(view); break;
  case CMD_WORD_RIGHT: word_right(view); break;
  default: break;
  }
}

// Runs a command of the text's keys (keys.h) for event.
static void run_command(Session *session, KeyCommand command, const KeyEvent &event) {
  View *view = &session->view;
  if (is_motion(command)) {
    TextPos anchor = view->selection.anchor;
    run_motion(view, command);
    bool shift = event.key_type == KEY_SPECIAL && (event.special_modifier & MOD_SHIFT);
    if (shift || session->mark) view->selection.anchor = anchor;
    return;
  }
  switch (command) {
  case CMD_INSERT:
    // The decoder hands out only whole, valid characters.
    if (event.utf8_len > 1) insert_at_cursor(session, event.utf8, event.utf8_len, EDIT_TYPING);
    else insert_at_cursor(session, &event.c, 1, EDIT_TYPING);
    break;
  case CMD_PASTE: paste(session, event); break;
  case CMD_INDENT: {
    if (has_selection(view)) {
      indent_lines(session, false);
      break;
    }
    std::string_view indent = indent_unit(&session->buffer);
    insert_at_cursor(session, indent.data(), static_cast<uint32_t>(indent.size()), EDIT_KEY);
    break;
  }
  case CMD_DEDENT: indent_lines(session, true); break;
  case CMD_NEWLINE: newline(session); break;
  case CMD_ERASE_BACK:
    if (!erase_selection(session)) erase_step(session, cursor_left);
    break;
  case CMD_ERASE_FORWARD:
    if (!erase_selection(session)) erase_step(session, cursor_right);
    break;
  case CMD_ERASE_WORD_BACK:
    if (!erase_selection(session) && !erase_word(session, false)) erase_step(session, cursor_left);
    break;
  case CMD_ERASE_WORD_FORWARD:
    if (!erase_selection(session) && !erase_word(session, true)) erase_step(session, cursor_right);
    break;
  case CMD_MARK:
    put_cursor(view, view->selection.head);
    session->mark = true;
    show_message(&session->message, "mark set: motions select, Esc drops it");
    break;
  case CMD_SELECT_ALL: select_all(session); break;
  case CMD_DESELECT:
    put_cursor(view, view->selection.head);
    session->mark = false;
    break;
  case CMD_CUT: cut(session); break;
  case CMD_COPY: copy(session); break;
  case CMD_CLIP_PASTE: paste_clip(session); break;
  case CMD_DUPLICATE: duplicate(session); break;
  case CMD_MOVE_UP: move_lines(session, false); break;
  case CMD_MOVE_DOWN: move_lines(session, true); break;
  case CMD_MOUSE: mouse_command(session, event); break;
  case CMD_SAVE:
    tidy_for_save(session);
    // Saved, the journal's changes are in the file.
    if (save_file(&session->buffer, &session->message)) journal_saved(session->journal, session->buffer.file.disk);
    break;
  case CMD_UNDO: undo(session); break;
  case CMD_REDO: redo(session); break;
  case CMD_FOLD: toggle_fold(session); break;
  case CMD_COMMENT: toggle_comment(session); break;
  case CMD_MATCH_BRACKET: match_bracket(session); break;
  // Find's keys went to find_key; Ctrl-L and Ctrl-Q did their work before
  // the key came here; the others are no key of the text's.
  default: break;
  }
}

// The help and an open prompt take every key; otherwise the keys that open
// them, and a key the text has no use for, which the help names.
static bool prompt_or_help_key(Session *session, const KeyEvent &event) {
  if (session->help.open) return help_key(session, event);
  if (session->go_to.prompting) return goto_key(session, event);
  if (session->replace.stage == REPLACE_OFF &&
      (find_key(session, event) || goto_key(session, event) || help_key(session, event)))
    return true;
  PendingEdit edit;
  if (!replace_key(session, event, &edit)) return false;
  if (edit.wanted) replace_edit_made(session, apply_edit(session, edit.change, EDIT_JOINED));
  return true;
}

void handle_editor_event(Session *session, KeyEvent event) {
  if (!session || !session->buffer.text.root) return;
  uint64_t version_before = session->buffer.text.version;
  if (prompt_or_help_key(session, event)) {
    if (!session->help.open) ensure_scroll(&session->view);
    check_editor(session, version_before);
    return;
  }
  // A message lasts until the next key; the key may show one of its own.
  clear_message(&session->message);
  KeyCommand command = key_command(event, KEYS_TEXT);
  // Any key but a typed character ends a run of typing in the history.
  if (command != CMD_INSERT) history_end_run(&session->buffer.history);
  // Only a save right after the warning overwrites a file changed on disk.
  if (command != CMD_SAVE) session->buffer.file.save_armed = SAVE_ASKED_NONE;
  // Only line cuts one right after another gather into one clip.
  if (command != CMD_CUT) session->clip.line_run = false;
  run_command(session, command, event);
  // An edit ends the mark's selecting.
  if (session->buffer.text.version != version_before) session->mark = false;
  // Every event, mouse reports and unhandled keys included, ends in view.
  ensure_scroll(&session->view);
  check_editor(session, version_before);
}
