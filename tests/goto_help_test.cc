// Go to (Ctrl-G), the F1 help and the word for a key that does nothing:
// through their keys, and in the real binary under tmux.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor.h"
#include "tmux_session.h"
#include "view_fixture.h"

namespace {

// Drives the editor by key strings and checks the text, the cursor and the message row. The table
// tests build a new editor for each row, press its keys and compare whole strings, so an empty
// message means that nothing may be left on the message row. Two further tests look at what a
// table row cannot hold: folds and scroll position, and the drawn grid. The last one repeats the
// help round trip in a real terminal, where each key must be followed by a wait for its effect.
struct KeysCase {
  const char *name;
  std::string before; // text with the cursor marked
  // Names in angle brackets are single special keys, other characters are typed as they are:
  // "<^G>2:3<CR>" is Ctrl-G, three characters and Enter.
  std::string keys;
  std::string after;
  std::string message; // the message row's text afterwards
};

// clang-format off
const KeysCase GOTO_CASES[] = {
    {"the prompt tells where the cursor is", "ab\nc|d\ne", "<^G>", "ab\nc|d\ne", "Go to line (now 2 of 3, column 2): "},
    {"a column counts clusters", "e\u0301e\u0301|x", "<^G>", "e\u0301e\u0301|x", "Go to line (now 1 of 1, column 3): "},
    {"a line", "|a\nb\nc\nd", "<^G>3<CR>", "a\nb\n|c\nd", ""},
    {"a line and a column", "|abcd\nxyz\n", "<^G>2:3<CR>", "abcd\nxy|z\n", ""},
    {"blanks around them", "|abcd\nxyz\n", "<^G> 2 : 2 <CR>", "abcd\nx|yz\n", ""},
    {"a column counts clusters, not bytes", "|x\n\u00e9\u00e9\u00e9\n", "<^G>2:3<CR>", "x\n\u00e9\u00e9|\u00e9\n", ""},
    {"a column past the line's end goes to its end", "|ab\ncd\n", "<^G>1:40<CR>", "ab|\ncd\n", ""},
    {"a line past the end goes to the last", "|a\nb\nc", "<^G>99999999999<CR>", "a\nb\n|c", ""},
    {"line 0 is the first", "a\nb|", "<^G>0<CR>", "|a\nb", ""},
    {"the prompt's line is edited", "|a\nb\nc", "<^G>23<Left><BS><CR>", "a\nb\n|c", ""},
    {"not a number: the prompt stays and says what it takes", "|a\nb", "<^G>x<CR>", "|a\nb",
     "Go to line (now 1 of 2, column 1): x  (a line, or line:column)"},
    {"Esc goes nowhere", "|a\nb", "<^G>2<Esc>", "|a\nb", ""},
    {"Up brings back the last line gone to", "|a\nb\nc", "<^G>3<CR><^G><Up><CR>", "a\nb\n|c", ""},
};
// clang-format on

TEST(GoTo, Keys) {
  for (const KeysCase &c : GOTO_CASES) {
    // No row sees what an earlier one did, so the case that recalls the last line gone to has to
    // open the prompt twice within its own keys.
    EditorPtr editor = make_marked_editor(c.before, {5, 40});
    press(editor.get(), c.keys);
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.name;
    EXPECT_EQ(editor->message.text, c.message) << c.name;
  }
}

// A fold holding the line gone to opens; the view brings a far line a third
// of the way down.
TEST(GoTo, OpensAFoldAndBringsTheLineIntoView) {
  std::string text;
  for (int i = 0; i < 100; i++) text += "l" + std::to_string(i) + "\n";
  EditorPtr editor = make_editor(text, {9, 40}, {{60, 70}}, {0, 0}, {0, 0});
  press(editor.get(), "<^G>66<CR>");
  EXPECT_EQ(editor->view.selection.head.line, 65u);
  EXPECT_EQ(fold_entry(&editor->buffer, 65), FOLD_SHOWN);
  // 65 - 62 = 3 rows above the target, a third of the 9 rows.
  EXPECT_EQ(editor->view.scroll.line, 62u);
}

TEST(Help, UnusedKeysSaySo) {
  // An empty message is expected in the last three rows: the word must go away at the next key,
  // and must not appear for Esc or a key that moves the cursor.
  const KeysCase cases[] = {
      {"a control byte", "a|b", "<^B>", "a|b", "Ctrl-B does nothing here; F1 shows the keys"},
      {"a function key", "a|b", "<F5>", "a|b", "F5 does nothing here; F1 shows the keys"},
      {"a key that cannot be named", "a|b", "<Other>", "a|b", "That key does nothing here; F1 shows the keys"},
      {"the next key takes the word away", "a|b", "<^B>x", "ax|b", ""},
      {"Esc is no mistake", "a|b", "<Esc>", "a|b", ""},
      {"a key of the text says nothing", "a|b", "<Left>", "|ab", ""},
  };
  for (const KeysCase &c : cases) {
    EditorPtr editor = make_marked_editor(c.before, {5, 60});
    press(editor.get(), c.keys);
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.name;
    EXPECT_EQ(editor->message.text, c.message) << c.name;
  }
}

// F1 draws the key table over the view; its keys scroll it and change no
// text; Esc gives the text back.
TEST(Help, ShowsTheKeysAndGoesBack) {
  EditorPtr editor = make_marked_editor("|abc\n", {6, 60});
  // The grid gets the same 6 by 60 size as the editor, so row 5 is the bottom row checked below.
  reset_screen(6, 60);
  press(editor.get(), "<F1>");
  ASSERT_TRUE(editor->help.open);
  render_editor(editor.get());
  std::vector<std::string> rows = grid_rows();
  EXPECT_EQ(rows[0].substr(0, 5), "keys:");
  EXPECT_EQ(rows[5].substr(0, 5), "Help:");
  // The x between the two scrolling keys would show up in the text if the help let typing through.
  press(editor.get(), "<Down>x<PgDn>");
  render_editor(editor.get());
  EXPECT_NE(grid_rows()[0].substr(0, 5), "keys:") << "scrolled";
  EXPECT_EQ(marked_text(editor.get()), "|abc\n") << "no key reached the text";
  press(editor.get(), "<Esc>");
  EXPECT_FALSE(editor->help.open);
  render_editor(editor.get());
  // The grid shows a ^ ahead of abc, where the cursor was before the help opened, so four
  // characters are compared.
  EXPECT_EQ(grid_rows()[0].substr(0, 4), "^abc");
}

TEST(Help, EndToEndInTmux) {
  KnotInTmux s("abc\n", 60, 8);
  // Waits for the first frame, so that no key is sent before the editor is running.
  ASSERT_TRUE(s.shows(0, "abc"));
  s.key("C-b");
  ASSERT_TRUE(s.shows(7, "Ctrl-B does nothing here; F1 shows the keys"));
  s.key("F1");
  ASSERT_TRUE(s.shows(0, "keys:"));
  EXPECT_TRUE(s.shows(7, "Help: Up / Down / PgUp / PgDn scroll; Esc goes back"));
  s.key("Down");
  // One Down moves the table by a row, which puts another entry on row 0; the wait is needed
  // because the pane is redrawn some time after the key.
  EXPECT_TRUE(s.wait_for([&] { return s.screen()[0].find("printable characters") != std::string::npos; }));
  s.key("Escape");
  ASSERT_TRUE(s.shows(0, "abc"));
  s.key("C-q");
  ASSERT_TRUE(s.wait_exit());
}

} // namespace
