// Taking the terminal over (raw input, alternate screen, mouse reporting) and
// giving it back on every way out: normal end, fatal error, signal, crash,
// terminate, and for the time of a stop (Ctrl-Z).
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include "run_flags.h"
#include "ui.h"
#include "wake.h"

static struct termios orig_termios;
// Set once orig_termios holds attributes read from the terminal and the
// terminal is about to be taken over; cleared by the first restore. Until then
// there is nothing to restore, and afterwards restoring again would do harm:
// leaving the alternate screen a second time moves the cursor back to where
// the editor started, over the summary. Lock-free, so the handlers may use it.
static std::atomic<bool> taken_over{false};

// The terminal's own title saved (CSI 22;0 t) before frames set ours;
// mouse reports in the SGR form (?1006) beside X10, so columns past 223
// arrive; pastes bracketed (?2004), so a paste is one edit; focus reported
// (?1004), so a return to the window can look at the file.
static constexpr char SETUP_SEQUENCE[] =
    "\x1b[22;0t\x1b[?1049h\x1b[2 q\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[?1004h\x1b[?25l";
// Composed before any signal can come, so that a handler only writes it.
// Every mode the set-up and the frames turn on goes off: a frame cut short
// ends its synchronized output first, so the terminal shows what follows;
// the cursor gets the terminal's own shape back and the title its own text.
static constexpr char RESTORE_SEQUENCE[] = "\x1b[?2026l\x1b[?1049l\x1b[0 q\x1b[?1002l\x1b[?1006l\x1b[?2004l"
                                           "\x1b[?1004l\x1b[?25h\x1b[23;0t";

// The keyboard protocol (CSI u): asked for at the start; a terminal that
// speaks it answers, and its first level (keys told apart, such as Ctrl-I
// from Tab) is pushed then and popped on every way the terminal is given
// back, pushed again when it is taken again. Others ignore the question.
static constexpr char KEYBOARD_QUERY[] = "\x1b[?u";
static constexpr char KEYBOARD_PUSH[] = "\x1b[>1u";
static constexpr char KEYBOARD_POP[] = "\x1b[<u";
// Wanted: the terminal answered; on: pushed and not yet popped.
static std::atomic<bool> keyboard_wanted{false};
static std::atomic<bool> keyboard_on{false};

// Ctrl-C, Ctrl-\ and the usual ways a session or a supervisor ends a process.
static constexpr int FATAL_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// Faults of the program itself: they still end it, with a core dump.
static constexpr int CRASH_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// The window: handled on the render loop's thread only.
static constexpr int WINDOW_SIGNALS[] = {SIGWINCH};

static constexpr uint32_t FALLBACK_ROWS = 24;
static constexpr uint32_t FALLBACK_COLS = 80;
// A stack for the crash handlers, so that a stack overflow still restores.
static constexpr size_t SIGNAL_STACK = 64 * 1024;

static void write_all_once(const char *bytes, size_t len) {
  ssize_t ignored = write(STDOUT_FILENO, bytes, len);
  (void)ignored;
}

// orig with input made raw: bytes as typed, no echo, reads that never wait.
static struct termios raw_attributes(const struct termios &orig) {
  struct termios raw = orig;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // ISIG stays: Ctrl-C, Ctrl-Z and Ctrl-\ keep sending their signals.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Only async-signal-safe calls: this runs from the signal and terminate
// handlers as well. Returns the result of tcsetattr (0, or -1 with errno),
// and in *had whether there was anything to restore.
static int restore_terminal(bool *had = nullptr) {
  bool was = taken_over.exchange(false);
  if (had) *had = was;
  if (!was) return 0;
  if (keyboard_on.exchange(false)) write_all_once(KEYBOARD_POP, sizeof(KEYBOARD_POP) - 1);
  write_all_once(RESTORE_SEQUENCE, sizeof(RESTORE_SEQUENCE) - 1);
  return tcsetattr(STDIN_FILENO, TCSAFLUSH, &orig_termios);
}

static void push_keyboard_protocol() {
  if (!keyboard_wanted.load() || keyboard_on.exchange(true)) return;
  write_all_once(KEYBOARD_PUSH, sizeof(KEYBOARD_PUSH) - 1);
}

void follow_keyboard_protocol() {
  if (keyboard_wanted.load() || !keyboard_protocol_answered() || !taken_over.load()) return;
  keyboard_wanted.store(true);
  push_keyboard_protocol();
}

bool keyboard_protocol_on() { return keyboard_on.load(); }

// Takes the terminal over again after a stop, from the attributes the shell
// gave it. A process continued in the background first stops (SIGTTOU, in
// tcdrain, which changes nothing) until it is in the foreground: the
// attributes read before that would be the shell's own line editor's, and
// giving those back at the end would leave the shell without echo.
static void take_over_again() {
  tcdrain(STDIN_FILENO);
  if (tcgetattr(STDIN_FILENO, &orig_termios) == -1) return;
  struct termios raw = raw_attributes(orig_termios);
  taken_over.store(true);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  write_all_once(SETUP_SEQUENCE, sizeof(SETUP_SEQUENCE) - 1);
  push_keyboard_protocol();
  // The restore gave the terminal its own title back.
  forget_title();
}

static void set_action(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(sig, &action, nullptr);
}

void end_by_signal(int sig) {
  int saved_errno = errno;
  restore_terminal();
  set_action(sig, SIG_DFL, 0);
  raise(sig);
  errno = saved_errno;
}

// Whether a stop will ever end: the process group has a parent in another
// group of the same session (a shell with job control) to continue it. A
// group without one (knot started straight in a terminal, as a tmux window's
// command) would stop for good, so the kernel does not stop it, and neither
// does Ctrl-Z here.
static bool stop_can_end() {
  pid_t parent = getppid();
  return getsid(parent) == getsid(0) && getpgid(parent) != getpgrp();
}

// Whether SIGTSTP is ours to handle (the user had not ignored it).
static bool handling_stop = false;
// Readable while a stop or a continue is pending; -1 when none could be made.
static int job_fd = -1;

// Stop and continue have no handler: both stay blocked in every thread, so
// the kernel keeps only the later of the two pending (each discards the
// other), and the render loop acts on it between frames. A handler could only
// set a flag, and a stop the loop raised for that flag would discard a
// continue that came meanwhile, leaving the process stopped for good.
static void block_stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCONT);
  if (handling_stop) sigaddset(&set, SIGTSTP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  job_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

static bool pending(int sig) {
  sigset_t set;
  return sigpending(&set) == 0 && sigismember(&set, sig) == 1;
}

// Takes sig if it is pending; whether it was.
static bool take_pending(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  struct timespec none {};
  return sigtimedwait(&set, nullptr, &none) == sig;
}

// Ctrl-Z: the terminal goes back to the shell as it was, and the pending
// SIGTSTP itself stops the process, by its default action, the moment it is
// let through. A continue that came after it has discarded it, and then
// nothing stops: so a storm of stops and continues ends running, whatever
// order the loop sees them in. Once continued, the terminal is taken again.
static void stop_for_shell() {
  if (!stop_can_end()) {
    take_pending(SIGTSTP);
    return;
  }
  bool had = false;
  restore_terminal(&had);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (had) take_over_again();
}

int job_signal_fd() { return job_fd; }

bool follow_job_signals() {
  bool stopped = handling_stop && pending(SIGTSTP);
  if (stopped) stop_for_shell();
  // Continued, after this stop or one from elsewhere (SIGSTOP): the terminal
  // may show anything.
  bool continued = take_pending(SIGCONT);
  if (stopped || continued) window_changed.store(true);
  return stopped || continued;
}

static void on_window_signal(int) {
  int saved_errno = errno;
  window_changed.store(true);
  wake_render();
  errno = saved_errno;
}

[[noreturn]] static void on_terminate() {
  restore_terminal();
  set_action(SIGABRT, SIG_DFL, 0);
  abort();
}

// Installs handler for sig unless the user chose to ignore sig (nohup, for
// one): then it stays ignored.
static void handle_unless_ignored(int sig, void (*handler)(int), int flags) {
  struct sigaction old_action {};
  if (sigaction(sig, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) return;
  set_action(sig, handler, flags);
}

static void install_handlers() {
  // Not blocked inside their own handler, so the re-raise takes effect at
  // once instead of after the handler returns.
  for (int sig : FATAL_SIGNALS) handle_unless_ignored(sig, end_by_signal, SA_NODEFER);
  for (int sig : CRASH_SIGNALS) handle_unless_ignored(sig, end_by_signal, SA_NODEFER | SA_ONSTACK);
  struct sigaction stop_action {};
  handling_stop = sigaction(SIGTSTP, nullptr, &stop_action) == 0 && stop_action.sa_handler != SIG_IGN;
  // The default action, which block_stop_signals lets act at the right time.
  if (handling_stop) set_action(SIGTSTP, SIG_DFL, 0);
  block_stop_signals();
  handle_unless_ignored(SIGWINCH, on_window_signal, SA_RESTART);
  // A standard output whose reader is gone fails the frame's write (EPIPE)
  // like a terminal that is gone, and the changes are kept; the default
  // action would end the run on the spot.
  signal(SIGPIPE, SIG_IGN);
  std::set_terminate(on_terminate);
}

void install_signal_stack() {
  // A stack set up already (a sanitizer's, say) serves as well.
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  // Mapped, not allocated: it lives as long as the thread, and whoever
  // takes a thread's stack down at its end unmaps it.
  void *memory = mmap(nullptr, SIGNAL_STACK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t stack{};
  stack.ss_sp = memory;
  stack.ss_size = SIGNAL_STACK;
  if (sigaltstack(&stack, nullptr) != 0) munmap(memory, SIGNAL_STACK);
}

void block_job_signals(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : WINDOW_SIGNALS) sigaddset(&set, sig);
  pthread_sigmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

// The exit handler: a restore that fails there still fails the run.
static void restore_at_exit() {
  if (!disable_raw_mode()) _exit(1);
}

void enable_raw_mode() {
  if (tcgetattr(STDIN_FILENO, &orig_termios) == -1) die("tcgetattr");
  taken_over.store(true);
  atexit(restore_at_exit);
  install_handlers();
  install_signal_stack();
  struct termios raw = raw_attributes(orig_termios);
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) == -1) die("tcsetattr");
  write_all_once(SETUP_SEQUENCE, sizeof(SETUP_SEQUENCE) - 1);
  set_ctrl_h_is_ctrl_backspace(orig_termios.c_cc[VERASE] != 8);
  write_all_once(KEYBOARD_QUERY, sizeof(KEYBOARD_QUERY) - 1);
}

bool disable_raw_mode() {
  // Also the exit handler's: report and return, never exit inside exit.
  if (restore_terminal() == -1) {
    perror("tcsetattr");
    return false;
  }
  return true;
}

void die(const char *msg) {
  perror(msg);
  disable_raw_mode();
  // Not exit: other threads may still use what exit handlers and static
  // destructors would tear down.
  _exit(1);
}

ViewSize get_terminal_size() {
  struct winsize ws {};
  if (ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) == -1 || ws.ws_row == 0 || ws.ws_col == 0)
    return ViewSize{FALLBACK_ROWS, FALLBACK_COLS};
  return ViewSize{ws.ws_row, ws.ws_col};
}

ViewSize start_screen() {
  enable_raw_mode();
  ViewSize size = get_terminal_size();
  set_write_failure(die);
  init_screen(size.rows, size.cols);
  return size;
}

bool end_screen() { return disable_raw_mode(); }

void write_terminal(const std::string &bytes) { write_all_once(bytes.data(), bytes.size()); }

ViewSize get_size() { return ViewSize{rows, cols}; }
