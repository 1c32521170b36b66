// Folding's costs: Ctrl-T on a 1 MiB Ruby file, with the syntax tree and by
// indentation, in a small block and in one as large as the file; a frame
// over 1,000 folds; a key with 10,000 folds in the table.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench_common.h"
#include "editor.h"
#include "ts.h"
#include "ui.h"

namespace {

constexpr uint32_t ROWS = 50;
constexpr uint32_t COLS = 200;

// size bytes of Ruby: a module wrapping classes of methods with blocks,
// heredocs and comments, so blocks nest a few levels deep.
std::string ruby_module(size_t size) {
  static const char *const body[] = {"  # A widget and its items.\n",
                                     "  class Widget < Base\n",
                                     "    def initialize(name, size = 3)\n",
                                     "      @name = name\n",
                                     "      @items = [1, 2.5, :sym, \"str #{name}\"]\n",
                                     "    end\n",
                                     "\n",
                                     "    def each_item\n",
                                     "      @items.each_with_index do |item, i|\n",
                                     "        yield item, i if i.even?\n",
                                     "      end\n",
                                     "    end\n",
                                     "\n",
                                     "    def banner\n",
                                     "      <<~TEXT\n",
                                     "        #{@name} with #{@items.size} items\n",
                                     "      TEXT\n",
                                     "    end\n",
                                     "  end\n",
                                     "\n"};
  std::string period;
  for (const char *line : body) period += line;
  std::string text = "module Shop\n";
  while (text.size() + period.size() + 4 <= size) text += period;
  return text + "end\n";
}

// An editor on text, the screen sized to the view; with tree, parsed once
// as the worker would have.
Session *editor_on(const std::string &text, bool tree) {
  Session *editor = editor_on_file(text, ".rb", ViewSize{ROWS, COLS});
  if (editor && tree && editor->buffer.colouring.parser) {
    editor->buffer.colouring.tree = ts_parser_parse_string(editor->buffer.colouring.parser, nullptr, text.data(),
                                                           static_cast<uint32_t>(text.size()));
    share_tree(&editor->buffer.colouring, editor->buffer.colouring.tree, editor->buffer.text.version);
  }
  return editor;
}

KeyEvent ctrl_t() {
  KeyEvent event{};
  event.key_type = KEY_CHAR;
  event.c = BYTE_CTRL_T;
  return event;
}

// render_editor places the terminal cursor at once: keep that off the table.
struct QuietTerminal {
  int saved = dup(1);
  QuietTerminal() {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietTerminal() {
    dup2(saved, 1);
    close(saved);
  }
};

// One Ctrl-T folding a block (timed), then one unfolding it again: the
// method around a line half way down (its second line, in a def of 4), or
// the module around the whole file (from its first line).
void toggle(benchmark::State &state, bool tree, bool whole_file) {
  Session *editor = editor_on(ruby_module(1u << 20), tree);
  if (!editor) return fail_bench(state, "no editor");
  if (tree && !editor->buffer.colouring.tree) return fail_bench(state, "no tree");
  uint32_t line = whole_file ? 0 : editor->buffer.text.root->line_count / 2 / 20 * 20 + 4;
  put_cursor(&editor->view, TextPos{line, 0});
  ensure_scroll(&editor->view);
  QuietTerminal quiet;
  for (auto _ : state) {
    handle_editor_event(editor, ctrl_t());
    state.PauseTiming();
    if (editor->buffer.folds.size() != 1) {
      fail_bench(state, "nothing folded");
      break;
    }
    handle_editor_event(editor, ctrl_t());
    put_cursor(&editor->view, TextPos{line, 0});
    state.ResumeTiming();
  }
  free_editor(editor);
}

void BM_CtrlT1MiBTreeMethod(benchmark::State &state) { toggle(state, true, false); }
void BM_CtrlT1MiBTreeWholeFile(benchmark::State &state) { toggle(state, true, true); }
void BM_CtrlT1MiBIndentMethod(benchmark::State &state) { toggle(state, false, false); }
void BM_CtrlT1MiBIndentWholeFile(benchmark::State &state) { toggle(state, false, true); }
BENCHMARK(BM_CtrlT1MiBTreeMethod)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtrlT1MiBTreeWholeFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtrlT1MiBIndentMethod)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CtrlT1MiBIndentWholeFile)->Unit(benchmark::kMicrosecond);

// n methods of `hidden` body lines each, every one folded but its def line.
Session *folded_methods(uint32_t n, uint32_t hidden) {
  std::string text;
  for (uint32_t i = 0; i < n; i++) {
    text += "def m" + std::to_string(i) + "\n";
    for (uint32_t j = 0; j < hidden - 1; j++) text += "  x = " + std::to_string(j) + "\n";
    text += "end\n";
  }
  Session *editor = editor_on(text, false);
  if (!editor) return nullptr;
  uint32_t per = hidden + 1;
  for (uint32_t i = 0; i < n; i++) fold_in_view(&editor->view, i * per + 1, i * per + hidden);
  return editor;
}

// A frame over the middle of 1,000 folds of 20 lines: each row a def line
// or a marker, the folded lines stepped over; beside it the same text
// unfolded (range 0).
void BM_FrameOver1000Folds(benchmark::State &state) {
  Session *editor = folded_methods(1000, 20);
  if (!editor || editor->buffer.folds.size() != 1000) return fail_bench(state, "no folds");
  if (state.range(0) == 0) editor->buffer.folds.clear();
  put_cursor(&editor->view, TextPos{500 * 21, 0});
  ensure_scroll(&editor->view);
  QuietTerminal quiet;
  for (auto _ : state) render_editor(editor);
  free_editor(editor);
}
BENCHMARK(BM_FrameOver1000Folds)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// Enter and then Backspace at the top of 10,000 folds (each moves every
// fold), and a letter typed among them, each with its frame.
void BM_KeyWith10000Folds(benchmark::State &state) {
  Session *editor = folded_methods(10000, 4);
  if (!editor || editor->buffer.folds.size() != 10000) return fail_bench(state, "no folds");
  bool at_top = state.range(0) == 0;
  put_cursor(&editor->view, TextPos{at_top ? 0u : 5000 * 5, 0});
  ensure_scroll(&editor->view);
  KeyEvent keys[2]{};
  keys[0].key_type = keys[1].key_type = KEY_CHAR;
  keys[0].c = at_top ? BYTE_CR : 'a';
  keys[1].c = BYTE_BACKSPACE;
  QuietTerminal quiet;
  uint64_t n = 0;
  for (auto _ : state) {
    handle_editor_event(editor, keys[n++ % 2]);
    render_editor(editor);
  }
  if (editor->buffer.folds.size() != 10000) fail_bench(state, "folds lost");
  state.SetItemsProcessed(static_cast<int64_t>(n));
  free_editor(editor);
}
BENCHMARK(BM_KeyWith10000Folds)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Down over a fold of a million lines and back Up, each with its frame: the
// folded lines are stepped over whole, not one by one.
void BM_KeyOverAMillionLineFold(benchmark::State &state) {
  std::string text = "top\n";
  for (int i = 0; i < 1000000; i++) text += "  x\n";
  text += "bottom\n";
  Session *editor = editor_on(text, false);
  if (!editor || !fold_in_view(&editor->view, 1, 1000000)) return fail_bench(state, "no fold");
  KeyEvent keys[2]{};
  keys[0].key_type = keys[1].key_type = KEY_SPECIAL;
  keys[0].special_key = SK_DOWN;
  keys[1].special_key = SK_UP;
  QuietTerminal quiet;
  uint64_t n = 0;
  for (auto _ : state) {
    handle_editor_event(editor, keys[n++ % 2]);
    render_editor(editor);
  }
  if (editor->view.selection.head.line != (n % 2 ? 1000001u : 0u)) fail_bench(state, "the cursor went elsewhere");
  free_editor(editor);
}
BENCHMARK(BM_KeyOverAMillionLineFold)->Unit(benchmark::kMicrosecond);

} // namespace

KNOT_BENCHMARK_MAIN();
