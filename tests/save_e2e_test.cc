// Saving, end to end: the real knot in a pseudo-terminal writes the buffer
// with Ctrl-S (exactly, keeping the mode, through links, asking before it
// overwrites a file changed on disk, failing without touching the disk),
// keeps unsaved changes in NAME.save at every end of the run, and makes new
// files. The message row shows what happened.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "knot_pty.h"
#include "tmux_session.h"

namespace {

constexpr uint16_t ROWS = 8;
constexpr uint16_t COLS = 100;
const char CTRL_Q[] = "\x11";
const char CTRL_S[] = "\x13";

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::set<std::string> entries(const std::string &dir) {
  std::set<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

mode_t current_umask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// knot on path, its first frame drawn.
void open_in(KnotPty &pty, const std::string &path, const std::string &binary = KNOT_BINARY) {
  ASSERT_TRUE(pty.start(binary, {path}, ROWS, COLS)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW))
      << pty.status_text() << pty.stderr_text();
}

// Waits for the message row (the bottom row) to read text.
bool message_shows(KnotPty &pty, const std::string &text) {
  return pty.wait_until([&] { return pty.screen.line(ROWS - 1) == text; }, 3000 * SLOW);
}

// Types keys and waits until the top row reads row0.
void type(KnotPty &pty, const std::string &keys, const std::string &row0) {
  ASSERT_TRUE(pty.send(keys));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == row0; }, 3000 * SLOW)) << pty.screen.line(0);
}

void quit(KnotPty &pty) {
  ASSERT_TRUE(pty.send(CTRL_Q));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
}

// The first line of the summary Ctrl-Q printed once the terminal was given
// back (after the alternate screen was left), without the line end.
std::string summary_first_line(const KnotPty &pty) {
  const std::string &out = pty.output();
  size_t left = out.rfind("\x1b[?1049l");
  size_t summary = out.find("\r\n======= Performance Summary", left == std::string::npos ? 0 : left);
  if (left == std::string::npos || summary == std::string::npos) return "<no summary>";
  std::string line;
  // The rest of the restore sequence is control sequences only.
  for (size_t i = left; i < summary; i++) {
    if (out[i] == '\x1b') {
      i += 2;
      while (i < summary && !(out[i] >= 0x40 && out[i] <= 0x7E)) i++;
      continue;
    }
    line += out[i];
  }
  return line;
}

TEST(Save, WritesTheBufferExactlyAndKeepsTheMode) {
  ScratchDir dir;
  std::string path = dir.write("f.rb", "ab\r\ncd\n\xc3\xa9");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  KnotPty pty;
  open_in(pty, path);
  type(pty, "X\t\xe6\x97\xa5",
       "X  \xe6\x97\xa5"
       "ab\xe2\x90\x8d");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 3 lines, 15 bytes to " + path)) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "X  \xe6\x97\xa5"
                              "ab\r\ncd\n\xc3\xa9");
  EXPECT_EQ(mode_of(path), 0640u);
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"f.rb"}) << "a temporary file left behind";
  // The message lasts until the next key.
  ASSERT_TRUE(pty.send("\x1b[B"));
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.line(ROWS - 1).empty(); }, 3000 * SLOW));
  // Saved, the buffer has nothing to keep at exit.
  quit(pty);
  EXPECT_EQ(summary_first_line(pty), "");
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"f.rb"});
}

// A text of many leaves, past what one write gathers several times over and
// not a whole number of them, comes back byte for byte: no leaf is lost or
// doubled where one write ends and the next begins.
TEST(Save, ATextOfManyWritesIsWrittenExactly) {
  ScratchDir dir;
  std::string text;
  for (uint64_t i = 0; text.size() < (13u << 20) + 777; i++) text += "line " + std::to_string(i * 7919 % 100003) + "\n";
  std::string path = dir.write("big.rb", text);
  KnotPty pty;
  open_in(pty, path);
  type(pty, "Z", "Zline 0");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.line(ROWS - 1).rfind("saved ", 0) == 0; }, 10000 * SLOW))
      << pty.screen.line(ROWS - 1);
  std::string saved = file_bytes(path);
  EXPECT_EQ(saved.size(), text.size() + 1);
  EXPECT_TRUE(saved == "Z" + text) << "the saved text differs from the buffer";
  quit(pty);
}

TEST(Save, WritesThroughALinkAndKeepsTheLink) {
  ScratchDir dir;
  std::string target = dir.write("target.rb", "old\n");
  std::string link = dir.path + "/link.rb";
  ASSERT_EQ(symlink("target.rb", link.c_str()), 0);
  KnotPty pty;
  open_in(pty, link);
  type(pty, "new ", "new old");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 8 bytes to " + link)) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(target), "new old\n");
  struct stat st {};
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
  quit(pty);
}

// A file written by someone else since it was read is not overwritten by
// the first Ctrl-S; the second one, right after, writes it.
TEST(Save, AFileChangedOnDiskAsksForASecondSave) {
  ScratchDir dir;
  std::string path = dir.write("f.rb", "mine\n");
  KnotPty pty;
  open_in(pty, path);
  type(pty, "1", "1mine");
  dir.write("f.rb", "theirs, longer\n");
  ASSERT_TRUE(pty.send(CTRL_S));
  std::string warning = path + " changed on disk since it was read; Ctrl-S again to write it anyway";
  EXPECT_TRUE(message_shows(pty, warning)) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "theirs, longer\n");
  // Another key between: the warning comes again.
  type(pty, "2", "12mine");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, warning));
  EXPECT_EQ(file_bytes(path), "theirs, longer\n");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 7 bytes to " + path)) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "12mine\n");
  // From then on the file is ours again.
  type(pty, "3", "123mine");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 8 bytes to " + path));
  quit(pty);
}

// The folder may not be written but the file may (a shared file in
// someone else's folder): the first save says why no new file can be made
// and changes nothing; the second writes the file in place. Changes kept at
// exit go to the home folder then, and failing that to the temporary one.
TEST(Save, AReadOnlyFolderWritesInPlaceOnASecondSave) {
  ScratchDir dir, home, tmp;
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  std::string path = dir.write("f.rb", "keep me\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  // nobody runs a copy of the binary from a folder of its own: the build's
  // may lie where nobody cannot reach it (root's home, a private mktemp -d).
  ScratchDir bin;
  ASSERT_EQ(chmod(bin.path.c_str(), 0755), 0);
  std::string binary = bin.path + "/knot";
  ASSERT_EQ(system(("cp '" KNOT_BINARY "' '" + binary + "'").c_str()), 0);
  KnotPty pty;
  if (geteuid() == 0) {
    // root writes any folder: the run drops to nobody, who owns the file.
    for (const std::string &p : {path, home.path, tmp.path}) ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    pty.run_as = 65534;
  } else {
    ASSERT_EQ(chmod(dir.path.c_str(), 0555), 0);
  }
  pty.env = {"HOME=" + dir.path + "/no-such-home", "TMPDIR=" + tmp.path};
  open_in(pty, path, binary);
  type(pty, "x", "xkeep me");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "cannot save beside " + path + ": Permission denied; Ctrl-S again writes it in place"))
      << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "keep me\n");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 9 bytes to " + path + " (in place)")) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "xkeep me\n");
  EXPECT_EQ(mode_of(path), 0640u);
  // Shorter than before: the write in place cuts the old tail.
  type(pty, "\x1b[F\x7f\x7f\x7f", "xkeep");
  ASSERT_TRUE(pty.send(CTRL_S));
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 6 bytes to " + path + " (in place)")) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "xkeep\n");
  type(pty, "!", "xkeep!");
  quit(pty);
  EXPECT_EQ(summary_first_line(pty), "unsaved changes kept in " + tmp.path + "/f.rb.save");
  EXPECT_EQ(file_bytes(tmp.path + "/f.rb.save"), "xkeep!\n");
  EXPECT_EQ(mode_of(tmp.path + "/f.rb.save"), 0600u);
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"f.rb"});
  EXPECT_EQ(file_bytes(path), "xkeep\n");
}

// A write cut short (the file size limit: the write fails with EFBIG) leaves
// the original byte for byte and no temporary file.
TEST(Save, AWriteCutShortLeavesTheOriginal) {
  ScratchDir dir;
  std::string original = "short and sweet\n";
  std::string path = dir.write("f.rb", original);
  KnotPty pty;
  pty.file_size_limit = 64;
  open_in(pty, path);
  std::string long_line(100, 'z');
  type(pty, "\x1b[200~" + long_line + "\x1b[201~", long_line.substr(0, COLS));
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "cannot save " + path + ": File too large")) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), original);
  EXPECT_EQ(entries(dir.path), std::set<std::string>{"f.rb"});
  ASSERT_TRUE(pty.send(CTRL_Q));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  EXPECT_EQ(file_bytes(path), original);
}

// Ctrl-Q with unsaved changes keeps them in NAME.save (then NAME.save.1),
// mode 0600, never touching the file itself; the summary names the copy.
TEST(ExitSave, CtrlQKeepsUnsavedChangesBesideTheFile) {
  ScratchDir dir;
  std::string path = dir.write("f.rb", "base\n");
  for (const std::string &kept : {path + ".save", path + ".save.1"}) {
    SCOPED_TRACE(kept);
    KnotPty pty;
    open_in(pty, path);
    type(pty, kept.back() == '1' ? "second " : "first ", kept.back() == '1' ? "second base" : "first base");
    quit(pty);
    EXPECT_EQ(summary_first_line(pty), "unsaved changes kept in " + kept);
    EXPECT_EQ(file_bytes(kept), (kept.back() == '1' ? "second " : "first ") + std::string("base\n"));
    EXPECT_EQ(mode_of(kept), 0600u);
    EXPECT_EQ(file_bytes(path), "base\n");
  }
  EXPECT_EQ(file_bytes(path + ".save"), "first base\n") << "an earlier copy was overwritten";
  // Undone back to the text on disk, nothing is left to keep.
  KnotPty pty;
  open_in(pty, path);
  type(pty, "abc", "abcbase");
  type(pty, "\x15", "base");
  quit(pty);
  EXPECT_EQ(summary_first_line(pty), "");
  EXPECT_EQ(entries(dir.path), (std::set<std::string>{"f.rb", "f.rb.save", "f.rb.save.1"}));
}

// The signals that end a run keep the changes the same way, then end it
// with the signal's own status, the terminal given back as it was.
TEST(ExitSave, SignalsKeepUnsavedChangesAndEndByTheSignal) {
  struct Case {
    int sig;
    const char *keys; // typed instead of sent by kill when not null
  };
  for (const Case &c : {Case{SIGTERM, nullptr}, Case{SIGHUP, nullptr}, Case{SIGINT, nullptr}, Case{SIGINT, "\x03"},
                        Case{SIGQUIT, nullptr}, Case{SIGQUIT, "\x1c"}}) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.keys ? " typed" : " sent"));
    ScratchDir dir;
    std::string path = dir.write("f.rb", "text\n");
    KnotPty pty;
    open_in(pty, path);
    type(pty, "more ", "more text");
    if (c.keys) ASSERT_TRUE(pty.send(c.keys));
    else pty.signal(c.sig);
    ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
    EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == c.sig) << pty.status_text();
    EXPECT_EQ(file_bytes(path + ".save"), "more text\n");
    EXPECT_EQ(file_bytes(path), "text\n");
    EXPECT_EQ(pty.stderr_text(), "knot: unsaved changes kept in " + path + ".save\n");
    EXPECT_FALSE(pty.screen.alternate) << "left on the alternate screen";
    struct termios now {};
    ASSERT_TRUE(pty.attributes(&now));
    EXPECT_EQ(now.c_lflag, pty.original_attributes().c_lflag) << "the terminal left raw";
  }
}

// Closing the terminal of an interactive shell that runs knot: the shell
// passes its hang-up on and the kernel sends one of its own right after;
// the changes are kept all the same.
TEST(ExitSave, ClosingTheTerminalKeepsTheChanges) {
  TmuxSession shell(60, 10);
  std::string path = shell.dir() + "/f.rb";
  std::ofstream(path) << "text\n";
  shell.start(interactive_shell(shell.dir()));
  ASSERT_TRUE(shell.wait_for([&] { return !shell.screen().empty() && shell.screen()[0] == "$"; }));
  shell.type(shell_quote(KNOT_BINARY) + " " + shell_quote(path));
  shell.key("Enter");
  ASSERT_TRUE(shell.shows(0, "text"));
  shell.type("more ");
  ASSERT_TRUE(shell.shows(0, "more text"));
  shell.tmux("kill-session");
  EXPECT_TRUE(shell.wait_for([&] { return file_bytes(path + ".save") == "more text\n"; }))
      << file_bytes(path + ".save");
  EXPECT_EQ(file_bytes(path), "text\n");
}

// A standard output whose reader has gone (knot | head, say) fails the next
// frame's write; the changes are kept and the terminal is given back.
TEST(ExitSave, AClosedPipeKeepsTheChanges) {
  ScratchDir dir;
  std::string path = dir.write("f.rb", "text\n");
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  KnotPty pty;
  pty.stdout_fd = out[1];
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  close(out[1]);
  std::string frames;
  auto read_until = [&](const std::string &text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000 * SLOW);
    while (frames.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd pfd{out[0], POLLIN, 0};
      char buf[4096];
      if (poll(&pfd, 1, 50) > 0) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        frames.append(buf, static_cast<size_t>(n));
      }
    }
    return frames.find(text) != std::string::npos;
  };
  ASSERT_TRUE(read_until("text")) << frames;
  ASSERT_TRUE(pty.write_keys("more "));
  ASSERT_TRUE(read_until("more")) << frames;
  close(out[0]);
  ASSERT_TRUE(pty.write_keys("!"));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 1) << pty.status_text();
  // The frame that fails may be the worker's new colours for "more ",
  // before "!" was read: either way what was taken in is kept.
  std::string kept = file_bytes(path + ".save");
  EXPECT_TRUE(kept == "more !text\n" || kept == "more text\n") << kept;
  EXPECT_EQ(pty.stderr_text(),
            "write failed: " + std::string(strerror(EPIPE)) + "\nknot: unsaved changes kept in " + path + ".save\n");
  struct termios now {};
  ASSERT_TRUE(pty.attributes(&now));
  EXPECT_EQ(now.c_lflag, pty.original_attributes().c_lflag) << "the terminal left raw";
}

// Polls ok, reading nothing from the terminal, for up to 5 s (longer in slow
// builds); whether it came to hold.
bool without_reading(const std::function<bool()> &ok) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000 * SLOW);
  while (!ok()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether sig has been sent to pid but not yet taken by a handler.
bool signal_pending(pid_t pid, int sig) {
  std::string mask = proc_status_field(pid, "ShdPnd");
  return !mask.empty() && (std::stoull(mask, nullptr, 16) >> (sig - 1) & 1);
}

// A second INT ends the run at once, before the changes are kept (so a run
// that hangs can still be ended); a second hang-up (closing a terminal sends
// two) does not, and the changes are kept. The first signal's handling is
// held up by the terminal: the test reads nothing, so knot's first frame, far
// larger than a pty holds, cannot be written until the test reads again.
TEST(ExitSave, ASecondSignalOfTheKindEndsAtOnceButASecondHangUpWaits) {
  // INT has a path of its own (a first Ctrl-C may copy a selection): TERM
  // takes the one every other exit signal takes.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    std::string line(999, 'a');
    std::string text;
    for (int i = 0; i < 200; i++) text += line + "\n";
    std::string path = dir.write("f.rb", text);
    KnotPty pty;
    ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 200, 1000)) << pty.error();
    ASSERT_TRUE(without_reading([&] { return pty.unread_output() >= 4000 || pty.exited(); }))
        << "the first frame never filled the terminal";
    // Typed while the frame is stuck: the input thread takes them, and the
    // end of the run applies them.
    ASSERT_TRUE(pty.write_keys("more "));
    ASSERT_TRUE(without_reading([&] { return pty.unread_input() == 0; })) << "knot did not take the keys";
    pty.signal(sig);
    ASSERT_TRUE(without_reading([&] { return !signal_pending(pty.pid(), sig); })) << "the first one was not taken";
    pty.signal(sig);
    ASSERT_TRUE(pty.wait_exit(10000 * SLOW));
    EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == sig) << pty.status_text();
    if (sig == SIGHUP) EXPECT_TRUE(file_bytes(path + ".save") == "more " + text) << "the changes were not kept";
    else EXPECT_NE(access((path + ".save").c_str(), F_OK), 0) << "the second signal waited for the copy";
    struct termios now {};
    ASSERT_TRUE(pty.attributes(&now));
    EXPECT_EQ(now.c_lflag, pty.original_attributes().c_lflag) << "the terminal left raw";
  }
}

// A name that names nothing opens empty; Ctrl-S makes the file, 0666 less
// the umask. In a folder that does not exist the save says so.
TEST(NewFile, CreatedByTheFirstSave) {
  ScratchDir dir;
  std::string path = dir.path + "/new.rb";
  KnotPty pty;
  open_in(pty, path);
  type(pty, "hi", "hi");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 2 bytes to " + path)) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "hi");
  EXPECT_EQ(mode_of(path), 0666u & ~current_umask());
  quit(pty);
}

// After "--" a name that looks like an option is a file's.
TEST(NewFile, ANameLikeAnOptionAfterTheEndOfOptions) {
  ScratchDir dir;
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {"--", "--help"}, ROWS, COLS, dir.path)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW));
  type(pty, "hi", "hi");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 2 bytes to --help")) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(dir.path + "/--help"), "hi");
  quit(pty);
}

// The folder is missing: the message says so, and the name it shows (with an
// ESC in it) reaches the terminal only as a picture.
TEST(NewFile, AMissingFolderIsReported) {
  ScratchDir dir;
  std::string path = dir.path + "/gone\x1b[2J/new.rb";
  std::string shown = dir.path + "/gone\xe2\x90\x9b[2J/new.rb";
  ScratchDir home;
  KnotPty pty;
  pty.env = {"HOME=" + home.path};
  open_in(pty, path);
  type(pty, "hi", "hi");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "cannot save " + shown + ": No such file or directory")) << pty.screen.line(ROWS - 1);
  EXPECT_TRUE(pty.screen.foreign.empty()) << pty.screen.foreign.front();
  quit(pty);
  // With no folder to keep them beside, the changes go to the home folder.
  EXPECT_EQ(summary_first_line(pty), "unsaved changes kept in " + home.path + "/new.rb.save");
  EXPECT_EQ(file_bytes(home.path + "/new.rb.save"), "hi");
}

// --- what a save keeps besides the text, and what the message row says at open ---

// Wide enough for a message that holds a scratch path.
constexpr uint16_t WIDE = 220;
// Users and groups with no other part in the system, for files owned by
// someone else; nobody and nogroup are the user who runs knot.
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;
constexpr uid_t SOMEONE = 65533;
constexpr gid_t THEIR_GROUP = 64999;

struct stat status_of(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// knot on path in a wide window, run as user (0: as the test runs).
void open_wide(KnotPty &pty, const std::string &path, const std::string &binary = KNOT_BINARY, uid_t user = 0) {
  pty.run_as = user;
  ASSERT_TRUE(pty.start(binary, {path}, ROWS, WIDE)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW))
      << pty.status_text() << pty.stderr_text();
}

// A scratch folder others may enter, holding a copy of the binary that
// nobody may run (the build's own may lie where nobody cannot reach it).
struct SharedScratch {
  ScratchDir dir;
  std::string binary = dir.path + "/knot";
  SharedScratch() {
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(system(("cp '" KNOT_BINARY "' '" + binary + "'").c_str()), 0);
  }
  // A folder in it with that owner, group and mode.
  std::string folder(const std::string &name, uid_t uid, gid_t gid, mode_t mode) const {
    std::string path = dir.path + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0); // after chown, which clears the set-id bits
    return path;
  }
};

// A file with that content, owner, group and mode.
std::string owned_file(const std::string &path, const std::string &bytes, uid_t uid, gid_t gid, mode_t mode) {
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
  EXPECT_EQ(chmod(path.c_str(), mode), 0);
  return path;
}

// Standard output of a shell command.
std::string command_output(const std::string &command) {
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof(buf), pipe)) > 0;) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

std::string acl_of(const std::string &path) {
  return command_output("getfacl --omit-header --absolute-names '" + path + "' 2>&1");
}

std::string attribute_of(const std::string &path, const char *name) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), name, value, sizeof(value));
  return n < 0 ? "<none>" : std::string(value, static_cast<size_t>(n));
}

// A file capability (CAP_NET_BIND_SERVICE, effective), as the kernel keeps
// it in security.capability: only a privileged process may set one.
const uint32_t FILE_CAPABILITY[5] = {0x02000001, 1u << 10, 0, 0, 0};

// A file the user may write that a new file could not stand in for
// (someone else's, in a sticky folder or in a group-writable one; one of a
// group the user is not in; one with an attribute the user may not set):
// replacing it would hand it over or drop what guards it, so the first
// Ctrl-S says why and changes nothing, and the second writes it in place,
// owner, group, mode and inode as they were.
TEST(SaveKeeps, AFileThatANewOneCannotStandInForIsWrittenInPlace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  struct Case {
    const char *name;
    uid_t folder_uid;
    gid_t folder_gid;
    mode_t folder_mode;
    uid_t file_uid;
    gid_t file_gid;
    bool capability;
    const char *reason;
  } cases[] = {
      {"someone else's file in a sticky folder", 0, 0, 01777, SOMEONE, NOGROUP, false, "its owner cannot be kept"},
      {"someone else's file in a group-writable folder", SOMEONE, NOGROUP, 0775, SOMEONE, NOGROUP, false,
       "its owner cannot be kept"},
      {"a file of a group the user is not in", NOBODY, NOGROUP, 0755, NOBODY, THEIR_GROUP, false,
       "its group cannot be kept"},
      {"a file with a capability", NOBODY, NOGROUP, 0755, NOBODY, NOGROUP, true,
       "its attributes cannot be kept (security.capability: Operation not permitted)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SharedScratch scratch;
    std::string folder = scratch.folder("shared", c.folder_uid, c.folder_gid, c.folder_mode);
    std::string path = owned_file(folder + "/f.rb", "theirs\n", c.file_uid, c.file_gid, 0666);
    if (c.capability) {
      ASSERT_EQ(setxattr(path.c_str(), "security.capability", FILE_CAPABILITY, sizeof(FILE_CAPABILITY), 0), 0)
          << strerror(errno);
    }
    struct stat before = status_of(path);
    KnotPty pty;
    pty.env = {"HOME=" + folder, "TMPDIR=" + folder};
    open_wide(pty, path, scratch.binary, NOBODY);
    type(pty, "x", "xtheirs");
    ASSERT_TRUE(pty.send(CTRL_S));
    EXPECT_TRUE(
        message_shows(pty, "cannot save beside " + path + ": " + c.reason + "; Ctrl-S again writes it in place"))
        << pty.screen.line(ROWS - 1);
    EXPECT_EQ(file_bytes(path), "theirs\n");
    EXPECT_EQ(entries(folder), std::set<std::string>{"f.rb"}) << "a temporary file left behind";
    ASSERT_TRUE(pty.send(CTRL_S));
    EXPECT_TRUE(message_shows(pty, "saved 1 line, 8 bytes to " + path + " (in place)")) << pty.screen.line(ROWS - 1);
    EXPECT_EQ(file_bytes(path), "xtheirs\n");
    struct stat after = status_of(path);
    EXPECT_EQ(after.st_uid, c.file_uid);
    EXPECT_EQ(after.st_gid, c.file_gid);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(after.st_ino, before.st_ino);
    quit(pty);
  }
}

// The new file takes the old one's ACL and other extended attributes, and
// none that its folder's default ACL would give it: no one reads or writes
// the saved file who could not before.
TEST(SaveKeeps, TheAclAndExtendedAttributes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run knot as another user";
  struct Case {
    const char *name;
    const char *file_acl;   // for setfacl -m on the file; null: none
    const char *folder_acl; // for setfacl -d -m on the folder, after the file is made; null: none
  } cases[] = {
      {"a named user and group", "u:65533:rw,g:64999:r", nullptr},
      {"no ACL in a folder with a default one", nullptr, "u:65533:rwx,g:64999:rwx"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SharedScratch scratch;
    std::string folder = scratch.folder("own", NOBODY, NOGROUP, 0755);
    std::string path = owned_file(folder + "/f.rb", "text\n", NOBODY, NOGROUP, 0640);
    if (c.file_acl) {
      ASSERT_EQ(system(("setfacl -m " + std::string(c.file_acl) + " '" + path + "'").c_str()), 0);
    }
    if (c.folder_acl) {
      ASSERT_EQ(system(("setfacl -d -m " + std::string(c.folder_acl) + " '" + folder + "'").c_str()), 0);
    }
    ASSERT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0) << strerror(errno);
    std::string acl = acl_of(path);
    mode_t mode = mode_of(path);
    KnotPty pty;
    open_wide(pty, path, scratch.binary, NOBODY);
    type(pty, "more ", "more text");
    ASSERT_TRUE(pty.send(CTRL_S));
    EXPECT_TRUE(message_shows(pty, "saved 1 line, 10 bytes to " + path)) << pty.screen.line(ROWS - 1);
    EXPECT_EQ(file_bytes(path), "more text\n");
    EXPECT_EQ(acl_of(path), acl);
    EXPECT_EQ(mode_of(path), mode);
    EXPECT_EQ(attribute_of(path, "user.note"), "kept");
    quit(pty);
  }
}

// In a setgid folder a new file takes the folder's group; the saved file
// keeps its own, so that group's members read it no more than before.
TEST(SaveKeeps, TheGroupInASetgidFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run knot as another user";
  SharedScratch scratch;
  std::string folder = scratch.folder("team", NOBODY, THEIR_GROUP, 02775);
  std::string path = owned_file(folder + "/f.rb", "text\n", NOBODY, NOGROUP, 0640);
  ino_t inode = status_of(path).st_ino;
  KnotPty pty;
  open_wide(pty, path, scratch.binary, NOBODY);
  type(pty, "more ", "more text");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 10 bytes to " + path)) << pty.screen.line(ROWS - 1);
  struct stat st = status_of(path);
  EXPECT_NE(st.st_ino, inode) << "not replaced by a new file";
  EXPECT_EQ(st.st_gid, NOGROUP);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  quit(pty);
}

// root may give the new file any owner and group: it takes the old file's.
// The file's other hard links keep the old text: the save makes a new inode.
TEST(SaveKeeps, OwnerGroupAndTheOtherLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to someone else";
  ScratchDir dir;
  std::string path = owned_file(dir.path + "/f.rb", "old\n", SOMEONE, THEIR_GROUP, 0604);
  std::string other = dir.path + "/other.rb";
  ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
  ino_t inode = status_of(path).st_ino;
  KnotPty pty;
  open_wide(pty, path);
  type(pty, "new ", "new old");
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(message_shows(pty, "saved 1 line, 8 bytes to " + path)) << pty.screen.line(ROWS - 1);
  struct stat st = status_of(path);
  EXPECT_EQ(st.st_uid, SOMEONE);
  EXPECT_EQ(st.st_gid, THEIR_GROUP);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_NE(st.st_ino, inode);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(file_bytes(other), "old\n");
  EXPECT_EQ(status_of(other).st_ino, inode);
  quit(pty);
}

// A change on disk that keeps the size is still seen: by the mtime (the
// same bytes' count written in place) and by the inode (a new file put in
// place with the old one's size and mtime).
TEST(SaveKeeps, AChangeOnDiskOfTheSameSizeAsksFirst) {
  struct Case {
    const char *name;
    bool new_inode;
  } cases[] = {{"by mtime", false}, {"by inode", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::string path = dir.write("f.rb", "mine\n");
    KnotPty pty;
    open_wide(pty, path);
    type(pty, "1", "1mine");
    struct stat old = status_of(path);
    std::string theirs = dir.write(c.new_inode ? "new.rb" : "f.rb", "ours\n");
    struct timespec times[2] = {old.st_atim, old.st_mtim};
    if (!c.new_inode) times[1].tv_sec += 5;
    ASSERT_EQ(utimensat(AT_FDCWD, theirs.c_str(), times, 0), 0);
    if (c.new_inode) {
      ASSERT_EQ(rename(theirs.c_str(), path.c_str()), 0);
    }
    ASSERT_EQ(status_of(path).st_size, old.st_size);
    ASSERT_TRUE(pty.send(CTRL_S));
    EXPECT_TRUE(message_shows(pty, path + " changed on disk since it was read; Ctrl-S again to write it anyway"))
        << pty.screen.line(ROWS - 1);
    EXPECT_EQ(file_bytes(path), "ours\n");
    ASSERT_TRUE(pty.send(CTRL_S));
    EXPECT_TRUE(message_shows(pty, "saved 1 line, 6 bytes to " + path)) << pty.screen.line(ROWS - 1);
    EXPECT_EQ(file_bytes(path), "1mine\n");
    quit(pty);
  }
}

// A file the user may not write says so when it opens; one they may write
// opens with nothing on the message row.
TEST(OpenNotes, AReadOnlyFileSaysSo) {
  SharedScratch scratch;
  std::string folder = scratch.dir.path;
  uid_t user = geteuid() == 0 ? NOBODY : 0; // root writes any file: the run drops to nobody
  std::string locked = owned_file(folder + "/locked.rb", "x\n", geteuid() == 0 ? NOBODY : geteuid(),
                                  geteuid() == 0 ? NOGROUP : getegid(), 0444);
  std::string open = owned_file(folder + "/open.rb", "x\n", geteuid() == 0 ? NOBODY : geteuid(),
                                geteuid() == 0 ? NOGROUP : getegid(), 0644);
  KnotPty pty;
  open_wide(pty, locked, scratch.binary, user);
  EXPECT_TRUE(message_shows(pty, locked + " is read-only: Permission denied")) << pty.screen.line(ROWS - 1);
  quit(pty);
  KnotPty writable;
  open_wide(writable, open, scratch.binary, user);
  EXPECT_TRUE(writable.wait_until([&] { return writable.screen.line(0) == "x"; }, 3000 * SLOW));
  EXPECT_EQ(writable.screen.line(ROWS - 1), "");
  quit(writable);
}

// A save cut short by a kill leaves its temporary file. The next open of
// the file removes it when it is the user's, of this file's name, and a
// minute old; a fresh one (another run's save in progress), someone else's,
// another file's, or a name not of that form stays.
TEST(OpenNotes, ALeftoverOfACutShortSaveIsRemoved) {
  ScratchDir dir;
  std::string path = dir.write("f.rb", "text\n");
  auto aged = [&](const std::string &name, int seconds) {
    std::string p = dir.write(name, "half");
    struct timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - seconds, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p;
  };
  aged(".f.rb.knot-Ab12Cd", 120);
  aged(".f.rb.knot-Fresh1", 5);
  aged(".g.rb.knot-Other1", 120);
  aged(".f.rb.knot-Short", 120);
  aged(".f.rb.save.knot-Kept01", 120);
  std::string theirs = aged(".f.rb.knot-Their1", 120);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(theirs.c_str(), SOMEONE, NOGROUP), 0);
  }
  ASSERT_EQ(symlink("f.rb", (dir.path + "/.f.rb.knot-Link01").c_str()), 0);
  KnotPty pty;
  open_wide(pty, path);
  EXPECT_TRUE(message_shows(pty, "removed .f.rb.knot-Ab12Cd, left by a save that did not finish"))
      << pty.screen.line(ROWS - 1);
  std::set<std::string> left = {"f.rb",
                                ".f.rb.knot-Fresh1",
                                ".g.rb.knot-Other1",
                                ".f.rb.knot-Short",
                                ".f.rb.save.knot-Kept01",
                                ".f.rb.knot-Link01"};
  if (geteuid() == 0) left.insert(".f.rb.knot-Their1");
  EXPECT_EQ(entries(dir.path), left);
  quit(pty);
}

// A name of 255 bytes, the most a folder takes: the save's temporary file
// and the copy kept at exit both get names the folder takes, the copy's
// with the name's start and end in it, so it is found beside the file.
TEST(LongName, TheCopyKeptAtExitFitsTheFolder) {
  ScratchDir dir;
  std::string name = std::string(120, 's') + std::string(131, 'm') + ".rb";
  name.insert(0, "\xc3\xa9"); // a character that a cut must not split
  name.resize(255 - 3);
  name += ".rb";
  ASSERT_EQ(name.size(), 255u);
  std::string path = dir.write(name, "text\n");
  for (const char *suffix : {".save", ".save.1"}) {
    SCOPED_TRACE(suffix);
    bool first = strcmp(suffix, ".save") == 0;
    KnotPty pty;
    open_wide(pty, path);
    if (first) {
      type(pty, "x", "xtext");
      ASSERT_TRUE(pty.send(CTRL_S));
      ASSERT_TRUE(pty.wait_until([&] { return file_bytes(path) == "xtext\n"; }, 3000 * SLOW))
          << pty.screen.line(ROWS - 1);
    }
    type(pty, "y", first ? "xytext" : "yxtext");
    quit(pty);
    std::string kept = summary_first_line(pty);
    std::string lead = "unsaved changes kept in " + dir.path + "/";
    ASSERT_EQ(kept.rfind(lead, 0), 0u) << kept;
    std::string copy = kept.substr(lead.size());
    EXPECT_LE(copy.size(), 255u);
    EXPECT_EQ(copy.rfind(name.substr(0, 60), 0), 0u) << copy;
    EXPECT_NE(copy.find("m.rb" + std::string(suffix)), std::string::npos) << copy;
    EXPECT_EQ(copy.substr(copy.size() - strlen(suffix)), suffix);
    EXPECT_EQ(file_bytes(dir.path + "/" + copy), first ? "xytext\n" : "yxtext\n");
  }
  EXPECT_EQ(file_bytes(path), "xtext\n");
  EXPECT_EQ(entries(dir.path).size(), 3u) << "a temporary file left behind";
}

// A copy that can be made nowhere (every write of it fails past the file
// size limit, which the few bytes of standard error stay within) fails the
// run: status 1, and each place's reason on standard error.
TEST(LongName, ACopyMadeNowhereFailsTheRun) {
  ScratchDir dir, home, tmp;
  std::string path = dir.write("f.rb", "short\n");
  KnotPty pty;
  pty.file_size_limit = 4096;
  pty.env = {"HOME=" + home.path, "TMPDIR=" + tmp.path};
  open_wide(pty, path);
  std::string long_line(5000, 'z');
  type(pty, "\x1b[200~" + long_line + "\x1b[201~", long_line.substr(0, WIDE));
  ASSERT_TRUE(pty.send(CTRL_Q));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 1) << pty.status_text();
  EXPECT_EQ(pty.stderr_text(), "knot: unsaved changes NOT kept: " + path + ".save: File too large; " + home.path +
                                   "/f.rb.save: File too large; " + tmp.path +
                                   "/f.rb.save: File too large; /tmp/f.rb.save: File too large\n");
  EXPECT_EQ(summary_first_line(pty), "");
  EXPECT_EQ(file_bytes(path), "short\n");
  for (const ScratchDir *d : {&dir, &home, &tmp}) EXPECT_EQ(entries(d->path).size(), d == &dir ? 1u : 0u);
}

// A C1 control in a name (CSI, OSC; as UTF-8 or as a lone byte) reaches
// neither the message row nor the summary as itself, only as U+FFFD.
TEST(NewFile, AC1ControlInANameNeverActsOnTheTerminal) {
  for (const std::string c1 : {"\xc2\x9b", "\xc2\x9d", "\x9b", "\x9d"}) {
    SCOPED_TRACE(testing::PrintToString(c1));
    ScratchDir dir;
    ScratchDir home;
    std::string name = "f" + c1 + "2J.rb";
    std::string shown = "f\xef\xbf\xbd"
                        "2J.rb";
    KnotPty pty;
    pty.env = {"HOME=" + home.path};
    open_in(pty, dir.path + "/gone/" + name);
    type(pty, "hi", "hi");
    ASSERT_TRUE(pty.send(CTRL_S));
    EXPECT_TRUE(message_shows(pty, "cannot save " + dir.path + "/gone/" + shown + ": No such file or directory"))
        << pty.screen.line(ROWS - 1);
    quit(pty);
    EXPECT_EQ(summary_first_line(pty), "unsaved changes kept in " + home.path + "/" + shown + ".save");
    EXPECT_EQ(file_bytes(home.path + "/" + name + ".save"), "hi");
    EXPECT_EQ(pty.output().find(c1 + "2J"), std::string::npos) << "the control reached the terminal";
  }
}

// --help and --version print and end with 0, never touching the terminal;
// --help names every key of README's key table.
TEST(Options, HelpAndVersion) {
  KnotPty help;
  ASSERT_TRUE(help.start(KNOT_BINARY, {"--help"}, ROWS, COLS)) << help.error();
  ASSERT_TRUE(help.wait_exit(5000 * SLOW));
  EXPECT_TRUE(WIFEXITED(help.status()) && WEXITSTATUS(help.status()) == 0) << help.status_text();
  EXPECT_EQ(help.output().find('\x1b'), std::string::npos) << "the terminal was touched";
  EXPECT_EQ(
      help.output().rfind("usage: knot [--theme light|dark] [--colors 16|256|24bit] [--language NAME] [--] [PATH]", 0),
      0u)
      << help.output();
  std::ifstream readme(KNOT_SOURCE_DIR "/README.md");
  std::string line;
  bool in_table = false;
  int keys = 0;
  while (std::getline(readme, line)) {
    if (line == "| key | effect |") in_table = true;
    else if (in_table && line.empty()) break;
    else if (in_table && line.rfind("|---", 0) != 0) {
      std::string key = line.substr(2, line.find(" |", 2) - 2);
      EXPECT_NE(help.output().find("  " + key + " "), std::string::npos) << key << " is not in --help";
      keys++;
    }
  }
  EXPECT_GT(keys, 5) << "README's key table was not found";

  KnotPty version;
  ASSERT_TRUE(version.start(KNOT_BINARY, {"--version"}, ROWS, COLS)) << version.error();
  ASSERT_TRUE(version.wait_exit(5000 * SLOW));
  EXPECT_TRUE(WIFEXITED(version.status()) && WEXITSTATUS(version.status()) == 0);
  EXPECT_EQ(version.output().rfind("knot ", 0), 0u) << version.output();
  EXPECT_EQ(version.output().find('\x1b'), std::string::npos);
}

} // namespace
