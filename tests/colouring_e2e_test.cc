// Colouring end to end, the real knot in a pseudo-terminal: on a 1 MiB Ruby
// file typed into every 100 ms from start-up the colours come within a
// second and follow the text while the typing goes on; a paste that takes the
// text past the colouring limit takes the colours and the tree's memory away,
// and undoing it brings the colours back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "knot_pty.h"

namespace {

constexpr uint32_t COMMENT = 0x7C8599; // the theme's comment colour
constexpr uint32_t NUMBER = 0xF78C6C;  // and its number colour
constexpr uint32_t PLAIN = 0xFFFFFF;   // text under no span

// Ruby of whole lines, every one different, up to `bytes`.
std::string ruby_file(size_t bytes) {
  std::string out = "x = 1\n";
  for (int i = 0;; i++) {
    std::string line = i % 4 == 0
                           ? "# note " + std::to_string(i) + "\n"
                           : "def m" + std::to_string(i) + "(a, b = " + std::to_string(i) + ") = a.map { |v| v * b }\n";
    if (out.size() + line.size() > bytes) return out;
    out += line;
  }
}

// Some cell of row r in a colour of the theme.
bool coloured(const TermModel &screen, uint32_t r) {
  for (uint32_t c = 0; c < screen.width; c++) {
    size_t k = size_t(r) * screen.width + c;
    if (screen.cells[k] != " " && !screen.cells[k].empty() && screen.fg[k] != 0 && screen.fg[k] != PLAIN) return true;
  }
  return false;
}

uint32_t fg_at(const TermModel &screen, uint32_t r, uint32_t c) { return screen.fg[size_t(r) * screen.width + c]; }

// Every non-blank cell of row r in colour.
bool all_in(const TermModel &screen, uint32_t r, uint32_t colour) {
  bool any = false;
  for (uint32_t c = 0; c < screen.width; c++) {
    size_t k = size_t(r) * screen.width + c;
    if (screen.cells[k].empty() || screen.cells[k] == " ") continue;
    if (screen.fg[k] != colour) return false;
    any = true;
  }
  return any;
}

long ms_since(std::chrono::steady_clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The resident memory of process pid in KiB, or -1.
long resident_kib(pid_t pid) {
  std::string kib = proc_status_field(pid, "VmRSS");
  return kib.empty() ? -1 : std::stol(kib);
}

} // namespace

// Keys every 100 ms from the first frame on: a "#" at the start of the top
// line, letters after it, then the "#" taken away again. The first colours
// come within a second; the top line turns comment-coloured after the "#"
// and back after it goes, each while the keys keep coming.
TEST(ColouringE2E, TypingFromStartUpNeverStarvesTheColours) {
  ScratchDir dir;
  // 1 MiB but for room for the keys: the colouring limit is 1 MiB.
  std::string path = dir.write("big.rb", ruby_file((1 << 20) - 100));
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 30, 100)) << pty.error();
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW));
  // "#", then "; z = 1234..." typed at the end of "x = 1" inside the comment,
  // Home and Delete take the "#" away, more digits at the end.
  std::vector<std::string> keys = {"#", "\x1b[F"};
  for (char c : std::string("; z = 1234567890")) keys.push_back(std::string(1, c));
  const size_t hash_goes = keys.size();
  keys.push_back("\x1b[H");  // Home
  keys.push_back("\x1b[3~"); // Delete: the "#" goes
  keys.push_back("\x1b[F");  // End
  for (int i = 0; i < 15; i++) keys.push_back("7");
  long first_colours = -1, commented = -1, uncommented = -1;
  long hash_typed = -1, hash_gone = -1;
  size_t k = 0;
  // Each key 100 ms after the last, until all three were seen (or a bound).
  while (ms_since(start) < 30000 * SLOW && (first_colours < 0 || commented < 0 || uncommented < 0)) {
    if (k < keys.size()) {
      ASSERT_TRUE(pty.send(keys[k]));
      if (k == 0) hash_typed = ms_since(start);
      if (k == hash_goes + 1) hash_gone = ms_since(start);
      k++;
    }
    pty.pump(100);
    const TermModel &screen = pty.screen;
    long now = ms_since(start);
    if (first_colours < 0 && (coloured(screen, 1) || coloured(screen, 2))) first_colours = now;
    if (commented < 0 && k >= 1 && k <= hash_goes + 1 && screen.line(0).rfind("#", 0) == 0 &&
        all_in(screen, 0, COMMENT))
      commented = now;
    if (uncommented < 0 && k > hash_goes + 1 && screen.line(0).rfind("x = 1", 0) == 0 && fg_at(screen, 0, 4) == NUMBER)
      uncommented = now;
  }
  EXPECT_GE(first_colours, 0) << "no colours at all";
  EXPECT_LE(first_colours, 1000 * SLOW) << "first colours after " << first_colours << " ms";
  ASSERT_GE(commented, 0) << "the top line never took the comment colour while the keys came\n" << pty.screen.text(3);
  EXPECT_LE(commented - hash_typed, 1000 * SLOW);
  ASSERT_GE(uncommented, 0) << "the colours did not follow the \"#\" going\n" << pty.screen.text(3);
  EXPECT_LE(uncommented - hash_gone, 1000 * SLOW);
  ::testing::Test::RecordProperty("first_colours_ms", int(first_colours));
  ::testing::Test::RecordProperty("comment_follows_ms", int(commented - hash_typed));
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(3000 * SLOW));
  EXPECT_TRUE(WIFEXITED(pty.status())) << pty.status_text();
  EXPECT_EQ(pty.stderr_text(), "");
}

// The sanitizers' settings with their allocators giving freed memory back to
// the system at once (ASan's keeping none aside to catch late uses), so that a
// sanitizer build shows memory going back as the plain one does.
std::vector<std::string> releasing_environment() {
  std::vector<std::string> env = sanitizer_environment();
  for (std::string &entry : env) {
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0)
      entry += ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0:allocator_release_to_os_interval_ms=0";
    if (entry.rfind("TSAN_OPTIONS=", 0) == 0) entry += ":allocator_release_to_os_interval_ms=0";
  }
  return env;
}

// A bracketed paste that takes the text past 1 MiB: the colours go, and the
// memory the tree held goes back to the system; its undo brings them back.
TEST(ColouringE2E, PastePastTheLimitDropsColoursAndMemory) {
  ScratchDir dir;
  std::string text = ruby_file(900 << 10);
  std::string path = dir.write("near.rb", text);
  KnotPty pty;
  pty.env = releasing_environment();
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 30, 100)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return coloured(pty.screen, 1); }, 5000 * SLOW)) << "no colours";
  pty.pump(300);
  long with_colours = resident_kib(pty.pid());
  ASSERT_GT(with_colours, 0);
  // 300 KiB of plain lines at the top of the file.
  std::string paste;
  while (paste.size() < (300 << 10)) paste += "plain words for padding\n";
  ASSERT_TRUE(pty.send("\x1b[200~" + paste + "\x1b[201~"));
  // The view follows the cursor to the paste's end, the file's own first
  // lines below it: all plain now.
  ASSERT_TRUE(pty.send("\x1b[B\x1b[B\x1b[B"));
  ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(29).find("def m") == 0; }, 5000 * SLOW))
      << pty.screen.text(30);
  pty.pump(200);
  for (uint32_t r = 0; r < 30; r++) EXPECT_FALSE(coloured(pty.screen, r)) << "row " << r << " still coloured";
  long without = -1;
  bool dropped = pty.wait_until(
      [&] {
        without = resident_kib(pty.pid());
        return without > 0 && without < with_colours - 8 * 1024;
      },
      3000 * SLOW);
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer's allocator gives freed memory back when it likes (a run
  // under load kept all but 8 MiB): there the figure is only recorded.
  (void)dropped;
#else
  EXPECT_TRUE(dropped) << "resident " << with_colours << " KiB with colours, " << without << " KiB without";
#endif
  ::testing::Test::RecordProperty("resident_kib_coloured", int(with_colours));
  ::testing::Test::RecordProperty("resident_kib_past_the_limit", int(without));
  // Undo takes the text back within the limit: colours again.
  ASSERT_TRUE(pty.send("\x15"));
  EXPECT_TRUE(pty.wait_until([&] { return coloured(pty.screen, 0) || coloured(pty.screen, 1); }, 5000 * SLOW))
      << pty.screen.text(5);
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(3000 * SLOW));
  EXPECT_EQ(pty.stderr_text(), "");
}
