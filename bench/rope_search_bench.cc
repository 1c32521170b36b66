// search_rope on 100 MiB of source-like lines beside PCRE2's JIT and memmem on
// a flat copy: a literal, a character class, a lookbehind and a pattern whose
// partial matching would lose PCRE2's required-byte shortcut.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <random>

#include "bench_common.h"
#include "rope.h"

namespace {

const char *const LITERAL = "knot_needle";
const char *const PATTERNS[] = {LITERAL, "[A-Z][a-z]+_[0-9]+", "(?<=Leaf_)[0-9]+", "a*a*a*a*a*c"};

// The text with the literal planted every 2 to 6 KiB and a class match about
// every 8 KiB.
const std::string &flat_text() {
  static std::string text = [] {
    std::string t = make_source_text(100 << 20);
    std::mt19937 rng(9);
    for (size_t at = 1000; at + 64 < t.size(); at += 2048 + rng() % 4096) {
      memcpy(&t[at], LITERAL, strlen(LITERAL));
      if (rng() % 2) memcpy(&t[at + 20], "Leaf_42", 7);
    }
    return t;
  }();
  return text;
}

Knot *large_rope() {
  static Knot *rope = [] {
    const std::string &text = flat_text();
    uint32_t size = static_cast<uint32_t>(text.size());
    return load(text.data(), size, optimal_chunk_size(size));
  }();
  return rope;
}

const char *pattern_of(int64_t which) { return PATTERNS[which]; }

// Counted like the flat matchers below, without storing the matches.
void BM_search_rope(benchmark::State &state) {
  Knot *rope = large_rope();
  size_t matches = 0;
  SearchError error;
  RopeSearcher *searcher = searcher_create(pattern_of(state.range(0)), 0, &error);
  for (auto _ : state) {
    matches = 0;
    SearchLoop loop;
    SearchMatch match;
    while (search_loop_next(searcher, rope, &loop, 0, &match) == SEARCH_FOUND) matches++;
  }
  searcher_free(searcher);
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rope->char_count));
}

// What Find's prompt waits for on 100 MiB: the first match of a literal that
// occurs only in the last bytes, with Find's options (UTF-8 with invalid
// bytes allowed, caseless), searched from the start.
void BM_find_first_match(benchmark::State &state) {
  static Knot *rope = [] {
    std::string text = make_source_text(100 << 20, 3);
    memcpy(&text[text.size() - 20], "zebra_quux", 10);
    return load(text.data(), static_cast<uint32_t>(text.size()), optimal_chunk_size(text.size()));
  }();
  SearchError error;
  RopeSearcher *searcher = searcher_create(state.range(0) ? "zebra_q[a-z]+" : "zebra_quux",
                                           PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_CASELESS, &error);
  for (auto _ : state) {
    SearchCall call;
    SearchMatch match;
    benchmark::DoNotOptimize(search_call(searcher, rope, &call, 0, &match));
  }
  searcher_free(searcher);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rope->char_count));
}

// Counts the matches of a flat-buffer matcher, continuing at each match's end
// and one byte past an empty match. match(at, ovector) is the matcher's rc.
template <typename Match>
void count_flat_matches(benchmark::State &state, const std::string &text, pcre2_match_data *match_data, Match match) {
  size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    PCRE2_SIZE at = 0;
    while (at < text.size()) {
      if (match(at) < 0) break;
      const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match_data);
      matches++;
      at = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
    }
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

pcre2_code *compile_pattern(int64_t which) {
  int error;
  PCRE2_SIZE error_offset;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_of(which)), PCRE2_ZERO_TERMINATED, 0, &error, &error_offset,
                       nullptr);
}

void BM_flat_pcre2_jit(benchmark::State &state) {
  const std::string &text = flat_text();
  pcre2_code *code = compile_pattern(state.range(0));
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  pcre2_match_context *context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack *stack = pcre2_jit_stack_create(32 * 1024, SEARCH_JIT_STACK_BYTES, nullptr);
  pcre2_jit_stack_assign(context, nullptr, stack);
  pcre2_match_data *match_data = pcre2_match_data_create_from_pattern(code, nullptr);
  count_flat_matches(state, text, match_data, [&](PCRE2_SIZE at) {
    return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, match_data, context);
  });
  pcre2_match_context_free(context);
  pcre2_jit_stack_free(stack);
  pcre2_match_data_free(match_data);
  pcre2_code_free(code);
}

void BM_flat_memmem(benchmark::State &state) {
  const std::string &text = flat_text();
  size_t needle = strlen(LITERAL);
  size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    const char *at = text.data(), *end = text.data() + text.size();
    while (const void *hit = memmem(at, static_cast<size_t>(end - at), LITERAL, needle)) {
      matches++;
      at = static_cast<const char *>(hit) + needle;
    }
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

} // namespace

// Argument: 0 the literal, 1 the character class, 2 the lookbehind, 3 a*a*a*a*a*c.
BENCHMARK(BM_search_rope)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_flat_pcre2_jit)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_flat_memmem)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_find_first_match)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  return run_with_ratios(argc, argv,
                         {{"BM_search_rope/0", "BM_flat_pcre2_jit/0"},
                          {"BM_search_rope/1", "BM_flat_pcre2_jit/1"},
                          {"BM_search_rope/2", "BM_flat_pcre2_jit/2"},
                          {"BM_search_rope/3", "BM_flat_pcre2_jit/3"},
                          {"BM_search_rope/0", "BM_flat_memmem"}});
}
