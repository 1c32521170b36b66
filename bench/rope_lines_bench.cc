// The line index and the iterators on 100 MiB of source-like lines.
#include <cstdlib>
#include <random>

#include "bench_common.h"
#include "rope.h"

namespace {

// Times line lookups in both directions and the line, leaf and byte iterators over one 100 MiB
// rope. The rope is built on the first call and shared by the runs, which only read it, so their
// order does not matter. The source string dies when the initializer returns, so the rope must
// hold its own bytes. The two full walks are set against a scan of a flat string.
Knot *large_rope() {
  static Knot *rope = [] {
    std::string text = make_source_text(100 << 20);
    uint32_t size = static_cast<uint32_t>(text.size());
    return load(text.data(), size, optimal_chunk_size(size));
  }();
  return rope;
}

// Draws 65536 values from 0 to below - 1, repeatable for a given seed. below must not be 0, since
// it is the divisor.
std::vector<uint32_t> random_values(uint32_t below, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> values(1 << 16);
  for (uint32_t &v : values) v = rng() % below;
  return values;
}

void BM_line_to_byte(benchmark::State &state) {
  Knot *rope = large_rope();
  static const std::vector<uint32_t> lines = random_values(rope->line_count + 1, 1);
  size_t i = 0;
  for (auto _ : state) {
    uint32_t len = 0;
    benchmark::DoNotOptimize(line_to_byte(rope, lines[i++ & 0xFFFF], &len));
    benchmark::DoNotOptimize(len);
  }
}

void BM_byte_to_line(benchmark::State &state) {
  Knot *rope = large_rope();
  static const std::vector<uint32_t> offsets = random_values(rope->char_count, 2);
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(byte_to_line(rope, offsets[i++ & 0xFFFF]));
}

// What drawing a screen of text costs: 100 lines from a random line on.
void BM_l_iter_100_lines(benchmark::State &state) {
  Knot *rope = large_rope();
  // Keeps all 100 lines in range: with a line_count of 1000, starts run from 0 to 899 and the last
  // line read is 998. The rope needs more than 100 lines, or the unsigned subtraction gives 0 or
  // wraps.
  static const std::vector<uint32_t> lines = random_values(rope->line_count - 100, 3);
  size_t i = 0;
  for (auto _ : state) {
    LineIterator *it = begin_l_iter(rope, lines[i++ & 0xFFFF]);
    // Each line comes back as a buffer the caller frees, so that cost is part of the measurement.
    for (int n = 0; n < 100; n++) free(next_line(it));
    free(it);
  }
}

void BM_next_leaf_walk(benchmark::State &state) {
  Knot *rope = large_rope();
  for (auto _ : state) {
    LeafIterator *it = begin_k_iter(rope);
    uint32_t len = 0;
    uint64_t sum = 0;
    // Touch the first byte of each leaf's line of cache so the walk is not free.
    while (char *bytes = next_leaf(it, &len)) {
      for (uint32_t at = 0; at < len; at += 64) sum += static_cast<unsigned char>(bytes[at]);
    }
    benchmark::DoNotOptimize(sum);
    free(it);
  }
  // Counts the whole text although only one byte in 64 is read, as the flat baseline does, so the
  // two rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rope->char_count));
}

void BM_next_byte_walk(benchmark::State &state) {
  Knot *rope = large_rope();
  for (auto _ : state) {
    ByteIterator *it = begin_b_iter(rope);
    uint64_t sum = 0;
    bool ended = false;
    // The end is signalled through ended, not through the character, so a zero byte in the text
    // does not stop the walk. The flag is tested before the sum, which leaves out the value
    // returned at the end.
    for (char c = next_byte(it, &ended); !ended; c = next_byte(it, &ended)) sum += static_cast<unsigned char>(c);
    benchmark::DoNotOptimize(sum);
    free(it);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rope->char_count));
}

void BM_memory_read_baseline(benchmark::State &state) {
  static const std::string text = make_source_text(100 << 20);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t at = 0; at < text.size(); at += 64) sum += static_cast<unsigned char>(text[at]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

} // namespace

BENCHMARK(BM_line_to_byte)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_byte_to_line)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_l_iter_100_lines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_next_leaf_walk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memory_read_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_next_byte_walk)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  // The byte walk adds up every byte while the baseline reads one in 64, so its ratio reflects
  // that extra work as well as the iterator's cost.
  return run_with_ratios(
      argc, argv, {{"BM_next_leaf_walk", "BM_memory_read_baseline"}, {"BM_next_byte_walk", "BM_memory_read_baseline"}});
}
