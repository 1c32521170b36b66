// The commands of the clip (select all, cut, copy, paste) and of the mouse.
#include <chrono>
#include <string>

#include "commands.h"
#include "keys.h"
#include "lines.h"

// A second press at the same cell within this long is a double click.
static constexpr auto MULTI_CLICK = std::chrono::milliseconds(400);

void select_all(Session *session) {
  View *view = &session->view;
  set_selection(view, 0, view_text(view).root->char_count);
}

// The clip goes to the system clipboard too, unless it is too large for it.
static void offer_to_system(Session *session) {
  Clip &clip = session->clip;
  clip.to_system = clip.text.size() <= SYSTEM_CLIP_LIMIT;
  if (!clip.to_system)
    show_message(&session->message, "clip of " + std::to_string(clip.text.size()) +
                                        " bytes kept in knot only: the system clipboard takes up to 1 MiB");
}

static bool take_selection(Session *session) {
  View *view = &session->view;
  ByteRange r = selection_range(view);
  Clip &clip = session->clip;
  clip.text = text_between(view, r.start, r.end - r.start);
  if (clip.text.size() != r.end - r.start) {
    show_message(&session->message, "not copied: out of memory");
    return false;
  }
  clip.lines = false;
  clip.line_run = false;
  offer_to_system(session);
  return true;
}

void copy(Session *session) {
  if (has_selection(&session->view)) take_selection(session);
}

void cut(Session *session) {
  View *view = &session->view;
  Clip &clip = session->clip;
  if (has_selection(view)) {
    ByteRange r = selection_range(view);
    if (!take_selection(session)) return;
    CommandEdit edit;
    edit.changes.push_back(PlannedChange{r.start, r.end - r.start, std::string()});
    edit.anchor_after = edit.head_after = r.start;
    apply_command(session, edit, EDIT_KEY);
    return;
  }
  LineExtent extent;
  if (!view_line_extent(view, view->selection.head.line, &extent)) return;
  bool run = clip.line_run && clip.lines;
  clip.line_run = false;
  if (extent.full == 0) {
    show_message(&session->message, "nothing to cut");
    return;
  }
  std::string line = text_between(view, extent.start, extent.full);
  try {
    // A clip of whole lines always ends its last line.
    if (line.back() != '\n') line += '\n';
    if (run) clip.text += line;
    else clip.text = std::move(line);
  } catch (...) {
    show_message(&session->message, "not cut: out of memory");
    return;
  }
  clip.lines = true;
  CommandEdit edit;
  edit.changes.push_back(PlannedChange{extent.start, extent.full, std::string()});
  edit.anchor_after = edit.head_after = extent.start;
  if (apply_command(session, edit, EDIT_KEY)) clip.line_run = true;
  offer_to_system(session);
}

void paste_clip(Session *session) {
  View *view = &session->view;
  const Clip &clip = session->clip;
  if (clip.text.empty()) {
    show_message(&session->message, "nothing to paste: the clip is empty");
    return;
  }
  uint32_t len = static_cast<uint32_t>(clip.text.size());
  if (replace_selection(session, clip.text.data(), len, EDIT_PASTE)) return;
  uint32_t cursor = cursor_byte(view);
  CommandEdit edit;
  if (clip.lines) {
    // Whole lines go in above the cursor's line; the cursor stays on its text.
    LineExtent extent;
    if (!view_line_extent(view, view->selection.head.line, &extent)) return;
    edit.changes.push_back(PlannedChange{extent.start, 0, std::string(), clip.text});
    edit.anchor_after = edit.head_after = cursor + len;
  } else {
    edit.changes.push_back(PlannedChange{cursor, 0, std::string(), clip.text});
    edit.anchor_after = edit.head_after = cursor + len;
  }
  apply_command(session, edit, EDIT_PASTE);
}

bool key_interrupts(const Session *session, const KeyEvent &event) {
  return key_command(event, KEYS_TEXT) == CMD_COPY && (session->find.prompting || !has_selection(&session->view));
}

bool interrupt_copies(Session *session) {
  if (session->find.prompting || !has_selection(&session->view)) return false;
  copy(session);
  return true;
}

// The line under the cursor, its line break with it.
static void select_line(View *view) {
  LineExtent extent;
  if (!view_line_extent(view, view->selection.head.line, &extent)) return;
  set_selection(view, extent.start, extent.start + extent.full);
}

static void count_click(ClickState *click, const KeyEvent &event) {
  auto now = std::chrono::steady_clock::now();
  bool again = click->x == event.mouse_x && click->y == event.mouse_y && now - click->at <= MULTI_CLICK;
  click->count = again && click->count < 3 ? click->count + 1 : 1;
  click->at = now;
  click->x = event.mouse_x;
  click->y = event.mouse_y;
}

void mouse_command(Session *session, const KeyEvent &event) {
  View *view = &session->view;
  TextPos anchor = view->selection.anchor;
  bool left = event.mouse_button == MB_LEFT;
  if (event.mouse_state == MS_SCROLL) {
    // The wheel only looks elsewhere: what is selected stays selected.
    bool selected = has_selection(view);
    mouse_event(view, event);
    if (selected) view->selection.anchor = anchor;
  } else if (left && event.mouse_state == MS_PRESS) {
    session->mark = false;
    count_click(&session->click, event);
    mouse_event(view, event);
    if (session->click.count == 2) {
      ByteRange word = word_at(view);
      set_selection(view, word.start, word.end);
    } else if (session->click.count == 3) {
      select_line(view);
    }
  } else if (left && event.mouse_state == MS_DRAG) {
    // Held at the view's top or bottom row, a drag pulls the view along.
    uint32_t top = view->position.row, bottom = top + (view->size.rows ? view->size.rows - 1 : 0);
    if (event.mouse_y <= top) scroll_up(view, 1);
    else if (event.mouse_y >= bottom) scroll_down(view, 1);
    KeyEvent at = event;
    at.mouse_y = event.mouse_y < top ? top : event.mouse_y > bottom ? bottom : event.mouse_y;
    mouse_event(view, at);
    view->selection.anchor = anchor;
  } else {
    mouse_event(view, event);
  }
}
