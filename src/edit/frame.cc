// The session's frame: its view, with Find's matches drawn over the spans,
// and the message row over the view.
#include <cstring>
#include <string>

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

// After the file's name in the window title while there are unsaved changes.
constexpr char UNSAVED_MARK[] = " \u25CF";

// The window title: the file's name (the last part of its path), marked
// while the text has unsaved changes.
std::string window_title(const Buffer &buffer) {
  const char *path = buffer.file.path;
  if (!path) return "";
  const char *slash = strrchr(path, '/');
  std::string title = slash && slash[1] ? slash + 1 : path;
  if (buffer_modified(&buffer)) title += UNSAVED_MARK;
  return title;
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
  set_title(window_title(*view.buffer));
}
