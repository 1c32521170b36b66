// Writing the buffer to disk: a save over the file (Ctrl-S), and the copy
// of unsaved changes kept beside it at exit. Both write a new file in the
// target's folder and put it in place with one rename, so a crash or a full
// disk never leaves a file half written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "editor.h"

// Hops of symbolic links followed to the file they name, as the kernel does.
static constexpr int LINK_HOPS = 40;
// A temporary name stays within NAME_MAX however long the file's name is.
static constexpr size_t TEMP_BASE_MAX = 200;
// NAME.save, then NAME.save.1 ... up to this.
static constexpr int KEEP_TRIES = 1000;

static std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string base_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save writes: path itself, or, through symbolic links, the file
// they name (which may not exist yet). 0, or the errno of the failure.
static int save_target(const char *path, std::string *target) {
  std::string p = path;
  for (int hop = 0; hop < LINK_HOPS; hop++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      *target = p;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      *target = p;
      return 0;
    }
    char buf[4096];
    ssize_t n = readlink(p.c_str(), buf, sizeof(buf));
    if (n < 0) return errno;
    if (static_cast<size_t>(n) >= sizeof(buf)) return ENAMETOOLONG;
    std::string link(buf, static_cast<size_t>(n));
    p = link[0] == '/' ? link : dir_of(p) + "/" + link;
  }
  return ELOOP;
}

static int write_all(int fd, const char *data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

// Writes the rope leaf by leaf: no copy of the text is made.
static int write_rope(int fd, Knot *root) {
  LeafIterator *it = begin_k_iter(root);
  if (!it) return ENOMEM;
  int err = 0;
  uint32_t len = 0;
  for (char *leaf; !err && (leaf = next_leaf(it, &len));) err = write_all(fd, leaf, len);
  free(it);
  return err;
}

// Makes sure a rename or link in dir survives a crash.
static void sync_dir(const std::string &dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A new file beside target holding the buffer, synced to disk, with mode
// and (where the process may) owner and group set; its name in *temp and
// its status in *st. 0, or the errno of the failure (nothing is left
// behind then). The name is made with O_EXCL, so no file or link already
// there is ever followed or written.
static int write_temp(Editor *editor, const std::string &target, mode_t mode, const struct stat *owner,
                      std::string *temp, struct stat *st) {
  std::string base = base_of(target).substr(0, TEMP_BASE_MAX);
  std::string name = dir_of(target) + "/." + base + ".knot-XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = write_rope(fd, editor->root);
  // Owner first: a change of owner clears the set-id bits a mode may set.
  if (!err && owner && (owner->st_uid != geteuid() || owner->st_gid != getegid())) {
    if (fchown(fd, owner->st_uid, owner->st_gid) != 0) {
      // Keep the group at least, when only that is allowed.
      int ignored = fchown(fd, static_cast<uid_t>(-1), owner->st_gid);
      (void)ignored;
    }
  }
  if (!err && fchmod(fd, mode) != 0) err = errno;
  if (!err && fsync(fd) != 0) err = errno;
  if (!err && fstat(fd, st) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (err) {
    unlink(name.c_str());
    return err;
  }
  *temp = name;
  return 0;
}

// The buffer written over target itself, for a file whose folder takes no
// new file. The room is taken first where the file system can, so a full
// disk fails before a byte changes; past that a crash may leave the file
// half written, which is why the user is asked first. 0, or the errno.
static int write_in_place(Editor *editor, const std::string &target, struct stat *st) {
  int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return errno;
  off_t size = editor->root->char_count;
  int err = 0;
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    err = errno;
  if (!err) err = write_rope(fd, editor->root);
  if (!err && ftruncate(fd, size) != 0) err = errno;
  if (!err && fsync(fd) != 0) err = errno;
  if (!err && fstat(fd, st) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  return err;
}

static std::string count_text(Knot *root) {
  uint32_t bytes = root->char_count;
  uint32_t lines = root->line_count;
  if (bytes > 0) {
    char *last = read(root, bytes - 1, 1);
    if (last && *last != '\n') lines++;
    free(last);
  }
  return std::to_string(lines) + (lines == 1 ? " line, " : " lines, ") + std::to_string(bytes) +
         (bytes == 1 ? " byte" : " bytes");
}

static bool changed_on_disk(const FileStamp &known, bool exists, const struct stat &now) {
  // A stamp read from the disk exists, so a file where none was known differs.
  return exists ? file_stamp(now) != known : known.exists;
}

static bool save_failed(Editor *editor, const char *why) {
  show_message(editor, std::string("cannot save ") + editor->filename + ": " + why);
  return false;
}

bool save_file(Editor *editor) {
  SaveAsked armed = editor->save_armed;
  editor->save_armed = SAVE_ASKED_NONE;
  std::string target;
  if (int err = save_target(editor->filename, &target)) return save_failed(editor, strerror(err));
  struct stat now {};
  bool exists = stat(target.c_str(), &now) == 0;
  if (!exists && errno != ENOENT) return save_failed(editor, strerror(errno));
  if (armed == SAVE_ASKED_NONE && changed_on_disk(editor->disk, exists, now)) {
    editor->save_armed = SAVE_ASKED_CHANGED;
    show_message(editor, std::string(editor->filename) +
                             (exists ? " changed on disk since it was read" : " was removed from disk") +
                             "; Ctrl-S again to write it anyway");
    return false;
  }
  if (exists && !S_ISREG(now.st_mode)) return save_failed(editor, "not a regular file");
  // The rename would replace a file the user may not write; refuse as a
  // write in place would.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return save_failed(editor, strerror(errno));
  mode_t mode = exists ? now.st_mode & 07777 : 0666 & ~static_cast<mode_t>(editor->umask);
  std::string temp;
  struct stat written {};
  const char *how = "";
  if (armed == SAVE_ASKED_IN_PLACE && exists) {
    if (int err = write_in_place(editor, target, &written)) return save_failed(editor, strerror(err));
    how = " (in place)";
  } else if (int err = write_temp(editor, target, mode, exists ? &now : nullptr, &temp, &written)) {
    // A file the user may write in a folder that takes no new file (a
    // shared file in someone else's folder): only a write in place saves it.
    if (!exists || (err != EACCES && err != EPERM)) return save_failed(editor, strerror(err));
    editor->save_armed = SAVE_ASKED_IN_PLACE;
    show_message(editor, std::string("cannot save beside ") + editor->filename + ": " + strerror(err) +
                             "; Ctrl-S again writes it in place");
    return false;
  } else {
    if (rename(temp.c_str(), target.c_str()) != 0) {
      int rename_err = errno;
      unlink(temp.c_str());
      return save_failed(editor, strerror(rename_err));
    }
    sync_dir(dir_of(target));
  }
  editor->disk = file_stamp(written);
  // Typing after the save starts a step of its own, so the saved text keeps its name.
  history_end_run(&editor->history);
  editor->saved_state = history_state(&editor->history);
  show_message(editor, "saved " + count_text(editor->root) + " to " + editor->filename + how);
  return true;
}

// Puts temp in place as name unless name exists. 0, EEXIST, or the errno.
static int place_without_replacing(const std::string &temp, const std::string &name) {
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a hard link fails just as surely when
  // the name is taken.
  if (link(temp.c_str(), name.c_str()) != 0) return errno;
  unlink(temp.c_str());
  return 0;
}

// Writes the buffer to BASE in dir (then BASE.1, .2 ...), never replacing
// a file; the name in *kept. 0, or the errno with the name tried in *tried.
static int keep_in(Editor *editor, const std::string &dir, const std::string &base, std::string *kept,
                   std::string *tried) {
  std::string first = dir + "/" + base;
  *tried = first;
  std::string temp;
  struct stat written {};
  if (int err = write_temp(editor, first, 0600, nullptr, &temp, &written)) return err;
  for (int k = 0; k < KEEP_TRIES; k++) {
    std::string name = k == 0 ? first : first + "." + std::to_string(k);
    int err = place_without_replacing(temp, name);
    if (err == EEXIST) continue;
    if (err) {
      unlink(temp.c_str());
      *tried = name;
      return err;
    }
    sync_dir(dir);
    *kept = name;
    return 0;
  }
  unlink(temp.c_str());
  return EEXIST;
}

bool keep_unsaved(Editor *editor, std::string *kept, std::string *error) {
  std::string path = editor->filename;
  std::string base = base_of(path) + ".save";
  // Beside the file first; where its folder takes no new file, the user's
  // home, then the temporary folder, so the changes outlive the run.
  std::vector<std::string> dirs = {dir_of(path)};
  for (const char *var : {"HOME", "TMPDIR"}) {
    const char *dir = getenv(var);
    if (dir && dir[0] == '/') dirs.push_back(dir);
  }
  dirs.push_back("/tmp");
  error->clear();
  for (const std::string &dir : dirs) {
    std::string tried;
    int err = keep_in(editor, dir, base, kept, &tried);
    if (!err) return true;
    if (!error->empty()) error->append("; ");
    // The first place is named as the user named the file.
    if (&dir == &dirs.front()) tried = path + ".save";
    error->append(tried + ": " + strerror(err));
  }
  return false;
}
