// Runs knot in a pseudo-terminal and models what it draws.
#include "knot_pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Cells a code point takes, as the system's wcwidth gives them in a UTF-8
// locale (what tmux and xterm draw): -1 for what it does not know.
int system_width(uint32_t cp) {
  static const locale_t utf8 = [] {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (l) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  if (!utf8) return cp < 0x7F ? 1 : -1;
  locale_t old = uselocale(utf8);
  int w = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return w;
}

// Length of the UTF-8 character at s[i], 0 while it may still be arriving,
// -1 when malformed.
int utf8_length(const std::string &s, size_t i, uint32_t *cp) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  int need = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : -1;
  if (need < 0) return -1;
  uint32_t value = need == 1 ? b : b & (0xFF >> (need + 1));
  for (int k = 1; k < need; k++) {
    if (i + k >= s.size()) return 0;
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return -1;
    value = (value << 6) | (c & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  *cp = value;
  return need;
}

bool is_colour(const std::string &params) {
  unsigned kind, r, g, b;
  char tail;
  return sscanf(params.c_str(), "%u;2;%u;%u;%u%c", &kind, &r, &g, &b, &tail) == 4 && (kind == 38 || kind == 48) &&
         r < 256 && g < 256 && b < 256;
}

} // namespace

void TermModel::resize(uint32_t h, uint32_t w) {
  height = h;
  width = w;
  cells.assign(static_cast<size_t>(h) * w, "");
  fg.assign(static_cast<size_t>(h) * w, 0);
  continuation.assign(static_cast<size_t>(h) * w, 0);
  row = col = 0;
  after_joiner = false;
}

// Clears the cell at k and, when it is half of a wide character, the other
// half too, as terminals do when either half is written over.
void TermModel::clear_cell(size_t k) {
  size_t row_start = k - k % width;
  size_t lead = k;
  while (lead > row_start && continuation[lead]) lead--;
  cells[lead].clear();
  for (size_t c = lead + 1; c < row_start + width && continuation[c]; c++) {
    continuation[c] = 0;
    cells[c].clear();
  }
  continuation[k] = 0;
  cells[k].clear();
}

void TermModel::put(const std::string &bytes, uint32_t cp) {
  if (!alternate) return; // the summary and messages on the normal screen
  int w = system_width(cp);
  // A character the system cannot measure is dropped, as tmux does.
  if (w < 0) return;
  // Zero-width characters, and a wide one after a zero width joiner, go
  // into the cell written last.
  if (w == 0 || (w == 2 && after_joiner)) {
    if (has_last) cells[last] += bytes;
    after_joiner = cp == 0x200D;
    return;
  }
  after_joiner = false;
  if (row < height && col + static_cast<uint32_t>(w) <= width) {
    size_t k = static_cast<size_t>(row) * width + col;
    for (int i = 0; i < w; i++) clear_cell(k + static_cast<size_t>(i));
    cells[k] = bytes;
    fg[k] = current_fg;
    for (int i = 1; i < w; i++) continuation[k + static_cast<size_t>(i)] = 1;
    last = k;
    has_last = true;
  }
  col += static_cast<uint32_t>(w);
}

// The sequences knot writes: set-up and restore, frames, the cursor.
void TermModel::sequence(const std::string &params, char final) {
  if (final == 'H') {
    unsigned r = 1, c = 1;
    if (!params.empty() && sscanf(params.c_str(), "%u;%u", &r, &c) != 2) {
      foreign.push_back("CSI " + params + "H");
      return;
    }
    row = r - 1;
    col = c - 1;
    after_joiner = false;
  } else if (final == 'J' && params == "2") {
    for (std::string &cell : cells) cell.clear();
    std::fill(continuation.begin(), continuation.end(), 0);
  } else if (final == 'm') {
    static const char *known[] = {"0", "39", "49", "3", "23", "1", "22", "4", "24"};
    bool ok = is_colour(params);
    for (const char *k : known) ok = ok || params == k;
    if (!ok) foreign.push_back("SGR " + params);
    unsigned r, g, b;
    if (sscanf(params.c_str(), "38;2;%u;%u;%u", &r, &g, &b) == 3) current_fg = (r << 16) | (g << 8) | b;
    if (params == "0" || params == "39") current_fg = 0;
  } else if (final == 's' && params.empty()) {
    saved_row = row;
    saved_col = col;
  } else if (final == 'u' && params.empty()) {
    row = saved_row;
    col = saved_col;
  } else if (final == 'q' && (params == "0 " || params == "2 " || params == "5 ")) {
  } else if ((final == 'h' || final == 'l') && (params == "?1006" || params == "?2004")) {
    // SGR mouse reports and bracketed paste: modes of the input side.
  } else if ((final == 'h' || final == 'l') && (params == "?1049" || params == "?1002" || params == "?25")) {
    bool on = final == 'h';
    if (params == "?1049") {
      if (on && !alternate) entered++;
      if (!on && alternate) left++;
      alternate = on;
      if (on) {
        for (std::string &cell : cells) cell.clear();
        std::fill(continuation.begin(), continuation.end(), 0);
      }
    } else if (params == "?1002") {
      mouse = on;
    } else {
      cursor_shown = on;
    }
  } else {
    foreign.push_back("CSI " + params + final);
  }
}

void TermModel::feed(const std::string &bytes) {
  pending += bytes;
  size_t i = 0;
  while (i < pending.size()) {
    unsigned char b = static_cast<unsigned char>(pending[i]);
    if (b == 0x1b) {
      if (i + 1 >= pending.size()) break;
      if (pending[i + 1] != '[') {
        foreign.push_back(std::string("ESC ") + pending[i + 1]);
        i += 2;
        continue;
      }
      size_t k = i + 2;
      while (k < pending.size() && static_cast<unsigned char>(pending[k]) >= 0x20 &&
             static_cast<unsigned char>(pending[k]) < 0x40)
        k++;
      if (k >= pending.size()) break;
      char final = pending[k];
      if (final < 0x40 || final > 0x7e) {
        foreign.push_back("broken CSI");
        i = k;
        continue;
      }
      sequence(pending.substr(i + 2, k - i - 2), final);
      i = k + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7f) {
      // Line ends only on the normal screen: the summary after the restore.
      if (alternate || (b != '\r' && b != '\n')) foreign.push_back("control " + std::to_string(b));
      i++;
      continue;
    }
    uint32_t cp = 0;
    int n = utf8_length(pending, i, &cp);
    if (n == 0) break;
    if (n < 0) {
      foreign.push_back("malformed UTF-8");
      i++;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9f) foreign.push_back("C1 control");
    else put(pending.substr(i, static_cast<size_t>(n)), cp);
    i += static_cast<size_t>(n);
  }
  pending.erase(0, i);
}

std::string TermModel::line(uint32_t r) const {
  std::string out;
  if (r >= height) return out;
  for (uint32_t c = 0; c < width; c++) {
    size_t k = static_cast<size_t>(r) * width + c;
    if (continuation[k]) continue; // the wide character before covers it
    out += cells[k].empty() ? " " : cells[k];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

uint32_t TermModel::filled(uint32_t r) const {
  uint32_t n = 0;
  for (uint32_t c = 0; r < height && c < width; c++) {
    size_t k = static_cast<size_t>(r) * width + c;
    n += continuation[k] || !cells[k].empty();
  }
  return n;
}

std::string TermModel::text(uint32_t count) const {
  std::string out;
  for (uint32_t r = 0; r < count && r < height; r++) out += (r ? "\n" : "") + line(r);
  return out;
}

std::vector<std::string> sanitizer_environment() {
  std::string supp = std::string(KNOT_SOURCE_DIR) + "/fuzz/lsan.supp";
  return {"ASAN_OPTIONS=halt_on_error=1:exitcode=86:detect_leaks=1:abort_on_error=0",
          "LSAN_OPTIONS=exitcode=86:suppressions=" + supp,
          "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87",
          "TSAN_OPTIONS=halt_on_error=1:exitcode=88:second_deadlock_stack=1"};
}

KnotPty::~KnotPty() {
  if (pid_ > 0 && !done_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  if (!dir_.empty()) {
    std::string command = "rm -rf '" + dir_ + "'";
    int ignored = system(command.c_str());
    (void)ignored;
  }
}

bool KnotPty::start(const std::string &binary, const std::vector<std::string> &args, uint16_t rows, uint16_t cols,
                    const std::string &cwd) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    error_ = std::string("openpty: ") + strerror(errno);
    return false;
  }
  tcgetattr(slave_, &original_);
  screen.resize(rows, cols);
  // A folder of the run's own: its standard error, and the HOME and TMPDIR
  // it writes in (kept changes fall back there), all removed with it.
  char dir_template[] = "/tmp/knot-e2e-run-XXXXXX";
  if (!mkdtemp(dir_template)) {
    error_ = std::string("mkdtemp: ") + strerror(errno);
    return false;
  }
  dir_ = dir_template;
  for (const char *sub : {"/home", "/tmp"}) {
    std::string path = dir_ + sub;
    mkdir(path.c_str(), 0700);
    // A run as another user may write there too.
    if (run_as != 0 && chown(path.c_str(), run_as, run_as) != 0) {
      error_ = std::string("chown: ") + strerror(errno);
      return false;
    }
  }
  if (run_as != 0) chmod(dir_.c_str(), 0711);
  stderr_path_ = dir_ + "/stderr";
  int err_fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err_fd < 0) {
    error_ = "open " + stderr_path_ + ": " + strerror(errno);
    return false;
  }

  std::vector<std::string> env_strings;
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "TERM=", 5) != 0 && strstr(*e, "SAN_OPTIONS=") == nullptr) env_strings.push_back(*e);
  env_strings.push_back("TERM=xterm-256color");
  for (const std::string &s : sanitizer_environment()) env_strings.push_back(s);
  std::vector<std::string> entries = {"HOME=" + dir_ + "/home", "TMPDIR=" + dir_ + "/tmp"};
  entries.insert(entries.end(), env.begin(), env.end());
  for (const std::string &entry : entries) {
    std::string name = entry.substr(0, entry.find('=') + 1);
    env_strings.erase(std::remove_if(env_strings.begin(), env_strings.end(),
                                     [&](const std::string &e) { return e.rfind(name, 0) == 0; }),
                      env_strings.end());
    env_strings.push_back(entry);
  }
  std::vector<char *> envp, argv;
  for (std::string &s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = args;
  arg_strings.insert(arg_strings.begin(), binary);
  for (std::string &s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    error_ = std::string("fork: ") + strerror(errno);
    close(err_fd);
    return false;
  }
  if (pid_ == 0) {
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(stdout_fd >= 0 ? stdout_fd : slave_, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 1024; fd++) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    if (run_as != 0 && (setgid(run_as) != 0 || setuid(run_as) != 0)) _exit(125);
    if (file_size_limit) {
      struct rlimit limit {
        file_size_limit, file_size_limit
      };
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(124);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(err_fd);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void KnotPty::read_available(int timeout_ms) {
  pollfd pfd{master_, POLLIN, 0};
  if (poll(&pfd, 1, timeout_ms) <= 0) return;
  char buf[65536];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return;
    std::string chunk(buf, static_cast<size_t>(n));
    output_ += chunk;
    screen.feed(chunk);
  }
}

bool KnotPty::reap(bool wait) {
  if (done_) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (r == pid_) {
    done_ = true;
    status_ = status;
  }
  return done_;
}

bool KnotPty::send(const std::string &bytes, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < bytes.size()) {
    if (reap(false) || ms_left(deadline) == 0) return false;
    pollfd pfds[2] = {{master_, POLLOUT, 0}, {master_, POLLIN, 0}};
    poll(pfds, 2, 10);
    if (pfds[0].revents & POLLOUT) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
    }
    read_available(0);
  }
  return true;
}

bool KnotPty::wait_until(const std::function<bool()> &pred, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (pred()) return true;
    int left = ms_left(deadline);
    if (left == 0 || reap(false)) {
      read_available(0);
      return pred();
    }
    read_available(left < 5 ? left : 5);
  }
}

void KnotPty::pump(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (ms_left(deadline) > 0) read_available(ms_left(deadline));
}

bool KnotPty::wait_exit(int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reap(false)) {
    if (ms_left(deadline) == 0) {
      kill(pid_, SIGKILL);
      reap(true);
      read_available(0);
      return false;
    }
    read_available(5);
  }
  // What it wrote last is still in the terminal.
  for (int i = 0; i < 3; i++) read_available(1);
  return true;
}

void KnotPty::signal(int sig) {
  if (pid_ > 0 && !done_) kill(pid_, sig);
}

bool KnotPty::write_keys(const std::string &bytes) {
  return master_ >= 0 && write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

size_t KnotPty::unread_output() const {
  int n = 0;
  return master_ >= 0 && ioctl(master_, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

size_t KnotPty::unread_input() const {
  int n = 0;
  return slave_ >= 0 && ioctl(slave_, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

std::string KnotPty::status_text() const {
  if (!done_) return "still running";
  if (WIFEXITED(status_)) return "exit status " + std::to_string(WEXITSTATUS(status_));
  if (WIFSIGNALED(status_)) return std::string("signal ") + strsignal(WTERMSIG(status_));
  return "status " + std::to_string(status_);
}

std::string KnotPty::stderr_text() const { return file_bytes(stderr_path_); }

bool KnotPty::attributes(struct termios *out) const { return tcgetattr(slave_, out) == 0; }

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/knot-e2e-XXXXXX";
  const char *made = mkdtemp(tmpl);
  path = made ? made : "";
}

ScratchDir::~ScratchDir() {
  if (path.empty()) return;
  // Make every entry removable again first (some tests take permissions away).
  std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
  int ignored = system(command.c_str());
  (void)ignored;
}

std::string ScratchDir::write(const std::string &name, const std::string &bytes) const {
  std::string p = path + "/" + name;
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return p;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
  return p;
}

std::string file_bytes(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<unreadable>";
  std::string out;
  char buf[1 << 16];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

std::string proc_status_field(pid_t pid, const std::string &field) {
  std::string text = file_bytes("/proc/" + std::to_string(pid) + "/status");
  std::string key = "\n" + field + ":";
  size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return "";
  size_t from = at + key.size() - 1;
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) from++;
  size_t end = text.find('\n', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}
