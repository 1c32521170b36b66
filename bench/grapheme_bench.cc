// Cost of stepping through text one extended grapheme cluster at a time.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_check.h"
#include "grapheme.h"
#include "text_samples.h"

namespace {

// Steps through 64 KiB of the piece's text; reports the time per cluster.
void step_clusters(benchmark::State &state, const char *piece) {
  const std::string text = repeat_to(piece, 64 * 1024);
  size_t clusters = 0;
  for (auto _ : state) {
    // Reset on each pass, so after the loop it holds the clusters of one pass, which is what the
    // counter below expects.
    clusters = 0;
    for (size_t pos = 0; pos < text.size(); clusters++)
      pos += grapheme_next_character_break_utf8(text.data() + pos, text.size() - pos);
    benchmark::DoNotOptimize(clusters);
  }
  // The library multiplies the count by the iterations, divides by the elapsed time and inverts:
  // 1,000 clusters in a pass of 20 us show as 20 ns each.
  state.counters["per_cluster"] = benchmark::Counter(
      static_cast<double>(clusters), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The same through the NUL-terminated form the line counter uses.
void step_clusters_up_to_nul(benchmark::State &state, const char *piece) {
  const std::string text = repeat_to(piece, 64 * 1024);
  size_t clusters = 0;
  for (auto _ : state) {
    clusters = 0;
    // SIZE_MAX tells libgrapheme to stop at the NUL instead of a length. c_str() guarantees that
    // NUL, and the loop tests for it before each step, so empty text makes no call.
    for (const char *p = text.c_str(); *p != '\0'; clusters++) p += grapheme_next_character_break_utf8(p, SIZE_MAX);
    benchmark::DoNotOptimize(clusters);
  }
  state.counters["per_cluster"] = benchmark::Counter(
      static_cast<double>(clusters), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Decodes without looking for cluster boundaries: an e followed by U+0301 counts as two here but
// as one in step_clusters.
void decode_code_points(benchmark::State &state, const char *piece) {
  const std::string text = repeat_to(piece, 64 * 1024);
  size_t count = 0;
  for (auto _ : state) {
    count = 0;
    uint_least32_t cp;
    // For a sequence cut off by the end of the text, the decoder returns the length it wanted, so
    // pos can pass size(); the < still ends the loop, before size() - pos could wrap.
    for (size_t pos = 0; pos < text.size(); count++)
      pos += grapheme_decode_utf8(text.data() + pos, text.size() - pos, &cp);
    benchmark::DoNotOptimize(count);
  }
  state.counters["per_code_point"] = benchmark::Counter(
      static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(step_clusters, ascii, ASCII_PIECE);
BENCHMARK_CAPTURE(step_clusters, accented_latin, LATIN_PIECE);
BENCHMARK_CAPTURE(step_clusters, cjk, CJK_PIECE);
BENCHMARK_CAPTURE(step_clusters, emoji, EMOJI_PIECE);
BENCHMARK_CAPTURE(step_clusters_up_to_nul, ascii, ASCII_PIECE);
BENCHMARK_CAPTURE(step_clusters_up_to_nul, emoji, EMOJI_PIECE);
BENCHMARK_CAPTURE(decode_code_points, accented_latin, LATIN_PIECE);
BENCHMARK_CAPTURE(decode_code_points, cjk, CJK_PIECE);
BENCHMARK_CAPTURE(decode_code_points, emoji, EMOJI_PIECE);

} // namespace

KNOT_BENCHMARK_MAIN();
