// Start-up end to end, the real knot in a 50 x 200 pseudo-terminal on a
// small Ruby file: the time from start to the end of the first frame, for a
// terminal that answers the background (OSC 11) and DA1, one that answers
// DA1 alone, and one that answers nothing (the first frame then waits its
// 100 ms), beside a run that asks nothing (theme and colours by hand); then
// Ctrl-Q.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_check.h"
#include "knot_pty.h"

namespace {

constexpr uint16_t ROWS = 50;
constexpr uint16_t COLS = 200;
const std::string TEXT = "class Greeter\n  def greet(name)\n    puts \"hi #{name}\"\n  end\nend\n";

using Clock = std::chrono::steady_clock;

// range(0): 0 answers the background and DA1, 1 DA1 alone, 2 nothing; 3
// asks nothing.
void BM_StartToFirstFrame(benchmark::State &state) {
  ScratchDir dir;
  std::string path = dir.write("fixture.rb", TEXT);
  for (auto _ : state) {
    KnotPty pty;
    pty.answers.background = state.range(0) == 0 ? "rgb:ffff/ffff/ffff" : "";
    pty.answers.attributes = state.range(0) < 2;
    auto start = Clock::now();
    std::vector<std::string> args = {path};
    if (state.range(0) == 3) args = {"--theme", "dark", "--colors", "24bit", path};
    if (!pty.start(KNOT_BINARY, args, ROWS, COLS)) {
      fail_bench(state, "cannot start knot");
      return;
    }
    if (!pty.wait_until([&] { return pty.output().find("\x1b[?2026l") != std::string::npos; }, 10000)) {
      fail_bench(state, "no first frame");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.PauseTiming();
    pty.send("\x11");
    if (!pty.wait_exit(10000)) {
      fail_bench(state, "Ctrl-Q did not end the run");
      return;
    }
    state.ResumeTiming();
  }
  static const char *const labels[] = {"OSC 11 and DA1 answered", "DA1 only", "no answer", "nothing asked"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_StartToFirstFrame)->DenseRange(0, 3)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

KNOT_BENCHMARK_MAIN();
