// Cost of one key event (the edit, the cursor and ensure_scroll) and of one
// frame, against the size of the file and the length of the line: typing
// into a 1 MiB Ruby-like file at its end and in its middle, and into a
// 50 MiB single line; a frame over that line. Nothing here should grow with
// the line or the file beyond the rope's logarithmic descent.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "editor.h"
#include "ui.h"

namespace {

constexpr uint32_t ROWS = 24;
constexpr uint32_t COLS = 80;

std::string ruby_like(size_t size) {
  static const char *const lines[] = {"class Widget < Base\n",
                                      "  def initialize(name, size = 3)\n",
                                      "    @name = name # the label\n",
                                      "    @items = [1, 2.5, :sym, \"str #{name}\"]\n",
                                      "  end\n",
                                      "\n",
                                      "  def each_item\n",
                                      "    @items.each_with_index { |item, i| yield item, i if i.even? }\n",
                                      "  end\n",
                                      "end\n"};
  std::string text;
  for (size_t i = 0; text.size() < size; i++) text += lines[i % (sizeof(lines) / sizeof(*lines))];
  return text;
}

std::string one_line(size_t size) {
  std::string line(size, 'x');
  for (size_t i = 0; i < line.size(); i += 4099) line[i] = static_cast<char>('a' + i % 26);
  return line;
}

// An editor on text (a .txt file, so no highlighting), the screen sized to
// the view. Null when the scratch file cannot be written.
Editor *editor_on(const std::string &text) {
  char path[] = "/tmp/knot-edit-bench-XXXXXX.txt";
  int fd = mkstemps(path, 4);
  if (fd < 0) return nullptr;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  Editor *editor = written ? new_editor(path, Coord{0, 0}, Coord{ROWS, COLS}) : nullptr;
  unlink(path);
  init_screen(ROWS, COLS);
  return editor;
}

KeyEvent letter(char c) {
  KeyEvent event{};
  event.key_type = KEY_CHAR;
  event.c = c;
  return event;
}

// Places the cursor at line, byte col and scrolls it into view, as the
// arrows would have.
void place(Editor *editor, uint32_t line, uint32_t col) {
  editor->cursor = Coord{line, col};
  ensure_scroll(editor);
}

// Types letters (a newline every newline_every keys; 0: never) and counts ns
// per event.
void type_keys(benchmark::State &state, Editor *editor, uint64_t newline_every = 60) {
  if (!editor) return state.SkipWithError("no editor");
  uint64_t typed = 0;
  for (auto _ : state) {
    typed++;
    bool newline = newline_every && typed % newline_every == 0;
    handle_editor_event(editor, letter(newline ? '\r' : 'a'));
  }
  state.SetItemsProcessed(static_cast<int64_t>(typed));
  free_editor(editor);
}

void BM_TypeAtEnd1MiB(benchmark::State &state) {
  Editor *editor = editor_on(ruby_like(1u << 20));
  if (editor) place(editor, editor->root->line_count, 0);
  type_keys(state, editor);
}
BENCHMARK(BM_TypeAtEnd1MiB);

void BM_TypeInMiddle1MiB(benchmark::State &state) {
  Editor *editor = editor_on(ruby_like(1u << 20));
  if (editor) place(editor, editor->root->line_count / 2, 0);
  type_keys(state, editor);
}
BENCHMARK(BM_TypeInMiddle1MiB);

// Typing at the start of the one line (where a file opens), no newlines.
void BM_TypeInto50MiBLine(benchmark::State &state) { type_keys(state, editor_on(one_line(50u << 20)), 0); }
BENCHMARK(BM_TypeInto50MiBLine);

// Typing at the end of a 50 MiB line that has a line after it (Left from
// that line gets there): the column is counted from the line's start.
void BM_TypeAtEndOf50MiBLine(benchmark::State &state) {
  Editor *editor = editor_on(one_line(50u << 20) + "\nnext\n");
  if (editor) place(editor, 0, 50u << 20);
  type_keys(state, editor, 0);
}
BENCHMARK(BM_TypeAtEndOf50MiBLine)->Unit(benchmark::kMillisecond);

// Moving right along the one line, a wrapped row further each 80 keys.
void BM_RightIn50MiBLine(benchmark::State &state) {
  Editor *editor = editor_on(one_line(50u << 20));
  if (!editor) return state.SkipWithError("no editor");
  KeyEvent right{};
  right.key_type = KEY_SPECIAL;
  right.special_key = SK_RIGHT;
  for (auto _ : state) handle_editor_event(editor, right);
  free_editor(editor);
}
BENCHMARK(BM_RightIn50MiBLine);

// A frame over the one line, with the view at its start or half way in.
void BM_FrameOver50MiBLine(benchmark::State &state) {
  Editor *editor = editor_on(one_line(50u << 20));
  if (!editor) return state.SkipWithError("no editor");
  place(editor, 0, static_cast<uint32_t>(state.range(0)));
  // render_editor places the terminal cursor at once: keep that off the table.
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) render_editor(editor);
  dup2(saved, 1);
  close(null);
  close(saved);
  free_editor(editor);
}
BENCHMARK(BM_FrameOver50MiBLine)->Arg(1000)->Arg(25 << 20);

} // namespace

BENCHMARK_MAIN();
