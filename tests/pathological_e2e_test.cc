// Files that would keep a parse or a query busy for seconds or minutes, end
// to end in a pseudo-terminal: each opens, shows a typed key, and ends on
// Ctrl-Q sent while the worker is still busy with it, with status 0, within
// the test's bound of a second (the aim, 100 ms, is a benchmark's to show).
// The files are made here. (The 50 MiB single line, past the colouring
// limit, is bad_input_e2e_test's.)
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "knot_pty.h"

namespace {

std::string repeat(const std::string &unit, size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (size_t i = 0; i < count; i++) out += unit;
  return out;
}

std::string joined(const std::string &term, const std::string &glue, size_t count) {
  std::string out = term;
  for (size_t i = 1; i < count; i++) out += glue + term;
  return out;
}

struct Pathological {
  const char *name;
  std::string text;
};

std::vector<Pathological> files() {
  return {
      {"deep.rb", repeat("(", 200000) + repeat(")", 200000)},
      {"sum.rb", "x = " + joined("1", "+", 50000) + "\n"},
      {"or.rb", "x = " + joined("a", " || ", 80000) + "\n"},
      {"ifs.rb", repeat("if a\n", 60000) + repeat("end\n", 60000)},
      {"interpolations.rb", repeat("\"#{", 20000) + repeat("}\"", 20000) + "\n"},
      {"string.rb", "x = \"" + std::string(60000, 's') + "\"\n"},
      {"heredoc.rb", "x = <<~EOS\n" + repeat("  line #{n}\n", 100000) + "EOS\n"},
      {"letters.rb", repeat("a\n", 500000)},
  };
}

long ms_since(std::chrono::steady_clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The processor time process pid has used, in ms (all its threads), or -1.
long cpu_ms(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t name_end = stat.rfind(')');
  unsigned long user = 0, system = 0;
  if (name_end == std::string::npos ||
      sscanf(stat.c_str() + name_end + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
    return -1;
  return long((user + system) * 1000 / sysconf(_SC_CLK_TCK));
}

// Cells holding text in a capture's colour (the default text is white).
size_t coloured_cells(const TermModel &screen) {
  size_t n = 0;
  for (size_t k = 0; k < screen.cells.size(); k++)
    n += !screen.cells[k].empty() && screen.cells[k] != " " && screen.fg[k] != 0 && screen.fg[k] != 0xFFFFFF;
  return n;
}

} // namespace

TEST(PathologicalE2E, OpenTakeKeysAndQuitWhileTheWorkerIsBusy) {
  ScratchDir dir;
  for (const Pathological &file : files()) {
    SCOPED_TRACE(file.name);
    std::string path = dir.write(file.name, file.text);
    KnotPty pty;
    ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
    ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW))
        << "no first frame; " << pty.status_text();
    // A key at the top: it shows while the first parse or the reparse runs.
    auto typed = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty.send("Z"));
    ASSERT_TRUE(pty.wait_until([&] { return !pty.screen.cells.empty() && pty.screen.cells[0] == "Z"; }, 5000 * SLOW))
        << "the key never showed";
    EXPECT_LE(ms_since(typed), 1000 * SLOW) << "the key took too long to show";
    // Another key starts another cycle and shows after the first; Ctrl-Q
    // goes once it does.
    typed = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty.send("Y"));
    ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0).rfind("ZY", 0) == 0; }, 5000 * SLOW))
        << "the second key never showed: " << pty.screen.line(0);
    EXPECT_LE(ms_since(typed), 1000 * SLOW) << "the second key took too long to show";
    auto quit = std::chrono::steady_clock::now();
    ASSERT_TRUE(pty.send("\x11"));
    ASSERT_TRUE(pty.wait_exit(5000 * SLOW)) << "Ctrl-Q did not end the run";
    long took = ms_since(quit);
    EXPECT_LE(took, 1000 * SLOW) << "Ctrl-Q took " << took << " ms";
    EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
    EXPECT_EQ(pty.stderr_text(), "");
    ::testing::Test::RecordProperty(std::string(file.name) + "_quit_ms", int(took));
  }
}

// The deep file, Ctrl-Q the moment the first frame is up: the worker is in
// its first parse then.
TEST(PathologicalE2E, QuitDuringTheFirstParseOfTheDeepFile) {
  ScratchDir dir;
  std::string path = dir.write("deep.rb", repeat("(", 200000) + repeat(")", 200000));
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW));
  auto quit = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW)) << "Ctrl-Q did not end the run";
  EXPECT_LE(ms_since(quit), 1000 * SLOW);
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
  EXPECT_EQ(pty.stderr_text(), "");
}

// Unclosed interpolations, 90 KB of "#{: the query walks a flat run of
// 60,000 tokens, every step of it as long as the run. Keys typed at the top
// show while it does. Ctrl-Q, or a first SIGTERM, sent once the run has spent
// well more than the parse takes (so the worker is in the query), ends the
// run at once, the typed letters kept in NAME.save.
TEST(PathologicalE2E, QuitWhileTheQueryWalksAFlatRun) {
  ScratchDir dir;
  std::string text = repeat("\"#{", 30000) + "\n";
  for (int sig : {0, SIGTERM}) {
    SCOPED_TRACE(sig ? "SIGTERM" : "Ctrl-Q");
    std::string path = dir.write(sig ? "term.rb" : "quit.rb", text);
    KnotPty pty;
    ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
    ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW));
    for (const char *key : {"a", "b", "c"}) {
      SCOPED_TRACE(key);
      auto typed = std::chrono::steady_clock::now();
      ASSERT_TRUE(pty.send(key));
      ASSERT_TRUE(pty.wait_until(
          [&] { return pty.screen.line(0).find(std::string(key) + "\"#{") != std::string::npos; }, 5000 * SLOW))
          << "the key never showed";
      EXPECT_LE(ms_since(typed), 1000 * SLOW) << "the key took too long to show";
    }
    ASSERT_TRUE(pty.wait_until([&] { return cpu_ms(pty.pid()) >= 200; }, 5000 * SLOW))
        << "the worker never got busy; " << pty.status_text();
    auto quit = std::chrono::steady_clock::now();
    if (sig) pty.signal(sig);
    else ASSERT_TRUE(pty.send("\x11"));
    ASSERT_TRUE(pty.wait_exit(10000 * SLOW)) << "the run did not end";
    long took = ms_since(quit);
    EXPECT_LE(took, 3000 * SLOW) << "the end took " << took << " ms";
    if (sig) EXPECT_TRUE(WIFSIGNALED(pty.status()) && WTERMSIG(pty.status()) == sig) << pty.status_text();
    else EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
    EXPECT_EQ(file_bytes(path + ".save"), "abc" + text);
    EXPECT_EQ(file_bytes(path), text);
  }
}

// A Find pattern whose search takes many seconds (every start in 2 MiB of
// long lines reads on to its line's end through a back reference, and the
// one match is at the end of the text): the prompt says it is searching, and
// a typed key, Backspace, Esc and Ctrl-Q each show their effect within the
// bound while it does.
TEST(PathologicalE2E, KeysAnswerWhileFindSearches) {
  ScratchDir dir;
  std::string path = dir.write("long-lines.txt", repeat(std::string(10000, 'a') + "\n", 200) + "aQ\n");
  KnotPty pty;
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW));
  auto bottom_is = [&](const std::string &want) { return pty.screen.line(23).rfind(want, 0) == 0; };
  auto answers = [&](const std::string &keys, const std::string &want) {
    auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(pty.send(keys));
    EXPECT_TRUE(pty.wait_until([&] { return bottom_is(want); }, 5000 * SLOW))
        << "wanted \"" << want << "\", the bottom row shows \"" << pty.screen.line(23) << "\"";
    long took = ms_since(sent);
    EXPECT_LE(took, 1000 * SLOW) << want;
    return took;
  };
  answers("\x06([a-z])\\1*Q", "Find: ([a-z])\\1*Q  (searching...)");
  answers("x", "Find: ([a-z])\\1*Qx  (no match)");
  answers("\x7f", "Find: ([a-z])\\1*Q  (searching...)");
  answers("\x1b", "aaaa");
  answers("\x06([a-z])\\1*Q", "Find: ([a-z])\\1*Q  (searching...)");
  auto quit = std::chrono::steady_clock::now();
  ASSERT_TRUE(pty.send("\x11"));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW)) << "Ctrl-Q did not end the run";
  EXPECT_LE(ms_since(quit), 1000 * SLOW);
  EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
}

// A comment over unterminated word lists, each opened inside the one before:
// a few hundred parse in a moment and colour the comment; 100,000 keep the
// parse going far past its processor-time budget (4 s), which gives the text
// up: it shows plain, and the worker does not try again until an edit or a
// move of the view, so the process goes idle.
TEST(PathologicalE2E, AParsePastItsBudgetLeavesTheTextPlain) {
  ScratchDir dir;
  struct Case {
    const char *name;
    size_t lists;
    bool coloured;
  } cases[] = {{"within the budget", 300, true}, {"past the budget", 100000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("words.rb", "# a note\n" + repeat("%w(", c.lists));
    KnotPty pty;
    ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, 24, 80)) << pty.error();
    ASSERT_TRUE(pty.wait_until([&] { return pty.screen.line(0) == "# a note"; }, 5000 * SLOW)) << pty.status_text();
    if (c.coloured) {
      EXPECT_TRUE(pty.wait_until([&] { return coloured_cells(pty.screen) > 0; }, 5000 * SLOW)) << "never coloured";
    } else {
      // Past the budget, and then no more processor time over a while: the
      // parse was given up and not taken again.
      long cpu = cpu_ms(pty.pid());
      auto still = std::chrono::steady_clock::now();
      bool idle = pty.wait_until(
          [&] {
            long now = cpu_ms(pty.pid());
            if (now != cpu) {
              cpu = now;
              still = std::chrono::steady_clock::now();
            }
            return cpu >= 4000 && ms_since(still) >= 500;
          },
          30000 * SLOW);
      EXPECT_TRUE(idle) << "still busy after " << cpu << " ms of processor time";
      EXPECT_EQ(pty.screen.line(0), "# a note");
      EXPECT_EQ(pty.screen.line(1).rfind("%w(%w(", 0), 0u) << pty.screen.line(1);
      EXPECT_EQ(coloured_cells(pty.screen), 0u) << "coloured after the parse was given up";
    }
    ASSERT_TRUE(pty.send("\x11"));
    ASSERT_TRUE(pty.wait_exit(5000 * SLOW)) << "Ctrl-Q did not end the run";
    EXPECT_TRUE(WIFEXITED(pty.status()) && WEXITSTATUS(pty.status()) == 0) << pty.status_text();
    EXPECT_EQ(pty.stderr_text(), "");
  }
}
