// The rope's load, one-byte edits and reads beside libstdc++'s crope and std::string.
#include <ext/rope>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <random>
#include <string>

#include "bench_common.h"
#include "rope.h"

namespace {

// Measures how long a rope takes to load, insert into, erase from and read, beside crope,
// std::string and plain memcpy. The load runs build a container in each iteration and release it
// with the timer paused. The edit and read runs instead share one 100 MiB container per type,
// built on first use and kept for the life of the process. Runs go in the order they are
// registered, so erases follow inserts and the reads see containers that have already been edited.
const size_t MIB = 1 << 20;

// Both texts are built on the first call, whichever size is asked for. Only exactly 1 MiB picks
// the small one; a request for 10 MiB, say, would get the 100 MiB text.
const std::string &text_of(size_t size) {
  static std::string small = make_source_text(MIB);
  static std::string large = make_source_text(100 * MIB);
  return size == MIB ? small : large;
}

// Random offsets drawn once, so every contender sees the same sequence.
const std::vector<uint32_t> &positions() {
  static std::vector<uint32_t> list = [] {
    std::mt19937 rng(42);
    std::vector<uint32_t> p(1 << 16);
    // Offsets stay below 104857600 - 8192 = 104849408, so a 4096-byte read from the largest one
    // ends over 4000 bytes before the end of a 100 MiB text. The 65536 entries match the & 0xFFFF
    // in the runs, which wraps the index back to 0 after the last entry.
    for (uint32_t &pos : p) pos = rng() % static_cast<uint32_t>(100 * MIB - 8192);
    return p;
  }();
  return list;
}

void BM_load_memcpy(benchmark::State &state) {
  const std::string &text = text_of(state.range(0) * MIB);
  std::string copy(text.size(), '\0'); // pages touched beforehand: a pure copy
  for (auto _ : state) {
    memcpy(copy.data(), text.data(), text.size());
    // Makes the compiler treat the copied bytes as observed; otherwise it could drop a memcpy
    // whose result nobody reads.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The copy a loader must make anyway: into a fresh buffer, whose pages the
// kernel has to supply, as the rope's leaves must be.
void BM_load_malloc_memcpy(benchmark::State &state) {
  const std::string &text = text_of(state.range(0) * MIB);
  for (auto _ : state) {
    char *copy = static_cast<char *>(malloc(text.size()));
    memcpy(copy, text.data(), text.size());
    benchmark::DoNotOptimize(copy);
    // Releasing the buffer is not part of a load, so it is kept off the clock, here and in the
    // other load runs that allocate.
    state.PauseTiming();
    free(copy);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// Bytes the heap holds for its callers now.
size_t heap_in_use() {
  struct mallinfo2 info = mallinfo2();
  // uordblks counts blocks in use inside malloc's arenas and hblkhd the bytes in blocks mapped
  // separately. Large allocations can land in the second group, so both are needed.
  return info.uordblks + info.hblkhd;
}

void BM_load_rope(benchmark::State &state) {
  const std::string &text = text_of(state.range(0) * MIB);
  uint32_t size = static_cast<uint32_t>(text.size());
  for (auto _ : state) {
    Knot *rope = load(text.data(), size, optimal_chunk_size(size));
    benchmark::DoNotOptimize(rope);
    state.PauseTiming();
    free_rope(rope);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  // What a loaded rope costs per byte of text, leaves and nodes together.
  size_t before = heap_in_use();
  Knot *rope = load(text.data(), size, optimal_chunk_size(size));
  // The loop has freed its own ropes by now, so the growth belongs to this one alone. Growth of
  // 110100480 bytes for 104857600 bytes of text would be reported as 1.05.
  state.counters["heap_per_text_byte"] = static_cast<double>(heap_in_use() - before) / size;
  free_rope(rope);
}

void BM_load_crope(benchmark::State &state) {
  const std::string &text = text_of(state.range(0) * MIB);
  for (auto _ : state) {
    auto *rope = new __gnu_cxx::crope(text.data(), text.size());
    benchmark::DoNotOptimize(rope);
    state.PauseTiming();
    delete rope;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void BM_load_string(benchmark::State &state) {
  const std::string &text = text_of(state.range(0) * MIB);
  for (auto _ : state) {
    auto *copy = new std::string(text);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    delete copy;
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The 100 MiB containers, built once and edited by the insert and erase runs
// (each erase run removes about as many bytes as an insert run added).
Knot *&large_rope() {
  static Knot *rope = [] {
    const std::string &text = text_of(100 * MIB);
    uint32_t size = static_cast<uint32_t>(text.size());
    return load(text.data(), size, optimal_chunk_size(size));
  }();
  return rope;
}

__gnu_cxx::crope &large_crope() {
  static __gnu_cxx::crope rope(text_of(100 * MIB).data(), 100 * MIB);
  return rope;
}

// A separate copy, so that edits leave the text from text_of as it was for its other users.
std::string &large_string() {
  static std::string copy = text_of(100 * MIB);
  return copy;
}

void BM_insert_rope(benchmark::State &state) {
  Knot *&rope = large_rope();
  size_t i = 0;
  // The index is masked, so runs of more than 65536 iterations reuse the offsets from the start.
  // The first call to positions() draws the list inside the timed loop if no earlier run has done
  // so.
  for (auto _ : state) rope = insert(rope, positions()[i++ & 0xFFFF], "x", 1);
}

void BM_insert_crope(benchmark::State &state) {
  __gnu_cxx::crope &rope = large_crope();
  size_t i = 0;
  for (auto _ : state) rope.insert(positions()[i++ & 0xFFFF], 'x');
}

void BM_insert_string(benchmark::State &state) {
  std::string &text = large_string();
  size_t i = 0;
  // Every byte after the insertion point moves up by one; over random offsets that averages about
  // 50 MiB per insert.
  for (auto _ : state) text.insert(text.begin() + positions()[i++ & 0xFFFF], 'x');
}

void BM_erase_rope(benchmark::State &state) {
  Knot *&rope = large_rope();
  size_t i = 0;
  for (auto _ : state) rope = erase(rope, positions()[i++ & 0xFFFF], 1);
}

void BM_erase_crope(benchmark::State &state) {
  __gnu_cxx::crope &rope = large_crope();
  size_t i = 0;
  for (auto _ : state) rope.erase(positions()[i++ & 0xFFFF], 1);
}

void BM_erase_string(benchmark::State &state) {
  std::string &text = large_string();
  size_t i = 0;
  for (auto _ : state) text.erase(positions()[i++ & 0xFFFF], 1);
}

void BM_read4k_rope(benchmark::State &state) {
  Knot *rope = large_rope();
  size_t i = 0;
  for (auto _ : state) {
    char *bytes = read(rope, positions()[i++ & 0xFFFF], 4096);
    benchmark::DoNotOptimize(bytes);
    // read hands over a malloc'd buffer that the caller frees; the free is timed here and in the
    // two runs below alike.
    free(bytes);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

void BM_read4k_crope(benchmark::State &state) {
  __gnu_cxx::crope &rope = large_crope();
  size_t i = 0;
  for (auto _ : state) {
    // Same result as ours: a fresh buffer holding the bytes and a NUL.
    char *bytes = static_cast<char *>(malloc(4097));
    // copy writes just the 4096 characters and no terminator, hence the extra byte in the buffer
    // and the store after it.
    rope.copy(positions()[i++ & 0xFFFF], 4096, bytes);
    bytes[4096] = '\0';
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

void BM_read4k_string(benchmark::State &state) {
  std::string &text = large_string();
  size_t i = 0;
  for (auto _ : state) {
    char *bytes = static_cast<char *>(malloc(4097));
    memcpy(bytes, text.data() + positions()[i++ & 0xFFFF], 4096);
    bytes[4096] = '\0';
    benchmark::DoNotOptimize(bytes);
    free(bytes);
  }
  state.SetBytesProcessed(state.iterations() * 4096);
}

} // namespace

BENCHMARK(BM_load_memcpy)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_malloc_memcpy)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_rope)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_crope)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_string)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insert_rope)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_insert_crope)->Unit(benchmark::kNanosecond);
// A fixed count keeps this run short, as each insert shifts a large part of 100 MiB. The string's
// erase run uses the same 200, so the pair leaves the length where it started.
BENCHMARK(BM_insert_string)->Unit(benchmark::kNanosecond)->Iterations(200);
BENCHMARK(BM_erase_rope)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_erase_crope)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_erase_string)->Unit(benchmark::kNanosecond)->Iterations(200);
BENCHMARK(BM_read4k_rope)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_read4k_crope)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_read4k_string)->Unit(benchmark::kNanosecond);

int main(int argc, char **argv) {
  // Each pair names a rope run and the run it is set against. The names must match the registered
  // ones, including the /1 or /100 that the library appends for Arg.
  return run_with_ratios(argc, argv,
                         {{"BM_load_rope/1", "BM_load_memcpy/1"},
                          {"BM_load_rope/100", "BM_load_memcpy/100"},
                          {"BM_load_rope/1", "BM_load_malloc_memcpy/1"},
                          {"BM_load_rope/100", "BM_load_malloc_memcpy/100"},
                          {"BM_load_rope/100", "BM_load_crope/100"},
                          {"BM_load_rope/100", "BM_load_string/100"},
                          {"BM_insert_rope", "BM_insert_crope"},
                          {"BM_insert_rope", "BM_insert_string"},
                          {"BM_erase_rope", "BM_erase_crope"},
                          {"BM_erase_rope", "BM_erase_string"},
                          {"BM_read4k_rope", "BM_read4k_crope"},
                          {"BM_read4k_rope", "BM_read4k_string"}});
}
