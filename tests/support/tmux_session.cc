// tmux servers of the tests' own, and what they show.
#include "tmux_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "knot_pty.h"

// Drives tmux through shell commands and reads back what its pane shows. Each TmuxSession has its
// own socket name, so its server is separate from the user's; the constructor only prepares this,
// and start creates the session that the other calls act on. Since tmux handles input in its own
// time, checks go through wait_for, which polls until they hold. KnotInTmux runs the binary in
// such a session, and cat_screen captures how tmux draws plain bytes.
std::string run_command(const std::string &command) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  pclose(pipe);
  return out;
}

std::string shell_quote(const std::string &s) {
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds \'
  // and opens it again: it's becomes 'it'\''s'.
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string interactive_shell(const std::string &dir) {
  return "env HOME=" + shell_quote(dir) + " HISTFILE=" + shell_quote(dir + "/history") +
         " PS1='$ ' bash --norc --noprofile -i";
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TmuxSession::TmuxSession(int width, int height) : width_(width), height_(height) {
  static std::atomic<int> counter{0};
  socket_ = "knot-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  char dir_template[] = "/tmp/knot-tmux-XXXXXX";
  dir_ = mkdtemp(dir_template) ? dir_template : "/tmp";
  // What runs in the pane takes its home, temporary and state folders (a
  // shell's history, a kept NAME.save, the journal) from here, and tmux its socket, so that all
  // of it goes with the session.
  for (const char *sub : {"/home", "/tmp", "/state"}) mkdir((dir_ + sub).c_str(), 0700);
  environment_ = "env HOME=" + shell_quote(dir_ + "/home") + " TMPDIR=" + shell_quote(dir_ + "/tmp") +
                 " XDG_STATE_HOME=" + shell_quote(dir_ + "/state") + " TMUX_TMPDIR=" + shell_quote(dir_) + " ";
  std::ofstream(dir_ + "/tmux.conf") << "set -g remain-on-exit on\nset -g status off\n";
}

void TmuxSession::start(const std::string &command) {
  tmux("-f " + shell_quote(dir_ + "/tmux.conf") + " new-session -d -x " + std::to_string(width_) + " -y " +
       std::to_string(height_) + " " + shell_quote(command));
}

namespace {

// Whether a process of session sid is still there (a zombie is not): what
// ran in a pane keeps writing into the session's folder until it ends.
bool session_lives(long sid) {
  DIR *proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent *entry = readdir(proc)) {
    if (found) break;
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // Read with read(2): a process that ends between the open and the read
    // fails the read, which a file stream would throw from.
    int fd = open((std::string("/proc/") + entry->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[1024];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    std::string stat(buf, static_cast<size_t>(n));
    size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (sscanf(stat.c_str() + name_end + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) == 4)
      found = session == sid && state != 'Z';
  }
  closedir(proc);
  return found;
}

} // namespace

TmuxSession::~TmuxSession() {
  // Each pane leads a session of its own; its processes end on the hangup
  // that killing the server sends, some (knot keeping its changes) only
  // after writing a file.
  std::vector<long> panes;
  for (const std::string &pid : lines_of(tmux("list-panes -a -F '#{pane_pid}'"))) panes.push_back(atol(pid.c_str()));
  tmux("kill-server");
  for (long sid : panes)
    if (!wait_for([&] { return !session_lives(sid); }))
      ADD_FAILURE() << "session " << sid << " outlived its tmux server";
  if (dir_ != "/tmp") run_command("rm -rf " + shell_quote(dir_) + " 2>/dev/null");
}

std::string TmuxSession::tmux(const std::string &args) const {
  return run_command(environment_ + "tmux -L " + socket_ + " " + args + " 2>/dev/null");
}

std::vector<std::string> TmuxSession::screen() const { return lines_of(tmux("capture-pane -p -t 0")); }

std::string TmuxSession::screen_with_colours() const { return tmux("capture-pane -p -e -t 0"); }

std::string TmuxSession::query(const std::string &format) const {
  std::string out = tmux("display-message -p -t 0 " + shell_quote(format));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string TmuxSession::cursor() const { return query("#{cursor_x},#{cursor_y}"); }

// With -l the text is typed literally, so "Enter" arrives as five letters; key leaves it out and
// sends the named key.
void TmuxSession::type(const std::string &text) const { tmux("send-keys -t 0 -l " + shell_quote(text)); }

void TmuxSession::key(const std::string &name) const { tmux("send-keys -t 0 " + name); }

void TmuxSession::paste(const std::string &text) const {
  std::string buffer = dir_ + "/paste";
  std::ofstream(buffer, std::ios::binary) << text;
  tmux("load-buffer " + shell_quote(buffer));
  // -p adds the paste brackets if the program has asked for them, and -r keeps line feeds instead
  // of turning them into carriage returns.
  tmux("paste-buffer -p -r -t 0");
}

void TmuxSession::resize(int width, int height) const {
  // The window keeps the size asked for, whatever clients there are. (Set
  // here: tmux 3.3a fails to start a session with it in the configuration.)
  tmux("set -g window-size manual");
  tmux("resize-window -t 0 -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::string TmuxSession::tty() const { return query("#{pane_tty}"); }

bool TmuxSession::wait_for(const std::function<bool()> &ok) const {
  // 250 rounds of 20 ms make about 5 seconds, plus the time the checks take, stretched by SLOW.
  for (int i = 0; i < 250 * SLOW; i++) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ok();
}

bool TmuxSession::shows(size_t row, const std::string &text) const {
  return wait_for([&] {
    std::vector<std::string> s = screen();
    return row < s.size() && s[row] == text;
  });
}

bool TmuxSession::shows(const std::vector<std::string> &want) const {
  // An empty reference would match any screen.
  if (want.empty() || want[0].empty()) return false;
  return wait_for([&] {
    std::vector<std::string> s = screen();
    s.resize(want.size());
    return s == want;
  });
}

KnotInTmux::KnotInTmux(const std::string &content, int width, int height, const std::string &name)
    : TmuxSession(width, height), file_(dir() + "/" + name) {
  std::ofstream(file_, std::ios::binary) << content;
  // The shell writes the status file after the binary has ended, so wait_exit can take a nonempty
  // status as the sign that it is over.
  start(shell_quote(KNOT_BINARY) + " " + shell_quote(file_) + "; echo $? > " + shell_quote(dir() + "/status"));
}

std::string KnotInTmux::exit_status() const {
  std::ifstream in(dir() + "/status");
  std::string status;
  std::getline(in, status);
  return status;
}

bool KnotInTmux::wait_exit() const {
  return wait_for([&] { return !exit_status().empty(); });
}

std::vector<std::string> cat_screen(const std::string &bytes, int width, int height) {
  TmuxSession cat(width, height);
  std::string path = cat.dir() + "/text";
  std::ofstream(path, std::ios::binary) << bytes;
  std::string done = cat.dir() + "/done";
  cat.start("cat " + shell_quote(path) + "; touch " + shell_quote(done) + "; sleep 60");
  if (!cat.wait_for([&] { return access(done.c_str(), F_OK) == 0; })) {
    ADD_FAILURE() << "cat did not finish in its pane";
    return {};
  }
  // The last byte reaches the pane a moment after cat has written it.
  std::vector<std::string> last, now = cat.screen();
  do {
    last = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = cat.screen();
  } while (now != last);
  // Every row of the pane, the text's first line on the first: anything
  // less would be a reference that proves nothing.
  if (now.size() != static_cast<size_t>(height) || now[0].empty())
    ADD_FAILURE() << "cat's pane shows " << now.size() << " rows, the first \"" << (now.empty() ? "" : now[0]) << "\"";
  return now;
}
