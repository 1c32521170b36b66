// Frame cost of the view: render_editor plus render of a 50x200 window of
// Ruby text, first frame, unchanged frame and the frame after one typed
// character; the first frame in 256 and 16 colours and on a light
// background; then windows filled to every cell with ASCII and with CJK
// (whose clusters take two cells each), and a character typed into a CJK
// line; time and bytes written to the terminal per frame.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bench_check.h"
#include "editor.h"
#include "palette.h"
#include "ts.h"
#include "ui.h"

namespace {

constexpr uint32_t ROWS = 50;
constexpr uint32_t COLS = 200;

// The demo file, repeated so that the window is full of text at any place.
std::string ruby_text() {
  std::ifstream in(std::string(KNOT_SOURCE_DIR) + "/examples/demo.rb", std::ios::binary);
  std::stringstream one;
  one << in.rdbuf();
  std::string text;
  while (text.size() < 64 * 1024) text += one.str();
  return text;
}

// An editor on the Ruby text with the spans of one worker cycle (when
// highlighting is built in), the screen sized to the window.
Session *ruby_editor() {
  char path[] = "/tmp/knot-view-bench-XXXXXX.rb";
  int fd = mkstemps(path, 3);
  std::string text = ruby_text();
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
  close(fd);
  Session *editor = new_editor(path, CellPos{0, 0}, ViewSize{ROWS, COLS});
  unlink(path);
  if (!editor) return nullptr;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  init_screen(ROWS, COLS);
  put_cursor(&editor->view, TextPos{10, 4});
  return editor;
}

// Sends standard output (where frames go) to a scratch file for the
// benchmark loop and counts the bytes written there.
class OutputMeter {
public:
  OutputMeter() {
    saved_ = dup(1);
    char path[] = "/tmp/knot-view-bench-out-XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    dup2(fd, 1);
    close(fd);
  }
  ~OutputMeter() {
    dup2(saved_, 1);
    close(saved_);
  }
  off_t written() const { return lseek(1, 0, SEEK_CUR); }
  void rewind() const {
    if (ftruncate(1, 0) == 0) lseek(1, 0, SEEK_SET);
  }

private:
  int saved_;
};

void frame(Session *editor) {
  render_editor(editor);
  render();
}

void BM_FirstFrame(benchmark::State &state) {
  Session *editor = ruby_editor();
  if (!editor) return fail_bench(state, "no editor");
  OutputMeter out;
  off_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    init_screen(ROWS, COLS); // nothing on the terminal yet: every cell goes out
    out.rewind();
    state.ResumeTiming();
    frame(editor);
    bytes += out.written();
  }
  state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  free_editor(editor);
}
BENCHMARK(BM_FirstFrame)->Unit(benchmark::kMicrosecond);

// The first frame drawn in the colours of a terminal with fewer (the theme
// mapped to 256 or 16 palette entries) or on a light background (the light
// variants, 24-bit): the map is made once, before the frames.
void BM_FirstFrameInColours(benchmark::State &state) {
  static constexpr ColourDepth DEPTHS[] = {CD_DIRECT, CD_256, CD_16, CD_DIRECT};
  bool light = state.range(0) == 3;
  Session *editor = ruby_editor();
  if (!editor) return fail_bench(state, "no editor");
  ColourMap map = colour_map(DEPTHS[state.range(0)], light, 0);
  for (const Highlight &style : editor->buffer.colouring.highlights) {
    colour_map_add(&map, style.fg, true);
    colour_map_add(&map, style.bg, false);
  }
  set_colour_map(&map);
  OutputMeter out;
  off_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    init_screen(ROWS, COLS);
    out.rewind();
    state.ResumeTiming();
    frame(editor);
    bytes += out.written();
  }
  set_colour_map(nullptr);
  state.SetLabel(light                                 ? "24-bit light"
                 : DEPTHS[state.range(0)] == CD_DIRECT ? "24-bit"
                 : DEPTHS[state.range(0)] == CD_256    ? "256"
                                                       : "16");
  state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  free_editor(editor);
}
BENCHMARK(BM_FirstFrameInColours)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

void BM_UnchangedFrame(benchmark::State &state) {
  Session *editor = ruby_editor();
  if (!editor) return fail_bench(state, "no editor");
  OutputMeter out;
  frame(editor);
  out.rewind();
  for (auto _ : state) frame(editor);
  state.counters["bytes/frame"] = static_cast<double>(out.written()) / static_cast<double>(state.iterations());
  free_editor(editor);
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

// Types 'x' and composes and writes the frame, spans recoloured by the worker
// first (recoloured) or not (the first frame after the key, whose spans
// still have the old offsets, so colours shift at span boundaries after the
// letter). Every turn erases the letter again outside the measurement.
void typed_char_frame(benchmark::State &state, Session *editor, bool recoloured) {
  if (!editor) return fail_bench(state, "no editor");
  OutputMeter out;
  frame(editor);
  KeyEvent letter{};
  letter.key_type = KEY_CHAR;
  letter.c = 'x';
  KeyEvent backspace = letter;
  backspace.c = 127;
  off_t bytes = 0;
  for (auto _ : state) {
    out.rewind();
    handle_editor_event(editor, letter);
    if (recoloured) {
      state.PauseTiming();
      ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
      state.ResumeTiming();
    }
    frame(editor);
    bytes += out.written();
    state.PauseTiming();
    handle_editor_event(editor, backspace);
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    frame(editor);
    state.ResumeTiming();
  }
  state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  free_editor(editor);
}

void BM_TypedCharFrame(benchmark::State &state) { typed_char_frame(state, ruby_editor(), false); }
BENCHMARK(BM_TypedCharFrame)->Unit(benchmark::kMicrosecond);

void BM_TypedCharFrameRecoloured(benchmark::State &state) { typed_char_frame(state, ruby_editor(), true); }
BENCHMARK(BM_TypedCharFrameRecoloured)->Unit(benchmark::kMicrosecond);

// --- every cell filled: ASCII against CJK ---

// Lines of `cells` cells made of unit repeated, a few hundred of them.
std::string filled_lines(const std::string &unit, uint32_t unit_cells, uint32_t cells) {
  std::string line;
  for (uint32_t c = 0; c + unit_cells <= cells; c += unit_cells) line += unit;
  std::string text;
  for (int i = 0; i < 300; i++) text += line + "\n";
  return text;
}

// An editor on text as a .txt file (no colouring), the screen sized to the
// window and the cursor at line, byte col.
Session *text_editor(const std::string &text, TextPos cursor) {
  char path[] = "/tmp/knot-view-bench-XXXXXX.txt";
  int fd = mkstemps(path, 4);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return nullptr;
  close(fd);
  Session *editor = new_editor(path, CellPos{0, 0}, ViewSize{ROWS, COLS});
  unlink(path);
  if (!editor) return nullptr;
  init_screen(ROWS, COLS);
  put_cursor(&editor->view, cursor);
  return editor;
}

const std::string ASCII_UNIT = "knot";
const std::string CJK_UNIT = "\xe6\xbc\xa2\xe5\xad\x97"; // 漢字: four cells

void full_first_frame(benchmark::State &state, const std::string &unit) {
  Session *editor = text_editor(filled_lines(unit, 4, COLS), TextPos{0, 0});
  if (!editor) return fail_bench(state, "no editor");
  OutputMeter out;
  off_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    init_screen(ROWS, COLS);
    out.rewind();
    state.ResumeTiming();
    frame(editor);
    bytes += out.written();
  }
  state.counters["bytes/frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
  free_editor(editor);
}

void full_unchanged_frame(benchmark::State &state, const std::string &unit) {
  Session *editor = text_editor(filled_lines(unit, 4, COLS), TextPos{0, 0});
  if (!editor) return fail_bench(state, "no editor");
  OutputMeter out;
  frame(editor);
  out.rewind();
  for (auto _ : state) frame(editor);
  state.counters["bytes/frame"] = static_cast<double>(out.written()) / static_cast<double>(state.iterations());
  free_editor(editor);
}

void BM_FullFirstFrameAscii(benchmark::State &state) { full_first_frame(state, ASCII_UNIT); }
BENCHMARK(BM_FullFirstFrameAscii)->Unit(benchmark::kMicrosecond);
void BM_FullFirstFrameCjk(benchmark::State &state) { full_first_frame(state, CJK_UNIT); }
BENCHMARK(BM_FullFirstFrameCjk)->Unit(benchmark::kMicrosecond);
void BM_FullUnchangedFrameAscii(benchmark::State &state) { full_unchanged_frame(state, ASCII_UNIT); }
BENCHMARK(BM_FullUnchangedFrameAscii)->Unit(benchmark::kMicrosecond);
void BM_FullUnchangedFrameCjk(benchmark::State &state) { full_unchanged_frame(state, CJK_UNIT); }
BENCHMARK(BM_FullUnchangedFrameCjk)->Unit(benchmark::kMicrosecond);

// A letter typed into the middle of a CJK line ("漢字テキストです end",
// after テ), composed and written; erased again outside the measurement.
void BM_TypedCharInCjkLine(benchmark::State &state) {
  std::string text;
  for (int i = 0; i < 300; i++)
    text += "\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9\xe3\x83\x88\xe3\x81\xa7\xe3\x81\x99 end\n";
  typed_char_frame(state, text_editor(text, TextPos{10, 9}), false);
}
BENCHMARK(BM_TypedCharInCjkLine)->Unit(benchmark::kMicrosecond);

} // namespace

KNOT_BENCHMARK_MAIN();
