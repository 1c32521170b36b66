// Find through its keys: the prompt, the cursor's moves, Enter and Esc,
// Ctrl-N and Ctrl-P, invalid patterns, folds, the count and the matches a
// frame draws.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../src/lines.h"
#include "editor.h"
#include "view_fixture.h"

namespace {

struct FindCase {
  const char *name;
  std::string before; // text with the cursor marked
  std::string keys;   // <^F> opens Find, <^N> / <^P> move on
  std::string after;
  std::string message; // the message row's text afterwards
};

// clang-format off
const FindCase FIND_CASES[] = {
    {"each key moves to the first match from where Find began", "foo |fob fox foo", "<^F>fo", "foo |fob fox foo", "Find: fo  (4 matches)"},
    {"a longer pattern moves on", "foo |fob fox foo", "<^F>fox", "foo fob |fox foo", "Find: fox  (1 match)"},
    {"Backspace widens it again", "foo |fob fox foo", "<^F>fox<BS><BS>", "foo |fob fox foo", "Find: f  (4 matches)"},
    {"wraps to the start", "foo fob fox |bar", "<^F>fo", "|foo fob fox bar", "Find: fo  (3 matches)"},
    {"no match: back where Find began", "ab|c abc", "<^F>zz", "ab|c abc", "Find: zz  (no match)"},
    {"Enter keeps the cursor at the match", "ab|c abc", "<^F>bc<CR>", "abc a|bc", ""},
    {"Esc puts the cursor back", "ab|c abc", "<^F>bc<Esc>", "ab|c abc", ""},
    {"caseless without a capital", "x FOO foo|", "<^F>foo", "x |FOO foo", "Find: foo  (2 matches)"},
    {"a capital makes it exact", "x FOO foo|", "<^F>Foo", "x FOO foo|", "Find: Foo  (no match)"},
    {"an escape letter is no capital", "a1 |b2", "<^F>\\S\\d", "a1 |b2", "Find: \\S\\d  (2 matches)"},
    {"an invalid pattern shows PCRE2's message", "a|b", "<^F>(a", "a|b", "Find: (a  (missing closing parenthesis)"},
    {"Ctrl-N goes to the next match", "|ab ab ab", "<^F>ab<CR><^N>", "ab |ab ab", ""},
    {"Ctrl-N wraps", "ab ab |ab", "<^F>ab<CR><^N>", "|ab ab ab", "Search wrapped to the start"},
    {"Ctrl-P goes to the one before", "ab ab |ab", "<^F>ab<CR><^P>", "ab |ab ab", ""},
    {"Ctrl-P wraps", "|ab ab ab", "<^F>ab<CR><^P>", "ab ab |ab", "Search wrapped to the end"},
    {"Ctrl-N with nothing to find", "a|b", "<^N>", "a|b", "Nothing to find: Ctrl-F starts a search"},
    {"Ctrl-N once the text holds no match", "ab |x", "<^F>x<CR><Del><^N>", "ab |", "No match for x"},
    {"UTF-8 in the pattern and the text", "|naïve naïve", "<^F>ï<CR><^N>", "naïve na|ïve", ""},
    {"Esc drops the pattern", "ab ab", "<^F>ab<Esc><^N>", "|ab ab", "Nothing to find: Ctrl-F starts a search"},
};
// clang-format on

TEST(Find, Keys) {
  for (const FindCase &c : FIND_CASES) {
    EditorPtr editor = make_marked_editor(c.before, {5, 40});
    press(editor.get(), c.keys);
    while (find_busy(editor.get())) find_work(editor.get());
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.name;
    EXPECT_EQ(editor->message.text, c.message) << c.name;
  }
}

// A fold holding the match opens; the others stay.
TEST(Find, MatchInAFoldUnfolds) {
  EditorPtr editor = make_editor("a\nb\nneedle\nc\nd\ne\nf", {5, 40}, {{1, 3}, {4, 6}}, {0, 0}, {0, 0});
  press(editor.get(), "<^F>needle<CR>");
  EXPECT_EQ(marked_text(editor.get()), "a\nb\n|needle\nc\nd\ne\nf");
  for (uint32_t line = 1; line <= 3; line++) EXPECT_EQ(fold_entry(editor.get(), line), FOLD_SHOWN) << line;
  EXPECT_EQ(fold_entry(editor.get(), 4), FOLD_HEAD);
  EXPECT_EQ(fold_entry(editor.get(), 5), FOLD_HIDDEN);
}

// The frame draws every match in view with the match style, over the spans.
TEST(Find, MatchesInViewDrawn) {
  EditorPtr editor = make_marked_editor("|one two one\ntwo one", {3, 12});
  reset_screen(3, 12);
  press(editor.get(), "<^F>one<CR>");
  render_editor(editor.get());
  std::vector<std::string> styled;
  for (uint32_t row = 0; row < 2; row++) {
    std::string marks;
    for (uint32_t col = 0; col < 12; col++) marks += screen[row * cols + col].bg == editor->match_style.bg ? '#' : '.';
    styled.push_back(marks);
  }
  EXPECT_EQ(styled, (std::vector<std::string>{"###.....###.", "....###....."}));
}

// A frame asks about the bytes of its view alone, so the search behind it may
// look one window past them but never walk the rest of a long text, whatever
// the pattern's matches are like: empty ones everywhere, none, or plain ones.
TEST(Find, FrameSearchStaysNearItsView) {
  const std::string text = std::string(300000, 'b');
  struct ViewCase {
    const char *pattern;
    const char *marks; // which of the first 8 bytes lie in a match
  };
  const ViewCase cases[] = {{"()", "........"}, {"x*", "........"}, {"zz", "........"}, {"b", "########"}};
  for (const ViewCase &c : cases) {
    EditorPtr editor = make_marked_editor("|" + text, {5, 40});
    press(editor.get(), std::string("<^F>") + c.pattern);
    FindView view;
    find_view_begin(editor.get(), &view, 0);
    std::string marks;
    for (uint64_t byte = 0; byte < 8; byte++) marks += find_view_at(editor.get(), &view, byte) ? '#' : '.';
    EXPECT_EQ(marks, c.marks) << c.pattern;
    const SearchLoop &loop = editor->find.view.loop;
    uint64_t reached = std::max(loop.next_start, loop.in_call ? loop.call.resume : 0);
    EXPECT_LT(reached, 65536u) << c.pattern << ": the frame's search walked on to " << reached;
  }
}

// Typing after Find keeps Ctrl-N right: the searcher follows the text.
TEST(Find, FollowsEdits) {
  EditorPtr editor = make_marked_editor("|x ab", {5, 40});
  press(editor.get(), "<^F>ab<CR><Home>ab <^N>");
  EXPECT_EQ(marked_text(editor.get()), "ab x |ab");
  press(editor.get(), "<^N>");
  EXPECT_EQ(marked_text(editor.get()), "|ab x ab");
}

} // namespace
