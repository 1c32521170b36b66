// Every language end to end: knot in tmux on a small file of that language
// draws a token of each class (a keyword or the language's nearest kind, a
// string, a comment) in the colour grammar/theme.txt gives that class, and
// nothing else, HTML's <style> and <script> in CSS's and JavaScript's; a C file is no longer coloured as Ruby, and a
// file of no known kind is drawn plain.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "theme.h"
#include "tmux_session.h"

namespace {

constexpr int WIDTH = 80, HEIGHT = 12;

// One drawn character: its text and foreground (0: the terminal's own).
struct Cell {
  char c;
  uint32_t fg;
};

// A row of capture-pane -e output read into cells: SGR sequences set the
// foreground, everything else is a character (the samples are ASCII).
std::vector<Cell> read_row(const std::string &row) {
  std::vector<Cell> cells;
  uint32_t fg = 0;
  for (size_t i = 0; i < row.size(); i++) {
    if (row[i] != '\x1b') {
      cells.push_back(Cell{row[i], fg});
      continue;
    }
    size_t end = row.find('m', i);
    if (end == std::string::npos) break;
    std::vector<int> params;
    std::string number;
    for (size_t k = i + 2; k <= end; k++) {
      if (row[k] == ';' || row[k] == 'm') {
        params.push_back(number.empty() ? 0 : std::stoi(number));
        number.clear();
      } else {
        number += row[k];
      }
    }
    for (size_t k = 0; k < params.size(); k++) {
      if (params[k] == 0 || params[k] == 39) fg = 0;
      else if (params[k] == 38 && k + 4 < params.size() && params[k + 1] == 2) {
        fg = uint32_t(params[k + 2]) << 16 | uint32_t(params[k + 3]) << 8 | uint32_t(params[k + 4]);
        k += 4;
      }
    }
    i = end;
  }
  return cells;
}

std::vector<std::vector<Cell>> read_screen(const TmuxSession &tmux) {
  std::vector<std::vector<Cell>> rows;
  for (const std::string &row : lines_of(tmux.screen_with_colours())) rows.push_back(read_row(row));
  return rows;
}

// The foregrounds of the first place token is drawn, or empty when it is not.
std::vector<uint32_t> colours_of(const std::vector<std::vector<Cell>> &screen, const std::string &token) {
  for (const std::vector<Cell> &row : screen) {
    std::string text;
    for (const Cell &cell : row) text += cell.c;
    size_t at = text.find(token);
    if (at == std::string::npos) continue;
    std::vector<uint32_t> colours;
    for (size_t k = at; k < at + token.size(); k++) colours.push_back(row[k].fg);
    return colours;
  }
  return {};
}

CaptureTheme shipped_theme() {
  CaptureTheme theme;
  EXPECT_TRUE(load_capture_theme(KNOT_SOURCE_DIR "/grammar/theme.txt", &theme));
  return theme;
}

// The foregrounds the theme gives the class (its line and its dotted forms).
std::set<uint32_t> class_colours(const CaptureTheme &theme, const std::string &name) {
  std::set<uint32_t> colours;
  for (const ThemeLine &line : theme.lines)
    if (line.name == name || line.name.rfind(name + ".", 0) == 0) colours.insert(line.style.fg);
  return colours;
}

struct TokenCase {
  const char *file;
  const char *text;
  // Each token with the theme class its colour comes from.
  std::vector<std::pair<const char *, const char *>> tokens;
};

const TokenCase cases[] = {
    {"tool.py",
     "# note\ndef f():\n    return \"hi\"\n",
     {{"def", "keyword"}, {"\"hi\"", "string"}, {"# note", "comment"}}},
    {"string.h",
     "/* note */\nint f(void) { return \"hi\"[0]; }\n",
     {{"return", "keyword"}, {"\"hi\"", "string"}, {"/* note */", "comment"}}},
    {"rope.cc",
     "// note\nnamespace n { auto s = \"hi\"; }\n",
     {{"namespace", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"app.js", "// note\nconst s = \"hi\";\n", {{"const", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"app.ts",
     "// note\ninterface I { s: string }\nconst s = \"hi\";\n",
     {{"interface", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"view.tsx",
     "// note\nconst s = <p>{\"hi\"}</p>;\n",
     {{"const", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"package.json",
     "// note\n{\"k\": \"hi\", \"b\": true}\n",
     {{"true", "constant"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"run.sh",
     "# note\nif true; then echo \"hi\"; fi\n",
     {{"if", "keyword"}, {"\"hi\"", "string"}, {"# note", "comment"}}},
    {"main.go",
     "// note\npackage main\nfunc f() string { return \"hi\" }\n",
     {{"func", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"lib.rs",
     "// note\nfn f() -> &'static str { \"hi\" }\n",
     {{"fn", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"X.java",
     "// note\nclass X { String s = \"hi\"; }\n",
     {{"class", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"site.css",
     "/* note */\n@media screen { a { content: \"hi\"; } }\n",
     {{"@media", "keyword"}, {"\"hi\"", "string"}, {"/* note */", "comment"}}},
    {"index.html",
     "<!-- note -->\n<p class=\"hi\">x</p>\n",
     {{"p", "tag"}, {"hi", "string"}, {"<!-- note -->", "comment"}}},
    // The contents of <style> and <script> in their own languages' colours.
    {"page.html",
     "<style>\n@media print { p { color: red; } }\n</style>\n<script>\nvar s = \"hi\"; // note\n</script>\n",
     {{"@media", "keyword"}, {"var", "keyword"}, {"\"hi\"", "string"}, {"// note", "comment"}}},
    {"ci.yaml", "# note\nk: \"hi\"\nb: true\n", {{"true", "boolean"}, {"\"hi\"", "string"}, {"# note", "comment"}}},
};

// Whether every cell of the token shows one colour of the class.
bool drawn_as(const std::vector<std::vector<Cell>> &screen, const std::string &token, const std::set<uint32_t> &want) {
  std::vector<uint32_t> colours = colours_of(screen, token);
  if (colours.empty()) return false;
  for (uint32_t c : colours)
    if (!want.count(c)) return false;
  return true;
}

TEST(LanguagesE2E, EachClassOfTokenInItsThemeColour) {
  CaptureTheme theme = shipped_theme();
  for (const TokenCase &c : cases) {
    SCOPED_TRACE(c.file);
    KnotInTmux knot(c.text, WIDTH, HEIGHT, c.file);
    // The colours come from the worker after the first frame: wait for all.
    bool all = knot.wait_for([&] {
      std::vector<std::vector<Cell>> screen = read_screen(knot);
      for (const auto &[token, name] : c.tokens)
        if (!drawn_as(screen, token, class_colours(theme, name))) return false;
      return true;
    });
    if (!all) {
      std::vector<std::vector<Cell>> screen = read_screen(knot);
      for (const auto &[token, name] : c.tokens) {
        std::string got;
        for (uint32_t fg : colours_of(screen, token)) got += std::to_string(fg) + " ";
        ADD_FAILURE() << token << " (" << name << ") drawn in " << got;
      }
    }
    knot.key("C-q");
    EXPECT_TRUE(knot.wait_exit());
  }
}

// string.h's comment once showed Ruby's colours (an operator, a regular
// expression, method calls); a file of no known kind shows no colour at all.
TEST(LanguagesE2E, ACFileIsNotRubyAndAnUnknownFileIsPlain) {
  CaptureTheme theme = shipped_theme();
  const std::string c_text = "/* Copyright (C) 1991 Free Software Foundation, Inc.\n   This file is part of it.  */\n";
  {
    KnotInTmux knot(c_text, WIDTH, HEIGHT, "string.h");
    EXPECT_TRUE(knot.wait_for([&] {
      std::vector<std::vector<Cell>> screen = read_screen(knot);
      return drawn_as(screen, "/* Copyright (C) 1991 Free Software Foundation, Inc.",
                      class_colours(theme, "comment")) &&
             drawn_as(screen, "This file is part of it.  */", class_colours(theme, "comment"));
    }));
    knot.key("C-q");
    EXPECT_TRUE(knot.wait_exit());
  }
  for (const char *name : {"notes.txt", "Makefile"}) {
    SCOPED_TRACE(name);
    KnotInTmux knot(c_text + "def f\n  \"str\"\nend\n", WIDTH, HEIGHT, name);
    ASSERT_TRUE(knot.wait_for([&] { return knot.shows(4, "end"); }));
    // A Ctrl-L frame after the first: any colour would have had its chance.
    knot.key("C-l");
    ASSERT_TRUE(knot.wait_for([&] { return knot.shows(4, "end"); }));
    for (const std::vector<Cell> &row : read_screen(knot))
      for (const Cell &cell : row) EXPECT_TRUE(cell.c == ' ' || cell.fg == 0xFFFFFF || cell.fg == 0) << cell.c;
    knot.key("C-q");
    EXPECT_TRUE(knot.wait_exit());
  }
}

} // namespace
