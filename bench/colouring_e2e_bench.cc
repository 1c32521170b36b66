// Colouring end to end, the real knot in a 50 x 200 pseudo-terminal on real
// Ruby source (Debian's ruby package): the time from start to the first
// colours, from the last key of a typed word to the word drawn in its final
// colour (p50 and p99), and from Ctrl-Q to the end of the process on the
// deeply nested file, sent while the worker is busy with it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "bench_check.h"
#include "knot_pty.h"
#include "ruby_source.h"

namespace {

constexpr uint16_t ROWS = 50;
constexpr uint16_t COLS = 200;
constexpr uint32_t BUILTIN = 0xFFCB6B; // the theme's colour of self
constexpr uint32_t PLAIN = 0xFFFFFF;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool any_colour(const TermModel &screen) {
  for (size_t k = 0; k < screen.fg.size(); k++)
    if (screen.fg[k] != 0 && screen.fg[k] != PLAIN && !screen.cells[k].empty() && screen.cells[k] != " ") return true;
  return false;
}

bool word_in(const TermModel &screen, const std::string &word, uint32_t colour) {
  if (screen.line(0) != word) return false;
  for (uint32_t c = 0; c < word.size(); c++)
    if (screen.fg[c] != colour) return false;
  return true;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Types "self" on a new empty top line, over and over; each time from its
// last key to the word shown in the colour of self.
void BM_WordToFinalColour(benchmark::State &state) {
  std::string text = ruby_source(size_t(state.range(0)));
  if (text.empty()) {
    state.SkipWithError("no Ruby sources under /usr/lib/ruby (scripts/install-deps bench installs them)");
    return;
  }
  ScratchDir dir;
  std::string path = dir.write("source.rb", text);
  for (auto _ : state) {
    KnotPty pty;
    if (!pty.start(KNOT_BINARY, {path}, ROWS, COLS)) {
      fail_bench(state, "no pty");
      return;
    }
    auto start = Clock::now();
    if (!pty.wait_until([&] { return any_colour(pty.screen); }, 10000)) {
      fail_bench(state, "no colours");
      return;
    }
    state.counters["first_colours_ms"] = ms_since(start);
    // Every wait that runs out is a miss: a word never coloured would
    // otherwise leave p50 and p99 over the words that were, or at 0.
    auto line_is = [&](const std::string &want) {
      return pty.wait_until([&] { return pty.screen.line(0) == want; }, 2000);
    };
    if (!pty.send("\r\x1b[A") || !line_is("")) { // a new empty line at the top
      fail_bench(state, "no new empty line at the top");
      return;
    }
    std::vector<double> latencies;
    for (int round = 0; round < 40; round++) {
      std::string typed_so_far;
      bool drawn = true;
      for (char c : std::string("sel")) {
        typed_so_far += c;
        drawn = drawn && pty.send(std::string(1, c)) && line_is(typed_so_far);
      }
      if (!drawn) {
        fail_bench(state, "a key typed was not drawn");
        return;
      }
      auto typed = Clock::now();
      if (!pty.send("f") || !pty.wait_until([&] { return word_in(pty.screen, "self", BUILTIN); }, 5000)) {
        fail_bench(state, "a word never showed in its colour");
        return;
      }
      latencies.push_back(ms_since(typed));
      if (!pty.send("\x7f\x7f\x7f\x7f") || !line_is("")) {
        fail_bench(state, "the word was not erased");
        return;
      }
    }
    state.counters["word_colour_p50_ms"] = percentile(latencies, 0.50);
    state.counters["word_colour_p99_ms"] = percentile(latencies, 0.99);
    state.counters["words"] = double(latencies.size());
    pty.send("\x11");
    pty.wait_exit(5000);
  }
}

// The deeply nested file: a key, then Ctrl-Q at once, while the worker is
// in the reparse the key started; to the process's end.
void BM_QuitDeepFile(benchmark::State &state) {
  ScratchDir dir;
  std::string path = dir.write("deep.rb", std::string(200000, '(') + std::string(200000, ')'));
  std::vector<double> times;
  for (auto _ : state) {
    for (int run = 0; run < 10; run++) {
      KnotPty pty;
      if (!pty.start(KNOT_BINARY, {path}, ROWS, COLS)) {
        fail_bench(state, "no pty");
        return;
      }
      if (!pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 10000)) {
        fail_bench(state, "no first frame");
        return;
      }
      pty.pump(run * 50); // from the first parse on to past it
      pty.send("Z");
      pty.pump(5);
      auto quit = Clock::now();
      if (!pty.send("\x11") || !pty.wait_exit(10000)) {
        fail_bench(state, "knot did not end after Ctrl-Q");
        return;
      }
      times.push_back(ms_since(quit));
    }
  }
  state.counters["quit_p50_ms"] = percentile(times, 0.5);
  state.counters["quit_max_ms"] = percentile(times, 1.0);
}

} // namespace

BENCHMARK(BM_WordToFinalColour)->Arg(64 << 10)->Arg((1 << 20) - 64)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuitDeepFile)->Iterations(1)->Unit(benchmark::kMillisecond);

KNOT_BENCHMARK_MAIN();
