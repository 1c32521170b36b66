// Heredocs whose scanner state fills the parser's fixed state buffer, end to
// end in a pseudo-terminal: 146 heredoc openers on one line bring the
// grammar's state to within a few bytes of the buffer's end, and a word over
// 255 bytes needs more than a byte for its length. Each file opens, is
// coloured, takes keys and ends on Ctrl-Q with status 0 and its text intact.
#include <gtest/gtest.h>

#include <string>
#include <sys/wait.h>

#include "knot_pty.h"

namespace {

constexpr uint16_t ROWS = 24;
constexpr uint16_t COLS = 80;
constexpr uint32_t COMMENT = 0x7C8599; // the theme's comment colour
constexpr uint32_t PLAIN = 0xFFFFFF;   // text under no span

// x = [<<H00, ..., <<H99, <<J00, ..., <<J44, <<LAST]: the openers' state
// lands at the buffer's last bytes when LAST is four letters long.
std::string openers(const std::string &last) {
  std::string out = "x = [";
  for (int i = 0; i < 100; i++) out += "<<H" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ", ";
  for (int i = 0; i < 45; i++) out += "<<J" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ", ";
  return out + "<<" + last + "]\n";
}

// Some cell on the screen in colour (any colour of the theme when 0).
bool shows_colour(const TermModel &screen, uint32_t colour = 0) {
  for (size_t k = 0; k < screen.cells.size(); k++) {
    if (screen.cells[k].empty() || screen.cells[k] == " ") continue;
    uint32_t fg = screen.fg[k];
    if (colour ? fg == colour : fg != 0 && fg != PLAIN) return true;
  }
  return false;
}

void open_in(KnotPty &pty, const std::string &path) {
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW))
      << "no first frame; " << pty.status_text();
}

void quit(KnotPty &pty) {
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW)) << "Ctrl-Q did not end the run";
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
  EXPECT_EQ(pty.stderr_text(), "");
}

} // namespace

// Opened, each file is parsed whole (its colours show) and left as it was.
TEST(HeredocE2E, FilesAtTheStateLimitOpenColouredAndQuit) {
  const std::string long_word(300, 'W');
  struct Case {
    const char *name;
    std::string text;
  } cases[] = {
      {"openers.rb", openers("WXYZ")},
      {"long-word.rb", "x = <<\"" + long_word + "\"\n  body #{1}\n" + long_word + "\ny = 1\n"},
      {"long-word-first.rb", "x = [<<\"" + long_word + "\", <<D]\nbody\n" + long_word + "\nd\nD\n"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write(c.name, c.text);
    KnotPty pty;
    open_in(pty, path);
    ASSERT_TRUE(pty.wait_until([&] { return shows_colour(pty.screen); }, 5000 * SLOW))
        << "no colours; " << pty.status_text();
    EXPECT_EQ(pty.screen.line(0), c.text.substr(0, pty.screen.line(0).size()));
    quit(pty);
    EXPECT_EQ(file_bytes(path), c.text);
    EXPECT_EQ(file_bytes(path + ".save"), "<unreadable>") << "nothing was changed";
  }
}

// The last word one letter short, so the file opens below the limit, and
// the letter typed in: the reparse of the typed text reaches the limit.
// A comment typed after the openers shows when that reparse is in.
TEST(HeredocE2E, TypingUpToTheStateLimitKeepsTheRunAndTheText) {
  ScratchDir dir;
  std::string text = openers("WXY");
  std::string path = dir.write("typed.rb", text);
  KnotPty pty;
  open_in(pty, path);
  ASSERT_TRUE(pty.wait_until([&] { return shows_colour(pty.screen); }, 5000 * SLOW))
      << "no colours; " << pty.status_text();
  // A line typed below, then Ctrl-Home, End, Left and the letter.
  ASSERT_TRUE(pty.send("\x1b[F\ra"));
  ASSERT_TRUE(pty.send("\x1b[1;5H\x1b[F\x1b[DZ"));
  ASSERT_TRUE(pty.send("\x1b[F #c"));
  ASSERT_TRUE(pty.wait_until([&] { return shows_colour(pty.screen, COMMENT); }, 5000 * SLOW))
      << "the comment never took its colour; " << pty.status_text();
  quit(pty);
  std::string typed = openers("WXYZ");
  typed.insert(typed.size() - 1, " #c\na");
  EXPECT_EQ(file_bytes(path + ".save"), typed);
  EXPECT_EQ(file_bytes(path), text);
}
