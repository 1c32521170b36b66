// The journal's file and its writer: records framed with their length and a
// checksum, appended by the main thread to a buffer in memory and written
// from there by a thread of the journal's own, so no key ever waits on the
// disk.
#include "journal.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

#include "editor.h"
#include "journal_file.h"
#include "wake.h"

// A burst of keys (a held key, a paste of many events) goes out as one write.
static constexpr auto WRITE_DELAY = std::chrono::milliseconds(10);
// What was written reaches the disk itself at most this long after: a power
// cut loses at most the last second or so of typing, and a key costs no sync.
static constexpr auto SYNC_PERIOD = std::chrono::seconds(1);
// The longest journal_end waits for the writer before letting it go.
static constexpr auto END_GRACE = std::chrono::seconds(1);

std::string journal_folder() {
  const char *state = getenv("XDG_STATE_HOME");
  if (state && state[0] == '/') return std::string(state) + "/knot";
  const char *home = getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/knot";
  return "";
}

std::string journal_file_name(const std::string &real_path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string name;
  for (unsigned char c : real_path) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (plain) {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += hex[c >> 4];
      name += hex[c & 15];
    }
  }
  name += JOURNAL_SUFFIX;
  if (name.size() <= NAME_MAX) return name;
  uint64_t hash = 14695981039346656037ull; // FNV-1a
  for (unsigned char c : real_path) hash = (hash ^ c) * 1099511628211ull;
  char mark[32];
  snprintf(mark, sizeof(mark), "~%016llx", static_cast<unsigned long long>(hash));
  return mark + std::string(JOURNAL_SUFFIX);
}

std::string journal_real_path(const char *path) {
  if (char *real = realpath(path, nullptr)) {
    std::string out = real;
    free(real);
    return out;
  }
  // A file yet to be made: its folder resolved, its name as given.
  std::string p = path;
  size_t slash = p.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return "";
  char *real = realpath(dir.c_str(), nullptr);
  if (!real) return "";
  std::string out = real;
  free(real);
  return (out == "/" ? "" : out) + "/" + base;
}

// Under the mutex: whether the writer has anything to do now.
static bool writer_has_work(const Journal *j) {
  return j->stop || j->remove || !j->pending.empty() || j->flush_asked > j->flush_done;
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

// Makes the journal file, 0600 and new (never an existing file or a link
// followed), locked against another run of the same file, and puts the
// journal's magic first.
static int create_file(Journal *j) {
  int fd = open(j->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return errno;
  flock(fd, LOCK_EX | LOCK_NB);
  if (int err = write_all(fd, JOURNAL_MAGIC, JOURNAL_MAGIC_LEN)) {
    close(fd);
    unlink(j->path.c_str());
    return err;
  }
  j->file = JournalFile{fd, JOURNAL_MAGIC_LEN, true};
  return 0;
}

static void drop_file(Journal *j) {
  if (j->file.fd < 0) return;
  unlink(j->path.c_str());
  close(j->file.fd);
  j->file = JournalFile{};
}

// Writes framed records, their checksums filled in first. A write that
// fails is cut back to the last whole record, so the journal on disk never
// ends in a record the failure tore; the journal then stops.
static void write_records(Journal *j, std::string &bytes) {
  fill_checksums(&bytes);
  int err = j->file.fd < 0 ? create_file(j) : 0;
  if (!err) err = write_all(j->file.fd, bytes.data(), bytes.size());
  if (!err) {
    j->file.length += bytes.size();
    j->file.unsynced = true;
    return;
  }
  if (j->file.fd >= 0 && ftruncate(j->file.fd, static_cast<off_t>(j->file.length)) == 0) lseek(j->file.fd, 0, SEEK_END);
  j->failed = err;
  wake_render();
}

static void writer_loop(Journal *j) {
  auto last_sync = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(j->mutex);
  for (;;) {
    if (j->file.unsynced) j->wake.wait_until(lock, last_sync + SYNC_PERIOD, [&] { return writer_has_work(j); });
    else j->wake.wait(lock, [&] { return writer_has_work(j); });
    if (!j->stop && !j->pending.empty() && j->flush_asked == j->flush_done)
      j->wake.wait_for(lock, WRITE_DELAY, [&] { return j->stop || j->flush_asked > j->flush_done; });
    std::string bytes;
    bytes.swap(j->pending);
    bool remove = std::exchange(j->remove, false);
    bool stop = j->stop;
    uint64_t flush = j->flush_asked;
    lock.unlock();
    if (remove) drop_file(j);
    if (!bytes.empty() && !j->failed) write_records(j, bytes);
    auto now = std::chrono::steady_clock::now();
    if (j->file.unsynced && (stop || flush > j->flush_done || now >= last_sync + SYNC_PERIOD)) {
      fdatasync(j->file.fd);
      j->file.unsynced = false;
      last_sync = now;
    }
    lock.lock();
    j->flush_done = flush;
    j->wake.notify_all();
    if (stop && j->pending.empty() && !j->remove) break;
  }
  if (j->file.fd >= 0) close(j->file.fd);
  j->file.fd = -1;
  j->writer_done = true;
  j->wake.notify_all();
}

Journal *journal_make(const std::string &path, const std::string &real_path, const FileStamp &stamp, int fd,
                      uint64_t length) {
  Journal *j = new (std::nothrow) Journal;
  if (!j) return nullptr;
  j->path = path;
  j->real_path = real_path;
  j->stamp = stamp;
  if (fd >= 0) {
    // Records follow those of an earlier run, a torn one cut off first.
    if (ftruncate(fd, static_cast<off_t>(length)) == 0 && lseek(fd, 0, SEEK_END) >= 0) {
      j->file = JournalFile{fd, length, false};
      j->header_due = false;
    } else {
      close(fd);
      unlink(path.c_str());
    }
  }
  try {
    j->writer = std::thread(writer_loop, j);
  } catch (...) {
    if (j->file.fd >= 0) close(j->file.fd);
    delete j;
    return nullptr;
  }
  return j;
}

void journal_record(Journal *j, const TextChange &change, const char *removed) {
  if (!j || j->replaying || j->failed.load(std::memory_order_relaxed)) return;
  bool was_empty;
  try {
    std::lock_guard<std::mutex> lock(j->mutex);
    was_empty = j->pending.empty();
    if (j->header_due) append_header(&j->pending, j->real_path, j->stamp);
    j->header_due = false;
    if (!append_change(&j->pending, change.start, removed, change.removed, change.text, change.inserted))
      j->failed = EFBIG;
  } catch (...) {
    // No memory for the copy: the journal stops rather than keep a gap.
    j->failed = ENOMEM;
    return;
  }
  if (was_empty) j->wake.notify_one();
}

void journal_saved(Journal *j, const FileStamp &disk) {
  if (!j) return;
  {
    std::lock_guard<std::mutex> lock(j->mutex);
    j->pending.clear();
    j->remove = true;
    // A fresh journal may succeed where the last one's write failed.
    j->failed = 0;
  }
  j->stamp = disk;
  j->header_due = true;
  j->failure_told = false;
  j->wake.notify_one();
}

bool journal_running(const Journal *j) { return j && !j->failed.load(std::memory_order_relaxed); }

std::string journal_failure(Journal *j) {
  if (!j || j->failure_told) return "";
  int err = j->failed.load();
  if (!err) return "";
  j->failure_told = true;
  return std::string("The journal of unsaved changes stopped (") + strerror(err) +
         "); editing goes on, Ctrl-S saves as before";
}

void journal_end(Journal *j, bool remove) {
  if (!j) return;
  bool done;
  {
    std::unique_lock<std::mutex> lock(j->mutex);
    if (remove) {
      j->pending.clear();
      j->remove = true;
    }
    j->stop = true;
    j->wake.notify_all();
    done = j->wake.wait_for(lock, END_GRACE, [&] { return j->writer_done; });
  }
  if (!done) {
    // A writer stuck on the disk is let go with its journal, which it alone
    // still reads; the process ends without waiting for it.
    j->writer.detach();
    return;
  }
  j->writer.join();
  delete j;
}

std::string journal_path(const Journal *j) { return j ? j->path : ""; }

bool journal_flush(Journal *j) {
  if (!j) return false;
  std::unique_lock<std::mutex> lock(j->mutex);
  uint64_t asked = ++j->flush_asked;
  j->wake.notify_all();
  j->wake.wait(lock, [&] { return j->flush_done >= asked || j->writer_done; });
  return !j->failed;
}
