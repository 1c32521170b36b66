// Shared by the benchmarks: a source-like test text, an editor on a scratch
// file, and a reporter that prints our time against the alternatives' as
// ratios after the table.
#pragma once

#include <benchmark/benchmark.h>

#include "bench_check.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "editor.h"

// About `size` bytes of lines that look like C++ source: indentation,
// identifiers, calls, comments and braces, lines of 0 to ~100 bytes.
inline std::string make_source_text(size_t size, uint32_t seed = 1) {
  static const char *const words[] = {"int",     "return", "if",     "for",   "while",  "const",  "auto", "static",
                                      "knot",    "leaf",   "offset", "count", "buffer", "size_t", "node", "std::vector",
                                      "nullptr", "line",   "pos",    "len",   "update", "free"};
  static const char *const glue[] = {" ", " = ", "(", ")", ", ", "->", " + ", " < ", ";", "::", "[i]"};
  std::mt19937 rng(seed);
  std::vector<std::string> pool;
  for (int i = 0; i < 4000; i++) {
    std::string line(rng() % 4 * 2, ' ');
    uint32_t tokens = rng() % 14;
    if (rng() % 9 == 0) line += "// ";
    for (uint32_t t = 0; t < tokens; t++) {
      line += words[rng() % (sizeof(words) / sizeof(*words))];
      line += glue[rng() % (sizeof(glue) / sizeof(*glue))];
    }
    if (rng() % 5 == 0) line += rng() % 2 ? "{" : "}";
    line += '\n';
    pool.push_back(line);
  }
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) text += pool[rng() % pool.size()];
  text.resize(size);
  return text;
}

// An editor on text, loaded from a scratch file named with suffix (".rb" is
// coloured up to 1 MiB, like any name), with a view of size at the
// terminal's top-left and the screen grid sized to it. Null when the file
// cannot be written.
inline Session *editor_on_file(const std::string &text, const char *suffix, ViewSize size) {
  std::string name = std::string("/tmp/knot-bench-XXXXXX") + suffix;
  int fd = mkstemps(name.data(), static_cast<int>(strlen(suffix)));
  if (fd < 0) return nullptr;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  Session *editor = written ? new_editor(name.c_str(), CellPos{0, 0}, size) : nullptr;
  unlink(name.c_str());
  init_screen(size.rows, size.cols);
  return editor;
}

// Console output as usual, then "ours / theirs" for each named pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  explicit RatioReporter(std::vector<std::pair<std::string, std::string>> pairs) : pairs_(std::move(pairs)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.iterations > 0) times_[plain_name(run.benchmark_name())] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    printf("\nratios (time of the first / time of the second; below 1 means the first is faster):\n");
    for (const auto &[ours, theirs] : pairs_) {
      auto a = times_.find(ours), b = times_.find(theirs);
      if (a == times_.end() || b == times_.end()) continue;
      printf("  %-40s / %-40s = %8.3f\n", ours.c_str(), theirs.c_str(), a->second / b->second);
    }
  }

private:
  // The name without run settings such as "/iterations:200" or "/min_time:1.0".
  static std::string plain_name(std::string name) {
    for (const char *setting : {"/iterations:", "/min_time:", "/real_time"}) {
      size_t at = name.find(setting);
      if (at == std::string::npos) continue;
      size_t end = name.find('/', at + 1);
      name.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return name;
  }

  std::vector<std::pair<std::string, std::string>> pairs_;
  std::map<std::string, double> times_;
};

inline int run_with_ratios(int argc, char **argv, std::vector<std::pair<std::string, std::string>> pairs) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter(std::move(pairs));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return bench_status();
}
