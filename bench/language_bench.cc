// Colouring costs of each language on real files as the worker runs them,
// with a 50 x 200 view: the first cycle (parse and query of the window at the
// top), the cycle after a one-character edit in view at the middle, and the
// memory tree-sitter holds for the language's compiled query and, after the
// first cycle, for the worker's tree and what its parser keeps, at 64 KiB and 1 MiB (the colouring
// limit, less room for the edits). A language's text is the files its
// patterns below find, concatenated in name order and repeated to the size.
//
//   language_bench [NAME FILE] [benchmark flags]
//
// measures language NAME (a --language name) on FILE alone instead.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <glob.h>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include "bench_check.h"
#include "editor.h"
#include "theme.h"
#include "ts.h"
#include "utils.h"

namespace {

constexpr uint32_t ROWS = 50;
constexpr uint32_t COLS = 200;

// 64 KiB, and 1 MiB but for room for the edits within the colouring limit.
const size_t SIZES[] = {64 << 10, (1 << 20) - 64};

struct LanguageFiles {
  const char *language;
  std::vector<std::string> patterns; // glob patterns; every file they find
};

// Files nobody here wrote, as the tests' set-up installs them.
std::vector<LanguageFiles> default_sources() {
  return {
      {"ruby", {"/usr/lib/ruby/3.*/set.rb", "/usr/lib/ruby/3.*/optparse.rb"}},
      {"python", {"/usr/lib/python3.*/argparse.py", "/usr/lib/python3.*/textwrap.py"}},
      {"c", {"/usr/include/stdio.h", "/usr/include/string.h"}},
      {"cpp", {"/usr/include/c++/*/bits/stl_vector.h", "/usr/include/c++/*/bits/stl_list.h"}},
      {"javascript", {"/usr/lib/node_modules/npm/lib/*.js", "/usr/share/nodejs/npm/lib/*.js"}},
      {"typescript", {KNOT_SOURCE_DIR "/node_modules/tree-sitter/tree-sitter.d.ts"}},
      {"tsx", {KNOT_SOURCE_DIR "/node_modules/tree-sitter/tree-sitter.d.ts"}},
      {"json", {"/usr/share/cmake-3.*/Templates/MSBuild/FlagTables/v10_CL.json"}},
      {"bash", {"/usr/bin/ldd", "/usr/bin/zgrep", "/usr/bin/gettext.sh"}},
      {"go", {"/usr/share/doc/swig4.0-examples/Examples/go/*/*.go"}},
      {"rust", {"/usr/share/cargo/registry/cfg-if-*/src/lib.rs"}},
      {"java", {"/usr/share/doc/swig4.0-examples/Examples/java/*/*.java"}},
      {"css", {"/usr/share/gitweb/static/gitweb.css"}},
      {"html", {"/usr/share/doc/base-passwd/users-and-groups.html"}},
      {"yaml", {"/usr/share/perl/5.*/CPAN/Kwalify/distroprefs.yml"}},
  };
}

// The bytes tree-sitter holds, counted through its allocator.
std::atomic<int64_t> ts_live{0};

void *counted_malloc(size_t size) {
  void *p = malloc(size);
  if (p) ts_live += int64_t(malloc_usable_size(p));
  return p;
}
void *counted_calloc(size_t count, size_t size) {
  void *p = calloc(count, size);
  if (p) ts_live += int64_t(malloc_usable_size(p));
  return p;
}
void *counted_realloc(void *old, size_t size) {
  int64_t before = old ? int64_t(malloc_usable_size(old)) : 0;
  void *p = realloc(old, size);
  if (p) ts_live += int64_t(malloc_usable_size(p)) - before;
  return p;
}
void counted_free(void *p) {
  if (p) ts_live -= int64_t(malloc_usable_size(p));
  free(p);
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Every file the patterns find, in name order, concatenated.
std::string corpus_of(const std::vector<std::string> &patterns) {
  std::vector<std::string> paths;
  for (const std::string &pattern : patterns) {
    glob_t found{};
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
      for (size_t i = 0; i < found.gl_pathc; i++) paths.push_back(found.gl_pathv[i]);
    globfree(&found);
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::string text;
  for (const std::string &path : paths) {
    text += read_file(path);
    if (!text.empty() && text.back() != '\n') text += '\n';
  }
  return text;
}

// corpus repeated to size bytes, cut at a line end and padded with newlines.
std::string sized(const std::string &corpus, size_t size) {
  std::string text;
  while (text.size() < size) text += corpus;
  size_t end = text.rfind('\n', size - 1);
  text.resize(end == std::string::npos ? 0 : end + 1);
  text.resize(size, '\n');
  return text;
}

// The window a frame showing the view from line `at`'s start records.
void show_at(Session *editor, uint32_t at) {
  uint32_t line = byte_to_line(editor->buffer.text.root, at);
  uint32_t first = line_to_byte(editor->buffer.text.root, line, nullptr);
  uint32_t end = std::min(line_to_byte(editor->buffer.text.root, line + ROWS, nullptr), first + ROWS * COLS);
  record_view(editor->buffer.text, &editor->buffer.colouring, ROWS, COLS, first, end);
}

// An editor on text as new_editor makes one for language (with its
// injections), its view's window around byte at, with the bytes its queries
// hold in *query_bytes. Null when the query cannot be had.
Session *make_editor(const Language &language, const std::string &text, uint32_t at, int64_t *query_bytes) {
  Session *editor = new Session{};
  Colouring &colouring = editor->buffer.colouring;
  editor->buffer.text.root = load(text.data(), uint32_t(text.size()), optimal_chunk_size(text.size()));
  editor->buffer.file_language = &language;
  editor->view.size = ViewSize{ROWS, COLS};
  colouring.parser = ts_parser_new();
  colouring.language = language.grammar();
  ts_parser_set_language(colouring.parser, colouring.language);
  std::string grammar_dir = get_exe_dir() + "/../grammar";
  int64_t before = ts_live;
  if (language.query_has_theme) {
    colouring.query =
        load_query((grammar_dir + "/" + language.highlight_queries[0]).c_str(), &colouring, &editor->styles);
  } else {
    CaptureTheme theme;
    std::string error;
    if (load_capture_theme((grammar_dir + "/theme.txt").c_str(), &theme))
      colouring.query = load_package_query(colouring.language, language, grammar_dir, theme, colouring.highlights,
                                           colouring.query_reading, &error);
    if (colouring.query) load_injections(language, grammar_dir, theme, &colouring, &error);
  }
  if (query_bytes) *query_bytes = ts_live - before;
  if (!colouring.query) {
    free_editor(editor);
    return nullptr;
  }
  start_colouring(editor->buffer.text, &colouring);
  show_at(editor, at);
  return editor;
}

uint32_t middle_line(const std::string &text) { return uint32_t(text.rfind('\n', text.size() / 2) + 1); }

void key_edit(Session *editor, uint32_t pos, bool insert_byte) {
  apply_edit(editor, TextChange{pos, insert_byte ? 0u : 1u, "x", insert_byte ? 1u : 0u}, EDIT_KEY);
}

// The first cycle on a new editor; its spans, and the bytes tree-sitter holds
// for the query and for the tree once it is done, in the counters.
void first_cycle(benchmark::State &state, const Language *language, const std::string &text) {
  int64_t query_bytes = 0, tree_bytes = 0;
  size_t spans = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Session *editor = make_editor(*language, text, 0, &query_bytes);
    if (!editor) {
      fail_bench(state, "the language's query cannot be had");
      return;
    }
    int64_t before = ts_live;
    state.ResumeTiming();
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    state.PauseTiming();
    tree_bytes = ts_live - before;
    spans = editor->buffer.colouring.spans.size();
    free_editor(editor);
    state.ResumeTiming();
  }
  if (spans == 0) fail_bench(state, "the first cycle coloured nothing");
  state.counters["spans"] = double(spans);
  state.counters["query_KiB"] = double(query_bytes) / 1024;
  state.counters["tree_KiB"] = double(tree_bytes) / 1024;
}

// A key in view at the middle of the text, then the cycle that recolours it.
void key_cycle(benchmark::State &state, const Language *language, const std::string &text) {
  uint32_t pos = middle_line(text);
  Session *editor = make_editor(*language, text, pos, nullptr);
  if (!editor) {
    fail_bench(state, "the language's query cannot be had");
    return;
  }
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  bool inserted = false;
  for (auto _ : state) {
    state.PauseTiming();
    key_edit(editor, pos, !inserted);
    inserted = !inserted;
    state.ResumeTiming();
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  }
  if (editor->buffer.colouring.spans_version != editor->buffer.text.version)
    fail_bench(state, "the cycle after a key did not colour the text");
  free_editor(editor);
}

// The texts the benchmarks run on; they outlive the runs, and stay in place
// as more are added.
std::deque<std::string> texts;

void register_language(const Language *language, const std::string &corpus) {
  for (size_t size : SIZES) {
    texts.push_back(sized(corpus, size));
    const std::string *text = &texts.back();
    std::string suffix = std::string(language->name) + "/" + std::to_string(size >> 10) + "KiB";
    benchmark::RegisterBenchmark(("FirstCycle/" + suffix).c_str(), [=](benchmark::State &state) {
      first_cycle(state, language, *text);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("KeyCycle/" + suffix).c_str(), [=](benchmark::State &state) {
      key_cycle(state, language, *text);
    })->Unit(benchmark::kMillisecond);
  }
}

} // namespace

int main(int argc, char **argv) {
  // Before anything of tree-sitter's is made, so every block it frees was
  // counted.
  ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free);
  if (argc > 2 && argv[1][0] != '-') {
    const Language *language = language_named(argv[1]);
    if (!language || !language->grammar) {
      fprintf(stderr, "language_bench: no language with a grammar named %s\n", argv[1]);
      return 2;
    }
    std::string corpus = read_file(argv[2]);
    if (corpus.empty()) {
      fprintf(stderr, "language_bench: %s is empty or cannot be read\n", argv[2]);
      return 2;
    }
    register_language(language, corpus);
    argv[2] = argv[0];
    argc -= 2;
    argv += 2;
  } else {
    for (const LanguageFiles &source : default_sources()) {
      std::string corpus = corpus_of(source.patterns);
      const Language *language = language_named(source.language);
      if (corpus.empty() || !language) {
        fprintf(stderr, "language_bench: no %s files (scripts/install-deps installs them); skipped\n", source.language);
        continue;
      }
      register_language(language, corpus);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return bench_status();
}
