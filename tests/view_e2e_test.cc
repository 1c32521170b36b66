// The built editor in a real terminal (tmux): a Ruby file shown and edited,
// Ctrl-Q's exit status and summary, and file bytes that must not drive the
// terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tmux_session.h"

namespace {

using Session = KnotInTmux;

const char RUBY[] = "# greet people\n"
                    "def greet(name)\n"
                    "  puts \"hello #{name}\"\n"
                    "end\n";

TEST(EndToEnd, RubyFileShownEditedAndQuit) {
  Session s(RUBY, 40, 10);
  ASSERT_TRUE(s.shows(3, "end")) << "first frame";
  std::vector<std::string> screen = s.screen();
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 4),
            (std::vector<std::string>{"# greet people", "def greet(name)", "  puts \"hello #{name}\"", "end"}));
  // Down to the empty line after the final newline, type a line, Enter.
  for (int i = 0; i < 4; i++) s.key("Down");
  s.type("greet 'x'");
  s.key("Enter");
  s.type("zz");
  s.key("BSpace");
  EXPECT_TRUE(s.shows(4, "greet 'x'"));
  EXPECT_TRUE(s.shows(5, "z"));
  EXPECT_EQ(s.query("#{cursor_y} #{cursor_x}"), "5 1");
  // Arrows: up into the typed line, right over it; the text is unchanged.
  s.key("Up");
  s.key("Left");
  s.type("!");
  EXPECT_TRUE(s.shows(4, "!greet 'x'"));
  EXPECT_EQ(s.query("#{cursor_y} #{cursor_x}"), "4 1");
  s.key("C-q");
  ASSERT_TRUE(s.wait_exit()) << "still running after Ctrl-Q";
  EXPECT_EQ(s.exit_status(), "0");
  std::string after = s.tmux("capture-pane -p -t 0");
  EXPECT_NE(after.find("======= Performance Summary ======="), std::string::npos) << after;
  EXPECT_NE(after.find("Render loop FPS: "), std::string::npos) << after;
  EXPECT_NE(after.find("Worker loop FPS: "), std::string::npos) << after;
}

// A 1 MiB paste (tabs, UTF-8, CR LF and LF lines) arrives whole as one
// edit: saved, the file holds it exactly, with its line ends made LF; one
// undo takes all of it back.
TEST(EndToEnd, BigBracketedPasteIsOneEditAndOneUndoStep) {
  Session s("tail\n", 80, 24);
  ASSERT_TRUE(s.shows(0, "tail"));
  std::string paste, expected;
  for (int i = 0; paste.size() < (1u << 20); i++) {
    std::string line = "\tline " + std::to_string(i) + " h\u00e9llo \u65e5\u672c";
    paste += line + (i % 2 ? "\r\n" : "\n");
    expected += line + "\n";
  }
  auto start = std::chrono::steady_clock::now();
  s.paste(paste);
  // The view follows the paste to its end: the cursor before "tail", which
  // the paste pushed down to the bottom row.
  ASSERT_TRUE(s.wait_for([&] {
    std::vector<std::string> screen = s.screen();
    size_t row = static_cast<size_t>(std::atoi(s.query("#{cursor_y}").c_str()));
    return row > 0 && row < screen.size() && screen[row] == "tail" && s.query("#{cursor_x}") == "0";
  })) << "the paste's end never showed";
  RecordProperty(
      "paste_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
  // The cursor is on the bottom row: the message shows on the top one.
  s.key("C-s");
  ASSERT_TRUE(s.wait_for([&] { return s.screen().front().rfind("saved ", 0) == 0; })) << s.screen().front();
  std::ifstream in(s.file(), std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  std::string got = saved.str(), want = expected + "tail\n";
  size_t differ = 0;
  while (differ < got.size() && differ < want.size() && got[differ] == want[differ]) differ++;
  EXPECT_TRUE(got == want) << "the saved text differs from the paste at byte " << differ << " of " << want.size()
                           << " (" << got.size() << " saved): " << got.substr(differ > 20 ? differ - 20 : 0, 60);
  s.key("C-u");
  ASSERT_TRUE(s.shows(0, "tail"));
  s.key("C-s");
  ASSERT_TRUE(s.wait_for([&] { return s.screen().back().rfind("saved 1 line, 5 bytes", 0) == 0; }))
      << s.screen().back();
  s.key("C-q");
}

// Escape sequences in the file are shown as control pictures and play
// nothing: the pane keeps knot's own title and its screen.
TEST(EndToEnd, FileBytesDoNotDriveTheTerminal) {
  Session s("title \x1b]2;pwned\x07 clear \x1b[2J end\nnext\n", 60, 6);
  ASSERT_TRUE(s.shows(1, "next"));
  EXPECT_EQ(s.screen()[0], "title \u241b]2;pwned\u2407 clear \u241b[2J end");
  EXPECT_TRUE(s.wait_for([&] { return s.query("#{pane_title}") == "fixture.rb"; })) << s.query("#{pane_title}");
}

// Each line of a CRLF file stays in place, its CR shown at its end.
TEST(EndToEnd, CrlfLinesInPlace) {
  Session s("one\r\ntwo\r\nthree\r\n", 20, 5);
  ASSERT_TRUE(s.shows(2, "three\u240d"));
  std::vector<std::string> screen = s.screen();
  EXPECT_EQ(std::vector<std::string>(screen.begin(), screen.begin() + 3),
            (std::vector<std::string>{"one\u240d", "two\u240d", "three\u240d"}));
}

// The foreground in force at each visible column of a line captured with
// its SGR sequences: "" for the terminal's default and for the view's default
// white, else the colour's parameters.
std::vector<std::string> foregrounds(const std::string &line) {
  std::vector<std::string> out;
  std::string fg;
  for (size_t i = 0; i < line.size();) {
    if (line[i] == '\x1b' && i + 1 < line.size() && line[i + 1] == '[') {
      size_t end = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", i + 2);
      if (end == std::string::npos) break;
      if (line[end] == 'm') {
        std::vector<std::string> params;
        std::stringstream in(line.substr(i + 2, end - i - 2));
        for (std::string p; std::getline(in, p, ';');) params.push_back(p);
        if (params.empty()) params.push_back("0");
        for (size_t k = 0; k < params.size(); k++) {
          if (params[k] == "0" || params[k] == "39") fg.clear();
          else if (params[k] == "38" && k + 1 < params.size()) {
            size_t n = params[k + 1] == "2" ? 5 : 3;
            fg.clear();
            for (size_t m = k; m < k + n && m < params.size(); m++) fg += params[m] + ";";
            k += n - 1;
          } else if ((params[k] == "48") && k + 1 < params.size()) {
            k += params[k + 1] == "2" ? 4 : 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    // One visible character: a UTF-8 lead byte and its continuation bytes.
    size_t n = 1;
    while (i + n < line.size() && (static_cast<unsigned char>(line[i + n]) & 0xC0) == 0x80) n++;
    out.push_back(fg == "38;2;255;255;255;" ? "" : fg);
    i += n;
  }
  return out;
}

// Keywords, strings, comments and method names carry theme colours of their
// own once the worker has published its first spans.
TEST(EndToEnd, RubyColoursFromTheTheme) {
  Session s(RUBY, 40, 10);
  ASSERT_TRUE(s.shows(3, "end"));
  std::vector<std::string> rows;
  auto coloured = [&] {
    rows = lines_of(s.screen_with_colours());
    return rows.size() > 2 && foregrounds(rows[1]).size() > 4 && !foregrounds(rows[1])[0].empty();
  };
  ASSERT_TRUE(s.wait_for(coloured)) << "no colour on the keyword def";
  std::string comment = foregrounds(rows[0])[0]; // "# greet people"
  std::string keyword = foregrounds(rows[1])[0]; // "def"
  std::string method = foregrounds(rows[1])[4];  // "greet"
  std::string text = foregrounds(rows[2])[8];    // "hello" inside the string
  for (const std::string &fg : {comment, keyword, method, text}) EXPECT_FALSE(fg.empty());
  EXPECT_EQ(foregrounds(rows[1])[3], "") << "the blank after def has no theme colour";
  EXPECT_NE(comment, keyword);
  EXPECT_NE(keyword, text);
  EXPECT_NE(comment, text);
  EXPECT_NE(method, keyword);
  EXPECT_EQ(foregrounds(rows[3])[0], keyword) << "end is a keyword too";
}

// Find in the real terminal: the prompt on the bottom row with the terminal
// cursor in it, each key moving to the first match, the matches in the
// theme's match colours, Enter, Ctrl-N / Ctrl-P with wrapping, an invalid
// pattern's message, and Esc putting the cursor back.
TEST(EndToEnd, FindPromptAndMatches) {
  Session s(RUBY, 40, 8);
  ASSERT_TRUE(s.shows(3, "end"));
  s.key("Down");
  s.key("C-f");
  ASSERT_TRUE(s.shows(7, "Find:"));
  EXPECT_EQ(s.query("#{cursor_y} #{cursor_x}"), "7 6");
  s.type("nam");
  ASSERT_TRUE(s.shows(7, "Find: nam  (1 of 2)"));
  EXPECT_EQ(s.query("#{cursor_y} #{cursor_x}"), "7 9");
  // Both matches in view in the match colours (dark on amber).
  std::vector<std::string> coloured = lines_of(s.screen_with_colours());
  ASSERT_GE(coloured.size(), 3u);
  const std::string amber = "48;2;229;192;123m";
  EXPECT_NE(coloured[1].find(amber + "nam"), std::string::npos) << coloured[1];
  EXPECT_NE(coloured[2].find(amber + "nam"), std::string::npos) << coloured[2];
  s.key("Enter");
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "1 10"; }));
  EXPECT_TRUE(s.shows(7, ""));
  s.key("C-n");
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "2 16"; }));
  EXPECT_TRUE(s.shows(7, "Match 2 of 2"));
  s.key("C-n");
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "1 10"; }));
  EXPECT_TRUE(s.shows(7, "Search wrapped to the start: 1 of 2"));
  s.key("C-p");
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "2 16"; }));
  EXPECT_TRUE(s.shows(7, "Search wrapped to the end: 2 of 2"));
  // An invalid pattern, then Esc: the cursor goes back where Find began.
  s.key("C-f");
  s.type("(a");
  EXPECT_TRUE(s.shows(7, "Find: (a  (missing closing parenthesis)"));
  s.key("Escape");
  EXPECT_TRUE(s.shows(7, ""));
  EXPECT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "2 16"; }));
  s.key("C-q");
  ASSERT_TRUE(s.wait_exit());
}

// Ctrl-T on a real Ruby file, once the worker's tree is there (the colours
// show it): the def around the cursor folds, then the class around it, the
// first line of each staying and the closing line going into the marker;
// Ctrl-T on the class line then shows it all again.
TEST(EndToEnd, CtrlTFoldsAndUnfoldsTheBlockUnderTheCursor) {
  std::ifstream in(std::string(KNOT_SOURCE_DIR) + "/examples/demo.rb", std::ios::binary);
  std::stringstream demo;
  demo << in.rdbuf();
  Session s(demo.str(), 60, 40);
  // The first line, a comment, in the theme's comment colour (#7C8599).
  ASSERT_TRUE(s.wait_for([&] { return s.screen_with_colours().find("38;2;124;133;153") != std::string::npos; }))
      << "no colours";
  // Rows from the one showing first on, as many as follow.
  auto rows_from = [&](const std::string &first, const std::vector<std::string> &follow) {
    return s.wait_for([&] {
      std::vector<std::string> screen = s.screen();
      for (size_t row = 0; row < screen.size(); row++) {
        if (screen[row] != first) continue;
        if (row + follow.size() >= screen.size()) return false;
        for (size_t i = 0; i < follow.size(); i++)
          if (screen[row + 1 + i] != follow[i]) return false;
        return true;
      }
      return false;
    });
  };
  s.tmux("send-keys -t 0 -N 31 Down"); // line 31, in the body of initialize
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_x}") == "0"; }));
  s.key("C-t");
  EXPECT_TRUE(rows_from("    def initialize(shelf, excess)", {"... folded ...", "  end", ""}));
  s.tmux("send-keys -t 0 -N 3 Up"); // the class line
  s.key("C-t");
  EXPECT_TRUE(rows_from("  class OverloadError < Error", {"... folded ...", "", "  # Anything that can be weighed."}));
  s.key("C-t");
  EXPECT_TRUE(
      rows_from("  class OverloadError < Error",
                {"    attr_reader :shelf, :excess", "", "    def initialize(shelf, excess)", "      @shelf = shelf"}));
  s.key("C-q");
  ASSERT_TRUE(s.wait_exit());
  EXPECT_EQ(s.exit_status(), "0");
}

} // namespace
