// A file changed on disk while it is open, end to end: the real knot in a
// pseudo-terminal, the file appended to, replaced by a rename and removed
// under it. A buffer without unsaved changes follows the file (one undo
// step, the cursor kept on its line); one with unsaved changes keeps them,
// says so, and its save asks twice; a removed file leaves the buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "knot_pty.h"

namespace {

constexpr uint16_t ROWS = 8;
constexpr uint16_t COLS = 160;
const char CTRL_Q[] = "\x11";
const char CTRL_S[] = "\x13";
const char CTRL_U[] = "\x15";
const char DOWN[] = "\x1b[B";

void open_in(KnotPty &pty, const std::string &path) {
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW))
      << pty.status_text() << pty.stderr_text();
}

bool shows(KnotPty &pty, uint16_t row, const std::string &text) {
  return pty.wait_until([&] { return pty.screen.line(row) == text; }, 3000 * SLOW);
}

void append(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::app) << bytes; }

// Writes a new file beside path and renames it over path, as editors and
// version control do.
void replace(const ScratchDir &dir, const std::string &path, const std::string &bytes) {
  std::string temp = dir.write(".f.rb.new", bytes);
  ASSERT_EQ(rename(temp.c_str(), path.c_str()), 0);
}

void quit(KnotPty &pty) {
  ASSERT_TRUE(pty.send(CTRL_Q));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
}

// Appended, then replaced: the clean buffer follows each time with the cursor
// on its line, one Ctrl-U takes a reload back, and the buffer counts as the
// file (a clean exit keeps nothing).
TEST(DiskChange, ACleanBufferFollowsItsFileAndKeepsTheCursorLine) {
  ScratchDir dir;
  std::string path = dir.write("f.rb", "one\ntwo\n");
  KnotPty pty;
  open_in(pty, path);
  ASSERT_TRUE(pty.send(DOWN));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.row == 1; }, 3000 * SLOW));
  append(path, "three\n");
  EXPECT_TRUE(shows(pty, 2, "three")) << pty.screen.line(2);
  EXPECT_TRUE(shows(pty, ROWS - 1, path + " changed on disk: reloaded (Ctrl-U undoes it)"))
      << pty.screen.line(ROWS - 1);
  // The cursor stayed on line 1, where a key now types.
  ASSERT_TRUE(pty.send("X"));
  EXPECT_TRUE(shows(pty, 1, "Xtwo")) << pty.screen.line(1);
  ASSERT_TRUE(pty.send(CTRL_U));
  ASSERT_TRUE(shows(pty, 1, "two"));
  EXPECT_TRUE(shows(pty, 2, "three")) << "one undo took back more than the typing";
  // The reload's text counts as the file's: nothing to keep, so it follows
  // a replace by rename too.
  replace(dir, path, "new one\nnew two\nnew three\n");
  EXPECT_TRUE(shows(pty, 0, "new one")) << pty.screen.line(0);
  EXPECT_TRUE(shows(pty, 2, "new three")) << pty.screen.line(2);
  ASSERT_TRUE(pty.send("Y"));
  EXPECT_TRUE(shows(pty, 1, "Ynew two")) << pty.screen.line(1);
  ASSERT_TRUE(pty.send(CTRL_U));
  ASSERT_TRUE(shows(pty, 1, "new two"));
  ASSERT_TRUE(pty.send(CTRL_U));
  EXPECT_TRUE(shows(pty, 0, "one")) << "the reload is one undo step";
  EXPECT_TRUE(shows(pty, 2, "three"));
  ASSERT_TRUE(pty.send("\x12\x12")); // Ctrl-R twice: the replaced text, then the typing
  EXPECT_TRUE(shows(pty, 1, "Ynew two"));
  ASSERT_TRUE(pty.send(CTRL_U));
  ASSERT_TRUE(shows(pty, 1, "new two"));
  quit(pty);
  EXPECT_EQ(file_bytes(path), "new one\nnew two\nnew three\n");
  EXPECT_EQ(file_bytes(path + ".save"), "<unreadable>") << "the buffer at the file's text kept a copy";
}

// Unsaved changes stay when the file changes under them: the message row
// says so at once, the buffer is not reloaded, and Ctrl-S asks twice.
TEST(DiskChange, ABufferWithUnsavedChangesWarnsAndKeepsThem) {
  ScratchDir dir;
  std::string path = dir.write("f.rb", "mine\n");
  KnotPty pty;
  open_in(pty, path);
  ASSERT_TRUE(pty.send("1"));
  ASSERT_TRUE(shows(pty, 0, "1mine"));
  append(path, "theirs\n");
  EXPECT_TRUE(shows(pty, ROWS - 1,
                    path + " changed on disk; the buffer keeps its unsaved changes, and Ctrl-S asks before writing "
                           "over the file"))
      << pty.screen.line(ROWS - 1);
  EXPECT_TRUE(shows(pty, 1, "")) << "the buffer took the file's text";
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(shows(pty, ROWS - 1, path + " changed on disk since it was read; Ctrl-S again to write it anyway"))
      << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "mine\ntheirs\n");
  ASSERT_TRUE(pty.send(CTRL_S));
  ASSERT_TRUE(pty.wait_until([&] { return file_bytes(path) == "1mine\n"; }, 3000 * SLOW));
  quit(pty);
}

// A file removed or moved away leaves its buffer, clean or not, and the
// message row says so; a save then asks before making it again.
TEST(DiskChange, ARemovedFileKeepsItsBuffer) {
  for (bool dirty : {false, true}) {
    SCOPED_TRACE(dirty ? "with unsaved changes" : "clean");
    ScratchDir dir;
    std::string path = dir.write("f.rb", "still here\n");
    KnotPty pty;
    open_in(pty, path);
    if (dirty) {
      ASSERT_TRUE(pty.send("1"));
      ASSERT_TRUE(shows(pty, 0, "1still here"));
    }
    if (dirty) ASSERT_EQ(unlink(path.c_str()), 0);
    else ASSERT_EQ(rename(path.c_str(), (dir.path + "/moved.rb").c_str()), 0);
    EXPECT_TRUE(shows(pty, ROWS - 1, path + " was removed or moved away on disk; the buffer keeps its text"))
        << pty.screen.line(ROWS - 1);
    EXPECT_TRUE(shows(pty, 0, dirty ? "1still here" : "still here"));
    ASSERT_TRUE(pty.send(CTRL_S));
    EXPECT_TRUE(shows(pty, ROWS - 1, path + " was removed from disk; Ctrl-S again to write it anyway"))
        << pty.screen.line(ROWS - 1);
    ASSERT_TRUE(pty.send(CTRL_S));
    ASSERT_TRUE(
        pty.wait_until([&] { return file_bytes(path) == (dirty ? "1still here\n" : "still here\n"); }, 3000 * SLOW));
    quit(pty);
  }
}

} // namespace
