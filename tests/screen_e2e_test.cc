// The screen knot draws in a real terminal (tmux) against what the terminal
// itself shows for the same text printed by cat in a pane of the same size:
// wide and combined clusters and tabs, after typing inside a wide line and
// after the window is resized; the cursor over wide clusters; Ctrl-L; and
// the terminal given back for a stop and taken again after it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "knot_pty.h"
#include "tmux_session.h"

namespace {

// CJK, Hangul, fullwidth forms, combining marks, emoji (with a skin tone, a
// flag, a joined family, a join to a narrow sign), tabs, Thai, and a line that wraps before a wide
// cluster that does not fit. Every line keeps its flag and its tabs clear of
// a row's end at the widths used here, where a terminal printing raw text
// would split a cluster or stop a tab short.
const std::string FIXTURE = "日本語abc|\n"
                            "漢字テキストです end\n"
                            "한국어 텍스트와 한글 자모\n"
                            "Ｆｕｌｌｗｉｄｔｈ ＡＢＣ １２３\n"
                            "café naïve e\u0301 n\u0303 a\u0308\u0304 ok\n"
                            "😀 smile 👍🏽 ok 🇯🇵 👨\u200d👩\u200d👧 done\n"
                            "\tone\ttwo\tthree\n"
                            "ab\tcd\tef\n"
                            "a長い行は折り返されます。長い行は折り返されます。\n"
                            "ภาษาไทย สวัสดี\n"
                            "🏴\u200d☠\ufe0f pirate\n";

// The lines of the fixture after an edit (Right, then X, on line 1).
std::string with_x_after_first_cluster() {
  std::string text = FIXTURE;
  size_t line1 = text.find('\n') + 1;
  text.insert(line1 + 3, "X"); // after 漢
  return text;
}

TEST(TruthfulScreen, SameAsTheTerminalForWideText) {
  KnotInTmux knot(FIXTURE, 40, 14);
  std::vector<std::string> want = cat_screen(FIXTURE, 40, 14);
  ASSERT_TRUE(knot.shows(want)) << "knot's screen differs from cat's";
  EXPECT_EQ(knot.cursor(), "0,0");
}

TEST(TruthfulScreen, SameAfterTypingInsideAWideLine) {
  KnotInTmux knot(FIXTURE, 40, 14);
  ASSERT_TRUE(knot.shows(0, "日本語abc|"));
  knot.key("Down");
  knot.key("Right");
  knot.type("X");
  ASSERT_TRUE(knot.shows(1, "漢X字テキストです end"));
  EXPECT_TRUE(knot.shows(cat_screen(with_x_after_first_cluster(), 40, 14)));
  EXPECT_EQ(knot.cursor(), "3,1");
}

TEST(TruthfulScreen, SameAfterTheWindowShrinksAndGrows) {
  KnotInTmux knot(FIXTURE, 40, 14);
  ASSERT_TRUE(knot.shows(0, "日本語abc|"));
  knot.resize(30, 14);
  EXPECT_TRUE(knot.shows(cat_screen(FIXTURE, 30, 14))) << "after shrinking to 30x14";
  knot.resize(50, 16);
  EXPECT_TRUE(knot.shows(cat_screen(FIXTURE, 50, 16))) << "after growing to 50x16";
  // Typing after the resizes lands where the new layout shows it.
  knot.key("Down");
  knot.key("Right");
  knot.type("X");
  EXPECT_TRUE(knot.shows(cat_screen(with_x_after_first_cluster(), 50, 16)));
}

// A line of 200 emoji: 30 to a row of 60 cells.
TEST(TruthfulScreen, ALineOfEmojiFillsItsRows) {
  std::string emoji;
  for (int i = 0; i < 200; i++) emoji += "😀";
  KnotInTmux knot(emoji + "\n", 60, 10);
  EXPECT_TRUE(knot.shows(cat_screen(emoji + "\n", 60, 10)));
}

// Where the terminal's cursor is after moves over wide clusters: on a wide
// cluster's first cell, Up and Down keeping the cell column.
TEST(TruthfulScreen, CursorOverWideClusters) {
  KnotInTmux knot(FIXTURE, 40, 14);
  ASSERT_TRUE(knot.shows(0, "日本語abc|"));
  struct Step {
    const char *key;
    const char *cursor;
  } steps[] = {
      {"Right", "2,0"}, {"Right", "4,0"}, {"Right", "6,0"},                // over 日本語, onto a
      {"Down", "6,1"},                                                     // 漢字テ|キ: the cell column stays
      {"Right", "8,1"}, {"Left", "6,1"},  {"Left", "4,1"},  {"Up", "4,0"}, // onto 語
      {"Right", "6,0"}, {"Right", "7,0"}, {"Up", "7,0"},                   // Up on line 0 stays
      {"Down", "6,1"},                                                     // cell 7 is キ's right half: onto キ
      {"Down", "6,2"},                                                     // 한국어| : the blank after 어
      {"Down", "6,3"},                                                     // Ｆｕｌ: onto ｌ
  };
  for (const Step &s : steps) {
    knot.key(s.key);
    EXPECT_TRUE(knot.wait_for([&] { return knot.cursor() == s.cursor; }))
        << "after " << s.key << ": " << knot.cursor() << ", not " << s.cursor;
  }
}

// A window that shrinks below the cursor's row keeps the cursor in view.
TEST(TruthfulScreen, CursorStaysInViewWhenTheWindowShrinks) {
  std::string text;
  for (int i = 0; i < 30; i++) text += "line " + std::to_string(i) + "\n";
  KnotInTmux knot(text, 40, 20);
  ASSERT_TRUE(knot.shows(0, "line 0"));
  for (int i = 0; i < 15; i++) knot.key("Down");
  ASSERT_TRUE(knot.wait_for([&] { return knot.cursor() == "0,15"; }));
  knot.resize(40, 8);
  ASSERT_TRUE(knot.wait_for([&] {
    std::vector<std::string> screen = knot.screen();
    return screen.size() == 8 && screen[7] == "line 15";
  })) << "the cursor's line is not on the last row";
  EXPECT_EQ(knot.cursor(), "0,7");
  knot.resize(40, 20);
  EXPECT_TRUE(knot.shows(7, "line 15")) << "the top line stays where it was";
  EXPECT_TRUE(knot.shows(0, "line 8"));
}

// Ctrl-L draws everything again, over whatever else wrote to the terminal,
// in knot's own colours even when that output left attributes on.
TEST(TruthfulScreen, CtrlLRepaintsOverForeignOutput) {
  KnotInTmux knot(FIXTURE, 40, 14);
  std::vector<std::string> want = cat_screen(FIXTURE, 40, 14);
  ASSERT_TRUE(knot.shows(want));
  std::string coloured;
  ASSERT_TRUE(knot.wait_for([&] {
    std::string now = knot.screen_with_colours();
    bool settled = now == coloured;
    coloured = now;
    return settled;
  }));
  std::ofstream(knot.tty()) << "\x1b[2J\x1b[5;5H\x1b[1;4;41msomething else wrote here" << std::flush;
  ASSERT_TRUE(knot.wait_for([&] { return knot.screen() != want; }));
  knot.key("C-l");
  EXPECT_TRUE(knot.shows(want));
  EXPECT_TRUE(knot.wait_for([&] { return knot.screen_with_colours() == coloured; }))
      << "after Ctrl-L:\n"
      << knot.screen_with_colours() << "\nbefore:\n"
      << coloured;
  // The frames after it draw their changes with no attribute left over.
  knot.type("X");
  ASSERT_TRUE(knot.shows(0, "X日本語abc|"));
  knot.key("BSpace");
  EXPECT_TRUE(knot.wait_for([&] { return knot.screen_with_colours() == coloured; })) << "after an edit:\n"
                                                                                     << knot.screen_with_colours();
}

// Ctrl-Z gives the terminal back exactly as it was before knot started (and
// the shell's prompt a clean main screen); fg takes it again, repaints, and
// Ctrl-Q still ends the run with status 0.
TEST(TruthfulScreen, SuspendGivesTheTerminalBackAndResumeTakesItAgain) {
  TmuxSession shell(40, 14);
  std::string file = shell.dir() + "/fixture.txt";
  std::ofstream(file, std::ios::binary) << FIXTURE;
  shell.start("env PS1='$ ' bash --norc --noprofile -i");
  ASSERT_TRUE(shell.wait_for([&] { return !shell.screen().empty() && shell.screen()[0] == "$"; }));
  auto stty = [&] { return run_command("stty -a < " + shell_quote(shell.tty())); };
  std::string before = stty();
  ASSERT_NE(before, "");
  shell.type(shell_quote(KNOT_BINARY) + " " + shell_quote(file));
  shell.key("Enter");
  ASSERT_TRUE(shell.shows(0, "日本語abc|"));
  std::string raw = stty();
  EXPECT_NE(raw, before);

  shell.key("C-z");
  ASSERT_TRUE(shell.wait_for([&] { return shell.query("#{alternate_on}") == "0"; })) << "still on the alternate screen";
  EXPECT_TRUE(shell.wait_for([&] { return stty() == before; })) << "stopped, the terminal is not as it was";
  EXPECT_EQ(shell.query("#{mouse_any_flag}#{mouse_button_flag}"), "00") << "mouse reporting left on";
  EXPECT_EQ(shell.query("#{cursor_flag}"), "1") << "the cursor left hidden";

  // fg's status is the job's, once it ends.
  shell.type("fg; echo status=$?");
  shell.key("Enter");
  EXPECT_TRUE(shell.shows(cat_screen(FIXTURE, 40, 14))) << "not repainted after fg";
  EXPECT_EQ(stty(), raw) << "not raw again";
  // Keys reach knot again at once: Right moves the cursor onto 本.
  shell.key("Right");
  EXPECT_TRUE(shell.wait_for([&] { return shell.cursor() == "2,0"; }));
  shell.key("C-q");
  EXPECT_TRUE(shell.wait_for([&] {
    for (const std::string &line : shell.screen())
      if (line == "status=0") return true;
    return false;
  })) << "Ctrl-Q did not end the run with status 0:\n"
      << shell.tmux("capture-pane -p -t 0");
}

} // namespace
