// Files that would keep a parse or a query busy for seconds or minutes, end
// to end in a pseudo-terminal: each opens, shows a typed key, and ends on
// Ctrl-Q sent while the worker is still busy with it, with status 0, within
// the test's bound of a second (the aim, 100 ms, is a benchmark's to show).
// The files are made here. (The 50 MiB single line, past the colouring
// limit, is bad_input_e2e_test's.)
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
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

// The processor time process pid has used, in seconds; -1 when unknown.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return -1;
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  // After the name: state, then ten fields, then user and system time.
  for (int i = 0; i < 11; i++) fields >> field;
  double user = 0, system = 0;
  if (!(fields >> user >> system)) return -1;
  return (user + system) / double(sysconf(_SC_CLK_TCK));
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
    // Another key starts another cycle; Ctrl-Q goes at once.
    ASSERT_TRUE(pty.send("Y"));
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
    ASSERT_TRUE(pty.wait_until([&] { return cpu_seconds(pty.pid()) >= 0.2; }, 5000 * SLOW))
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
