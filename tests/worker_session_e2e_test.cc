// A whole editing session on a Ruby file while the worker reparses: typing,
// scrolling far down and back, colours catching up with the edits. In the
// sanitizer passes this runs the ASan and the TSan build of knot, and any
// report from it (a distinct exit status, text on standard error) fails it.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

#include "knot_pty.h"

namespace {

std::string ruby_lines(int count) {
  std::string out;
  for (int i = 0; i < count; i++)
    out += i % 5 == 0 ? "# note " + std::to_string(i) + "\n"
                      : "def m" + std::to_string(i) + "(a) = a.map { |x| x * " + std::to_string(i) + " }\n";
  return out;
}

// Some cell of row r drawn in a colour of the theme: neither the terminal's
// default (0) nor the view's white for text under no span.
bool coloured(const TermModel &screen, uint32_t r) {
  for (uint32_t c = 0; c < screen.width; c++) {
    size_t k = static_cast<size_t>(r) * screen.width + c;
    if (!screen.cells[k].empty() && screen.cells[k] != " " && screen.fg[k] != 0 && screen.fg[k] != 0xFFFFFF)
      return true;
  }
  return false;
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

} // namespace

TEST(WorkerSession, TypingAndScrollingWhileTheWorkerReparses) {
  ScratchDir dir;
  std::string original = ruby_lines(3000);
  std::string path = dir.write("session.rb", original);
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 40, 120)) << pty.error();
  // The first spans colour the comment on the top row.
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "# note 0" && coloured(pty.screen, 0); }, 5000 * SLOW))
      << "no colours; " << pty.status_text() << "\n"
      << pty.stderr_text();

  // A new line at the top, typed key by key while the worker reparses, then
  // turned into a comment: its colour must follow.
  for (char c : std::string("value = 42\r")) ASSERT_TRUE(pty.send(std::string(1, c)));
  ASSERT_TRUE(pty.send("\x1b[A#"));
  ASSERT_TRUE(
      pty.wait_until([&] { return pty.screen.line(0) == "#value = 42" && coloured(pty.screen, 0); }, 3000 * SLOW))
      << pty.screen.text(3);

  // Far down and back, typing on the way, with reparses in between.
  for (int round = 0; round < 5; round++) {
    ASSERT_TRUE(pty.send(repeat("\x1b[B", 300) + "x"));
    pty.pump(30);
  }
  // The cursor stands just after the last x typed, 1,500 lines down: each
  // round typed one column further right.
  ASSERT_TRUE(pty.wait_until(
      [&] {
        const TermModel &m = pty.screen;
        return m.row < 40 && m.col == 6 && m.cells[m.row * m.width + 5] == "x" &&
               m.line(m.row).find("1499") != std::string::npos;
      },
      3000 * SLOW))
      << "never reached the bottom; row " << pty.screen.row << "\n"
      << pty.screen.text(40);
  ASSERT_TRUE(pty.send(repeat("\x1b[A", 2000)));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "#value = 42"; }, 5000 * SLOW)) << pty.screen.text(3);
  pty.pump(100);

  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(3000 * SLOW));
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
  EXPECT_EQ(pty.stderr_text(), "") << "a sanitizer or the program complained";
  EXPECT_TRUE(pty.screen.foreign.empty());
  EXPECT_EQ(file_bytes(path), original);
}
