// The selection's costs: select all, cut and paste back on 1 MiB and
// 100 MiB (each one key); a frame with the whole view selected against one
// with nothing selected; a drag of the mouse over 100,000 lines, one report
// a row, each with its frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "bench_common.h"
#include "editor.h"
#include "ui.h"

namespace {

constexpr uint32_t ROWS = 50;
constexpr uint32_t COLS = 200;

KeyEvent control(char c) {
  KeyEvent event{};
  event.key_type = KEY_CHAR;
  event.c = c;
  event.utf8_len = 1;
  event.utf8[0] = c;
  return event;
}

constexpr char CTRL_A = 1;
constexpr char CTRL_X = 24;
constexpr char CTRL_V = 22;

// The frames' cursor placement goes to /dev/null, off the table.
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

// Ctrl-A and Ctrl-X timed as one, then Ctrl-V, each iteration; the text is
// checked to come back whole.
void cut_and_paste(benchmark::State &state, bool paste) {
  size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::string text = make_source_text(size);
  Session *editor = editor_on_file(text, ".txt", ViewSize{ROWS, COLS});
  if (!editor) return fail_bench(state, "no editor");
  for (auto _ : state) {
    if (paste) state.PauseTiming();
    handle_editor_event(editor, control(CTRL_A));
    handle_editor_event(editor, control(CTRL_X));
    if (paste) state.ResumeTiming();
    else state.PauseTiming();
    handle_editor_event(editor, control(CTRL_V));
    if (!paste) state.ResumeTiming();
  }
  if (editor->buffer.text.root->char_count != size) fail_bench(state, "the text did not come back whole");
  free_editor(editor);
}

void BM_SelectAllAndCut(benchmark::State &state) { cut_and_paste(state, false); }
BENCHMARK(BM_SelectAllAndCut)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_PasteTheWholeText(benchmark::State &state) { cut_and_paste(state, true); }
BENCHMARK(BM_PasteTheWholeText)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

// One frame of a full view of source text, nothing selected (0) or all of
// it (1).
void BM_FrameSelected(benchmark::State &state) {
  Session *editor = editor_on_file(make_source_text(1u << 20), ".txt", ViewSize{ROWS, COLS});
  if (!editor) return fail_bench(state, "no editor");
  if (state.range(0)) handle_editor_event(editor, control(CTRL_A));
  put_cursor(&editor->view, editor->view.selection.head);
  if (state.range(0)) editor->view.selection.anchor = TextPos{0, 0};
  editor->view.scroll = ScrollPos{0, 0};
  QuietTerminal quiet;
  for (auto _ : state) render_editor(editor);
  free_editor(editor);
}
BENCHMARK(BM_FrameSelected)->Arg(0)->Arg(1);

// A drag from the first line down over 100,000 lines: a report on the
// bottom row scrolls a row, the head follows, and each report has its frame.
void BM_DragOver100kLines(benchmark::State &state) {
  std::string text;
  for (int i = 0; i < 100000; i++) text += "line " + std::to_string(i) + " of the text being selected\n";
  Session *editor = editor_on_file(text, ".txt", ViewSize{ROWS, COLS});
  if (!editor) return fail_bench(state, "no editor");
  QuietTerminal quiet;
  KeyEvent press{}, drag{};
  press.key_type = drag.key_type = KEY_MOUSE;
  press.mouse_button = drag.mouse_button = MB_LEFT;
  press.mouse_state = MS_PRESS;
  drag.mouse_state = MS_DRAG;
  drag.mouse_y = ROWS - 1;
  uint64_t reports = 0;
  for (auto _ : state) {
    state.PauseTiming();
    editor->view.scroll = ScrollPos{0, 0};
    handle_editor_event(editor, press);
    state.ResumeTiming();
    for (int i = 0; i < 100000; i++) {
      drag.mouse_x = static_cast<uint32_t>(i % 20);
      handle_editor_event(editor, drag);
      render_editor(editor);
    }
    reports += 100000;
  }
  if (editor->view.selection.head.line < 99000) fail_bench(state, "the drag did not reach the end");
  state.SetItemsProcessed(static_cast<int64_t>(reports));
  free_editor(editor);
}
BENCHMARK(BM_DragOver100kLines)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

KNOT_BENCHMARK_MAIN();
