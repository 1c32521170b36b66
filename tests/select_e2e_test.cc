// Selection, the clip and the mouse in the real binary under tmux: Shift
// with the arrows as tmux sends them, Ctrl-C as the signal it is there,
// OSC 52 into tmux's buffer, SGR mouse reports, Tab over a selection, and
// select all, cut and paste of a 10 MB file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tmux_session.h"

namespace {

// SGR bytes as send-keys -H takes them: each byte in hex.
std::string hex(const std::string &bytes) {
  std::string out;
  char pair[4];
  for (unsigned char b : bytes) {
    snprintf(pair, sizeof pair, "%02x ", b);
    out += pair;
  }
  return out;
}

void send_bytes(const TmuxSession &tmux, const std::string &bytes) { tmux.tmux("send-keys -t 0 -H " + hex(bytes)); }

std::string file_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The theme's selection background as tmux writes it back.
constexpr const char *SELECTED = "48;2;62;68;81";

// Shift+Right selects, drawn on the selection's background; typing replaces
// what is selected.
TEST(SelectE2E, ShiftArrowsSelectAndTypingReplaces) {
  KnotInTmux knot("hello world\n", 40, 6, "f.txt");
  ASSERT_TRUE(knot.shows(0, "hello world"));
  for (int i = 0; i < 5; i++) knot.key("S-Right");
  ASSERT_TRUE(knot.wait_for([&] { return knot.screen_with_colours().find(SELECTED) != std::string::npos; }))
      << knot.screen_with_colours();
  knot.type("X");
  EXPECT_TRUE(knot.shows(0, "X world"));
  EXPECT_EQ(knot.screen_with_colours().find(SELECTED), std::string::npos) << "the selection is gone";
  knot.key("C-q");
  ASSERT_TRUE(knot.wait_exit());
}

// Ctrl-C with a selection copies it, and the run goes on (tmux sends it as
// the terminal's interrupt); the copy reaches tmux's buffer by OSC 52, and
// Ctrl-V pastes it.
TEST(SelectE2E, CtrlCCopiesIntoTmuxsBufferAndTheRunGoesOn) {
  KnotInTmux knot("hello world\n", 40, 6, "f.txt");
  knot.tmux("set-option -g set-clipboard on");
  ASSERT_TRUE(knot.shows(0, "hello world"));
  for (int i = 0; i < 5; i++) knot.key("S-Right");
  knot.key("C-c");
  ASSERT_TRUE(knot.wait_for([&] { return knot.tmux("show-buffer 2>/dev/null") == "hello"; }))
      << knot.tmux("list-buffers 2>&1");
  knot.key("End");
  knot.key("C-v");
  EXPECT_TRUE(knot.shows(0, "hello worldhello"));
  // With nothing selected, Ctrl-C still interrupts, keeping the changes.
  // (The pane's sh is interrupted too, so it records no exit status.)
  knot.key("C-c");
  EXPECT_TRUE(knot.wait_for([&] { return file_text(knot.file() + ".save") == "hello worldhello\n"; }));
  EXPECT_TRUE(knot.wait_for([&] { return knot.screen().empty() || knot.screen()[0] != "hello worldhello"; }))
      << "the editor's screen stays";
}

// A drag selects (SGR reports, as tmux passes them on), a double click
// selects a word.
TEST(SelectE2E, MouseDragAndDoubleClick) {
  KnotInTmux knot("hello world\n", 40, 6, "f.txt");
  ASSERT_TRUE(knot.shows(0, "hello world"));
  // Press on the e (column 2, 1-based), drag to the second l, release.
  send_bytes(knot, "\x1b[<0;2;1M\x1b[<32;4;1M\x1b[<32;5;1M\x1b[<0;5;1m");
  ASSERT_TRUE(knot.wait_for([&] { return knot.cursor() == "4,0"; })) << knot.cursor();
  knot.type("Z");
  ASSERT_TRUE(knot.shows(0, "hZo world"));
  send_bytes(knot, "\x1b[<0;7;1M\x1b[<0;7;1m\x1b[<0;7;1M\x1b[<0;7;1m");
  ASSERT_TRUE(knot.wait_for([&] { return knot.cursor() == "9,0"; })) << knot.cursor();
  knot.type("W");
  EXPECT_TRUE(knot.shows(0, "hZo W"));
  knot.key("C-q");
  ASSERT_TRUE(knot.wait_exit());
}

// Tab over a selection indents its lines, leaving out the line it ends at
// the start of; Shift-Tab takes the indent back.
TEST(SelectE2E, TabOverASelection) {
  KnotInTmux knot("a\nb\nc\n", 40, 6, "f.txt");
  ASSERT_TRUE(knot.shows(0, "a"));
  knot.key("S-Down");
  knot.key("S-Down");
  knot.key("Tab");
  ASSERT_TRUE(knot.shows({"  a", "  b", "c"}));
  knot.key("BTab");
  ASSERT_TRUE(knot.shows({"a", "b", "c"}));
  knot.key("C-q");
  ASSERT_TRUE(knot.wait_exit());
}

// Select all, cut and paste on a 10 MB file: the text comes back byte for
// byte.
TEST(SelectE2E, SelectAllCutAndPasteTenMegabytes) {
  std::string text;
  for (int i = 0; text.size() < 10'000'000; i++) text += "line " + std::to_string(i) + " of the big file\n";
  KnotInTmux knot(text, 60, 6, "big.txt");
  ASSERT_TRUE(knot.shows(0, "line 0 of the big file"));
  knot.key("C-a");
  knot.key("C-x");
  ASSERT_TRUE(knot.wait_for([&] {
    std::vector<std::string> rows = knot.screen();
    return !rows.empty() && rows[0].empty();
  }));
  knot.key("C-v");
  knot.key("C-Home");
  ASSERT_TRUE(knot.shows(0, "line 0 of the big file"));
  knot.key("C-s");
  ASSERT_TRUE(knot.wait_for([&] {
    std::vector<std::string> rows = knot.screen();
    // The message names the file's path, so it may take the two bottom rows.
    return rows.size() >= 2 && (rows[rows.size() - 2] + rows.back()).find("saved") != std::string::npos;
  })) << knot.screen().back();
  EXPECT_TRUE(file_text(knot.file()) == text) << "the text did not come back whole";
  knot.key("C-q");
  ASSERT_TRUE(knot.wait_exit());
}

} // namespace
