// The real knot binary in a pseudo-terminal, for end-to-end tests: start it
// with a window size, type into it, follow what it draws through a small
// model of the terminal, and see how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "term_model.h"

// Sanitizer builds (of the tests and so of knot) run many times slower, and
// so does an unoptimised one: the factor by which end-to-end timeouts and
// time limits stretch there.
#if defined(__SANITIZE_THREAD__)
constexpr int SLOW = 20; // a 300 x 1000 frame takes the better part of a second
#elif defined(__SANITIZE_ADDRESS__)
constexpr int SLOW = 8;
#elif !defined(__OPTIMIZE__)
constexpr int SLOW = 3; // a Debug build, with the invariant checks after every event
#else
constexpr int SLOW = 1;
#endif

// Environment for a sanitizer build of the child: stop at the first report
// with a distinctive status, so a report can never pass for a normal exit.
std::vector<std::string> sanitizer_environment();

class KnotPty {
public:
  KnotPty() = default;
  ~KnotPty();
  KnotPty(const KnotPty &) = delete;
  KnotPty &operator=(const KnotPty &) = delete;

  // Starts binary with args (argv[0] is the binary) in a new pseudo-terminal
  // of rows x cols, in directory cwd (empty: the current one), with HOME,
  // TMPDIR and XDG_STATE_HOME folders of the run's own (home(), tmp() and
  // state(); env may name others), removed with the KnotPty. False, with the reason in error(), when the
  // terminal or the process cannot be made.
  bool start(const std::string &binary, const std::vector<std::string> &args, uint16_t rows, uint16_t cols,
             const std::string &cwd = "");

  // Writes all of bytes to the terminal, reading its output meanwhile so a
  // long paste cannot dead-lock against a full output buffer. False if the
  // child went away or timeout_ms passed.
  bool send(const std::string &bytes, int timeout_ms = 10000);
  // Writes bytes to the terminal without reading anything (so a child stuck
  // on a full terminal stays stuck); false if not all could be written.
  bool write_keys(const std::string &bytes);
  // Reads output until pred() holds (true) or timeout_ms passes (false).
  bool wait_until(const std::function<bool()> &pred, int timeout_ms);
  // Reads output for about ms milliseconds.
  void pump(int ms);
  // Waits for the child to end, reading its output; false on timeout (the
  // child is then killed).
  bool wait_exit(int timeout_ms);
  void signal(int sig);
  // Bytes the child wrote that are still unread here (what the pty buffered,
  // up to its line discipline's 4 KiB), and bytes typed that the child has not
  // read yet. Neither reads anything.
  size_t unread_output() const;
  size_t unread_input() const;

  bool exited() const { return done_; }
  // The child's process id (-1 before start).
  pid_t pid() const { return pid_; }
  // waitpid status of the ended child.
  int status() const { return status_; }
  std::string status_text() const;
  // Everything the child wrote to its standard error (a file, not the terminal).
  std::string stderr_text() const;
  // The terminal's attributes now, as the child left them.
  bool attributes(struct termios *out) const;
  const struct termios &original_attributes() const { return original_; }
  const std::string &output() const { return output_; }
  // The HOME, TMPDIR and XDG_STATE_HOME the run was given, unless env named
  // others.
  std::string home() const { return dir_ + "/home"; }
  std::string tmp() const { return dir_ + "/tmp"; }
  std::string state() const { return dir_ + "/state"; }
  const std::string &error() const { return error_; }
  TermModel screen;
  // How the terminal answers knot's questions, as it reads them: its
  // background for OSC 11 (none when empty), 24-bit colour for XTGETTCAP
  // (-1 no answer, 0 no, 1 yes), and DA1, which a terminal answers last.
  struct Answers {
    std::string background; // "rgb:ffff/ffff/ffff", say
    int direct = -1;
    bool attributes = true;
    int delay_ms = 0; // how long after a question its answer comes
  };
  Answers answers;
  // Nonzero: the child drops to this user and group before exec (so that a
  // test run as root can still meet a file it may not read).
  uid_t run_as = 0;
  // Nonzero: the child's RLIMIT_FSIZE, in bytes (a write past it fails).
  rlim_t file_size_limit = 0;
  // NAME=value entries that replace or join the child's environment.
  std::vector<std::string> env;
  // At least 0: the child's standard output instead of the terminal (a pipe,
  // say); the caller keeps and closes it.
  int stdout_fd = -1;

private:
  void read_available(int timeout_ms);
  void answer_questions();
  // Writes the answers whose time has come.
  void send_due_answers();
  size_t answered_ = 0;
  std::string delayed_;
  std::chrono::steady_clock::time_point delayed_due_{};
  bool reap(bool wait);

  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool done_ = false;
  int status_ = 0;
  std::string dir_;
  std::string stderr_path_;
  std::string output_;
  std::string error_;
  struct termios original_ {};
};

// A private temporary directory, removed with everything in it.
struct ScratchDir {
  std::string path;
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  // Writes bytes to name in the directory; returns the full path.
  std::string write(const std::string &name, const std::string &bytes) const;
};

// Contents of a file, or "<unreadable>".
std::string file_bytes(const std::string &path);
// The value of a field of /proc/PID/status ("VmRSS", "ShdPnd"), its leading
// blanks dropped; "" when there is none.
std::string proc_status_field(pid_t pid, const std::string &field);
