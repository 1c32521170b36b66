// Colouring costs on real Ruby source (Debian's ruby package, concatenated)
// as the worker runs them, with a 50 x 200 view: the first cycle, the cycle
// after a one-character edit, a cycle for a scroll, an idle cycle, one
// frame's span lookups, and the parts of a cycle alone. At 4, 16 and (with
// KNOT_BENCH_HUGE=1) 64 MiB, past today's colouring limit, a probe of what a
// higher limit would cost: the first colours, the cycle after a key, and the
// memory the colouring holds per byte of text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_check.h"
#include "editor.h"
#include "ruby_source.h"
#include "ts.h"

namespace {

constexpr uint32_t ROWS = 50;
constexpr uint32_t COLS = 200;

// The window a frame showing the view from line `at`'s start would record:
// ROWS lines, at most a row of cells each.
void show_at(Session *editor, uint32_t at) {
  uint32_t line = byte_to_line(editor->buffer.text.root, at);
  uint32_t first = line_to_byte(editor->buffer.text.root, line, nullptr);
  uint32_t end = std::min(line_to_byte(editor->buffer.text.root, line + ROWS, nullptr), first + ROWS * COLS);
  record_view(editor->buffer.text, &editor->buffer.colouring, editor->view.size.rows, editor->view.size.cols, first,
              end);
}

// An editor on text as new_editor makes it, colouring on whatever the size
// (the probe goes past the limit), the view's window around byte at.
Session *make_editor(const std::string &text, uint32_t at) {
  Session *editor = new Session{};
  editor->buffer.text.root = load(text.data(), uint32_t(text.size()), optimal_chunk_size(text.size()));
  editor->buffer.colouring.parser = ts_parser_new();
  editor->buffer.colouring.language = tree_sitter_ruby();
  ts_parser_set_language(editor->buffer.colouring.parser, editor->buffer.colouring.language);
  editor->buffer.colouring.query =
      load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", &editor->buffer.colouring, &editor->styles);
  editor->view.size = ViewSize{ROWS, COLS};
  start_colouring(editor->buffer.text, &editor->buffer.colouring);
  show_at(editor, at);
  return editor;
}

// The start of the line at the middle of the text.
uint32_t middle_line(const std::string &text) { return uint32_t(text.rfind('\n', text.size() / 2) + 1); }

// A one-byte insertion or deletion at pos, as a key makes it.
void key_edit(Session *editor, uint32_t pos, bool insert_byte) {
  apply_edit(editor, TextChange{pos, insert_byte ? 0u : 1u, "x", insert_byte ? 1u : 0u}, EDIT_KEY);
}

// 64 KiB, and 1 MiB but for room for the edits within the colouring limit.
const int64_t SIZES[] = {64 << 10, (1 << 20) - 64};

bool source_or_skip(benchmark::State &state, std::string &text, size_t size) {
  text = ruby_source(size);
  if (text.empty())
    state.SkipWithError("no Ruby sources under /usr/lib/ruby (scripts/install-deps bench installs them)");
  return !text.empty();
}

size_t spans_of(Session *editor) { return editor->buffer.colouring.spans.size(); }

void BM_FirstCycle(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text, size_t(state.range(0)))) return;
  size_t spans = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session *editor = make_editor(text, 0);
    state.ResumeTiming();
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    state.PauseTiming();
    spans = spans_of(editor);
    free_editor(editor);
    state.ResumeTiming();
  }
  state.counters["spans"] = double(spans);
}

// A key in the middle of the text, in view, then the cycle that recolours it.
void BM_EditCycle(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text, size_t(state.range(0)))) return;
  uint32_t pos = middle_line(text);
  Session *editor = make_editor(text, pos);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  bool inserted = false;
  for (auto _ : state) {
    state.PauseTiming();
    key_edit(editor, pos, !inserted);
    inserted = !inserted;
    state.ResumeTiming();
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  }
  state.counters["spans"] = double(spans_of(editor));
  free_editor(editor);
}

// The view moved a page without an edit: a query, no parse.
void BM_ScrollCycle(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text, size_t(state.range(0)))) return;
  Session *editor = make_editor(text, 0);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  uint32_t at = 0;
  for (auto _ : state) {
    state.PauseTiming();
    at = line_to_byte(editor->buffer.text.root, byte_to_line(editor->buffer.text.root, at) + ROWS, nullptr);
    if (at >= text.size() - 10000) at = 0;
    show_at(editor, at);
    state.ResumeTiming();
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  }
  free_editor(editor);
}

void BM_IdleCycle(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text, size_t(state.range(0)))) return;
  Session *editor = make_editor(text, 0);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  for (auto _ : state) ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  free_editor(editor);
}

// sync plus get_highlight for every byte of a ROWS x COLS frame at the start
// (0) or the middle (1) of the text, with the spans of its cycle.
void BM_Frame(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text, size_t(state.range(0)))) return;
  uint32_t first = state.range(1) == 0 ? 0 : middle_line(text);
  Session *editor = make_editor(text, first);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  std::vector<std::pair<uint32_t, uint32_t>> rows; // each row: first byte, bytes shown
  for (uint32_t line = first; rows.size() < ROWS && line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    for (uint32_t at = line; rows.size() < ROWS; at += COLS) {
      rows.emplace_back(at, uint32_t(std::min<size_t>(COLS, end - at)));
      if (at + COLS >= end) break;
    }
    line = uint32_t(end + 1);
  }
  for (auto _ : state) {
    SpanCursor cursor = frame_span_cursor(&editor->buffer.colouring);
    cursor.sync(first);
    for (const auto &row : rows)
      for (uint32_t b = row.first; b < row.first + row.second; b++) benchmark::DoNotOptimize(cursor.get_highlight(b));
  }
  free_editor(editor);
}

// The parts of a cycle alone, with the library called directly: the reparse
// after one key (0), the query over the window in view (1) and over the
// whole tree (2).
void BM_Part(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text, size_t(state.range(0)))) return;
  uint32_t pos = middle_line(text);
  Session *editor = make_editor(text, pos);
  TSTree *tree = ts_parser_parse_string(editor->buffer.colouring.parser, nullptr, text.data(), uint32_t(text.size()));
  std::string edited = text;
  edited.insert(pos, "x");
  TSPoint at{byte_to_line(editor->buffer.text.root, pos), 0};
  TSInputEdit record{pos, pos, pos + 1, at, at, TSPoint{at.row, 1}};
  ByteRange window = state.range(1) == 1 ? colouring_window(editor->buffer.colouring, uint32_t(text.size()))
                                         : ByteRange{0, uint32_t(text.size())};
  size_t spans = 0;
  for (auto _ : state) {
    if (state.range(1) == 0) {
      TSTree *old = ts_tree_copy(tree);
      ts_tree_edit(old, &record);
      TSTree *fresh =
          ts_parser_parse_string(editor->buffer.colouring.parser, old, edited.data(), uint32_t(edited.size()));
      state.PauseTiming();
      ts_tree_delete(old);
      ts_tree_delete(fresh);
      state.ResumeTiming();
    } else {
      SpanList list;
      query_window(&editor->buffer.colouring, tree, text.data(), uint32_t(text.size()), window, nullptr, list);
      spans = list.size();
    }
  }
  if (spans) state.counters["spans"] = double(spans);
  ts_tree_delete(tree);
  free_editor(editor);
}

// The process's resident memory in bytes.
double resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024;
  return 0;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// What a higher colouring limit would cost at this size: one run, its
// figures in the counters. The limit is raised only if 16 MiB shows its first
// colours within 1 s, recolours a key within 16 ms and holds under 10x the
// file in memory.
void BM_LimitProbe(benchmark::State &state) {
  size_t size = size_t(state.range(0));
  if (size > (16u << 20) && !getenv("KNOT_BENCH_HUGE")) {
    state.SkipWithError("set KNOT_BENCH_HUGE=1 for the 64 MiB probe (about 3 GB of memory)");
    return;
  }
  std::string text;
  if (!source_or_skip(state, text, size)) return;
  colouring_limit = uint32_t(size + 64);
  for (auto _ : state) {
    double before = resident_bytes();
    uint32_t pos = middle_line(text);
    Session *editor = make_editor(text, 0);
    auto start = std::chrono::steady_clock::now();
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    state.counters["first_colours_ms"] = ms_since(start);
    state.counters["memory_per_byte"] = (resident_bytes() - before) / double(size);
    show_at(editor, pos);
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    std::vector<double> keys;
    for (int k = 0; k < 11; k++) {
      key_edit(editor, pos, k % 2 == 0);
      start = std::chrono::steady_clock::now();
      ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
      keys.push_back(ms_since(start));
    }
    std::sort(keys.begin(), keys.end());
    state.counters["key_cycle_ms"] = keys[keys.size() / 2];
    state.counters["coloured"] = editor->buffer.colouring.spans.empty() ? 0 : 1; // 0: a budget gave the text up
    free_editor(editor);
  }
  colouring_limit = COLOURING_LIMIT;
}

} // namespace

// The styles of a 50 x 200 view's bytes under `depth` spans nested over all
// of them (an interpolation nested that deep): the cursor's cost per byte
// must not grow with the spans covering it.
void BM_NestedSpanLookups(benchmark::State &state) {
  const uint32_t depth = static_cast<uint32_t>(state.range(0)), view = 50 * 200;
  static Highlight styles[2] = {{0x112233, 0, 0, 1}, {0x445566, 0, 0, 2}};
  SpanList spans;
  for (uint32_t i = 0; i < depth; i++) spans.push_back(Span{i, 2 * depth + view - i, &styles[i % 2]});
  compute_reach(spans);
  for (auto _ : state) {
    SpanCursor cursor(spans);
    cursor.sync(depth);
    const Highlight *last = nullptr;
    for (uint32_t byte = depth; byte < depth + view; byte++) last = cursor.get_highlight(byte);
    benchmark::DoNotOptimize(last);
  }
}

BENCHMARK(BM_FirstCycle)->ArgsProduct({{SIZES[0], SIZES[1]}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditCycle)->ArgsProduct({{SIZES[0], SIZES[1]}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollCycle)->ArgsProduct({{SIZES[0], SIZES[1]}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCycle)->ArgsProduct({{SIZES[0], SIZES[1]}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->ArgsProduct({{SIZES[0], SIZES[1]}, {0, 1}})->Unit(benchmark::kMicrosecond);
// Second argument: 0 reparse, 1 query over the window, 2 query over the whole tree.
BENCHMARK(BM_Part)->ArgsProduct({{SIZES[1]}, {0, 1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedSpanLookups)->Arg(10)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LimitProbe)->ArgsProduct({{4 << 20, 16 << 20, 64 << 20}})->Iterations(1)->Unit(benchmark::kMillisecond);

KNOT_BENCHMARK_MAIN();
