// Display width over 1 MiB texts, and the column helpers against the cluster
// function they are built on.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench_check.h"
#include "grapheme.h"
#include "text_samples.h"
#include "ui.h"
#include "utils.h"

namespace {

// The text is built once, before the timed loop, so only display_width is measured.
void width_of_text(benchmark::State &state, const char *piece) {
  const std::string text = repeat_to(piece, 1024 * 1024);
  for (auto _ : state) benchmark::DoNotOptimize(display_width(text.c_str()));
  // The real size is counted because repeat_to stops at the first whole piece past the target: the
  // 57-byte ASCII piece gives 18397 copies, 1048629 bytes, not 1048576.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(width_of_text, ascii, ASCII_PIECE);
BENCHMARK_CAPTURE(width_of_text, cjk, CJK_PIECE);
BENCHMARK_CAPTURE(width_of_text, emoji, EMOJI_PIECE);

// A line of exactly `clusters` clusters mixing ASCII words, accented letters,
// CJK and emoji, without a newline.
std::string mixed_line(size_t clusters) {
  const std::string piece = "word caf\xC3\xA9 e\xCC\x81 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ";
  // One piece is 31 bytes and 17 clusters, under 2 bytes a cluster, so 8 bytes for each leaves
  // more clusters than the loop below takes.
  const std::string text = repeat_to(piece.c_str(), clusters * 8);
  size_t pos = 0;
  // Steps over whole clusters, so the cut never splits one: 80 clusters are four pieces (124
  // bytes) and the 15 bytes of "word café é ", 139 in all.
  for (size_t i = 0; i < clusters; i++) pos += grapheme_next_character_break_utf8(text.data() + pos, text.size() - pos);
  return text.substr(0, pos);
}

void report_per_cluster(benchmark::State &state, size_t clusters) {
  // The rate flag gives clusters per second over all iterations and kInvert turns it into seconds
  // per cluster: 80 clusters in 800 ns show as 10 ns. Lines of different lengths can so be
  // compared.
  state.counters["per_cluster"] = benchmark::Counter(
      static_cast<double>(clusters), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: the cluster function alone over the line.
void cluster_walk(benchmark::State &state) {
  const std::string line = mixed_line(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    size_t count = 0;
    for (size_t pos = 0; pos < line.size(); count++)
      pos += grapheme_next_character_break_utf8(line.data() + pos, line.size() - pos);
    // Keeps the count observable, or the compiler could drop work whose result is unused.
    benchmark::DoNotOptimize(count);
  }
  report_per_cluster(state, static_cast<size_t>(state.range(0)));
}

void strlen_of_line(benchmark::State &state) {
  const std::string line = mixed_line(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(grapheme_strlen(line.c_str()));
  report_per_cluster(state, static_cast<size_t>(state.range(0)));
}

void strlen_of_line_with_length(benchmark::State &state) {
  const std::string line = mixed_line(static_cast<size_t>(state.range(0)));
  // Taken outside the loop, so finding the length is not timed.
  const uint32_t len = static_cast<uint32_t>(line.size());
  for (auto _ : state) benchmark::DoNotOptimize(grapheme_strlen(line.c_str(), len));
  report_per_cluster(state, static_cast<size_t>(state.range(0)));
}

// Column of the line's end: the whole line is walked.
void column_of_end(benchmark::State &state) {
  const std::string line = mixed_line(static_cast<size_t>(state.range(0)));
  // A byte offset, not a cluster count: 139 for the 80-cluster line.
  const uint32_t end = static_cast<uint32_t>(line.size());
  for (auto _ : state) benchmark::DoNotOptimize(get_visual_col_from_bytes(line.c_str(), end));
  report_per_cluster(state, static_cast<size_t>(state.range(0)));
}

// Offset of the last column: the whole line is walked.
void offset_of_last_column(benchmark::State &state) {
  const std::string line = mixed_line(static_cast<size_t>(state.range(0)));
  const uint32_t last = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(get_bytes_from_visual_col(line.c_str(), last));
  report_per_cluster(state, static_cast<size_t>(state.range(0)));
}

// The same two lengths for all five, so each helper's per_cluster can be set against
// cluster_walk's at the same length.
BENCHMARK(cluster_walk)->Arg(80)->Arg(10000);
BENCHMARK(strlen_of_line)->Arg(80)->Arg(10000);
BENCHMARK(strlen_of_line_with_length)->Arg(80)->Arg(10000);
BENCHMARK(column_of_end)->Arg(80)->Arg(10000);
BENCHMARK(offset_of_last_column)->Arg(80)->Arg(10000);

} // namespace

KNOT_BENCHMARK_MAIN();
