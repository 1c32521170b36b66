// The session's frame: its view, with Find's matches drawn over the spans,
// and the message row over the view.
#include "editor.h"

namespace {

// Find's walk over the matches of one frame.
struct FrameFind {
  Session *session;
  FindView view;
};

void begin_matches(void *context, uint64_t from) {
  FrameFind *find = static_cast<FrameFind *>(context);
  find_view_begin(find->session, &find->view, from);
}

bool in_match(void *context, uint64_t byte) {
  FrameFind *find = static_cast<FrameFind *>(context);
  return find_view_at(find->session, &find->view, byte);
}

} // namespace

void render_editor(Session *session) {
  if (!session) return;
  FrameFind find{session, FindView{}};
  FrameMarks marks{&find, begin_matches, in_match, &session->styles.find_match, &session->styles.selection};
  View &view = session->view;
  int64_t cursor_row = -1;
  if (!render_view(&view, &marks, &cursor_row)) return;
  draw_message(session->message, view.position, view.size, message_row(view.size, cursor_row));
}
