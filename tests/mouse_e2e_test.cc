// The mouse, end to end: knot in a pseudo-terminal asks for SGR reports, a
// click past column 223 puts the cursor on the cell clicked, and the wheel
// scrolls the view three rows a notch.
#include <gtest/gtest.h>

#include <string>

#include "knot_pty.h"

namespace {

TEST(Mouse, ClickPastColumn223AndTheWheel) {
  ScratchDir dir;
  std::string text = std::string(280, 'x') + "\n";
  for (int i = 1; i < 40; i++) text += "line " + std::to_string(i) + "\n";
  std::string path = dir.write("f.txt", text);
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 10, 300)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(1) == "line 1"; }, 5000 * SLOW)) << pty.status_text();
  EXPECT_NE(pty.output().find("\x1b[?1006h"), std::string::npos) << "SGR mouse reports not asked for";
  // Column 251, row 1 (1-based): the 251st x of the first line.
  ASSERT_TRUE(pty.send("\x1b[<0;251;1M\x1b[<0;251;1m"));
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.row == 0 && pty.screen.col == 250; }, 3000 * SLOW))
      << pty.screen.row << "," << pty.screen.col;
  // Two notches down: the view starts six rows further, the cursor pulled
  // onto its top row and keeping its cell, so at the end of "line 6".
  ASSERT_TRUE(pty.send("\x1b[<65;5;5M\x1b[<65;5;5M"));
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "line 6"; }, 3000 * SLOW)) << pty.screen.line(0);
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.row == 0 && pty.screen.col == 6; }, 3000 * SLOW))
      << pty.screen.row << "," << pty.screen.col;
  // A notch up: the cursor's line stays in view, so the cursor stays on it.
  ASSERT_TRUE(pty.send("\x1b[<64;5;5M"));
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "line 3"; }, 3000 * SLOW)) << pty.screen.line(0);
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.row == 3 && pty.screen.col == 6; }, 3000 * SLOW))
      << pty.screen.row << "," << pty.screen.col;
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  EXPECT_EQ(file_bytes(path), text);
}

} // namespace
