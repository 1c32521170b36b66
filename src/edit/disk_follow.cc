// The file changed on disk under the buffer: a buffer without unsaved
// changes follows it (one undo step, the cursor kept on its line); one with
// unsaved changes keeps them and the message row says the file changed; a
// file removed or moved away leaves the buffer as it is, and says so.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "editor.h"
#include "journal.h"

// How much of the text's start and of bytes are the same.
static uint32_t common_prefix(Knot *root, const char *bytes, uint32_t len) {
  LeafIterator *it = begin_k_iter(root);
  if (!it) return 0;
  uint32_t done = 0, leaf_len = 0;
  for (char *leaf; done < len && (leaf = next_leaf(it, &leaf_len));) {
    uint32_t n = std::min(leaf_len, len - done);
    const char *a = leaf, *b = bytes + done;
    uint32_t same = 0;
    while (same < n && a[same] == b[same]) same++;
    done += same;
    if (same < leaf_len) break;
  }
  free(it);
  return done;
}

// How much of the text's end and of bytes' end are the same, within the
// room after their common prefix.
static uint32_t common_suffix(Knot *root, const char *bytes, uint32_t len, uint32_t prefix) {
  uint32_t size = root->char_count;
  uint32_t room = std::min(size, len) - prefix;
  char piece[65536];
  uint32_t same = 0;
  while (same < room) {
    uint32_t n = std::min<uint32_t>(sizeof piece, room - same);
    read_into(root, size - same - n, n, piece);
    const char *b = bytes + len - same - n;
    uint32_t k = n;
    while (k > 0 && piece[k - 1] == b[k - 1]) k--;
    same += n - k;
    if (k > 0) break;
  }
  return same;
}

// The buffer takes the file's bytes: the part that differs is replaced as one
// undo step, and the cursor stays on its line.
static void reload(Session *session, const char *bytes, uint32_t len, const FileStamp &now) {
  Buffer &buffer = session->buffer;
  Knot *root = buffer.text.root;
  uint32_t prefix = common_prefix(root, bytes, len);
  uint32_t suffix = common_suffix(root, bytes, len, prefix);
  TextPos at = session->view.selection.head;
  bool changed = prefix + suffix != root->char_count || prefix + suffix != len;
  if (changed) {
    history_end_run(&buffer.history);
    TextChange change{prefix, root->char_count - prefix - suffix, bytes + prefix, len - prefix - suffix};
    if (!apply_edit(session, change, EDIT_KEY)) {
      show_message(&session->message, std::string(buffer.file.path) + " changed on disk; not reloaded: out of memory");
      return;
    }
    history_end_run(&buffer.history);
    LineExtent extent;
    Knot *now_root = buffer.text.root;
    uint32_t lines = now_root->line_count;
    if (line_extent(now_root, std::min(at.line, lines), &extent))
      place_cursor_at(&session->view, extent.start + std::min(at.byte, extent.len));
    ensure_scroll(&session->view);
  }
  buffer.saved_state = history_state(&buffer.history);
  buffer.file.disk = now;
  buffer.file.save_armed = SAVE_ASKED_NONE;
  journal_saved(session->journal, now);
  if (changed)
    show_message(&session->message, std::string(buffer.file.path) + " changed on disk: reloaded (Ctrl-U undoes it)");
}

bool check_file_on_disk(Session *session) {
  if (!session || !session->buffer.text.root) return false;
  Buffer &buffer = session->buffer;
  const char *path = buffer.file.path;
  struct stat st;
  bool exists = stat(path, &st) == 0;
  FileStamp now = exists ? file_stamp(st) : FileStamp{};
  if (now == buffer.file.disk || now == session->disk_noticed) return false;
  FileStamp told = session->disk_noticed;
  session->disk_noticed = now;
  MessageRow *message = &session->message;
  if (!exists) {
    show_message(message, std::string(path) + " was removed or moved away on disk; the buffer keeps its text");
    return true;
  }
  if (buffer_modified(&buffer)) {
    // A save that found the change has asked about it already; its question
    // stays on the row.
    if (buffer.file.save_armed == SAVE_ASKED_CHANGED) return false;
    show_message(message, std::string(path) +
                              " changed on disk; the buffer keeps its unsaved changes, and Ctrl-S asks before "
                              "writing over the file");
    return true;
  }
  uint32_t len = 0;
  char *bytes = S_ISREG(st.st_mode) ? load_file(path, &len) : nullptr;
  if (!bytes) {
    show_message(message, std::string(path) + " changed on disk and cannot be read: " +
                              (S_ISREG(st.st_mode) ? strerror(errno) : "not a regular file"));
    return true;
  }
  struct stat after;
  if (stat(path, &after) != 0 || file_stamp(after) != now) {
    // Written to meanwhile: the write's own event brings the loop back.
    free(bytes);
    session->disk_noticed = told;
    return false;
  }
  reload(session, bytes, len, now);
  free(bytes);
  return true;
}

bool follow_files(Session *session) {
  if (!session) return false;
  bool shown = false;
  std::string failure = journal_failure(session->journal);
  if (!failure.empty()) {
    show_message(&session->message, failure);
    shown = true;
  }
  if (file_event_seen(session)) shown = check_file_on_disk(session) || shown;
  return shown;
}
