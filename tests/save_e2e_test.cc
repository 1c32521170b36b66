// Saving, end to end: the real knot in a pseudo-terminal writes the buffer
// with Ctrl-S (exactly, keeping the mode, through links, asking before it
// overwrites a file changed on disk, failing without touching the disk),
// keeps unsaved changes in NAME.save at every end of the run, and makes new
// files. The message row shows what happened.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "knot_pty.h"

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

// SIGTERM and SIGHUP keep the changes the same way, then end the run with
// the signal's own status.
TEST(ExitSave, SignalsKeepUnsavedChangesAndEndByTheSignal) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    ScratchDir dir;
    std::string path = dir.write("f.rb", "text\n");
    KnotPty pty;
    open_in(pty, path);
    type(pty, "more ", "more text");
    pty.signal(sig);
    ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
    EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == sig) << pty.status_text();
    EXPECT_EQ(file_bytes(path + ".save"), "more text\n");
    EXPECT_EQ(file_bytes(path), "text\n");
    EXPECT_EQ(pty.stderr_text(), "knot: unsaved changes kept in " + path + ".save\n");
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

// --help and --version print and end with 0, never touching the terminal;
// --help names every key of README's key table.
TEST(Options, HelpAndVersion) {
  KnotPty help;
  ASSERT_TRUE(help.start(KNOT_BINARY, {"--help"}, ROWS, COLS)) << help.error();
  ASSERT_TRUE(help.wait_exit(5000 * SLOW));
  EXPECT_TRUE(WIFEXITED(help.status()) && WEXITSTATUS(help.status()) == 0) << help.status_text();
  EXPECT_EQ(help.output().find('\x1b'), std::string::npos) << "the terminal was touched";
  EXPECT_EQ(help.output().rfind("usage: knot [--] [PATH]", 0), 0u) << help.output();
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
