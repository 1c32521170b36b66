// The session's frame: its view, with the overlays (Find's matches) over the
// spans, then the message row over the view; the styles the theme's.
#include <cstring>
#include <string>

#include "editor.h"

#include <iterator>

namespace {

// Find's walk over the matches of one frame.
struct FrameFind {
  Session *session;
  FindView view;
};

bool begin_matches(void *context, uint64_t from) {
  FrameFind *find = static_cast<FrameFind *>(context);
  find_view_begin(find->session, &find->view, from);
  return find->view.active;
}

bool in_match(void *context, uint64_t byte) {
  FrameFind *find = static_cast<FrameFind *>(context);
  // Find's walk sees every byte in order, so it is asked whatever Replace says.
  bool found = find_view_at(find->session, &find->view, byte);
  return replace_marks(find->session, byte) || found;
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
  if (session->help.open) return draw_help(session);
  FrameFind find{session, FindView{}};
  const Overlay overlays[] = {
      {OVERLAY_FIND_MATCH, &session->styles.find_match, &find, begin_matches, in_match},
  };
  View &view = session->view;
  int64_t cursor_row = -1;
  if (!render_view(&view, FrameStyles{&session->styles, overlays, std::size(overlays)}, &cursor_row)) return;
  uint32_t rows_taken = message_rows(session->message, view.size);
  draw_message(session->message, view.position, view.size, message_row(view.size, cursor_row, rows_taken),
               session->styles.message);
  set_title(window_title(*view.buffer));
}
