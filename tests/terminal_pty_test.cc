// The real binary in a pseudo-terminal: what it sets up, and that it gives
// the terminal back exactly on every way out (Ctrl-Q, signals, failures).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "knot_pty.h"
#include "tmux_session.h"
#include "ui.h"

namespace {

const std::string SETUP = "\x1b[22;0t\x1b[?1049h\x1b[2 q\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?1004h\x1b[?25l";
const std::string RESTORE = "\x1b[?2026l\x1b[?1049l\x1b[0 q\x1b[?1002l\x1b[?1006l\x1b[?2004l\x1b[?1004l\x1b[?25h"
                            "\x1b[23;0t";
const std::string FIRST_FRAME = "\x1b[?2026h\x1b[s\x1b[?25l\x1b[0m\x1b[2J\x1b[H";
// Generous: sanitizer builds start slowly on a busy machine.
constexpr int WAIT_MS = 10000;

// The attributes a fresh pseudo-terminal starts with: cooked, echoing.
termios fresh_attributes() {
  int master = -1, slave = -1;
  termios t{};
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &t);
    close(master);
    close(slave);
  }
  return t;
}

::testing::AssertionResult same_attributes(const termios &a, const termios &b) {
  if (a.c_iflag != b.c_iflag) return ::testing::AssertionFailure() << "c_iflag differs";
  if (a.c_oflag != b.c_oflag) return ::testing::AssertionFailure() << "c_oflag differs";
  if (a.c_cflag != b.c_cflag) return ::testing::AssertionFailure() << "c_cflag differs";
  if (a.c_lflag != b.c_lflag) return ::testing::AssertionFailure() << "c_lflag differs";
  for (int i = 0; i < NCCS; i++) {
    if (a.c_cc[i] != b.c_cc[i]) return ::testing::AssertionFailure() << "c_cc[" << i << "] differs";
  }
  if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
    return ::testing::AssertionFailure() << "speed differs";
  return ::testing::AssertionSuccess();
}

// A file for the editor to open, in a folder of its own: the copy of
// unsaved changes a signal makes lands beside it and goes with the folder.
struct TempFile {
  ScratchDir dir;
  std::string path = dir.write("pty.rb", "puts 'hello'\n");
};

// knot running on the slave side of a pseudo-terminal; the test holds the
// master and, to look at its attributes from outside, the slave too.
struct Knot {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;
  std::string output;
  termios initial = fresh_attributes();

  // stderr_path: where knot's standard error goes (empty: the terminal);
  // ignore_hangup: started as nohup would; hold_output: the terminal's output
  // suspended (as by XOFF) until the test resumes it, so knot's first write,
  // in its set-up, waits.
  explicit Knot(const std::string &path, const std::string &stderr_path = "", bool ignore_hangup = false,
                bool hold_output = false) {
    winsize ws{24, 80, 0, 0};
    pid = forkpty(&master, nullptr, &initial, &ws);
    if (pid == 0) {
      // The crash signals would leave core files behind.
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);
      if (hold_output) tcflow(STDOUT_FILENO, TCOOFF);
      if (!stderr_path.empty()) {
        int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
      }
      execl(KNOT_BINARY, KNOT_BINARY, path.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    if (pid > 0) slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Knot() {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }

  // Reads what knot wrote for up to timeout_ms; false on timeout or when
  // nothing more can come.
  bool read_some(int timeout_ms) {
    pollfd pfd{master, POLLIN, 0};
    if (poll(&pfd, 1, timeout_ms) <= 0) return false;
    char buf[4096];
    ssize_t n = read(master, buf, sizeof(buf));
    if (n <= 0) return false;
    output.append(buf, static_cast<size_t>(n));
    return true;
  }
  bool read_until(const std::string &needle) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while (output.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      read_some(50);
    }
    return true;
  }
  void type(const std::string &bytes) const {
    ssize_t ignored = write(master, bytes.data(), bytes.size());
    (void)ignored;
  }
  // Waits for the end, reading all output meanwhile (a full terminal would
  // block knot's writes); returns the wait status, or -1 on timeout.
  int wait_end() {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      pid_t r = waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        while (read_some(20)) {
        }
        pid = -1;
        return status;
      }
      read_some(20);
    }
    return -1;
  }
  termios attributes() const {
    termios t{};
    tcgetattr(slave, &t);
    return t;
  }
};

TEST(Terminal, RawModeWhileRunningAndExactRestoreAfterCtrlQ) {
  TempFile file;
  Knot knot(file.path);
  ASSERT_GT(knot.pid, 0);
  // The view places the cursor (written at once) while it composes the
  // first frame, so that sequence may come between the set-up and the frame.
  ASSERT_TRUE(knot.read_until(FIRST_FRAME)) << knot.output;
  EXPECT_EQ(knot.output.rfind(SETUP, 0), 0u) << knot.output;

  termios raw = knot.attributes();
  EXPECT_EQ(raw.c_iflag & (BRKINT | INPCK | ISTRIP | ICRNL | IXON), 0u);
  EXPECT_EQ(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cflag & CS8, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  knot.type("\x11");
  int status = knot.wait_end();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(same_attributes(knot.attributes(), knot.initial));

  // The summary comes after leaving the alternate screen, with output
  // processing back on (its newlines arrive as CR LF).
  size_t restored = knot.output.find(RESTORE);
  size_t summary = knot.output.find("======= Performance Summary =======\r\n");
  ASSERT_NE(restored, std::string::npos) << knot.output;
  ASSERT_NE(summary, std::string::npos) << knot.output;
  EXPECT_LT(restored, summary);
  EXPECT_NE(knot.output.find("Render loop FPS: ", summary), std::string::npos);
  // Leaving the alternate screen again at exit would put the cursor back at
  // the top, and the shell would write over the summary.
  EXPECT_EQ(knot.output.find("\x1b[?1049l", summary), std::string::npos);
}

// The input thread is still reading while the run ends; a sanitizer build
// reports any use of what the ending tears down.
TEST(Terminal, KeysTypedWhileQuittingAreHarmless) {
  TempFile file;
  Knot knot(file.path);
  ASSERT_GT(knot.pid, 0);
  ASSERT_TRUE(knot.read_until(SETUP)) << knot.output;
  knot.type("ab\x1b[A\x11xy\x1b[M *%\x1b[B");
  for (int i = 0; i < 40; i++) {
    knot.type("qwerty\x1b[C");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int status = knot.wait_end();
  ASSERT_TRUE(WIFEXITED(status)) << status << knot.output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << knot.output;
  EXPECT_EQ(knot.output.find("Sanitizer"), std::string::npos) << knot.output;
  EXPECT_TRUE(same_attributes(knot.attributes(), knot.initial));
}

struct SignalCase {
  const char *name;
  int signal;
  const char *keys;   // sent by typing instead of kill when not null
  bool crash = false; // a signal of a fault in the program itself
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class TerminalSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminalSignal, RestoresAndEndsBySignal) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer runs the handler of a crash signal at once, as for a
  // real fault, even when the signal comes from kill while the thread is
  // inside the sanitizer's own runtime; the handler's calls then crash there.
  // Real crashes come from our code, and the other builds run these cases.
  if (GetParam().crash) GTEST_SKIP() << "a crash signal sent from outside";
#endif
  TempFile file;
  Knot knot(file.path);
  ASSERT_GT(knot.pid, 0);
  ASSERT_TRUE(knot.read_until(SETUP)) << knot.output;
  size_t after_setup = knot.output.size();
  if (GetParam().keys) {
    knot.type(GetParam().keys);
  } else {
    kill(knot.pid, GetParam().signal);
  }
  int status = knot.wait_end();
  ASSERT_TRUE(WIFSIGNALED(status)) << status << knot.output;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  EXPECT_NE(knot.output.find(RESTORE, after_setup), std::string::npos) << knot.output;
  EXPECT_TRUE(same_attributes(knot.attributes(), knot.initial));
}

const SignalCase SIGNAL_CASES[] = {
    {"Term", SIGTERM, nullptr},
    {"HangUp", SIGHUP, nullptr},
    {"Interrupt", SIGINT, nullptr},
    {"CtrlC", SIGINT, "\x03"},
    {"Quit", SIGQUIT, nullptr},
    {"CtrlBackslash", SIGQUIT, "\x1c"},
    // Crashes: the terminal is given back from what was composed before,
    // and the process still ends by the signal (with a core dump where
    // cores are kept).
    {"Segv", SIGSEGV, nullptr, true},
    {"Bus", SIGBUS, nullptr, true},
    {"Fpe", SIGFPE, nullptr, true},
    {"Ill", SIGILL, nullptr, true},
    {"Abort", SIGABRT, nullptr, true},
};

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal, ::testing::ValuesIn(SIGNAL_CASES),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// A signal that comes while knot sets the terminal up, before the editor
// exists, still gives the terminal back and ends the run by that signal: the
// terminal's output is held, so knot waits in its first write, raw already.
TEST(Terminal, ASignalDuringTheSetUpRestores) {
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TempFile file;
    Knot knot(file.path, "", false, true);
    ASSERT_GT(knot.pid, 0);
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
    while ((knot.attributes().c_lflag & ICANON) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(knot.attributes().c_lflag & ICANON, 0u) << "never made raw";
    kill(knot.pid, sig);
    tcflow(knot.slave, TCOON);
    int status = knot.wait_end();
    ASSERT_TRUE(WIFSIGNALED(status)) << status << knot.output;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(knot.output.find(RESTORE), std::string::npos) << knot.output;
    EXPECT_TRUE(same_attributes(knot.attributes(), knot.initial));
  }
}

// Started straight in a terminal, with no shell to continue it, knot's
// process group would stop for good: Ctrl-Z leaves it running, raw, and
// Ctrl-Q still ends it.
TEST(Terminal, CtrlZWithNoShellToContinueKeepsRunning) {
  TempFile file;
  Knot knot(file.path);
  ASSERT_GT(knot.pid, 0);
  ASSERT_TRUE(knot.read_until(FIRST_FRAME)) << knot.output;
  size_t before = knot.output.size();
  // Keys are handled in order: once the frame of End after Ctrl-Z shows (the
  // cursor after "puts 'hello'"), Ctrl-Z has done all it does.
  knot.type("\x1a\x1b[F");
  EXPECT_TRUE(knot.read_until("\x1b[1;13H")) << "no frame for a key after Ctrl-Z";
  EXPECT_EQ(knot.output.find(RESTORE, before), std::string::npos) << "the terminal was given back";
  int status = 0;
  EXPECT_EQ(waitpid(knot.pid, &status, WNOHANG | WUNTRACED), 0) << "stopped or ended: " << status;
  EXPECT_EQ(knot.attributes().c_lflag & (ECHO | ICANON), 0u) << "not raw any more";
  knot.type("\x11");
  status = knot.wait_end();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Whether a row of the shell's screen reads line.
bool screen_has(const TmuxSession &shell, const std::string &line) {
  for (const std::string &row : shell.screen())
    if (row == line) return true;
  return false;
}

// Under a shell's job control, 200 stops and continues sent as fast as the
// shell can (while knot is a stopped background job) leave it needing one fg
// only: then it runs on the alternate screen, raw, and Ctrl-Q ends it.
TEST(Terminal, AStormOfStopsAndContinuesNeedsOneFg) {
  TmuxSession shell(60, 12);
  std::string file = shell.dir() + "/f.txt";
  std::ofstream(file) << "storm\n";
  shell.start(interactive_shell(shell.dir()));
  ASSERT_TRUE(shell.wait_for([&] { return !shell.screen().empty() && shell.screen()[0] == "$"; }));
  shell.type(shell_quote(KNOT_BINARY) + " " + shell_quote(file));
  shell.key("Enter");
  ASSERT_TRUE(shell.shows(0, "storm"));
  shell.key("C-z");
  ASSERT_TRUE(shell.wait_for([&] { return shell.query("#{alternate_on}") == "0"; })) << "Ctrl-Z did not stop it";
  shell.type("for i in $(seq 200); do kill -TSTP %1; kill -CONT %1; done; echo storm over");
  shell.key("Enter");
  ASSERT_TRUE(shell.wait_for([&] { return screen_has(shell, "storm over"); }));
  shell.type("fg; echo status=$?");
  shell.key("Enter");
  EXPECT_TRUE(shell.wait_for([&] { return shell.query("#{alternate_on}") == "1" && shell.screen()[0] == "storm"; }))
      << "not back on the alternate screen:\n"
      << shell.tmux("capture-pane -p -t 0");
  std::string stty = run_command("stty -a < " + shell_quote(shell.tty()));
  EXPECT_NE(stty.find(" -icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" -echo "), std::string::npos) << stty;
  shell.key("C-q");
  EXPECT_TRUE(shell.wait_for([&] { return screen_has(shell, "status=0"); })) << "Ctrl-Q did not end the run:\n"
                                                                             << shell.tmux("capture-pane -p -t 0");
}

// Started under nohup, knot outlives its terminal: when the terminal goes
// away its attributes cannot be given back, and the run fails.
TEST(Terminal, RestoreThatFailsFailsTheRun) {
  TempFile file;
  std::string err = file.path + ".err";
  Knot knot(file.path, err, true);
  ASSERT_GT(knot.pid, 0);
  ASSERT_TRUE(knot.read_until(FIRST_FRAME)) << knot.output;
  close(knot.master);
  knot.master = -1;
  close(knot.slave);
  knot.slave = -1;
  int status = 0;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  while (waitpid(knot.pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  knot.pid = -1;
  std::ifstream in(err);
  std::string message((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(err.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(message.rfind("tcsetattr: ", 0), 0u) << message;
}

TEST(Terminal, UnreadablePathRestoresAndFails) {
  // A name below a file: no new file can be made there.
  Knot knot("/dev/null/file.rb");
  ASSERT_GT(knot.pid, 0);
  int status = knot.wait_end();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  size_t restored = knot.output.find(RESTORE);
  size_t reason = knot.output.find("knot: /dev/null/file.rb: Not a directory");
  size_t message = knot.output.find("Failed to load editor");
  ASSERT_NE(message, std::string::npos) << knot.output;
  EXPECT_LT(restored, reason);
  EXPECT_LT(reason, message);
  EXPECT_TRUE(same_attributes(knot.attributes(), knot.initial));
}

// The ways out that never reach the end of main: die and an uncaught
// exception. Run in a child whose terminal is a fresh pseudo-terminal.
struct AbruptCase {
  const char *name;
  void (*end)();
  int exit_code; // -1: ends by SIGABRT
  const char *message;
};

void PrintTo(const AbruptCase &c, std::ostream *os) { *os << c.name; }

class AbruptEnd : public ::testing::TestWithParam<AbruptCase> {};

TEST_P(AbruptEnd, RestoresTheTerminal) {
  termios initial = fresh_attributes();
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, &initial, nullptr), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    enable_raw_mode();
    errno = ENOSPC;
    GetParam().end();
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  std::string output;
  char buf[4096];
  pollfd pfd{master, POLLIN, 0};
  while (poll(&pfd, 1, 100) > 0) {
    ssize_t n = read(master, buf, sizeof(buf));
    if (n <= 0) break;
    output.append(buf, static_cast<size_t>(n));
  }
  if (GetParam().exit_code < 0) {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), GetParam().exit_code);
  }
  size_t restored = output.find(RESTORE, SETUP.size());
  EXPECT_EQ(output.rfind(SETUP, 0), 0u) << output;
  EXPECT_NE(restored, std::string::npos) << output;
  EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
  termios now{};
  tcgetattr(slave, &now);
  EXPECT_TRUE(same_attributes(now, initial));
  close(master);
  close(slave);
}

const AbruptCase ABRUPT_CASES[] = {
    {"Die", [] { die("write failed"); }, 1, "write failed: No space left on device"},
    {"Terminate", [] { std::terminate(); }, -1, ""},
};

INSTANTIATE_TEST_SUITE_P(Ways, AbruptEnd, ::testing::ValuesIn(ABRUPT_CASES),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

// Runs knot with standard input from /dev/null; collects both outputs.
TEST(Terminal, InputNotATerminal) {
  TempFile file;
  int out[2], err[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    execl(KNOT_BINARY, KNOT_BINARY, file.path.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  auto drain = [](int fd) {
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
  };
  std::string stdout_text = drain(out[0]);
  std::string stderr_text = drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(stderr_text, std::string("tcgetattr: ") + strerror(ENOTTY) + "\n");
  EXPECT_EQ(stdout_text, "") << "nothing is set up, so nothing is restored";
}

// The size is read from descriptor 0; a window that reports no size gets
// the usual 24 x 80.
TEST(WindowSize, ReadFromStdinWithFallback) {
  struct Case {
    unsigned short rows_set, cols_set;
    uint32_t rows_read, cols_read;
  };
  const Case cases[] = {{30, 100, 30, 100}, {0, 0, 24, 80}, {0, 100, 24, 80}, {30, 0, 24, 80}};
  for (const Case &c : cases) {
    winsize ws{c.rows_set, c.cols_set, 0, 0};
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    int saved = dup(0);
    dup2(slave, 0);
    ViewSize size = get_terminal_size();
    dup2(saved, 0);
    close(saved);
    close(slave);
    close(master);
    EXPECT_EQ(size.rows, c.rows_read) << c.rows_set << "x" << c.cols_set;
    EXPECT_EQ(size.cols, c.cols_read) << c.rows_set << "x" << c.cols_set;
  }
  int saved = dup(0);
  int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, 0);
  close(null_fd);
  ViewSize size = get_terminal_size();
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(size.rows, 24u);
  EXPECT_EQ(size.cols, 80u);
}

} // namespace
