// A benchmark's own checks: one that fails is reported as the library
// reports a skipped run, and the program then exits non-zero, so `make bench`
// stops there. A run skipped for what the machine lacks (no Ruby sources)
// calls SkipWithError alone and still exits 0.
#pragma once

#include <benchmark/benchmark.h>

// Whether some benchmark of this program failed a check.
inline bool &bench_check_failed() {
  static bool failed = false;
  return failed;
}

// Ends state's run as failed, with why (copied by the library).
inline void fail_bench(benchmark::State &state, const char *why) {
  bench_check_failed() = true;
  state.SkipWithError(why);
}

// The exit status of a benchmark program: 1 when a check failed.
inline int bench_status() { return bench_check_failed() ? 1 : 0; }

// BENCHMARK_MAIN with that exit status.
#define KNOT_BENCHMARK_MAIN()                                                                                          \
  int main(int argc, char **argv) {                                                                                    \
    benchmark::Initialize(&argc, argv);                                                                                \
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;                                                  \
    benchmark::RunSpecifiedBenchmarks();                                                                               \
    benchmark::Shutdown();                                                                                             \
    return bench_status();                                                                                             \
  }                                                                                                                    \
  int main(int, char **)
