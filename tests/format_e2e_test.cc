// The file kept as it was, end to end: the real knot in tmux types into a
// CR LF file, a file with a byte order mark, a Makefile and a Python file
// under an .editorconfig, saves, and the file on disk is checked byte for
// byte.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tmux_session.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// knot on dir/name in a session of its own, with the given files beside
// it; an .editorconfig of the folder says root = true before its own lines,
// so nothing above the session's folder counts.
class KnotOnFiles : public TmuxSession {
public:
  KnotOnFiles(const std::string &name, const std::string &content, const std::string &editorconfig = "")
      : TmuxSession(60, 10), file_(dir() + "/" + name) {
    std::ofstream(dir() + "/.editorconfig", std::ios::binary) << "root = true\n" << editorconfig;
    std::ofstream(file_, std::ios::binary) << content;
    start(shell_quote(KNOT_BINARY) + " " + shell_quote(file_));
  }
  const std::string &file() const { return file_; }
  // Whether row `row` of the pane starts with prefix.
  bool row_starts(size_t row, const std::string &prefix) const {
    return wait_for([&] {
      std::vector<std::string> rows = screen();
      return row < rows.size() && rows[row].rfind(prefix, 0) == 0;
    });
  }
  // Ctrl-S, then until the file holds want; false when it never does.
  bool saves(const std::string &want) const {
    key("C-s");
    return wait_for([&] { return read_file(file_) == want; });
  }

private:
  std::string file_;
};

// The licence of the new user's try: End, typing, Enter, typing, a paste,
// joins by Backspace and Delete, and nothing but CR LF comes out.
TEST(FormatE2E, ACrlfFileStaysCrlf) {
  KnotOnFiles s("LICENSE", "Copyright (c) The Regents\r\nof the University of California.\r\nAll rights reserved.\r\n");
  ASSERT_TRUE(s.row_starts(2, "All rights reserved.")) << "first frame";
  s.key("Down");
  s.key("End");
  s.type(" Added");
  s.key("Enter");
  s.type("New line");
  ASSERT_TRUE(s.row_starts(2, "New line"));
  ASSERT_TRUE(s.saves("Copyright (c) The Regents\r\nof the University of California. Added\r\nNew line\r\n"
                      "All rights reserved.\r\n"))
      << testing::PrintToString(read_file(s.file()));
  // Backspace at a line's start and Delete before the CR join whole lines;
  // a paste takes CR LF.
  s.key("Down");
  s.key("Home");
  s.key("BSpace");
  s.key("Up");
  s.key("End");
  s.key("DC");
  s.paste("p1\np2\n");
  ASSERT_TRUE(s.saves("Copyright (c) The Regents\r\nof the University of California. Addedp1\r\np2\r\nNew lineAll "
                      "rights reserved.\r\n"))
      << testing::PrintToString(read_file(s.file()));
  s.key("C-q");
}

TEST(FormatE2E, AByteOrderMarkStays) {
  KnotOnFiles s("bom.txt", "\xEF\xBB\xBFhello\nworld\n");
  ASSERT_TRUE(s.row_starts(1, "world")) << "first frame";
  s.type("Z");
  s.key("Down");
  s.key("C-Home");
  s.key("BSpace");
  s.type("A");
  s.key("Home");
  s.key("BSpace");
  s.key("Left");
  s.type("B");
  ASSERT_TRUE(s.saves("\xEF\xBB\xBF"
                      "BAZhello\nworld\n"))
      << testing::PrintToString(read_file(s.file()));
  s.key("C-q");
}

// Tab types a tab in a Makefile, and make reads the recipe.
TEST(FormatE2E, TabInAMakefileMakesARecipe) {
  KnotOnFiles s("Makefile", "all:\n");
  ASSERT_TRUE(s.row_starts(0, "all:")) << "first frame";
  s.key("End");
  s.key("Enter");
  s.key("Tab");
  s.type("@echo made");
  ASSERT_TRUE(s.saves("all:\n\t@echo made\n")) << testing::PrintToString(read_file(s.file()));
  s.key("C-q");
  EXPECT_EQ(run_command("env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make --no-print-directory -s -C " +
                        shell_quote(s.dir()) + " 2>&1"),
            "made\n");
}

// Tab in a Python file inserts what its .editorconfig asks, over the two
// spaces its lines are indented with; so does Enter after a line that opens
// a block, one unit deeper.
TEST(FormatE2E, TabInPythonUnderAnEditorconfig) {
  KnotOnFiles s("f.py", "def f():\n  return 1\n", "[*.py]\nindent_style = space\nindent_size = 4\n");
  ASSERT_TRUE(s.row_starts(1, "  return 1")) << "first frame";
  s.key("End");
  s.key("Enter");
  s.key("Tab");
  s.type("x = 2");
  ASSERT_TRUE(s.saves("def f():\n        x = 2\n  return 1\n")) << testing::PrintToString(read_file(s.file()));
  s.key("C-q");
}

// A save trims the blanks at line ends (not a CR LF's CR) and ends the last
// line, with the file's own line end.
TEST(FormatE2E, ASaveTrimsAndEndsTheLastLine) {
  KnotOnFiles s("notes.txt", "one  \r\ntwo\t\r\nthree ",
                "[*.txt]\ntrim_trailing_whitespace = true\ninsert_final_newline = true\n");
  ASSERT_TRUE(s.row_starts(2, "three")) << "first frame";
  ASSERT_TRUE(s.saves("one\r\ntwo\r\nthree\r\n")) << testing::PrintToString(read_file(s.file()));
  s.key("C-q");
}

// Without .editorconfig nothing is added: a missing final newline stays
// missing.
TEST(FormatE2E, AMissingFinalNewlineStaysMissing) {
  KnotOnFiles s("plain.txt", "last  ");
  ASSERT_TRUE(s.row_starts(0, "last")) << "first frame";
  s.key("End");
  s.type("!");
  ASSERT_TRUE(s.saves("last  !")) << testing::PrintToString(read_file(s.file()));
  s.key("C-q");
}

} // namespace
