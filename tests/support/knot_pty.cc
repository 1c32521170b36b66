// Runs knot in a pseudo-terminal and models what it draws.
#include "knot_pty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a program on the slave side of a pseudo-terminal, feeds what it writes to a screen model
// and answers the questions it asks of the terminal. After start succeeds, read_available is the
// one place where output is taken in; the sending and waiting methods loop over it, so the screen
// moves only while one of them runs. The exit status is collected once by reap, and from then on
// the process id is no longer used. Scratch folders and small file readers serve the tests beside
// it.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll would take that as waiting for ever. Part of a millisecond rounds
// down to 0, which callers treat as time up.
int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

} // namespace

// Separate exit codes let a test tell a sanitizer report from the program's own failure: 86 for
// address or leak, 87 for undefined behaviour, 88 for threads.
std::vector<std::string> sanitizer_environment() {
  std::string supp = std::string(KNOT_SOURCE_DIR) + "/fuzz/lsan.supp";
  return {"ASAN_OPTIONS=halt_on_error=1:exitcode=86:detect_leaks=1:abort_on_error=0",
          "LSAN_OPTIONS=exitcode=86:suppressions=" + supp,
          "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87",
          "TSAN_OPTIONS=halt_on_error=1:exitcode=88:second_deadlock_stack=1"};
}

KnotPty::~KnotPty() {
  // After a failed fork pid_ is -1, and kill on that would signal every process it may reach. A
  // reaped id may already belong to another process.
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
  // The size is set as the terminal is made, so the program finds it right at its first look.
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) {
    error_ = std::string("openpty: ") + strerror(errno);
    return false;
  }
  // Taken before the program runs and can change the terminal's settings.
  tcgetattr(slave_, &original_);
  screen.resize(rows, cols);
  // A folder of the run's own: its standard error, and the HOME, TMPDIR and
  // XDG_STATE_HOME it writes in (kept changes fall back there, the journal
  // of unsaved changes goes there), all removed with it.
  char dir_template[] = "/tmp/knot-e2e-run-XXXXXX";
  if (!mkdtemp(dir_template)) {
    error_ = std::string("mkdtemp: ") + strerror(errno);
    return false;
  }
  dir_ = dir_template;
  for (const char *sub : {"/home", "/tmp", "/state"}) {
    std::string path = dir_ + sub;
    mkdir(path.c_str(), 0700);
    // A run as another user may write there too.
    if (run_as != 0 && chown(path.c_str(), run_as, run_as) != 0) {
      error_ = std::string("chown: ") + strerror(errno);
      return false;
    }
  }
  // mkdtemp makes the folder for its owner alone; 0711 lets the other user pass through to the
  // subfolders without listing it.
  if (run_as != 0) chmod(dir_.c_str(), 0711);
  stderr_path_ = dir_ + "/stderr";
  // Opened before the fork, so a failure can still be reported through error_.
  int err_fd = open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (err_fd < 0) {
    error_ = "open " + stderr_path_ + ": " + strerror(errno);
    return false;
  }

  std::vector<std::string> env_strings;
  // The caller's terminal type, colour hint and sanitizer options are left out, so a run doesn't
  // depend on where the tests are started.
  for (char **e = environ; *e; e++)
    if (strncmp(*e, "TERM=", 5) != 0 && strncmp(*e, "COLORFGBG=", 10) != 0 && strstr(*e, "SAN_OPTIONS=") == nullptr)
      env_strings.push_back(*e);
  env_strings.push_back("TERM=xterm-256color");
  for (const std::string &s : sanitizer_environment()) env_strings.push_back(s);
  std::vector<std::string> entries = {"HOME=" + dir_ + "/home", "TMPDIR=" + dir_ + "/tmp",
                                      "XDG_STATE_HOME=" + dir_ + "/state"};
  // The caller's entries come after the defaults and so win: "HOME=/x" in env removes the HOME set
  // just above. The name is compared with its "=", so HOME doesn't match HOMEPAGE.
  entries.insert(entries.end(), env.begin(), env.end());
  for (const std::string &entry : entries) {
    std::string name = entry.substr(0, entry.find('=') + 1);
    env_strings.erase(std::remove_if(env_strings.begin(), env_strings.end(),
                                     [&](const std::string &e) { return e.rfind(name, 0) == 0; }),
                      env_strings.end());
    env_strings.push_back(entry);
  }
  // These arrays point into env_strings and arg_strings, which must not change from here to
  // execve. Building them before the fork leaves the child no memory to allocate.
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
    // Only the leader of a session without a terminal can take one as its controlling terminal, so
    // setsid comes before the ioctl.
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(stdout_fd >= 0 ? stdout_fd : slave_, 1);
    dup2(err_fd, 2);
    // Done after the dup2 calls, which still need these descriptors. It also closes the child's
    // copy of the master side.
    for (int fd = 3; fd < 1024; fd++) close(fd);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // The group is changed first, as the right to do so goes with the user. Each failed step has
    // its own exit code: 126 folder, 125 user, 124 limit, 127 exec.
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
  // Reading must not block, because read_available reads until nothing is left. The parent keeps
  // slave_ open, so the terminal and its last output outlive the program.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  return true;
}

void KnotPty::read_available(int timeout_ms) {
  send_due_answers();
  // The wait is cut short when a delayed answer falls due earlier; the second send_due_answers,
  // after poll, then sends it on time.
  if (!delayed_.empty()) {
    int due = ms_left(delayed_due_);
    if (timeout_ms < 0 || due < timeout_ms) timeout_ms = due;
  }
  pollfd pfd{master_, POLLIN, 0};
  int ready = poll(&pfd, 1, timeout_ms);
  send_due_answers();
  if (ready <= 0) return;
  char buf[65536];
  for (;;) {
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return;
    std::string chunk(buf, static_cast<size_t>(n));
    output_ += chunk;
    screen.feed(chunk);
    answer_questions();
  }
}

void KnotPty::answer_questions() {
  // answered_ persists between calls, so a question is handled once, even when the settings give
  // it no answer.
  for (; answered_ < screen.questions.size(); answered_++) {
    const std::string &q = screen.questions[answered_];
    std::string reply;
    if (q == "background" && !answers.background.empty()) reply = "\x1b]11;" + answers.background + "\x1b\\";
    // A negative direct means silence, 0 a refusal and other values a yes with a value. The name
    // goes back in hex: "RGB" as 524742.
    if ((q == "RGB" || q == "Tc") && answers.direct >= 0)
      reply = std::string("\x1bP") + (answers.direct ? "1" : "0") + "+r" + (q == "RGB" ? "524742" : "5463") +
              (answers.direct ? "=382F382F38" : "") + "\x1b\\";
    if (q == "attributes" && answers.attributes) reply = "\x1b[?62;22c";
    if (reply.empty()) continue;
    if (answers.delay_ms == 0) {
      write_keys(reply);
      continue;
    }
    // The first waiting reply sets the time for all. With a delay of 50 ms, replies made at 0 and
    // 30 ms both go out at 50.
    if (delayed_.empty()) delayed_due_ = Clock::now() + std::chrono::milliseconds(answers.delay_ms);
    delayed_ += reply;
  }
}

void KnotPty::send_due_answers() {
  if (delayed_.empty() || Clock::now() < delayed_due_) return;
  write_keys(delayed_);
  delayed_.clear();
}

bool KnotPty::reap(bool wait) {
  if (done_) return true;
  int status = 0;
  // With WNOHANG a running program gives 0, which leaves done_ false.
  pid_t r = waitpid(pid_, &status, wait ? 0 : WNOHANG);
  if (r == pid_) {
    done_ = true;
    status_ = status;
  }
  return done_;
}

// Returns false when the program ends or time runs out; part of the bytes may have been sent by
// then.
bool KnotPty::send(const std::string &bytes, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < bytes.size()) {
    if (reap(false) || ms_left(deadline) == 0) return false;
    // Output is read between writes: a program stuck writing to a full terminal would never get to
    // its input.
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
      // What was written just before the exit or deadline may still be unread, so it is taken in
      // for one last test.
      read_available(0);
      return pred();
    }
    // Short waits let a condition that isn't about output, such as a file's content, be tested
    // again soon.
    read_available(left < 5 ? left : 5);
  }
}

void KnotPty::pump(int ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (ms_left(deadline) > 0) read_available(ms_left(deadline));
}

// On timeout the program is killed and reaped, so status_text then reports a signal unless it
// exited by itself just before.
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

// A single write with no reading and no retry, unlike send: false also when only part was taken.
bool KnotPty::write_keys(const std::string &bytes) {
  return master_ >= 0 && write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

size_t KnotPty::unread_output() const {
  int n = 0;
  return master_ >= 0 && ioctl(master_, FIONREAD, &n) == 0 ? static_cast<size_t>(n) : 0;
}

// Asks the slave side, so it counts keys the program hasn't read; unread_output asks the master
// side for output not yet fed to the screen. Both give 0 on failure.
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
  // An empty path marks a folder that couldn't be made, and the destructor then runs no command.
  path = made ? made : "";
}

ScratchDir::~ScratchDir() {
  if (path.empty()) return;
  // Make every entry removable again first (some tests take permissions away).
  std::string command = "chmod -R u+rwx '" + path + "' 2>/dev/null; rm -rf '" + path + "'";
  int ignored = system(command.c_str());
  (void)ignored;
}

// Returns the path even if opening or writing fails, so a caller can't tell from the result. The
// loop carries on after a partial write.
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
  // The marker tells a file that can't be opened from an empty one, which gives "".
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
  // The added newline lets the first line match too, while the key still matches only at the start
  // of a line.
  size_t at = ("\n" + text).find(key);
  if (at == std::string::npos) return "";
  // The 1 taken off makes up for that added newline. For "Name:\tknot\n" and field Name, at is 0
  // and the key 6 long, so from is 5, the tab; skipping it leaves "knot".
  size_t from = at + key.size() - 1;
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) from++;
  size_t end = text.find('\n', from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}
