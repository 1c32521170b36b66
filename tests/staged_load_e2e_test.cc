// A file large enough that its first screen shows before the rest is read:
// the real knot in a pseudo-terminal, keys typed at once after the first
// frame, which must wait for the whole text and then land in their order.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

#include "knot_pty.h"

namespace {

constexpr uint16_t ROWS = 8;
constexpr uint16_t COLS = 80;

} // namespace

// Typed while the rest loads: a letter at the top, Ctrl-End, a letter there,
// Ctrl-S. Applied to the first screens alone, Ctrl-End would stop where they
// end and the second letter would land inside the text.
TEST(StagedLoad, KeysTypedDuringTheLoadLandInOrderOnTheWholeText) {
  ScratchDir dir;
  std::string text;
  text.reserve((300u << 20) + 64);
  for (uint64_t i = 0; text.size() < (300u << 20); i++) text += "line " + std::to_string(i) + " of a large file\n";
  std::string path = dir.write("big.txt", text);
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "line 0 of a large file"; }, 20000 * SLOW))
      << pty.status_text() << pty.stderr_text();
  ASSERT_TRUE(pty.send("A\x1b[1;5FZ\x13"));
  // The message row is the top one while the cursor is on the bottom one.
  auto saved_shown = [&] {
    return pty.screen.line(0).rfind("saved ", 0) == 0 || pty.screen.line(ROWS - 1).rfind("saved ", 0) == 0;
  };
  ASSERT_TRUE(pty.wait_until(saved_shown, 30000 * SLOW)) << pty.screen.line(0) << " / " << pty.screen.line(ROWS - 1);
  std::string saved = file_bytes(path);
  EXPECT_EQ(saved.size(), text.size() + 2);
  EXPECT_TRUE(saved == "A" + text + "Z") << "the keys did not land where they were typed, in order";
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text() << pty.stderr_text();
}
