// Writing the buffer to disk: a save over the file (Ctrl-S), and the copy
// of unsaved changes kept beside it at exit. Both write a new file in the
// target's folder and put it in place with one rename, so a crash or a full
// disk never leaves a file half written.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "editor.h"

// Hops of symbolic links followed to the file they name, as the kernel does.
static constexpr int LINK_HOPS = 40;
// NAME.save, then NAME.save.1 ... up to this.
static constexpr int KEEP_TRIES = 1000;
static constexpr char KEEP_SUFFIX[] = ".save";
// The longest ".N" a kept copy's name may take.
static constexpr size_t KEEP_NUMBER_MAX = 4;
// A temporary file is ".NAME" and this, then mkostemp's six characters.
static constexpr char TEMP_SUFFIX[] = ".knot-";
static constexpr size_t TEMP_RANDOM = 6;
// A leftover temporary file this old is no other run's save in progress.
static constexpr time_t LEFTOVER_AGE = 60;

static std::string dir_of(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

static std::string base_of(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// name itself when it has at most room bytes; otherwise its start and end
// (cut between characters, so the end keeps the extension) around a hash
// of the whole, so that two long names alike at both ends still differ.
static std::string fit_name(const std::string &name, size_t room) {
  if (name.size() <= room) return name;
  uint32_t hash = 2166136261u; // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
  char mark[16];
  snprintf(mark, sizeof(mark), "~%08x~", hash);
  size_t kept = room - strlen(mark);
  auto inside = [&](size_t at) { return (static_cast<unsigned char>(name[at]) & 0xC0) == 0x80; };
  size_t head = kept / 2;
  while (head > 0 && inside(head)) head--;
  size_t tail = name.size() - (kept - kept / 2);
  while (tail < name.size() && inside(tail)) tail++;
  return name.substr(0, head) + mark + name.substr(tail);
}

// Where target's temporary files go and how their names start: ".NAME.knot-"
// in its folder, NAME shortened to leave room for mkostemp's characters.
static std::string temp_prefix(const std::string &target) {
  size_t room = NAME_MAX - 1 - strlen(TEMP_SUFFIX) - TEMP_RANDOM;
  return dir_of(target) + "/." + fit_name(base_of(target), room) + TEMP_SUFFIX;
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

// Writes pieces[0, count) whole, resuming after a short write: writev may
// stop anywhere, even inside a piece. The pieces are consumed.
static int write_pieces(int fd, iovec *pieces, int count) {
  while (count > 0) {
    ssize_t n = writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    size_t done = static_cast<size_t>(n);
    while (count > 0 && done >= pieces->iov_len) {
      done -= pieces->iov_len;
      pieces++;
      count--;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char *>(pieces->iov_base) + done;
      pieces->iov_len -= done;
    }
  }
  return 0;
}

// Leaves gathered into one writev: a call per leaf costs a save about as
// much again as the disk does, and past a few MiB a call gains nothing.
static constexpr int WRITE_PIECES = 1024;
static constexpr size_t WRITE_BYTES = 4u << 20;

// Writes the rope leaf by leaf, many leaves per call: no copy of the text
// is made.
static int write_rope(int fd, Knot *root) {
  LeafIterator *it = begin_k_iter(root);
  if (!it) return ENOMEM;
  iovec pieces[WRITE_PIECES];
  int err = 0;
  bool more = true;
  while (!err && more) {
    int count = 0;
    size_t bytes = 0;
    uint32_t len = 0;
    while (count < WRITE_PIECES && bytes < WRITE_BYTES) {
      char *leaf = next_leaf(it, &len);
      if (!leaf) {
        more = false;
        break;
      }
      if (len == 0) continue;
      pieces[count++] = iovec{leaf, len};
      bytes += len;
    }
    err = write_pieces(fd, pieces, count);
  }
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

// The extended attributes of the file at path (the POSIX ACL among them,
// as system.posix_acl_access), names and values. 0, or the errno; a file
// system without them has none.
static int read_attributes(const std::string &path, std::vector<std::pair<std::string, std::string>> *out) {
  std::vector<char> names;
  for (;;) {
    ssize_t size = llistxattr(path.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : errno;
    names.resize(static_cast<size_t>(size));
    size = llistxattr(path.c_str(), names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE) return errno; // ERANGE: one was added meanwhile
  }
  for (size_t at = 0; at < names.size(); at += strlen(names.data() + at) + 1) {
    std::string name = names.data() + at;
    std::string value;
    for (;;) {
      ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
      if (size < 0 && errno == ENODATA) break; // removed meanwhile
      if (size < 0) return errno;
      value.resize(static_cast<size_t>(size));
      size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
      if (size >= 0) {
        value.resize(static_cast<size_t>(size));
        out->emplace_back(name, value);
        break;
      }
      if (errno != ERANGE) return errno;
    }
  }
  return 0;
}

// Whether the file open as fd holds attribute name with exactly value.
static bool has_attribute(int fd, const std::string &name, const std::string &value) {
  std::string now(value.size() + 1, '\0');
  ssize_t size = fgetxattr(fd, name.c_str(), now.data(), now.size());
  return size >= 0 && static_cast<size_t>(size) == value.size() && now.compare(0, value.size(), value) == 0;
}

static constexpr char ACCESS_ACL[] = "system.posix_acl_access";

// Gives the new file fd the attributes of the old file at path. Only those
// the new file lacks are set: one the system gave it already (a security
// label) is no reason to fail. An access ACL the new file took from its
// folder's default, where the old file had none, goes, so no one reads it
// who could not read the old. Empty, or what could not be kept.
static std::string copy_attributes(int fd, const std::string &path) {
  std::vector<std::pair<std::string, std::string>> attributes;
  if (int err = read_attributes(path, &attributes)) return std::string("its attributes: ") + strerror(err);
  bool acl = false;
  for (const auto &[name, value] : attributes) {
    acl = acl || name == ACCESS_ACL;
    if (has_attribute(fd, name, value)) continue;
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0) return name + ": " + strerror(errno);
  }
  if (!acl && fremovexattr(fd, ACCESS_ACL) != 0 && errno != ENODATA && errno != ENOTSUP)
    return std::string(ACCESS_ACL) + ": " + strerror(errno);
  return "";
}

// Makes the new file fd, status *made, the old file's (path, status old)
// in all but its text: owner and group first (a change of owner clears the
// set-id bits a mode may set), then the attributes, then the mode, whose
// group bits are the old ACL's mask, so the mask is never widened. Empty,
// or what could not be kept. The ids are compared with the new file's own,
// which a setgid folder may have given its group.
static std::string copy_identity(int fd, const struct stat &made, const std::string &path, const struct stat &old) {
  if (made.st_uid != old.st_uid && fchown(fd, old.st_uid, old.st_gid) != 0) return "its owner cannot be kept";
  if (made.st_uid == old.st_uid && made.st_gid != old.st_gid && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0)
    return "its group cannot be kept";
  std::string lost = copy_attributes(fd, path);
  if (!lost.empty()) return "its attributes cannot be kept (" + lost + ")";
  return "";
}

// A new file beside target holding the buffer, synced to disk, with mode
// set; with old (the status of the file it is to replace, or null) its
// owner, group and extended attributes too. Its name in *temp and its
// status in *st. 0, or the errno of the failure; or, with what of the old
// file could not be kept in *lost, 0 and no file. Nothing is left behind
// but the file made. The name is made with O_EXCL, so no file or link
// already there is ever followed or written.
static int write_temp(const Buffer *buffer, const std::string &target, mode_t mode, const struct stat *old,
                      std::string *temp, struct stat *st, std::string *lost) {
  std::string name = temp_prefix(target) + "XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int err = write_rope(fd, buffer->text.root);
  if (!err && old && fstat(fd, st) != 0) err = errno;
  if (!err && old) *lost = copy_identity(fd, *st, target, *old);
  if (!err && lost->empty() && fchmod(fd, mode) != 0) err = errno;
  if (!err && lost->empty() && fsync(fd) != 0) err = errno;
  if (!err && fstat(fd, st) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (err || !lost->empty()) {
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
static int write_in_place(const Buffer *buffer, const std::string &target, struct stat *st) {
  int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY);
  if (fd < 0) return errno;
  off_t size = buffer->text.root->char_count;
  int err = 0;
  if (size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    err = errno;
  if (!err) err = write_rope(fd, buffer->text.root);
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

static bool save_failed(const Buffer *buffer, MessageRow *message, const char *why) {
  show_message(message, std::string("cannot save ") + buffer->file.path + ": " + why);
  return false;
}

// The first Ctrl-S for a file that only a write in place saves as it is:
// says why, and arms the second.
static bool offer_in_place(Buffer *buffer, MessageRow *message, const char *why) {
  buffer->file.save_armed = SAVE_ASKED_IN_PLACE;
  show_message(message, std::string("cannot save beside ") + buffer->file.path + ": " + why +
                            "; Ctrl-S again writes it in place");
  return false;
}

bool save_file(Buffer *buffer, MessageRow *message) {
  SaveAsked armed = buffer->file.save_armed;
  buffer->file.save_armed = SAVE_ASKED_NONE;
  std::string target;
  if (int err = save_target(buffer->file.path, &target)) return save_failed(buffer, message, strerror(err));
  struct stat now {};
  bool exists = stat(target.c_str(), &now) == 0;
  if (!exists && errno != ENOENT) return save_failed(buffer, message, strerror(errno));
  if (armed == SAVE_ASKED_NONE && changed_on_disk(buffer->file.disk, exists, now)) {
    buffer->file.save_armed = SAVE_ASKED_CHANGED;
    show_message(message, std::string(buffer->file.path) +
                              (exists ? " changed on disk since it was read" : " was removed from disk") +
                              "; Ctrl-S again to write it anyway");
    return false;
  }
  if (exists && !S_ISREG(now.st_mode)) return save_failed(buffer, message, "not a regular file");
  // The rename would replace a file the user may not write; refuse as a
  // write in place would.
  if (exists && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
    return save_failed(buffer, message, strerror(errno));
  mode_t mode = exists ? now.st_mode & 07777 : 0666 & ~static_cast<mode_t>(buffer->file.umask);
  std::string temp, lost;
  struct stat written {};
  const char *how = "";
  if (armed == SAVE_ASKED_IN_PLACE && exists) {
    if (int err = write_in_place(buffer, target, &written)) return save_failed(buffer, message, strerror(err));
    how = " (in place)";
  } else if (int err = write_temp(buffer, target, mode, exists ? &now : nullptr, &temp, &written, &lost)) {
    // A file the user may write in a folder that takes no new file (a
    // shared file in someone else's folder): only a write in place saves it.
    if (!exists || (err != EACCES && err != EPERM)) return save_failed(buffer, message, strerror(err));
    return offer_in_place(buffer, message, strerror(err));
  } else if (!lost.empty()) {
    // Someone else's file, or one whose ACL the new file could not take:
    // replacing it would change more than its text.
    return offer_in_place(buffer, message, lost.c_str());
  } else if (rename(temp.c_str(), target.c_str()) != 0) {
    int rename_err = errno;
    unlink(temp.c_str());
    // A sticky folder refuses to replace another's file it lets the user write.
    if (!exists || (rename_err != EACCES && rename_err != EPERM))
      return save_failed(buffer, message, strerror(rename_err));
    return offer_in_place(buffer, message, strerror(rename_err));
  } else {
    sync_dir(dir_of(target));
  }
  buffer->file.disk = file_stamp(written);
  // Typing after the save starts a step of its own, so the saved text keeps its name.
  history_end_run(&buffer->history);
  buffer->saved_state = history_state(&buffer->history);
  show_message(message, "saved " + count_text(buffer->text.root) + " to " + buffer->file.path + how);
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
static int keep_in(const Buffer *buffer, const std::string &dir, const std::string &base, std::string *kept,
                   std::string *tried) {
  std::string first = dir + "/" + base;
  *tried = first;
  std::string temp;
  struct stat written {};
  std::string lost;
  if (int err = write_temp(buffer, first, 0600, nullptr, &temp, &written, &lost)) return err;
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

bool keep_unsaved(const Buffer *buffer, std::string *kept, std::string *error) {
  std::string path = buffer->file.path;
  // Room for the suffix and a number, whatever the length of the file's name.
  size_t room = NAME_MAX - strlen(KEEP_SUFFIX) - KEEP_NUMBER_MAX;
  std::string base = fit_name(base_of(path), room) + KEEP_SUFFIX;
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
    int err = keep_in(buffer, dir, base, kept, &tried);
    if (!err) return true;
    if (!error->empty()) error->append("; ");
    // The first place is named as the user named the file.
    if (&dir == &dirs.front()) tried = path.substr(0, path.size() - base_of(path).size()) + base;
    error->append(tried + ": " + strerror(err));
  }
  return false;
}

// Whether entry is a name mkostemp made from prefix.
static bool temp_named(const char *entry, const std::string &prefix) {
  if (strncmp(entry, prefix.data(), prefix.size()) != 0 || strlen(entry) != prefix.size() + TEMP_RANDOM) return false;
  for (const char *c = entry + prefix.size(); *c; c++)
    if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))) return false;
  return true;
}

std::vector<std::string> remove_leftovers(const char *path) {
  std::vector<std::string> removed;
  std::string target;
  if (save_target(path, &target) != 0) return removed;
  std::string prefix = temp_prefix(target);
  std::string dir = dir_of(target);
  prefix.erase(0, dir.size() + 1);
  DIR *folder = opendir(dir.c_str());
  if (!folder) return removed;
  time_t now = time(nullptr);
  while (dirent *entry = readdir(folder)) {
    if (!temp_named(entry->d_name, prefix)) continue;
    struct stat st;
    // Only a plain file of the user's own that no save has touched for a
    // while: another run's save in progress, or someone else's, stays.
    if (fstatat(dirfd(folder), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid() || now - st.st_mtim.tv_sec < LEFTOVER_AGE)
      continue;
    if (unlinkat(dirfd(folder), entry->d_name, 0) == 0) removed.push_back(entry->d_name);
  }
  closedir(folder);
  return removed;
}
