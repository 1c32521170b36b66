// Bad input, end to end: the real knot in a pseudo-terminal, given files,
// paths, query files, keystrokes, signals and window sizes that an editor can
// meet. Whatever comes, it must not crash or hang, must not change the file,
// must give the terminal back, and must never let file bytes act on the
// terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "knot_pty.h"

namespace {

const char SUMMARY[] = "======= Performance Summary =======";
const char CTRL_Q[] = "\x11";

// A streaming FNV-1a digest with the size: enough to see a file changed
// without keeping a 200 MiB copy.
std::string digest(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "<unreadable>";
  uint64_t hash = 1469598103934665603ull, size = 0;
  static char buf[1 << 20];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (ssize_t i = 0; i < n; i++) hash = (hash ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    size += static_cast<uint64_t>(n);
  }
  close(fd);
  return std::to_string(size) + ":" + std::to_string(hash);
}

// The terminal as knot found it: the alternate screen left as often as
// entered, mouse reporting off, the cursor shown, cooked mode back.
void expect_terminal_restored(const KnotPty &pty) {
  EXPECT_GE(pty.screen.entered, 1) << "never took the terminal over";
  EXPECT_EQ(pty.screen.entered, pty.screen.left);
  EXPECT_FALSE(pty.screen.alternate) << "left on the alternate screen";
  EXPECT_FALSE(pty.screen.mouse) << "mouse reporting left on";
  EXPECT_TRUE(pty.screen.cursor_shown) << "cursor left hidden";
  struct termios now {};
  ASSERT_TRUE(pty.attributes(&now));
  const struct termios &was = pty.original_attributes();
  EXPECT_EQ(now.c_lflag, was.c_lflag) << "local modes not restored";
  EXPECT_EQ(now.c_iflag, was.c_iflag) << "input modes not restored";
  EXPECT_EQ(now.c_oflag, was.c_oflag) << "output modes not restored";
}

void expect_nothing_foreign(const KnotPty &pty) {
  std::string all;
  for (const std::string &f : pty.screen.foreign) all += f + "; ";
  EXPECT_TRUE(pty.screen.foreign.empty()) << "bytes knot never sends: " << all;
}

// Started: the terminal taken over and the first frame cleared the screen.
bool wait_started(KnotPty &pty, int timeout_ms) {
  return pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, timeout_ms);
}

// Ctrl-Q ends the run within a second (times SLOW) with status 0, the
// summary, and nothing on standard error (no sanitizer report either).
void quit_and_check(KnotPty &pty) {
  ASSERT_TRUE(pty.send(CTRL_Q)) << pty.status_text();
  ASSERT_TRUE(pty.wait_exit(1000 * SLOW)) << "Ctrl-Q did not end the run";
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
  EXPECT_EQ(pty.stderr_text(), "");
  EXPECT_NE(pty.output().find(SUMMARY), std::string::npos) << "no summary";
  expect_terminal_restored(pty);
  expect_nothing_foreign(pty);
}

// The editor stays responsive: a letter typed at the top of the buffer, and
// Left back onto it (a one-column view scrolls past a typed letter), show it
// in the top-left cell within 100 ms (times SLOW). Unsaved, the change goes
// only to NAME.save at exit: the file on disk stays as it was.
void expect_key_shows(KnotPty &pty, int limit_ms = 100) {
  auto typed = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty.send("Z\x1b[D"));
  bool shown = pty.wait_until([&] { return !pty.screen.cells.empty() && pty.screen.cells[0] == "Z"; }, 2000 * SLOW);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - typed).count();
  ASSERT_TRUE(shown) << "a typed key never showed";
  EXPECT_LE(ms, limit_ms * SLOW) << "a typed key took " << ms << " ms to show";
  ::testing::Test::RecordProperty("key_ms", static_cast<int>(ms));
}

// What the top row must show: given the row, "" when it is right, else what
// is wrong with it.
// filled is how many of its cells the terminal has drawn something in.
using RowCheck = std::function<std::string(const std::string &row, uint32_t filled)>;

RowCheck row_is(const std::string &expected) {
  return [expected](const std::string &row, uint32_t) { return row == expected ? "" : "expected " + expected; };
}

// Whether the text is to show in the query's colours.
enum Colours { COLOURS_ANY, COLOURS_NONE, COLOURS_SOME };

// The default text colour; a cell in any other was coloured by a capture.
constexpr uint32_t PLAIN = 0xFFFFFF;

// Cells holding text in a capture's colour.
size_t coloured_cells(const TermModel &screen) {
  size_t n = 0;
  for (size_t k = 0; k < screen.cells.size(); k++)
    n += !screen.cells[k].empty() && screen.cells[k] != " " && screen.fg[k] != 0 && screen.fg[k] != PLAIN;
  return n;
}

// How one run goes: the terminal's size, how long the first frame may take,
// the binary, what the top row shows, the colours, and whether the typed key
// is undone before Ctrl-Q (so that quitting keeps no changes: with a huge
// file that would time the disk).
struct Run {
  uint16_t rows = 24, cols = 80;
  int start_ms = 5000;
  std::string binary = KNOT_BINARY;
  int key_ms = 100;
  RowCheck first_row = nullptr;
  Colours colours = COLOURS_ANY;
  bool undo_before_quit = false;
};

// Runs knot on path, checks the top row, types a key, quits, and checks the
// run and that the file did not change.
void run_and_quit(const std::string &path, const Run &run = {}) {
  std::string before = digest(path);
  KnotPty pty;
  ASSERT_TRUE(pty.start(run.binary, {path}, run.rows, run.cols)) << pty.error();
  ASSERT_TRUE(wait_started(pty, run.start_ms * SLOW)) << "no first frame; " << pty.status_text() << "\n"
                                                      << pty.stderr_text();
  pty.pump(50);
  if (run.first_row) {
    auto check = [&] { return run.first_row(pty.screen.line(0), pty.screen.filled(0)); };
    EXPECT_TRUE(pty.wait_until([&] { return check().empty(); }, 1000 * SLOW))
        << "top row: " << pty.screen.line(0) << "\n"
        << check();
  }
  std::string top = pty.screen.line(0);
  expect_key_shows(pty, run.key_ms);
  if (run.colours == COLOURS_SOME) {
    EXPECT_TRUE(pty.wait_until([&] { return coloured_cells(pty.screen) > 0; }, 5000 * SLOW)) << "never coloured";
  }
  if (run.undo_before_quit) {
    ASSERT_TRUE(pty.send("\x15"));
    EXPECT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == top; }, 2000 * SLOW))
        << "Ctrl-U did not take the key back: " << pty.screen.line(0);
  }
  // The frames after the key's are drawn by now: a usable query has coloured
  // them (above), so colours here come from none.
  if (run.colours == COLOURS_NONE) {
    EXPECT_EQ(coloured_cells(pty.screen), 0u) << "coloured with no usable query";
  }
  quit_and_check(pty);
  EXPECT_EQ(digest(path), before) << "the file changed on disk";
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (char &c : out) c = static_cast<char>(gen() & 0xFF);
  return out;
}

// Random bytes are mostly malformed UTF-8: the top row must still show the
// printable ASCII of the first line in order, every cell filled, and no
// control byte raw. The ASCII of the row is a prefix of the line's, and not a
// short one (a row of 80 cells over random bytes holds about 30).
RowCheck shows_the_ascii_of(const std::string &bytes, uint16_t cols) {
  std::string ascii;
  for (char c : bytes.substr(0, bytes.find('\n')))
    if (c >= 0x20 && c < 0x7F) ascii += c;
  return [ascii, cols](const std::string &row, uint32_t filled) -> std::string {
    std::string row_ascii;
    for (unsigned char c : row) {
      if (c < 0x20 || c == 0x7F) return "a raw control byte";
      if (c < 0x80) row_ascii += static_cast<char>(c);
    }
    if (row_ascii.size() < 20 || ascii.compare(0, row_ascii.size(), row_ascii) != 0)
      return "its ASCII " + row_ascii + " does not begin " + ascii;
    // A wide cluster that does not fit leaves the row's last cell blank.
    if (filled + 1 < cols) return std::to_string(filled) + " cells filled";
    return "";
  };
}

// The first line of ruby_source's text.
const std::string RUBY_FIRST_LINE = "class Widget0 < Base";

// Ruby of about `bytes` bytes: enough classes and methods to keep the parser busy.
std::string ruby_source(size_t bytes) {
  std::string unit = "class Widget%d < Base\n"
                     "  # A comment with \"quotes\" and 'more'\n"
                     "  def initialize(name, size = 10)\n"
                     "    @name = name\n"
                     "    @items = [1, 2.5, :sym, \"str #{name}\", %%w[a b c]]\n"
                     "  end\n\n"
                     "  def each_item\n"
                     "    @items.each_with_index { |item, i| yield item, i if i.even? }\n"
                     "  end\n"
                     "end\n\n";
  std::string out;
  char buf[1024];
  for (int i = 0; out.size() < bytes; i++) {
    snprintf(buf, sizeof buf, unit.c_str(), i);
    out += buf;
  }
  return out;
}

} // namespace

// Files knot loads whatever their bytes: each runs and quits cleanly and is
// left as it was.
TEST(BadInputE2E, OddFilesLoadRunAndStayUnchanged) {
  ScratchDir dir;
  // Control bytes show as their pictures (U+2400 + byte), C1 controls and
  // malformed UTF-8 as U+FFFD.
  std::string nul_row;
  for (int i = 0; i < 80; i++) nul_row += "\u2400";
  const std::string random = random_bytes(64 * 1024, 1);
  const std::string R = "\ufffd";
  struct Case {
    const char *name;
    std::string bytes;
    RowCheck first_row;
  } cases[] = {
      {"random.bin", random, shows_the_ascii_of(random, 80)},
      {"nul.bin", std::string(4096, '\0'), row_is(nul_row)},
      // Lone continuation bytes, overlong forms, surrogates, a cut-off tail:
      // each maximal ill-formed subpart a cell of U+FFFD (the cut-off tail
      // is one, the others are a byte each).
      {"bad-utf8.txt", "ok \x80\xbf \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82\n\xf0\x9f\x98",
       row_is("ok " + R + R + " " + R + R + " " + R + R + R + " " + R + R + R + R + " " + R)},
      {"newlines.txt", std::string(100000, '\n'), row_is("")},
      {"empty.txt", "", row_is("")},
      {"crlf.txt", "one\r\ntwo\r\n\r\nthree", row_is("one\u240d")},
      {"cr-only.txt", "one\rtwo\r\rthree\r", row_is("one\u240dtwo\u240d\u240dthree\u240d")},
      // Clear screen, title, alternate screen off, bell, cursor moves, C1 CSI.
      {"escapes.txt",
       "\x1b[2J\x1b]0;owned\x07\x1b[?1049l\x1b[H\x1b"
       "c\x1b[31mred\x9b"
       "31m\xc2\x9b\n"
       "\x1b[6n\x1bP+q\x1b\\\x08\x7f\x05tail\n",
       row_is("\u241b[2J\u241b]0;owned\u2407\u241b[?1049l\u241b[H\u241b"
              "c\u241b[31mred\ufffd"
              "31m\ufffd")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    run_and_quit(dir.write(c.name, c.bytes), {.first_row = c.first_row});
  }
}

// Big files, made here and removed with the directory: a 50 MiB single line
// and a 200 MiB file of lines; both above the colouring limit.
TEST(BadInputE2E, HugeFilesLoadAndQuit) {
  ScratchDir dir;
  std::string line(50u << 20, 'x');
  for (size_t i = 0; i < line.size(); i += 4099) line[i] = 'a' + static_cast<char>(i % 26);
  // A key reads only the part of the line around the cursor and in view,
  // so it shows as fast here as in a short line.
  // Ctrl-Q's bound is the exit's own work: the key is undone first, so no
  // 50 or 200 MiB NAME.save is written.
  run_and_quit(dir.write("one-line.txt", line),
               {.start_ms = 20000, .first_row = row_is(line.substr(0, 80)), .undo_before_quit = true});
  line.clear();
  line.shrink_to_fit();

  std::string unit = "puts 'line of a very large file' # padding padding padding\n";
  std::string big;
  big.reserve(200u << 20);
  while (big.size() + unit.size() <= (200u << 20)) big += unit;
  std::string path = dir.write("big.rb", big);
  big.clear();
  big.shrink_to_fit();
  run_and_quit(path,
               {.start_ms = 30000, .first_row = row_is(unit.substr(0, unit.size() - 1)), .undo_before_quit = true});
}

// What cannot be loaded: the exact message, status 1, no summary, the
// terminal given back, and no waiting on a FIFO or on /dev/zero.
TEST(BadInputE2E, UnloadablePathsFailCleanly) {
  ScratchDir dir;
  chmod(dir.path.c_str(), 0755);
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string dangling = dir.path + "/dangling";
  ASSERT_EQ(symlink((dir.path + "/nowhere").c_str(), dangling.c_str()), 0);
  std::string secret = dir.write("secret.rb", "puts 1\n");
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  // nobody runs a copy of the binary from the scratch folder: the build's own
  // may lie where nobody cannot reach it (root's home, a private mktemp -d).
  std::string binary = dir.path + "/knot";
  ASSERT_EQ(system(("cp '" KNOT_BINARY "' '" + binary + "'").c_str()), 0);
  std::string plain = dir.write("plain.rb", "x\n");
  struct Case {
    const char *name;
    std::string path;
    uid_t run_as;
    const char *reason;
  } cases[] = {
      {"directory", dir.path, 0, "Is a directory"},
      {"fifo", fifo, 0, "not a regular file"},
      {"/dev/zero", "/dev/zero", 0, "not a regular file"},
      // root reads any file: the run then drops to nobody.
      {"unreadable", secret, geteuid() == 0 ? 65534u : 0u, "Permission denied"},
      // A link names something: it is no new file, even when it leads nowhere.
      {"dangling symlink", dangling, 0, "No such file or directory"},
      {"below a file", plain + "/x.rb", 0, "Not a directory"},
      // An empty name, or one ending in a slash, is no file a save could make.
      {"empty path", "", 0, "No such file or directory"},
      {"a folder yet to be made", dir.path + "/new/", 0, "No such file or directory"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KnotPty pty;
    pty.run_as = c.run_as;
    ASSERT_TRUE(pty.start(c.run_as ? binary : KNOT_BINARY, {c.path}, 24, 80)) << pty.error();
    ASSERT_TRUE(pty.wait_exit(3000 * SLOW)) << "did not give up";
    EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 1) << pty.status_text();
    EXPECT_EQ(pty.stderr_text(), "knot: " + c.path + ": " + c.reason + "\nFailed to load editor\n");
    EXPECT_EQ(pty.output().find(SUMMARY), std::string::npos);
    expect_terminal_restored(pty);
    expect_nothing_foreign(pty);
  }
}

// A query file beside a copy of the binary: missing, empty, invalid, or with
// 10,000 captures. The editor runs in each case (without colouring where the
// query is unusable).
TEST(BadInputE2E, BrokenQueryFilesStillEdit) {
  std::string many;
  for (int i = 0; i < 10000; i++)
    many += ";; #" + std::string(i % 2 ? "ff8800" : "00aaff") + " #000000 0 1 0 " + std::to_string(i % 300) +
            "\n(identifier) @c" + std::to_string(i) + "\n";
  struct Case {
    const char *name;
    const char *text; // null: no query file at all
    std::string content;
    Colours colours;
    std::string source;
  } cases[] = {
      {"missing", nullptr, "", COLOURS_NONE, ruby_source(2000)},
      {"empty", "", "", COLOURS_NONE, ruby_source(2000)},
      {"invalid", "((identifier) @a\n(no_such_node) @b\n\"unterminated", "", COLOURS_NONE, ruby_source(2000)},
      // Every one of the 10,000 patterns matches every identifier: one
      // identifier keeps the query within its processor-time budget (a
      // window of 2,000 bytes passes it, and shows plain), sanitizers too.
      {"10000 captures", "", many, COLOURS_SOME, RUBY_FIRST_LINE + "\n  size\nend\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir.path + "/bin").c_str(), 0755), 0);
    std::string binary = dir.path + "/bin/knot";
    ASSERT_EQ(system(("cp '" KNOT_BINARY "' '" + binary + "'").c_str()), 0);
    if (c.text) {
      ASSERT_EQ(mkdir((dir.path + "/grammar").c_str(), 0755), 0);
      dir.write("grammar/ruby.scm", c.content.empty() ? c.text : c.content);
    }
    run_and_quit(dir.write("sample.rb", c.source),
                 {.start_ms = 10000, .binary = binary, .first_row = row_is(RUBY_FIRST_LINE), .colours = c.colours});
  }
}

// Signals while the worker parses a large Ruby file: the process ends by
// that very signal, after giving the terminal back, and the file is intact.
TEST(BadInputE2E, SignalsMidParseRestoreTheTerminal) {
  ScratchDir dir;
  std::string path = dir.write("large.rb", ruby_source(900 * 1024));
  std::string before = digest(path);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    KnotPty pty;
    ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
    ASSERT_TRUE(wait_started(pty, 5000 * SLOW)) << pty.status_text();
    pty.pump(20);
    pty.signal(sig);
    ASSERT_TRUE(pty.wait_exit(2000 * SLOW)) << "the signal did not end it";
    EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == sig) << pty.status_text();
    EXPECT_EQ(pty.stderr_text(), "");
    expect_terminal_restored(pty);
    expect_nothing_foreign(pty);
    EXPECT_EQ(digest(path), before);
  }
}

// Windows of one cell, one row, and far larger than usual.
TEST(BadInputE2E, ExtremeWindowSizes) {
  ScratchDir dir;
  std::string path = dir.write("sample.rb", ruby_source(20000));
  struct Case {
    uint16_t rows, cols;
    std::string top;
  } cases[] = {{1, 1, "c"}, {1, 200, RUBY_FIRST_LINE}, {300, 1000, RUBY_FIRST_LINE}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
    // The key is undone, so no run leaves a NAME.save for the next one's
    // message row to name at open, over the one row of a small window.
    run_and_quit(path, {.rows = c.rows, .cols = c.cols, .first_row = row_is(c.top), .undo_before_quit = true});
  }
}

// What 1,000 keys at once must leave behind, by a model of the edit
// commands over ASCII lines: letters insert, Enter splits, arrows move
// (vertical moves keep the column where the line is long enough). Every line
// can hold the cursor, the empty one after the final newline too.
struct KeyModel {
  std::vector<std::string> lines; // the buffer is these joined by newlines
  size_t row = 0, col = 0;

  void key(char k) {
    std::string &line = lines[row];
    switch (k) {
    case 'U':
      if (row > 0) {
        row--;
        col = std::min(col, lines[row].size());
      }
      break;
    case 'D':
      if (row + 1 < lines.size()) {
        row++;
        col = std::min(col, lines[row].size());
      }
      break;
    case 'L':
      if (col > 0) col--;
      else if (row > 0) col = lines[--row].size();
      break;
    case 'R':
      if (col < line.size()) col++;
      else if (row + 1 < lines.size()) {
        row++;
        col = 0;
      }
      break;
    case '\r':
      lines.insert(lines.begin() + static_cast<long>(row) + 1, line.substr(col));
      lines[row].resize(col);
      row++;
      col = 0;
      break;
    default:
      line.insert(col, 1, k);
      col++;
      break;
    }
  }
};

// 1,000 keys written at once, arrows mixed with letters and Enter: every key
// takes effect, in order.
TEST(BadInputE2E, KeyBurstAppliesEveryKeyInOrder) {
  ScratchDir dir;
  std::string path = dir.write("burst.txt", "\n");
  std::mt19937 gen(7);
  KeyModel model{{"", ""}};
  std::string bytes;
  // Modified arrows that still move as arrows: Ctrl-Up, and SS3 forms.
  static const char *arrows[] = {"\x1b[A", "\x1b[B", "\x1b[D", "\x1b[C", "\x1bOC", "\x1b[1;5A"};
  static const char arrow_keys[] = {'U', 'D', 'L', 'R', 'R', 'U'};
  for (int i = 0; i < 1000; i++) {
    unsigned pick = gen() % 100;
    if (pick < 60) {
      char c = static_cast<char>('a' + gen() % 26);
      bytes += c;
      model.key(c);
    } else if (pick < 64) {
      bytes += '\r';
      model.key('\r');
    } else {
      unsigned a = gen() % 6;
      bytes += arrows[a];
      model.key(arrow_keys[a]);
    }
  }
  uint16_t rows = 60, cols = 200;
  ASSERT_LT(model.lines.size(), rows);
  for (const std::string &line : model.lines) ASSERT_LT(line.size(), cols);
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, rows, cols)) << pty.error();
  ASSERT_TRUE(wait_started(pty, 5000 * SLOW));
  ASSERT_TRUE(pty.send(bytes));
  std::string expected;
  for (size_t i = 0; i < model.lines.size(); i++) expected += (i ? "\n" : "") + model.lines[i];
  uint32_t shown_rows = static_cast<uint32_t>(model.lines.size());
  bool settled = pty.wait_until(
      [&] {
        return pty.screen.text(shown_rows) == expected && pty.screen.row == model.row && pty.screen.col == model.col;
      },
      3000 * SLOW);
  EXPECT_TRUE(settled) << "screen:\n"
                       << pty.screen.text(shown_rows) << "\nexpected:\n"
                       << expected << "\ncursor " << pty.screen.row << "," << pty.screen.col << " expected "
                       << model.row << "," << model.col;
  quit_and_check(pty);
  EXPECT_EQ(file_bytes(path), "\n");
}

// A paste of 1 MiB (128 KiB in the far slower sanitizer builds) arrives as
// one burst: all of it is typed in, the view follows it to the end within
// PASTE_MS (times SLOW), the editor answers keys again afterwards, and a save
// writes every byte of it in order. A key costs about a microsecond, so 1 MiB
// takes under 2 s with the worker reparsing beside it; the bound leaves room
// for a loaded machine and still fails keys that measure the whole view
// again (11 s and more). The waits are twice the bound, so the bound can
// fail a run on its own.
constexpr int PASTE_MS = 8000;

TEST(BadInputE2E, BigPasteIsAbsorbedWhole) {
  ScratchDir dir;
  std::string path = dir.write("paste.rb", "\n");
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
  ASSERT_TRUE(wait_started(pty, 5000 * SLOW));
  const std::string unit = "value = compute(1, 2) + other # pasted";
  size_t limit = SLOW > 1 ? (128u << 10) : (1u << 20);
  std::string paste;
  size_t count = 0;
  // The last line is like no other: a frame drawn while the paste is still
  // coming in must not pass for its end. Each line is numbered, so a chunk
  // lost or doubled anywhere changes the saved text.
  const std::string last = "the end of the paste";
  for (; paste.size() + unit.size() + last.size() + 12 <= limit; count++) paste += unit + std::to_string(count) + "\r";
  paste += last + "\r";
  const int wait_ms = 2 * PASTE_MS * SLOW;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty.send(paste, wait_ms)) << "the paste did not go in; " << pty.status_text();
  // The cursor ends on the empty line after the last pasted one.
  bool absorbed = pty.wait_until(
      [&] {
        return pty.screen.row > 0 && pty.screen.row < 24 && pty.screen.col == 0 &&
               pty.screen.line(pty.screen.row - 1) == last && pty.screen.line(pty.screen.row) == "";
      },
      wait_ms);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(absorbed) << "the paste's end never showed; screen:\n" << pty.screen.text(24);
  RecordProperty("paste_ms", static_cast<int>(ms));
  EXPECT_LE(ms, PASTE_MS * SLOW) << "the paste took " << ms << " ms to absorb";
  uint32_t at = pty.screen.row;
  ASSERT_TRUE(pty.send("Z"));
  EXPECT_TRUE(pty.wait_until([&] { return pty.screen.line(at) == "Z"; }, 100 * SLOW + 100)) << "no key after the paste";
  // Saved, the file is the burst (Enter a line end) before the key and the
  // file's own line end.
  std::string expected = paste;
  std::replace(expected.begin(), expected.end(), '\r', '\n');
  expected += "Z\n";
  ASSERT_TRUE(pty.send("\x13"));
  // The message shows on the bottom row, or on the top one while the cursor
  // is on the bottom one.
  auto says_saved = [&](uint32_t row) { return pty.screen.line(row).rfind("saved ", 0) == 0; };
  EXPECT_TRUE(pty.wait_until([&] { return says_saved(0) || says_saved(23); }, 5000 * SLOW)) << "no save:\n"
                                                                                            << pty.screen.text(24);
  std::string saved = file_bytes(path);
  EXPECT_EQ(saved.size(), expected.size());
  EXPECT_TRUE(saved == expected) << "the saved text differs from the burst first at byte "
                                 << std::mismatch(saved.begin(), saved.end(), expected.begin(), expected.end()).first -
                                        saved.begin();
  quit_and_check(pty);
  EXPECT_TRUE(file_bytes(path) == expected) << "the file changed after the save";
}
