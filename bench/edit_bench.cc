// Cost of one key event (the edit, the cursor and ensure_scroll) and of one
// frame, against the size of the file and the length of the line: typing
// into a 1 MiB Ruby-like file at its end and in its middle, and into a
// 50 MiB single line; a frame over that line. Nothing here should grow with
// the line or the file beyond the rope's logarithmic descent. Then pastes
// of 1 and 10 MiB, the undo of one, and saves of 1 and 100 MiB, with the
// peak memory each adds.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_common.h"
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
Session *editor_on(const std::string &text) { return editor_on_file(text, ".txt", ViewSize{ROWS, COLS}); }

KeyEvent letter(char c) {
  KeyEvent event{};
  event.key_type = KEY_CHAR;
  event.c = c;
  return event;
}

// Places the cursor at line, byte col and scrolls it into view, as the
// arrows would have.
void place(Session *editor, uint32_t line, uint32_t col) {
  put_cursor(&editor->view, TextPos{line, col});
  ensure_scroll(&editor->view);
}

// Types letters (a newline every newline_every keys; 0: never) and counts ns
// per event.
void type_keys(benchmark::State &state, Session *editor, uint64_t newline_every = 60) {
  if (!editor) return fail_bench(state, "no editor");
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
  Session *editor = editor_on(ruby_like(1u << 20));
  if (editor) place(editor, editor->buffer.text.root->line_count, 0);
  type_keys(state, editor);
}
BENCHMARK(BM_TypeAtEnd1MiB);

void BM_TypeInMiddle1MiB(benchmark::State &state) {
  Session *editor = editor_on(ruby_like(1u << 20));
  if (editor) place(editor, editor->buffer.text.root->line_count / 2, 0);
  type_keys(state, editor);
}
BENCHMARK(BM_TypeInMiddle1MiB);

// Typing at the start of the one line (where a file opens), no newlines.
void BM_TypeInto50MiBLine(benchmark::State &state) { type_keys(state, editor_on(one_line(50u << 20)), 0); }
BENCHMARK(BM_TypeInto50MiBLine);

// Typing at the end of a 50 MiB line that has a line after it (Left from
// that line gets there): the column is counted from the line's start.
void BM_TypeAtEndOf50MiBLine(benchmark::State &state) {
  Session *editor = editor_on(one_line(50u << 20) + "\nnext\n");
  if (editor) place(editor, 0, 50u << 20);
  type_keys(state, editor, 0);
}
BENCHMARK(BM_TypeAtEndOf50MiBLine)->Unit(benchmark::kMillisecond);

// Moving right along the one line, a wrapped row further each 80 keys.
void BM_RightIn50MiBLine(benchmark::State &state) {
  Session *editor = editor_on(one_line(50u << 20));
  if (!editor) return fail_bench(state, "no editor");
  KeyEvent right{};
  right.key_type = KEY_SPECIAL;
  right.special_key = SK_RIGHT;
  for (auto _ : state) handle_editor_event(editor, right);
  free_editor(editor);
}
BENCHMARK(BM_RightIn50MiBLine);

// A frame over the one line, with the view at its start or half way in.
void BM_FrameOver50MiBLine(benchmark::State &state) {
  Session *editor = editor_on(one_line(50u << 20));
  if (!editor) return fail_bench(state, "no editor");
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

// A letter under 3,000,000 combining accents, one cluster of 6 MB, on a line
// of its own: Right over it and Left back, each key with its frame. Warm, the
// cluster's length is remembered from the key before; cold, it is forgotten
// before each key, as an edit anywhere does.
void right_left_over_giant_cluster(benchmark::State &state, bool cold) {
  std::string line = "a";
  line.reserve(6000016);
  for (int i = 0; i < 3000000; i++) line += "\xCC\x81";
  Session *editor = editor_on(line + "\nend\n");
  if (!editor) return fail_bench(state, "no editor");
  KeyEvent right{}, left{};
  right.key_type = left.key_type = KEY_SPECIAL;
  right.special_key = SK_RIGHT;
  left.special_key = SK_LEFT;
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  bool forward = true;
  for (auto _ : state) {
    if (cold) editor->view.long_cluster = LongCluster{};
    handle_editor_event(editor, forward ? right : left);
    render_editor(editor);
    forward = !forward;
  }
  dup2(saved, 1);
  close(null);
  close(saved);
  free_editor(editor);
}

void BM_KeyOverGiantClusterWarm(benchmark::State &state) { right_left_over_giant_cluster(state, false); }
BENCHMARK(BM_KeyOverGiantClusterWarm)->Unit(benchmark::kMillisecond);
void BM_KeyOverGiantClusterCold(benchmark::State &state) { right_left_over_giant_cluster(state, true); }
BENCHMARK(BM_KeyOverGiantClusterCold)->Unit(benchmark::kMillisecond);

// --- pastes, undo and saves: time, and the peak memory each adds ---

uint64_t status_kib(const char *field) {
  FILE *f = fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  uint64_t kib = 0;
  size_t n = strlen(field);
  while (fgets(line, sizeof(line), f))
    if (strncmp(line, field, n) == 0) kib = strtoull(line + n, nullptr, 10);
  fclose(f);
  return kib;
}

// Starts a fresh peak: VmHWM from here on is the peak of what follows.
void reset_peak() {
  int fd = open("/proc/self/clear_refs", O_WRONLY);
  if (fd < 0) return;
  ssize_t ignored = write(fd, "5", 1);
  (void)ignored;
  close(fd);
}

// Runs op once per iteration (setup untimed before it) and reports the
// largest peak of resident memory op added, in MiB.
template <typename Setup, typename Op> void timed_with_peak(benchmark::State &state, Setup setup, Op op) {
  uint64_t peak_extra = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup();
    uint64_t before = status_kib("VmRSS:");
    reset_peak();
    state.ResumeTiming();
    op();
    state.PauseTiming();
    uint64_t peak = status_kib("VmHWM:");
    if (peak > before && peak - before > peak_extra) peak_extra = peak - before;
    state.ResumeTiming();
  }
  state.counters["peak_extra_MiB"] = static_cast<double>(peak_extra) / 1024.0;
}

KeyEvent paste_event(const std::string &text) {
  KeyEvent event{};
  event.key_type = KEY_PASTE;
  event.paste = static_cast<char *>(malloc(text.size()));
  memcpy(event.paste, text.data(), text.size());
  event.paste_len = static_cast<uint32_t>(text.size());
  return event;
}

// A paste of range(0) MiB of Ruby-like text into a small file: one edit,
// its history step, one scroll. The pasted bytes themselves (held by the
// event) are in memory before the timing starts.
void BM_Paste(benchmark::State &state) {
  std::string text = ruby_like(static_cast<size_t>(state.range(0)) << 20);
  Session *editor = nullptr;
  KeyEvent event{};
  timed_with_peak(
      state,
      [&] {
        if (editor) free_editor(editor);
        editor = editor_on(ruby_like(4096));
        event = paste_event(text);
      },
      [&] { handle_editor_event(editor, event); });
  release_event(&event);
  if (editor) free_editor(editor);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Paste)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(5);

// Undo of a 1 MiB paste (redone, untimed, between the undos).
void BM_UndoPaste1MiB(benchmark::State &state) {
  Session *editor = editor_on(ruby_like(4096));
  if (!editor) return fail_bench(state, "no editor");
  KeyEvent event = paste_event(ruby_like(1u << 20));
  handle_editor_event(editor, event);
  release_event(&event);
  bool pasted = true;
  timed_with_peak(
      state,
      [&] {
        if (!pasted) redo(editor);
      },
      [&] { pasted = !undo(editor); });
  free_editor(editor);
}
BENCHMARK(BM_UndoPaste1MiB)->Unit(benchmark::kMillisecond)->Iterations(20);

// Ctrl-S of a range(0) MiB buffer to a file in /tmp: the write, both syncs
// and the rename. The rope is written leaf by leaf, so the peak should be
// nowhere near the text's size.
void BM_Save(benchmark::State &state) {
  char path[] = "/tmp/knot-save-bench-XXXXXX.txt";
  int fd = mkstemps(path, 4);
  if (fd < 0) return fail_bench(state, "no scratch file");
  std::string text = one_line(static_cast<size_t>(state.range(0)) << 20);
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  Session *editor = written ? new_editor(path, CellPos{0, 0}, ViewSize{ROWS, COLS}) : nullptr;
  text.clear();
  text.shrink_to_fit();
  if (!editor) {
    unlink(path);
    return fail_bench(state, "no editor");
  }
  bool saved = true;
  timed_with_peak(
      state, [] {}, [&] { saved = saved && save_file(&editor->buffer, &editor->message); });
  if (!saved) fail_bench(state, editor->message.text.c_str());
  free_editor(editor);
  unlink(path);
}
BENCHMARK(BM_Save)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

KNOT_BENCHMARK_MAIN();
