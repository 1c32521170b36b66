// The journal at open: the folder made private, what an earlier run of the
// same file left read back, and either replayed into the buffer (the file as
// it was then) or kept in NAME.save (the file changed since).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "editor.h"
#include "journal_file.h"

// Makes folder and the folders above it that are missing, each 0700; the
// journal's own must be a folder of the user's alone, and is made so when
// it is the user's. Empty, or why it cannot serve.
static std::string private_folder(const std::string &folder) {
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    std::string part = folder.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return part + ": " + strerror(errno);
    if (slash == std::string::npos) break;
  }
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return folder + ": " + strerror(errno);
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  if (st.st_uid != geteuid()) return folder + " is not the user's own";
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return folder + ": " + strerror(errno);
  return "";
}

// The whole of the file open as fd; false when it cannot be read.
static bool read_whole(int fd, std::string *out) {
  char piece[65536];
  for (;;) {
    ssize_t n = read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(piece, static_cast<size_t>(n));
  }
}

// Whether change fits a text of size bytes.
static bool fits(const JournalChange &c, uint64_t size) {
  return c.start <= size && c.removed.size() <= size - c.start && c.inserted.size() <= UINT32_MAX - size;
}

// Replays the changes into the session's buffer as one undo step. The
// count replayed (all of them, unless one did not fit the text).
static size_t replay(Session *session, const JournalContent &content) {
  size_t done = 0;
  for (const JournalChange &c : content.changes) {
    if (!fits(c, session->buffer.text.root->char_count)) break;
    TextChange change{c.start, static_cast<uint32_t>(c.removed.size()), c.inserted.data(),
                      static_cast<uint32_t>(c.inserted.size())};
    if (!apply_edit(session, change, EDIT_RECOVER)) break;
    done++;
  }
  history_end_run(&session->buffer.history);
  ensure_scroll(&session->view);
  return done;
}

// The text of the buffer with the changes made on a copy of it, kept in
// NAME.save; the buffer stays as it is. *kept names it, or *error says why
// not; *fitted whether every change fitted the text (made on the file as
// it was, they may not fit it as it is now).
static bool keep_replayed(const Session *session, const JournalContent &content, std::string *kept, std::string *error,
                          bool *fitted) {
  Knot *root = session->buffer.text.root;
  uint32_t size = root->char_count;
  char *bytes = size ? read(root, 0, size) : nullptr;
  Buffer copy;
  copy.file.path = session->buffer.file.path;
  copy.text.root = bytes || !size ? load(bytes ? bytes : "", size, optimal_chunk_size(size)) : nullptr;
  free(bytes);
  *fitted = true;
  if (!copy.text.root) {
    *error = "out of memory";
    return false;
  }
  for (const JournalChange &c : content.changes) {
    Knot *r = copy.text.root;
    char *there = fits(c, r->char_count) ? read(r, c.start, static_cast<uint32_t>(c.removed.size())) : nullptr;
    bool same = there && memcmp(there, c.removed.data(), c.removed.size()) == 0;
    free(there);
    if (!same) {
      *fitted = false;
      break;
    }
    if (!c.inserted.empty())
      r = insert(r, c.start + static_cast<uint32_t>(c.removed.size()), c.inserted.data(),
                 static_cast<uint32_t>(c.inserted.size()));
    copy.text.root = erase(r, c.start, static_cast<uint32_t>(c.removed.size()));
  }
  bool ok = keep_unsaved(&copy, kept, error);
  free_rope(copy.text.root);
  copy.text.root = nullptr;
  return ok;
}

// Adds a note to what the message row says at open.
static void add_note(MessageRow *message, const std::string &note) {
  show_message(message, message->text.empty() ? note : message->text + "; " + note);
}

// What an earlier run left in the journal open as fd (locked): replayed, or
// kept in NAME.save. The journal to go on with, or null when the earlier
// one must stay as it is (it could not be kept elsewhere).
static Journal *recover(Session *session, const std::string &path, const std::string &real, int fd) {
  std::string bytes;
  JournalContent content;
  Buffer &buffer = session->buffer;
  if (!read_whole(fd, &bytes) || !parse_journal(bytes, &content) || content.path != real) {
    // Not a journal of this file (a name's hash shared, a file cut short
    // before its header): nothing of the user's text is in it.
    close(fd);
    unlink(path.c_str());
    return journal_make(path, real, buffer.file.disk, -1, 0);
  }
  if (content.changes.empty()) {
    close(fd);
    unlink(path.c_str());
    return journal_make(path, real, buffer.file.disk, -1, 0);
  }
  if (content.stamp == buffer.file.disk) {
    Journal *journal = journal_make(path, real, buffer.file.disk, fd, content.valid);
    if (journal) journal->replaying = true;
    session->journal = journal;
    size_t done = replay(session, content);
    if (journal) journal->replaying = false;
    if (done == content.changes.size())
      add_note(&session->message, "Recovered unsaved changes from an earlier run (Ctrl-U undoes the recovery)");
    else
      add_note(&session->message, "Recovered " + std::to_string(done) + " of " +
                                      std::to_string(content.changes.size()) +
                                      " unsaved changes from an earlier run (Ctrl-U undoes the recovery)");
    return journal;
  }
  std::string kept, error;
  bool fitted = true;
  if (!keep_replayed(session, content, &kept, &error, &fitted)) {
    close(fd);
    add_note(&session->message, std::string(buffer.file.path) +
                                    " changed since an earlier run left unsaved changes, which could not be kept (" +
                                    error + "); they stay in " + path);
    return nullptr;
  }
  close(fd);
  unlink(path.c_str());
  add_note(&session->message, std::string(buffer.file.path) +
                                  " changed on disk since an earlier run; its unsaved changes are in " + kept +
                                  (fitted ? "" : " (as far as they fit the file as it is now)"));
  return journal_make(path, real, buffer.file.disk, -1, 0);
}

void journal_start(Session *session, const std::string &given) {
  if (!session || !session->buffer.text.root || session->journal) return;
  std::string folder = given.empty() ? journal_folder() : given;
  if (folder.empty()) return;
  MessageRow *message = &session->message;
  std::string why = private_folder(folder);
  if (!why.empty()) {
    add_note(message, "no journal of unsaved changes: " + why);
    return;
  }
  std::string real = journal_real_path(session->buffer.file.path);
  if (real.empty()) return;
  std::string path = folder + "/" + journal_file_name(real);
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0 && errno != ENOENT) {
    add_note(message, "no journal of unsaved changes: " + path + ": " + strerror(errno));
    return;
  }
  if (fd < 0) {
    session->journal = journal_make(path, real, session->buffer.file.disk, -1, 0);
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    // Another user's file, or no file at all, is never read.
    close(fd);
    add_note(message, "no journal of unsaved changes: " + path + " is not the user's own");
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    add_note(message,
             "no journal of unsaved changes: another run is editing " + std::string(session->buffer.file.path));
    return;
  }
  session->journal = recover(session, path, real, fd);
}
