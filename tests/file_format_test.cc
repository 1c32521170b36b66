// The file's format: .editorconfig as libeditorconfig reads it (globs,
// sections, root = true, nested folders, from the format's own example),
// the order of what decides the indent, the indentation guessed from real
// files of the system, and the blanks a save trims.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "editor.h"
#include "editorconfig.h"
#include "text_format.h"
#include "ts.h"
#include "view_fixture.h"

namespace {

// A private folder of files, removed with everything in it.
struct Tree {
  std::string root;
  Tree() {
    const char *tmp = getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/knot-format-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    root = mkdtemp(name.data()) ? name.data() : "";
  }
  ~Tree() {
    if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
  }
  // Writes bytes to the relative path, making its folders.
  std::string put(const std::string &path, const std::string &bytes) const {
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      mkdir((root + "/" + path.substr(0, slash)).c_str(), 0755);
    std::string full = root + "/" + path;
    std::ofstream(full, std::ios::binary) << bytes;
    return full;
  }
};

// The example of the format's own documentation, at the top of the tree.
const char EXAMPLE[] = R"(# top-most EditorConfig file
root = true

# Unix-style newlines with a newline ending every file
[*]
end_of_line = lf
insert_final_newline = true

# Matches multiple files with brace expansion notation
[*.{js,py}]
charset = utf-8

# 4 space indentation
[*.py]
indent_style = space
indent_size = 4

# Tab indentation (no size specified)
[Makefile]
indent_style = tab

# Indentation override for all JS under lib directory
[lib/**.js]
indent_style = space
indent_size = 2

# Matches the exact files either package.json or .travis.yml
[{package.json,.travis.yml}]
indent_style = space
indent_size = 2
)";

struct ConfigCase {
  const char *name;
  std::map<std::string, std::string> files; // beside the example: relative path -> bytes
  const char *path;                         // the file asked about
  EditorConfig want;
};

// clang-format off
const ConfigCase CONFIG_CASES[] = {
    {"a python file", {}, "main.py", {"space", "4", "4", "lf", "utf-8", "true", ""}},
    {"a Makefile gets tabs", {}, "Makefile", {"tab", "tab", "", "lf", "", "true", ""}},
    {"a Makefile in a folder: no slash matches in any folder", {}, "src/Makefile", {"tab", "tab", "", "lf", "", "true", ""}},
    {"js at the top: only the brace section", {}, "app.js", {"", "", "", "lf", "utf-8", "true", ""}},
    {"js deep under lib: ** crosses folders", {}, "lib/a/b/c.js", {"space", "2", "2", "lf", "utf-8", "true", ""}},
    {"the exact names of a brace list", {}, "package.json", {"space", "2", "2", "lf", "", "true", ""}},
    {"another json is not in the list", {}, "other.json", {"", "", "", "lf", "", "true", ""}},
    {"a new file's path matches too", {}, "new/never.py", {"space", "4", "4", "lf", "utf-8", "true", ""}},
    {"a nearer file wins", {{"sub/.editorconfig", "[*.py]\nindent_size = 8\n"}}, "sub/x.py",
     {"space", "8", "8", "lf", "utf-8", "true", ""}},
    {"root = true stops the search", {{"sub/.editorconfig", "root = true\n[*]\nindent_style = tab\n"}}, "sub/x.py",
     {"tab", "tab", "", "", "", "", ""}},
    {"a later section wins", {{"sub/.editorconfig", "[*]\ntab_width = 3\n[*.c]\ntab_width = 5\n"}}, "sub/x.c",
     {"", "", "5", "lf", "", "true", ""}},
    {"star stops at a slash", {{"sub/.editorconfig", "[d/*.c]\nindent_size = 3\n"}}, "sub/d/e/x.c",
     {"", "", "", "lf", "", "true", ""}},
    {"star within a folder", {{"sub/.editorconfig", "[d/*.c]\nindent_size = 3\n"}}, "sub/d/x.c",
     {"", "3", "3", "lf", "", "true", ""}},
    {"a number range", {{"sub/.editorconfig", "[f{1..3}.txt]\ntrim_trailing_whitespace = true\n"}}, "sub/f2.txt",
     {"", "", "", "lf", "", "true", "true"}},
    {"outside the range", {{"sub/.editorconfig", "[f{1..3}.txt]\ntrim_trailing_whitespace = true\n"}}, "sub/f4.txt",
     {"", "", "", "lf", "", "true", ""}},
    {"a character class", {{"sub/.editorconfig", "[[ab].md]\ncharset = latin1\n"}}, "sub/b.md",
     {"", "", "", "lf", "latin1", "true", ""}},
    {"values are read in lower case", {{"sub/.editorconfig", "[*]\nEnd_Of_Line = CRLF\n"}}, "sub/x",
     {"", "", "", "crlf", "", "true", ""}},
};
// clang-format on

void PrintTo(const ConfigCase &c, std::ostream *os) { *os << c.name; }

class EditorConfigFiles : public testing::TestWithParam<ConfigCase> {};

TEST_P(EditorConfigFiles, GiveTheProperties) {
  const ConfigCase &c = GetParam();
  Tree tree;
  tree.put(".editorconfig", EXAMPLE);
  for (const auto &[path, bytes] : c.files) tree.put(path, bytes);
  EditorConfig got;
  std::string error;
  ASSERT_TRUE(read_editorconfig((tree.root + "/" + c.path).c_str(), &got, &error)) << error;
  EXPECT_EQ(got.indent_style, c.want.indent_style);
  EXPECT_EQ(got.indent_size, c.want.indent_size);
  EXPECT_EQ(got.tab_width, c.want.tab_width);
  EXPECT_EQ(got.end_of_line, c.want.end_of_line);
  EXPECT_EQ(got.charset, c.want.charset);
  EXPECT_EQ(got.insert_final_newline, c.want.insert_final_newline);
  EXPECT_EQ(got.trim_trailing_whitespace, c.want.trim_trailing_whitespace);
}

INSTANTIATE_TEST_SUITE_P(Example, EditorConfigFiles, testing::ValuesIn(CONFIG_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// A relative path is taken from the working folder.
TEST(EditorConfig, ARelativePathIsReadFromTheWorkingFolder) {
  Tree tree;
  tree.put(".editorconfig", "root = true\n[*.py]\nindent_size = 6\n");
  char here[4096];
  ASSERT_TRUE(getcwd(here, sizeof(here)));
  ASSERT_EQ(chdir(tree.root.c_str()), 0);
  EditorConfig got;
  bool read = read_editorconfig("x.py", &got, nullptr);
  ASSERT_EQ(chdir(here), 0);
  ASSERT_TRUE(read);
  EXPECT_EQ(got.indent_size, "6");
}

// What decides the format at open, for a file and the .editorconfig beside it.
struct SettleCase {
  const char *name;
  const char *config; // the tree's .editorconfig after root = true
  const char *file;
  std::string text;
  std::string indent;
  uint32_t tab_width;
  LineEnd line_end;
  bool final_newline;
  bool trim;
  const char *note; // a part of the message, or "" for none
};

// Python indented by 2 in its lines.
const char PY2[] = "def f():\n  if x:\n    return 1\n  return 2\n";

// clang-format off
const SettleCase SETTLE_CASES[] = {
    // The format's rule: tab_width is indent_size's unless it is set.
    {".editorconfig over the file's lines", "[*.py]\nindent_style = space\nindent_size = 4\n", "a.py", PY2, "    ", 4, LINE_END_LF, false, false, ""},
    {"the file's lines without .editorconfig", "", "a.py", PY2, "  ", 8, LINE_END_LF, false, false, ""},
    {"a size alone keeps the lines' style", "[*]\nindent_size = 3\n", "a.c", "x\n\ty\n", "\t", 3, LINE_END_LF, false, false, ""},
    {"tabs in the lines", "", "a.rb", "a\n\tb\n\t\tc\n", "\t", 8, LINE_END_LF, false, false, ""},
    {"an empty Makefile takes tabs", "", "Makefile", "", "\t", 8, LINE_END_LF, false, false, ""},
    {"a Go file takes tabs", "", "main.go", "package main\n", "\t", 8, LINE_END_LF, false, false, ""},
    {"any other file takes its language's", "", "notes.txt", "just text\n", "  ", 8, LINE_END_LF, false, false, ""},
    {"tab style sizes the tab stops", "[*]\nindent_style = tab\nindent_size = 4\n", "a.c", "", "\t", 4, LINE_END_LF, false, false, ""},
    {"tab_width over indent_size", "[*]\nindent_style = tab\nindent_size = 4\ntab_width = 2\n", "a.c", "", "\t", 2, LINE_END_LF, false, false, ""},
    {"indent_size = tab gives tab_width spaces", "[*]\nindent_style = space\nindent_size = tab\ntab_width = 3\n", "a.c", "", "   ", 3, LINE_END_LF, false, false, ""},
    {"space style in a Makefile: the tab's width", "[Makefile]\nindent_style = space\n", "Makefile", "", "        ", 8, LINE_END_LF, false, false, ""},
    {"end_of_line for an empty file", "[*]\nend_of_line = crlf\n", "a.txt", "", "  ", 8, LINE_END_CRLF, false, false, ""},
    {"end_of_line for a file of one line", "[*]\nend_of_line = crlf\n", "a.txt", "one", "  ", 8, LINE_END_CRLF, false, false, ""},
    {"the file's own line ends over end_of_line", "[*]\nend_of_line = crlf\n", "a.txt", "a\nb\n", "  ", 8, LINE_END_LF, false, false, ""},
    {"a CRLF file without .editorconfig", "", "a.txt", "a\r\nb\r\n", "  ", 8, LINE_END_CRLF, false, false, ""},
    {"the save's two tidyings", "[*]\ninsert_final_newline = true\ntrim_trailing_whitespace = true\n", "a.txt", "", "  ", 8, LINE_END_LF, true, true, ""},
    {"false asks for nothing", "[*]\ninsert_final_newline = false\ntrim_trailing_whitespace = false\n", "a.txt", "", "  ", 8, LINE_END_LF, false, false, ""},
    {"utf-8 is no news", "[*]\ncharset = utf-8\n", "a.txt", "", "  ", 8, LINE_END_LF, false, false, ""},
    {"another charset is named", "[*]\ncharset = latin1\n", "a.txt", "", "  ", 8, LINE_END_LF, false, false, "charset latin1"},
    {"a broken .editorconfig is named", "[*\nindent_style = tab\n", "a.txt", "", "  ", 8, LINE_END_LF, false, false, ".editorconfig not read"},
};
// clang-format on

void PrintTo(const SettleCase &c, std::ostream *os) { *os << c.name; }

class SettleFormat : public testing::TestWithParam<SettleCase> {};

TEST_P(SettleFormat, TakesEachSettingFromWhereItShould) {
  const SettleCase &c = GetParam();
  Tree tree;
  tree.put(".editorconfig", std::string("root = true\n") + c.config);
  std::string path = tree.put(c.file, c.text);
  std::string error;
  Session *session = new_editor(path.c_str(), {0, 0}, {10, 40}, &error);
  ASSERT_NE(session, nullptr) << error;
  const FileFormat &format = session->buffer.format;
  EXPECT_EQ(std::string(indent_unit(&session->buffer)), c.indent);
  EXPECT_EQ(format.tab_width, c.tab_width);
  EXPECT_EQ(format.line_end, c.line_end);
  EXPECT_EQ(format.final_newline, c.final_newline);
  EXPECT_EQ(format.trim_trailing, c.trim);
  if (*c.note) EXPECT_NE(session->message.text.find(c.note), std::string::npos) << session->message.text;
  else EXPECT_EQ(session->message.text, "");
  free_editor(session);
}

INSTANTIATE_TEST_SUITE_P(Open, SettleFormat, testing::ValuesIn(SETTLE_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// The save's tidying is one undo step, which gives the bytes back exactly,
// and leaves the cursor on its line.
TEST(SaveTidy, TrimsAndEndsTheTextInOneUndoStep) {
  Tree tree;
  tree.put(".editorconfig", "root = true\n[*]\ntrim_trailing_whitespace = true\ninsert_final_newline = true\n");
  const std::string text = "a \t\r\nb\n  c  \nd ";
  std::string path = tree.put("t.txt", text);
  Session *session = new_editor(path.c_str(), {0, 0}, {10, 40}, nullptr);
  ASSERT_NE(session, nullptr);
  press(session, "<Down><Down><End>");
  press(session, "<^S>");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "a\r\nb\n  c\nd\r\n");
  EXPECT_EQ(marked_text(session), "a\r\nb\n  c|\nd\r\n");
  press(session, "<^U>");
  EXPECT_EQ(buffer_text(session), text);
  press(session, "<^U>");
  EXPECT_EQ(session->message.text, "nothing to undo");
  free_editor(session);
}

// Tab and Shift-Tab over a selection use the buffer's unit: a tab indents,
// and a dedent takes a tab or up to a tab stop of spaces; a byte order mark
// stays first.
TEST(IndentUnit, SelectedLinesTakeTheBuffersUnit) {
  struct Case {
    const char *before, *keys, *after;
  };
  const Case cases[] = {
      {"«a\nb|", "<Tab>", "«\ta\n\tb|"},
      {"«      a\n\tb\n  c|", "<S-Tab>", "«  a\nb\nc|"},
      {"\xEF\xBB\xBF«a\nb|", "<Tab>", "\xEF\xBB\xBF«\ta\n\tb|"},
      {"\xEF\xBB\xBF«\ta\nb|", "<S-Tab>", "\xEF\xBB\xBF«a\nb|"},
  };

  for (const Case &c : cases) {
    EditorPtr editor = make_marked_editor(c.before, {10, 40});
    editor->buffer.format.indent = "\t";
    editor->buffer.format.tab_width = 4;
    press(editor.get(), c.keys);
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.before;
  }
}

// A tab reaches the buffer's tab stops in the frame, in cursor motion by
// cells, and in the indentation Ctrl-T folds by.
TEST(TabWidth, StopsWhereTheFormatSays) {
  EditorPtr editor = make_marked_editor("a\tb\n\t\tc|", {3, 12});
  editor->buffer.format.tab_width = 4;
  reset_screen(3, 12);
  render_editor(editor.get());
  EXPECT_EQ(grid_rows(), (std::vector<std::string>{"a   b       |", "        c^   |", "            |"}));
  press(editor.get(), "<Up>");
  EXPECT_EQ(marked_text(editor.get()), "a\tb|\n\t\tc");
  EditorPtr wide = make_marked_editor("|    x\n\ty\n", {3, 12});
  LineBlock block{};
  EXPECT_TRUE(indent_block(wide->buffer.text.root, 0, &block, 8));
  EXPECT_EQ(block.last, 1u);
  EXPECT_FALSE(indent_block(wide->buffer.text.root, 0, &block, 4)) << "the tab is as deep as the four spaces";
}

// The guess over a few hand-made texts, each the smallest that shows a rule.
TEST(GuessIndent, SmallTexts) {
  struct Case {
    const char *text;
    bool found, tabs;
    uint32_t spaces;
  };
  const Case cases[] = {
      {"", false, false, 0},
      {"a\nb\n", false, false, 0},
      {"a\n    b\n        c\n    d\n", true, false, 4},
      {"a\n\tb\n\t\tc\n", true, true, 0},
      // Deeper by two levels at once is no vote against one level.
      {"a\n  b\n    c\n  d\ne\n  f\n      g\n", true, false, 2},
      // A C comment's middle lines are one column deeper, and do not count.
      {"/*\n * a\n * b\n * c\n */\nint f() {\n    return 0;\n}\n", true, false, 4},
      // GNU style: two columns a level, eight of them made a tab.
      {"f ()\n{\n  if (x)\n    {\n      y ();\n\tz ();\n    }\n}\n", true, false, 2},
      // Blank lines, CR LF ends and lines of blanks do not vote.
      {"a\r\n\r\n   \r\n   b\r\n", true, false, 3},
  };
  for (const Case &c : cases) {
    IndentGuess guess = guess_indent(std::string_view(c.text), TAB_STOP);
    EXPECT_EQ(guess.found, c.found) << c.text;
    EXPECT_EQ(guess.tabs, c.tabs) << c.text;
    EXPECT_EQ(guess.spaces, c.spaces) << c.text;
  }
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of a folder whose names end in suffix (or, for a suffix that
// starts with no dot, are it), up to limit of them, in name order.
std::vector<std::string> files_in(const std::string &dir, const std::string &suffix, size_t limit) {
  std::vector<std::string> out;
  DIR *d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    bool fits = suffix[0] == '.' ? name.size() > suffix.size() && name.ends_with(suffix) : name == suffix;
    if (fits) out.push_back(dir + "/" + name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  if (out.size() > limit) out.resize(limit);
  return out;
}

// The first lines of a command's output.
std::vector<std::string> output_lines(const std::string &command) {
  std::vector<std::string> out;
  if (FILE *p = popen(command.c_str(), "r")) {
    char line[4096];
    while (fgets(line, sizeof(line), p)) {
      std::string s = line;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      out.push_back(s);
    }
    pclose(p);
  }
  return out;
}

// Real files: Debian's Python library is indented by four spaces, the
// Makefiles under /usr/share by tabs, the kernel's headers mostly by tabs
// (a few of them by spaces), the GNU C Library's headers by spaces (their
// declarations' continuation lines line up under the words, so the step
// varies, but never a tab).
TEST(GuessIndent, RealFilesOfTheSystem) {
  struct Kind {
    const char *what;
    std::vector<std::string> files;
    bool tabs;
    uint32_t spaces; // 0: any number
    size_t percent;  // of the files whose guess is the kind's, at least
  };
  std::vector<std::string> python;
  for (const char *dir : {"/usr/lib/python3.11", "/usr/lib/python3.12", "/usr/lib/python3.13"})
    if (python.empty()) python = files_in(dir, ".py", 60);
  const Kind kinds[] = {
      {"Python", python, false, 4, 90},
      {"Makefiles", output_lines("find /usr/share -name Makefile -type f 2>/dev/null | sort | head -40"), true, 0, 90},
      {"GNU C headers",
       {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/string.h", "/usr/include/unistd.h",
        "/usr/include/wchar.h"},
       false,
       0,
       100},
      {"kernel headers", files_in("/usr/include/linux", ".h", 80), true, 0, 75},
  };
  size_t kinds_read = 0;
  for (const Kind &kind : kinds) {
    size_t read = 0, right = 0;
    for (const std::string &path : kind.files) {
      std::string text = read_file(path);
      IndentGuess guess = guess_indent(std::string_view(text), TAB_STOP);
      if (!guess.found) continue;
      read++;
      if (guess.tabs == kind.tabs && (kind.spaces == 0 || guess.spaces == kind.spaces)) right++;
    }
    if (read < 3) continue;
    kinds_read++;
    EXPECT_GE(right * 100, read * kind.percent) << kind.what << ": " << right << " of " << read;
  }
  if (kinds_read < 2) GTEST_SKIP() << "too few of the system's sources are installed";
}

// The blanks a save trims: before LF and before CR LF, on the last line,
// never a CR that is text, never the line end itself.
TEST(TrailingBlanks, RunsBeforeEachLineEnd) {
  struct Case {
    std::string text;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
  };
  const Case cases[] = {
      {"", {}},
      {"ab\ncd", {}},
      {"ab  \ncd\t", {{2, 2}, {7, 1}}},
      {"ab \t\r\ncd\r\n", {{2, 2}}},
      {"   \n\t\n", {{0, 3}, {4, 1}}},
      {"a \rb\n", {}},
      {"a \r \n", {{3, 1}}},
      {"a \r\r\n", {}},
      {"a \r", {}},
  };
  for (const Case &c : cases) {
    EditorPtr editor = make_editor(c.text, {10, 40});
    std::vector<std::pair<uint32_t, uint32_t>> got;
    for (const ByteRun &run : trailing_blanks(editor->buffer.text.root)) got.emplace_back(run.start, run.len);
    EXPECT_EQ(got, c.runs) << testing::PrintToString(c.text);
  }
}

} // namespace
