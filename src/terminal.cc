// Taking the terminal over (raw input, alternate screen, mouse reporting) and
// giving it back on every way out: normal end, fatal error, signal, terminate.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "ui.h"

static struct termios orig_termios;
// Set once orig_termios holds attributes read from the terminal and the
// terminal is about to be taken over; cleared by the first restore. Until then
// there is nothing to restore, and afterwards restoring again would do harm:
// leaving the alternate screen a second time moves the cursor back to where
// the editor started, over the summary. Lock-free, so the handlers may use it.
static std::atomic<bool> taken_over{false};

// Mouse reports in the SGR form (?1006) beside X10, so columns past 223
// arrive; pastes bracketed (?2004), so a paste is one edit.
static constexpr char SETUP_SEQUENCE[] = "\x1b[?1049h\x1b[2 q\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?25l";
static constexpr char RESTORE_SEQUENCE[] = "\x1b[?1049l\x1b[2 q\x1b[?1002l\x1b[?1006l\x1b[?2004l\x1b[?25h";

// Ctrl-C, Ctrl-\ and the usual ways a session or a supervisor ends a process.
static constexpr int FATAL_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

static constexpr uint32_t FALLBACK_ROWS = 24;
static constexpr uint32_t FALLBACK_COLS = 80;

static void write_all_once(const char *bytes, size_t len) {
  ssize_t ignored = write(STDOUT_FILENO, bytes, len);
  (void)ignored;
}

// Only async-signal-safe calls: this runs from the signal and terminate
// handlers as well. Returns the result of tcsetattr (0, or -1 with errno).
static int restore_terminal() {
  if (!taken_over.exchange(false)) return 0;
  write_all_once(RESTORE_SEQUENCE, sizeof(RESTORE_SEQUENCE) - 1);
  return tcsetattr(STDIN_FILENO, TCSAFLUSH, &orig_termios);
}

// Restores the terminal, then lets the signal do what it would have done, so
// the parent sees the process ended by that very signal.
void end_by_signal(int sig) {
  int saved_errno = errno;
  restore_terminal();
  signal(sig, SIG_DFL);
  raise(sig);
  errno = saved_errno;
}

[[noreturn]] static void on_terminate() {
  restore_terminal();
  signal(SIGABRT, SIG_DFL);
  abort();
}

static void install_handlers() {
  for (int sig : FATAL_SIGNALS) {
    struct sigaction old_action {};
    // A signal the user chose to ignore (nohup, for one) stays ignored.
    if (sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    sigemptyset(&action.sa_mask);
    // Not blocked inside its own handler, so the re-raise ends the process
    // at once instead of after the handler returns.
    action.sa_flags = SA_NODEFER;
    sigaction(sig, &action, nullptr);
  }
  std::set_terminate(on_terminate);
}

void enable_raw_mode() {
  if (tcgetattr(STDIN_FILENO, &orig_termios) == -1) die("tcgetattr");
  taken_over.store(true);
  atexit(disable_raw_mode);
  install_handlers();

  struct termios raw = orig_termios;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // ISIG stays: Ctrl-C, Ctrl-Z and Ctrl-\ keep sending their signals.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == -1) die("tcsetattr");

  write_all_once(SETUP_SEQUENCE, sizeof(SETUP_SEQUENCE) - 1);
}

void disable_raw_mode() {
  // Also the exit handler: report and return, never exit inside exit.
  if (restore_terminal() == -1) perror("tcsetattr");
}

void die(const char *msg) {
  perror(msg);
  disable_raw_mode();
  // Not exit: other threads may still use what exit handlers and static
  // destructors would tear down.
  _exit(1);
}

Coord get_terminal_size() {
  struct winsize ws {};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == -1 || ws.ws_row == 0 || ws.ws_col == 0)
    return Coord{FALLBACK_ROWS, FALLBACK_COLS};
  return Coord{ws.ws_row, ws.ws_col};
}

Coord start_screen() {
  enable_raw_mode();
  Coord size = get_terminal_size();
  set_write_failure(die);
  init_screen(size.row, size.col);
  return size;
}

void end_screen() { disable_raw_mode(); }

Coord get_size() { return Coord{rows, cols}; }
