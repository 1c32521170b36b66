// An idle editor in a pseudo-terminal: once its colours are drawn it writes
// nothing and its loops make no turns, yet a key typed after the pause is
// drawn at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include "knot_pty.h"

namespace {

// Some cell of row r in a colour of the theme.
bool coloured(const TermModel &screen, uint32_t r) {
  for (uint32_t c = 0; c < screen.width; c++) {
    size_t k = static_cast<size_t>(r) * screen.width + c;
    if (screen.cells[k] != "" && screen.cells[k] != " " && screen.fg[k] != 0 && screen.fg[k] != 0xFFFFFF) return true;
  }
  return false;
}

// The number after label in the summary, or -1.
double summary_number(const std::string &output, const std::string &label) {
  size_t at = output.find(label);
  double value = -1;
  if (at == std::string::npos || sscanf(output.c_str() + at + label.size(), "%lf", &value) != 1) return -1;
  return value;
}

} // namespace

TEST(Idle, WritesNothingMakesNoTurnsAndStillDrawsTheNextKey) {
  ScratchDir dir;
  std::string text = "# idle\n";
  for (int i = 0; i < 40; i++) text += "def m" + std::to_string(i) + "(a) = a + " + std::to_string(i) + "\n";
  std::string path = dir.write("idle.rb", text);
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
  // Every row coloured and the cursor shown back at its place, which ends a
  // frame: the frame of the colours has arrived whole.
  auto all_coloured = [&] {
    for (uint32_t r = 0; r < 24; r++)
      if (!coloured(pty.screen, r)) return false;
    return pty.screen.line(0) == "# idle" && pty.screen.cursor_shown && pty.screen.row == 0 && pty.screen.col == 0;
  };
  ASSERT_TRUE(pty.wait_until(all_coloured, 5000 * SLOW)) << "no colours; " << pty.status_text() << "\n"
                                                         << pty.stderr_text() << pty.screen.text(24);

  size_t before = pty.output().size();
  pty.pump(5000);
  EXPECT_EQ(pty.output().size(), before) << "wrote while idle: " << pty.output().substr(before);

  ASSERT_TRUE(pty.send("x"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "x# idle"; }, 2000 * SLOW)) << pty.screen.text(2);

  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  ASSERT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
  // Turns = rate x run time. Loops that slept a fixed period would have made
  // well over 300 each in these five and a half seconds; woken on work they
  // turn for the first frame, the spans, the key and the quit.
  double seconds = summary_number(pty.output(), "Runtime: ");
  double render_rate = summary_number(pty.output(), "Render loop FPS: ");
  double worker_rate = summary_number(pty.output(), "Worker loop FPS: ");
  ASSERT_GT(seconds, 5.0) << pty.output();
  ASSERT_GE(render_rate, 0);
  ASSERT_GE(worker_rate, 0);
  EXPECT_LT(render_rate * seconds, 60) << "render loop turns";
  EXPECT_LT(worker_rate * seconds, 60) << "worker turns";
}
