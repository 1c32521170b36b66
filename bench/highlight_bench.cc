// Highlighting costs on real Ruby source (Debian's ruby package, concatenated
// to 64 KiB, 256 KiB and 1 MiB): the first cycle, the cycle after a
// one-character edit, an idle cycle, one frame's span lookups, and the parts
// of a 1 MiB cycle measured alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "ts.h"

namespace {

const char *RUBY_DIR = "/usr/lib/ruby/3.1.0";

// The .rb files under RUBY_DIR in name order, concatenated and cut at the
// last line end before size bytes; empty when the package is absent.
std::string ruby_source(size_t size) {
  static std::string all;
  if (all.empty()) {
    std::error_code error;
    std::vector<std::string> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(RUBY_DIR, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->path().extension() == ".rb") paths.push_back(it->path().string());
    std::sort(paths.begin(), paths.end());
    for (const std::string &path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
      if (all.size() > (2u << 20)) break;
    }
  }
  if (all.size() < size) return std::string();
  size_t cut = all.rfind('\n', size - 1);
  std::string text = all.substr(0, cut + 1);
  text.resize(size, ' '); // exactly size bytes
  return text;
}

Editor *make_editor(const std::string &text) {
  Editor *editor = new Editor{};
  editor->root = load(text.data(), uint32_t(text.size()), optimal_chunk_size(text.size()));
  editor->parser = ts_parser_new();
  editor->language = tree_sitter_ruby();
  ts_parser_set_language(editor->parser, editor->language);
  editor->query = load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", editor);
  start_colouring(editor);
  return editor;
}

TSPoint point_at(const std::string &text, uint32_t pos) {
  uint32_t row = uint32_t(std::count(text.begin(), text.begin() + pos, '\n'));
  size_t newline = pos == 0 ? std::string::npos : text.rfind('\n', pos - 1);
  uint32_t line_start = newline == std::string::npos ? 0 : uint32_t(newline + 1);
  return TSPoint{row, pos - line_start};
}

// A one-byte insertion or deletion at pos, as a key makes it.
void key_edit(Editor *editor, uint32_t pos, bool insert_byte) {
  apply_edit(editor, TextChange{pos, insert_byte ? 0u : 1u, "x", insert_byte ? 1u : 0u}, EDIT_KEY);
}

const int64_t SIZES[] = {64 << 10, 256 << 10, 1 << 20};

bool source_or_skip(benchmark::State &state, std::string &text) {
  text = ruby_source(size_t(state.range(0)));
  if (text.empty()) state.SkipWithError("Ruby sources not found under /usr/lib/ruby/3.1.0 (apt-get install ruby)");
  return !text.empty();
}

void BM_FirstCycle(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text)) return;
  size_t spans = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Editor *editor = make_editor(text);
    state.ResumeTiming();
    ts_collect_spans(editor);
    state.PauseTiming();
    spans = editor->spans.size();
    free_editor(editor);
    state.ResumeTiming();
  }
  state.counters["spans"] = double(spans);
}

// A key in the middle of the text, then the cycle that recolours it.
void BM_EditCycle(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text)) return;
  Editor *editor = make_editor(text);
  ts_collect_spans(editor);
  uint32_t pos = uint32_t(text.rfind('\n', text.size() / 2) + 1);
  bool inserted = false;
  for (auto _ : state) {
    state.PauseTiming();
    key_edit(editor, pos, !inserted);
    if (!inserted) text.insert(pos, "x");
    else text.erase(pos, 1);
    inserted = !inserted;
    state.ResumeTiming();
    ts_collect_spans(editor);
  }
  state.counters["spans"] = double(editor->spans.size());
  free_editor(editor);
}

void BM_IdleCycle(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text)) return;
  Editor *editor = make_editor(text);
  ts_collect_spans(editor);
  for (auto _ : state) ts_collect_spans(editor);
  free_editor(editor);
}

// sync plus get_highlight for every byte of a 50 x 200 frame that begins at
// the start (0), the middle (1) or near the end (2) of the text.
void BM_Frame(benchmark::State &state) {
  std::string text = ruby_source(size_t(state.range(0)));
  if (text.empty()) {
    state.SkipWithError("Ruby sources not found under /usr/lib/ruby/3.1.0 (apt-get install ruby)");
    return;
  }
  Editor *editor = make_editor(text);
  ts_collect_spans(editor);
  size_t from = state.range(1) == 0 ? 0 : state.range(1) == 1 ? text.size() / 2 : text.size() - 8000;
  uint32_t first = uint32_t(from == 0 ? 0 : text.rfind('\n', from) + 1);
  std::vector<std::pair<uint32_t, uint32_t>> rows; // each row: first byte, bytes shown
  for (uint32_t line = first; rows.size() < 50 && line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    for (uint32_t at = line; rows.size() < 50; at += 200) {
      rows.emplace_back(at, uint32_t(std::min<size_t>(200, end - at)));
      if (at + 200 >= end) break;
    }
    line = uint32_t(end + 1);
  }
  for (auto _ : state) {
    SpanCursor cursor(editor->spans);
    cursor.sync(first);
    for (const auto &row : rows)
      for (uint32_t b = row.first; b < row.first + row.second; b++) benchmark::DoNotOptimize(cursor.get_highlight(b));
  }
  free_editor(editor);
}

// The parts of a cycle alone, with the library called directly: the reparse
// after one key, the whole-tree query walk, and the sort of its spans.
void BM_Part(benchmark::State &state) {
  std::string text;
  if (!source_or_skip(state, text)) return;
  Editor *editor = make_editor(text);
  TSTree *tree = ts_parser_parse_string(editor->parser, nullptr, text.data(), uint32_t(text.size()));
  std::vector<Span> spans;
  auto query_walk = [&](TSTree *t) {
    spans.clear();
    TSQueryCursor *cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, editor->query, ts_tree_root_node(t));
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match))
      for (uint16_t i = 0; i < match.capture_count; i++)
        spans.push_back(Span{ts_node_start_byte(match.captures[i].node), ts_node_end_byte(match.captures[i].node),
                             &editor->highlights[0]});
    ts_query_cursor_delete(cursor);
  };
  uint32_t pos = uint32_t(text.rfind('\n', text.size() / 2) + 1);
  std::string edited = text;
  edited.insert(pos, "x");
  TSPoint at = point_at(text, pos);
  TSInputEdit record{pos, pos, pos + 1, at, at, TSPoint{at.row, at.column + 1}};
  for (auto _ : state) {
    if (state.range(1) == 0) {
      TSTree *old = ts_tree_copy(tree);
      ts_tree_edit(old, &record);
      TSTree *fresh = ts_parser_parse_string(editor->parser, old, edited.data(), uint32_t(edited.size()));
      state.PauseTiming();
      ts_tree_delete(old);
      ts_tree_delete(fresh);
      state.ResumeTiming();
    } else if (state.range(1) == 1) {
      query_walk(tree);
    } else {
      state.PauseTiming();
      query_walk(tree);
      state.ResumeTiming();
      std::sort(spans.begin(), spans.end());
    }
  }
  ts_tree_delete(tree);
  free_editor(editor);
}

} // namespace

BENCHMARK(BM_FirstCycle)->ArgsProduct({{SIZES[0], SIZES[1], SIZES[2]}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditCycle)->ArgsProduct({{SIZES[0], SIZES[1], SIZES[2]}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCycle)->ArgsProduct({{SIZES[0], SIZES[1], SIZES[2]}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Frame)->ArgsProduct({{SIZES[0], SIZES[1], SIZES[2]}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
// Second argument: 0 reparse, 1 query walk, 2 sort.
BENCHMARK(BM_Part)->ArgsProduct({{SIZES[0], SIZES[2]}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
