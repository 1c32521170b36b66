// Enter's indentation, Ctrl-/'s comment toggle and Ctrl-]'s matching
// bracket, in the cursor-mark notation ("|" the cursor).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor.h"
#include "language.h"
#include "view_fixture.h"

namespace {

struct KeysCase {
  const char *name;
  std::string before;
  std::string keys;
  std::string after;
  std::string message = "";
};

void run_cases(const std::vector<KeysCase> &cases, bool tree = false) {
  for (const KeysCase &c : cases) {
    EditorPtr editor = make_marked_editor(c.before, {6, 60});
    // Ruby's rules: its block words, its comment, its brackets.
    editor->buffer.file_language = language_named("ruby");
    if (tree) give_tree(editor.get());
    press(editor.get(), c.keys);
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.name;
    EXPECT_EQ(editor->message.text, c.message) << c.name;
  }
}

// clang-format off
TEST(CodeKeys, EnterKeepsTheIndentation) {
  run_cases({
      {"the line's blanks", "  ab|cd", "<CR>", "  ab\n  |cd"},
      {"tabs as they are", "\t x|", "<CR>", "\t x\n\t |"},
      {"only the blanks before the cursor", "    |ab", "<CR>", "    \n    |ab"},
      {"none", "ab|", "<CR>", "ab\n|"},
      {"after an open bracket", "  foo(|", "<CR>", "  foo(\n    |"},
      {"after an open brace and blanks", "x = {  |", "<CR>", "x = {  \n  |"},
      {"after def", "def x|", "<CR>", "def x\n  |"},
      {"after class, indented", "  class A < B|", "<CR>", "  class A < B\n    |"},
      {"after do", "  5.times do|", "<CR>", "  5.times do\n    |"},
      {"after else", "  else|", "<CR>", "  else\n    |"},
      {"a one-line def closed with end", "def x; end|", "<CR>", "def x; end\n|"},
      {"a modifier if opens nothing", "  y = 1 if z|", "<CR>", "  y = 1 if z\n  |"},
      {"a word that only starts like one", "  define|", "<CR>", "  define\n  |"},
      {"a comment opens nothing", "  # def x|", "<CR>", "  # def x\n  |"},
      {"one undo takes the newline and its blanks", "  ab|", "<CR><^U>", "  ab|"},
  });
}
// clang-format on

// A block's arguments after do or { stand after what opened it; the bars
// leave no place for the cursor mark, so the cursor is put there.
TEST(CodeKeys, EnterAfterABlocksArguments) {
  for (const std::string line : {"  list.each do |x|", "  list.map { |a, b|"}) {
    EditorPtr editor = make_editor(line, {6, 60}, {}, {0, static_cast<uint32_t>(line.size())}, {0, 0});
    editor->buffer.file_language = language_named("ruby");
    press(editor.get(), "<CR>");
    EXPECT_EQ(buffer_text(editor.get()), line + "\n    ") << line;
  }
}

// The language's rule alone, on lines of Ruby.
TEST(CodeKeys, OpensBlock) {
  const Language &ruby = *language_named("ruby");
  struct Row {
    const char *line;
    bool opens;
  };
  const Row rows[] = {{"def x", true},     {"  if a && b", true}, {"module M", true}, {"  x.each do |y|", true},
                      {"foo(", true},      {"  [", true},         {"when 1", true},   {"def x = 1 end", false},
                      {"x = 1", false},    {"  end", false},      {"# class", false}, {"", false},
                      {"  foo(1)", false}, {"do_it", false},      {"ifx", false},     {"begin\n", true}};
  for (const Row &r : rows) EXPECT_EQ(opens_block(ruby, r.line), r.opens) << r.line;
}

// clang-format off
TEST(CodeKeys, CommentToggle) {
  run_cases({
      {"comments the line before its text", "  a|b\nc", "<^_>", "  # a|b\nc"},
      {"and takes it away again", "  # a|b\nc", "<^_>", "  a|b\nc"},
      {"a comment with no space after it", "#ab|", "<^_>", "ab|"},
      {"twice is as it was", "  x = |1", "<^_><^_>", "  x = |1"},
      {"the cursor inside the comment goes to its start", "  #| a", "<^_>", "  |a"},
      {"a blank line", "  |\nx", "<^_>", "  |\nx", "nothing to comment here"},
      {"one undo step", "a|b", "<^_><^U>", "a|b"},
  });
}
// clang-format on

// With a selection, its lines (not one it ends at the start of) are
// commented at their smallest indentation, blank lines left; again takes it
// all away; each is one undo step.
TEST(CodeKeys, CommentToggleOverTheSelectedLines) {
  EditorPtr editor = make_marked_editor("    a\n  b\n\n   c\n|d", {8, 40});
  editor->buffer.file_language = language_named("ruby");
  editor->view.selection.anchor = TextPos{0, 2};
  press(editor.get(), "<^_>");
  EXPECT_EQ(buffer_text(editor.get()), "  #   a\n  # b\n\n  #  c\nd");
  editor->view.selection.anchor = TextPos{0, 0};
  editor->view.selection.head = TextPos{3, 1};
  press(editor.get(), "<^_>");
  EXPECT_EQ(buffer_text(editor.get()), "    a\n  b\n\n   c\nd");
  press(editor.get(), "<^U>");
  EXPECT_EQ(buffer_text(editor.get()), "  #   a\n  # b\n\n  #  c\nd");
  press(editor.get(), "<^U>");
  EXPECT_EQ(buffer_text(editor.get()), "    a\n  b\n\n   c\nd");
}

// clang-format off
TEST(CodeKeys, MatchingBracketByCounting) {
  run_cases({
      {"forward", "|(a (b) c)", "<^]>", "(a (b) c|)"},
      {"backward", "(a (b) c|)", "<^]>", "|(a (b) c)"},
      {"the bracket just before the cursor", "(a)|", "<^]>", "|(a)"},
      {"inner kinds", "[|({})]", "<^]>", "[({}|)]"},
      {"across lines", "def x(\n  a,\n|)", "<^]>", "def x|(\n  a,\n)"},
      {"no bracket here", "a|b", "<^]>", "a|b", "no bracket here"},
      {"none matches", "|(a", "<^]>", "|(a", "no bracket matches this one"},
      {"a bracket in a string counts without a tree", "|(\")\")", "<^]>", "(\"|)\")"},
  });
}

// With the syntax tree the pair is the node's own tokens: a bracket in a
// string is no part of it.
TEST(CodeKeys, MatchingBracketByTheTree) {
  run_cases({
      {"a bracket in a string", "x = |(\")\")", "<^]>", "x = (\")\"|)"},
      {"and back", "x = (\")\"|)", "<^]>", "x = |(\")\")"},
      {"a hash's braces", "h = |{ a: \"}\" }", "<^]>", "h = { a: \"}\" |}"},
  }, true);
}
// clang-format on

} // namespace
