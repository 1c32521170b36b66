// The session: a file loaded into its buffer, the view on it, and their release.
#include "editor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "journal.h"
#include "theme.h"
#include "ts.h"
#include "utils.h"
#include "wake.h"

// Offsets are 32-bit, so a file must stay below 4 GiB.
static constexpr uint64_t FILE_LIMIT = 1ull << 32;

// Leaves one read fills, straight from the file.
static constexpr size_t READ_PIECES = 64;
// Files from this size on are read by two threads.
static constexpr uint64_t PARALLEL_LOAD = 16u << 20;

static bool read_all(int fd, char *buffer, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false; // error, or the file shrank under us
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// The regular file at path, open for reading, with its size in *size and
// its status in *st (may be null); -1 when it cannot be opened or is no
// regular file below 4 GiB, with the reason in *why (may be null).
static int open_regular(const char *path, uint64_t *size, struct stat *st_out = nullptr, std::string *why = nullptr) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; only regular files
  // are read, so it changes nothing else.
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (why) *why = strerror(errno);
    return -1;
  }
  struct stat st;
  const char *problem = nullptr;
  if (fstat(fd, &st) != 0) problem = strerror(errno);
  else if (S_ISDIR(st.st_mode)) problem = strerror(EISDIR);
  else if (!S_ISREG(st.st_mode)) problem = "not a regular file";
  else if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) >= FILE_LIMIT) problem = "4 GiB or more";
  if (problem) {
    if (why) *why = problem;
    close(fd);
    return -1;
  }
  *size = static_cast<uint64_t>(st.st_size);
  if (st_out) *st_out = st;
  return fd;
}

// The first line of the file at path, as far as a "#!" line goes; "" when
// it cannot be read (the load then says why).
static std::string first_line_of(const char *path) {
  uint64_t size = 0;
  int fd = open_regular(path, &size);
  if (fd < 0) return "";
  char bytes[256];
  ssize_t n;
  do n = pread(fd, bytes, sizeof bytes, 0);
  while (n < 0 && errno == EINTR);
  close(fd);
  if (n <= 0) return "";
  const void *newline = memchr(bytes, '\n', static_cast<size_t>(n));
  size_t len = newline ? static_cast<size_t>(static_cast<const char *>(newline) - bytes) : static_cast<size_t>(n);
  try {
    return std::string(bytes, len);
  } catch (...) {
    return "";
  }
}

// The language the file is recognised as; plain text when none claims it.
static const Language *file_language(const char *path) {
  const Language *language = language_for_path(path, first_line_of(path));
  return language ? language : plain_language();
}

char *load_file(const char *path, uint32_t *length) {
  uint64_t size = 0;
  int fd = open_regular(path, &size);
  if (fd < 0) return nullptr;
  char *buffer = static_cast<char *>(malloc(size ? size : 1));
  if (!buffer || !read_all(fd, buffer, size)) {
    free(buffer);
    close(fd);
    return nullptr;
  }
  close(fd);
  *length = static_cast<uint32_t>(size);
  return buffer;
}

// What one read past a file's stated size asks for.
static constexpr uint64_t PAST_SIZE_STEP = 64 * 1024;

// Reads bytes [from, from + size) of fd into b, piece by piece, and with
// to_end on until the end of the file: a file may hold more than its size
// says (one in /proc says 0, one that grew since it was looked at more).
// Returns 0, or the errno of a failed read (EIO for a file that shrank under
// us, EFBIG for one that grew to 4 GiB, ENOMEM when no leaf could be had).
static int read_into_build(int fd, uint64_t from, uint64_t size, RopeBuild *b, bool to_end,
                           std::atomic<uint64_t> *progress = nullptr) {
  uint64_t done = 0;
  for (;;) {
    bool past = done >= size;
    if (past && !to_end) return 0;
    if (past && from + done >= FILE_LIMIT - 1) return EFBIG;
    uint64_t want = past ? std::min(PAST_SIZE_STEP, FILE_LIMIT - 1 - from - done) : size - done;
    iovec pieces[READ_PIECES];
    size_t count = rope_build_room(b, pieces, READ_PIECES, want);
    if (count == 0) return ENOMEM;
    ssize_t n = preadv(fd, pieces, static_cast<int>(count), static_cast<off_t>(from + done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 && past) return 0;
    if (n <= 0) return n < 0 ? errno : EIO;
    rope_build_commit(b, static_cast<uint64_t>(n));
    done += static_cast<uint64_t>(n);
    if (progress) progress->fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
  }
}

// Bytes [from, from + size) of fd, and with to_end on what follows them, read
// straight into the leaves of a new rope by up to `parts` threads, each into
// leaves of its own, then joined: most of a load is faulting in the new
// leaves' pages and copying out of the page cache, and the parts do that side
// by side. Every part but the last ends on a leaf boundary, so every leaf but
// the last stays full. 0 with the rope in *out, or the errno (ENOMEM, EFBIG
// for 4 GiB or more).
static int read_rope_range(int fd, uint64_t from, uint64_t size, bool to_end, uint32_t chunk, size_t parts,
                           std::atomic<uint64_t> *progress, Knot **out) {
  *out = nullptr;
  uint32_t fill = chunk - chunk / 16;
  if (size < PARALLEL_LOAD) parts = 1;
  uint64_t part_bytes = parts > 1 ? size / parts / fill * fill : size;
  std::vector<RopeBuild> builds(parts);
  std::vector<int> errs(parts, 0);
  std::vector<std::thread> helpers;
  auto begin_of = [&](size_t i) { return from + i * part_bytes; };
  auto size_of = [&](size_t i) { return i + 1 == parts ? size - i * part_bytes : part_bytes; };
  for (size_t i = 0; i < parts; i++)
    if (!rope_build_begin(&builds[i], size_of(i), chunk)) errs[i] = ENOMEM;
  auto read_part = [&](size_t i) {
    if (!errs[i])
      errs[i] = read_into_build(fd, begin_of(i), size_of(i), &builds[i], to_end && i + 1 == parts, progress);
  };
  for (size_t i = 1; i < parts; i++) {
    try {
      helpers.emplace_back(read_part, i);
    } catch (...) {
      read_part(i); // no thread to be had
    }
  }
  read_part(0);
  for (std::thread &helper : helpers) helper.join();
  int err = 0;
  for (size_t i = 0; i < parts && !err; i++) err = errs[i];
  if (err) {
    for (RopeBuild &b : builds) rope_build_abandon(&b);
    return err;
  }
  Knot *root = nullptr;
  for (size_t i = 0; i < parts; i++) {
    Knot *part = rope_build_end(&builds[i]);
    Knot *joined = part && (root || i == 0) ? (root ? concat(root, part) : part) : nullptr;
    if (!joined) {
      free_rope(root);
      free_rope(part);
      for (size_t j = i + 1; j < parts; j++) rope_build_abandon(&builds[j]);
      return ENOMEM;
    }
    root = joined;
  }
  *out = root;
  return 0;
}

static std::string load_error(int err) {
  return err == ENOMEM ? "out of memory" : err == EFBIG ? "4 GiB or more" : strerror(err);
}

// A load of a large file under way: the first screen's bytes are in the
// buffer, the rest is read by a thread of its own (and its helpers).
struct StagedLoad {
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> read{0}; // bytes of the rest read so far
  uint64_t rest = 0;             // bytes of the rest, as the file's size says
  Knot *tail = nullptr;          // the rest, once done
  int err = 0;
  std::chrono::steady_clock::time_point began;
  bool told = false; // the message row tells of it
};

// Files from this size on show their first screen before the rest is read.
static constexpr uint64_t STAGED_LOAD = 256u << 20;
// What is read before the first screen: many screens, even of long lines.
static constexpr uint64_t FIRST_BYTES = 1u << 20;
// Threads that read the rest of a staged load.
static constexpr size_t REST_PARTS = 4;
// A load that takes longer than this shows its progress.
static constexpr auto PROGRESS_AFTER = std::chrono::seconds(1);

// The file at path read straight into the leaves of a new rope, with no
// buffer of the whole file. With stage given, a file of STAGED_LOAD or more
// is read only as far as its first bytes, and a thread reads the rest,
// which finish_load joins on. Null, with the reason in *why, when the file
// cannot be read or memory runs out.
static Knot *load_rope(const char *path, struct stat *st, std::string *why, StagedLoad **stage) {
  uint64_t size = 0;
  int fd = open_regular(path, &size, st, why);
  if (fd < 0) return nullptr;
  uint32_t chunk = optimal_chunk_size(size);
  uint32_t fill = chunk - chunk / 16;
  bool staged = stage && size >= STAGED_LOAD;
  uint64_t first = staged ? FIRST_BYTES / fill * fill : size;
  Knot *root = nullptr;
  int err = read_rope_range(fd, 0, first, !staged, chunk, 2, nullptr, &root);
  if (!err && staged) {
    StagedLoad *load = new (std::nothrow) StagedLoad;
    if (load) {
      load->rest = size - first;
      load->began = std::chrono::steady_clock::now();
      try {
        load->thread = std::thread([load, fd, first, chunk] {
          load->err = read_rope_range(fd, first, load->rest, true, chunk, REST_PARTS, &load->read, &load->tail);
          close(fd);
          load->done.store(true);
          wake_render();
        });
        *stage = load;
        return root;
      } catch (...) {
        delete load;
      }
    }
    // No thread to be had: the rest is read here and now.
    Knot *rest = nullptr;
    err = read_rope_range(fd, first, size - first, true, chunk, 2, nullptr, &rest);
    Knot *joined = err ? nullptr : concat(root, rest);
    if (!err && !joined) {
      free_rope(rest);
      err = ENOMEM;
    }
    if (err) free_rope(root);
    root = joined;
  }
  close(fd);
  if (err) {
    *why = load_error(err);
    return nullptr;
  }
  return root;
}

bool load_pending(const Session *session) { return session->loading != nullptr; }

bool load_finished(const Session *session) { return !session->loading || session->loading->done.load(); }

void show_load_progress(Session *session) {
  StagedLoad *load = session->loading;
  if (!load || std::chrono::steady_clock::now() - load->began < PROGRESS_AFTER) return;
  uint64_t read = std::min(load->read.load(std::memory_order_relaxed), load->rest);
  uint64_t percent = load->rest ? read * 100 / load->rest : 100;
  load->told = true;
  show_message(&session->message,
               "loading " + std::string(session->buffer.file.path) + ": " + std::to_string(percent) + "%");
}

bool finish_load(Session *session, std::string *why) {
  StagedLoad *load = session->loading;
  if (!load) return true;
  load->thread.join();
  session->loading = nullptr;
  Buffer &buffer = session->buffer;
  Text &text = buffer.text;
  bool ok = !load->err;
  if (ok) {
    std::unique_lock<std::shared_mutex> lock(text.text_lock);
    Knot *joined = concat(text.root, load->tail);
    if (joined) {
      text.root = joined;
      text.version++;
    } else {
      free_rope(load->tail);
      load->err = ENOMEM;
      ok = false;
    }
  }
  bool told = load->told;
  if (!ok) {
    *why = load_error(load->err);
    delete load;
    return false;
  }
  delete load;
  // The layout's memories of the first bytes may end where the rest begins.
  View &view = session->view;
  view.row_marks = RowMarks{};
  view.long_cluster = LongCluster{};
  view.line_memo = LineMemo{};
  if (told) clear_message(&session->message);
  start_colouring(text, &buffer.colouring);
  record_view(text, &buffer.colouring, view.size.rows, view.size.cols, 0,
              line_to_byte(text.root, view.size.rows, nullptr));
  return true;
}

// A path whose name does not exist at all, not even as a dangling link:
// the name of a file yet to be made. An empty path, or one ending in a
// slash, names a folder at most, never a file a save could make.
static bool names_nothing(const char *path) {
  size_t len = strlen(path);
  if (len == 0 || path[len - 1] == '/') return false;
  struct stat st;
  return lstat(path, &st) != 0 && errno == ENOENT;
}

// What the message row says at open: a query that could not be had, what
// the file's format leaves alone (format_note), a file the user may not
// write, a NAME.save newer than the file, and the leftovers of a save cut
// short, removed.
static void show_open_notes(const Buffer *buffer, const std::string &query_note, const std::string &format_note,
                            MessageRow *message) {
  std::string notes = query_note;
  if (!format_note.empty()) notes += (notes.empty() ? "" : "; ") + format_note;
  const char *path = buffer->file.path;
  if (buffer->file.disk.exists && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) {
    if (!notes.empty()) notes += "; ";
    notes += std::string(path) + " is read-only: " + strerror(errno);
  }
  std::string kept = std::string(path) + ".save";
  struct stat file_st, kept_st;
  bool file_known = buffer->file.disk.exists && stat(path, &file_st) == 0;
  if (stat(kept.c_str(), &kept_st) == 0 && S_ISREG(kept_st.st_mode) &&
      (!file_known || kept_st.st_mtim.tv_sec > file_st.st_mtim.tv_sec ||
       (kept_st.st_mtim.tv_sec == file_st.st_mtim.tv_sec && kept_st.st_mtim.tv_nsec > file_st.st_mtim.tv_nsec))) {
    if (!notes.empty()) notes += "; ";
    notes += kept + " is newer than the file: it holds unsaved changes of an earlier run";
  }
  std::vector<std::string> removed = remove_leftovers(path);
  if (!removed.empty()) {
    if (!notes.empty()) notes += "; ";
    notes += "removed " + (removed.size() == 1 ? removed[0] : std::to_string(removed.size()) + " files") +
             (removed.size() == 1 ? ", left by a save that did not finish" : " left by saves that did not finish");
  }
  if (!notes.empty()) show_message(message, notes);
}

// The editor's own styles the theme names, in place of the defaults.
static void apply_editor_styles(const CaptureTheme &theme, UiStyles *styles) {
  if (theme.find_match) styles->find_match = *theme.find_match;
  if (theme.selection) styles->selection = *theme.selection;
}

// The query of language: ruby.scm with its own theme, or the package's files
// with grammar/theme.txt's. Null when it cannot be had, with why in *why when
// the files are there but do not make a query; files that cannot be read (a
// knot without its grammar folder) say nothing. A package's query comes with
// the injections of its text; without them (why in *why) it colours the
// host's own nodes alone.
static TSQuery *language_query(const Language &language, Colouring *colouring, UiStyles *styles, std::string *why) {
  std::string grammar_dir = get_exe_dir() + "/../grammar";
  std::string theme_path = grammar_dir + "/theme.txt";
  if (!language.query_has_theme && access(theme_path.c_str(), R_OK) != 0) return nullptr;
  for (const char *file : language.highlight_queries)
    if (access((grammar_dir + "/" + file).c_str(), R_OK) != 0) return nullptr;
  if (language.query_has_theme) {
    std::string path = grammar_dir + "/" + language.highlight_queries[0];
    TSQuery *query = load_query(path.c_str(), colouring, styles);
    if (!query) *why = std::string("the query in ") + language.highlight_queries[0] + " does not compile";
    return query;
  }
  CaptureTheme theme;
  // Without its theme a query colours nothing: it is not compiled.
  if (!load_capture_theme(theme_path.c_str(), &theme)) {
    *why = "cannot read theme.txt";
    return nullptr;
  }
  apply_editor_styles(theme, styles);
  TSQuery *query = load_package_query(colouring->language, language, grammar_dir, theme, colouring->highlights,
                                      colouring->query_reading, why);
  // Injections that cannot be had leave the host's own colours, and say why.
  if (query) load_injections(language, grammar_dir, theme, colouring, why);
  return query;
}

// Parser, language and query; any of them may stay null (no colouring).
// A query that cannot be had leaves why it failed in *note.
static void start_highlighting(const Language *language, Colouring *colouring, UiStyles *styles, std::string *note) {
  if (!language->grammar) {
    // Plain text: no colours of its own, but the theme's for Find and the
    // selection, as in every other file.
    CaptureTheme theme;
    if (load_capture_theme((get_exe_dir() + "/../grammar/theme.txt").c_str(), &theme))
      apply_editor_styles(theme, styles);
    return;
  }
  colouring->parser = ts_parser_new();
  colouring->language = language->grammar();
  if (!colouring->parser || !ts_parser_set_language(colouring->parser, colouring->language)) {
    // A grammar of an incompatible version: no colouring rather than a crash.
    ts_parser_delete(colouring->parser);
    colouring->parser = nullptr;
    colouring->language = nullptr;
    return;
  }
  std::string why;
  colouring->query = language_query(*language, colouring, styles, &why);
  if (!why.empty()) try {
      *note =
          std::string(colouring->query ? "no colouring inside " : "no colouring for ") + language->name + ": " + why;
    } catch (...) {
    }
}

Session *new_editor(const char *path, CellPos position, ViewSize size, std::string *error, const Language *language,
                    bool staged) {
  std::string why;
  Session *session = new (std::nothrow) Session{};
  if (!session) {
    if (error) *error = "out of memory";
    return nullptr;
  }
  Buffer &buffer = session->buffer;
  Colouring *colouring = &buffer.colouring;
  UiStyles *styles = &session->styles;
  struct stat st {};
  buffer.file_language = language ? language : file_language(path);
  // The parser and query take about as long to make as a large file takes
  // to read, and need nothing of it: they are made beside the load.
  std::string query_note;
  std::thread highlighting;
  try {
    highlighting = std::thread(start_highlighting, buffer.file_language, colouring, styles, &query_note);
  } catch (...) {
  }
  buffer.text.root = load_rope(path, &st, &why, staged ? &session->loading : nullptr);
  if (highlighting.joinable()) highlighting.join();
  else start_highlighting(buffer.file_language, colouring, styles, &query_note); // no thread to be had
  buffer.file.path = path;
  session->view.buffer = &buffer;
  session->view.position = position;
  session->view.size = size;
  if (buffer.text.root) {
    buffer.file.disk = file_stamp(st);
  } else if (names_nothing(path)) {
    // A new file: an empty buffer, written only when saved.
    buffer.text.root = load("", 0, 0);
    why = "out of memory";
  }
  if (!buffer.text.root) {
    if (error) *error = why;
    ts_parser_delete(colouring->parser);
    if (colouring->query) ts_query_delete(colouring->query);
    release_injections(&colouring->injections);
    delete session;
    return nullptr;
  }
  session->disk_noticed = buffer.file.disk;
  show_open_notes(&buffer, query_note, settle_file_format(&buffer), &session->message);
  // The cursor starts at the text's first place: after a byte order mark.
  put_cursor(&session->view, TextPos{0, 0});
  // Read once, before any thread starts: a save creates new files with it.
  mode_t mask = umask(0);
  umask(mask);
  buffer.file.umask = mask;
  // The rest of a staged load comes first: finish_load starts the colouring.
  if (session->loading) return session;
  // Colouring is made whatever the size: a text that shrinks below the
  // colouring limit is coloured then.
  start_colouring(buffer.text, colouring);
  // The first window: the view's first rows, until a frame records its own.
  record_view(buffer.text, colouring, size.rows, size.cols, 0, line_to_byte(buffer.text.root, size.rows, nullptr));
  return session;
}

// Where an abandoned session stays reachable until the process ends.
static Session *abandoned_session = nullptr;

void abandon_editor(Session *session) { abandoned_session = session; }

void free_editor(Session *session) {
  unwatch_file(session);
  journal_end(session->journal, false);
  find_release(&session->find);
  replace_release(&session->replace);
  Colouring &c = session->buffer.colouring;
  ts_parser_delete(c.parser);
  if (c.tree) ts_tree_delete(c.tree);
  if (c.query) ts_query_delete(c.query);
  release_injections(&c.injections);
  free(c.text);
  if (c.retired) ts_tree_delete(c.retired);
  if (c.shared_tree) ts_tree_delete(c.shared_tree);
  free_rope(session->buffer.text.root);
  delete session;
}
