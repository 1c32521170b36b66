// Replace all (Ctrl-E, `a`) on 1 MiB and 100 MiB beside `sed s/x/y/g` on
// the same text in the same run, with one match every hundred bytes (a
// million on 100 MiB); the key typed right after a replace-all; and Find
// `^def` on 100 MiB, to its first match and to the end of its count.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_common.h"
#include "editor.h"
#include "ui.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lines of a hundred bytes, each with one x, and a def at the start of every
// tenth.
std::string text_of(size_t size) {
  std::string text;
  text.reserve(size + 128);
  for (size_t i = 0; text.size() < size; i++) {
    std::string line = i % 10 == 0 ? "def method_" : "  value = ";
    line += std::to_string(i) + " # x marks ";
    line.resize(99, '.');
    text += line + "\n";
  }
  text.resize(size);
  return text;
}

KeyEvent key(char c) {
  KeyEvent event{};
  event.key_type = KEY_CHAR;
  event.c = c;
  event.utf8_len = 1;
  event.utf8[0] = c;
  return event;
}

void type(Session *editor, const std::string &keys) {
  for (char c : keys) handle_editor_event(editor, key(c));
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Ctrl-E x Enter y Enter a, timed from `a` until every replacement is made,
// slices as the render loop runs them; then the key after it.
void BM_ReplaceAll(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::string text = text_of(size);
  for (auto _ : state) {
    state.PauseTiming();
    Session *editor = editor_on_file(text, ".txt", ViewSize{24, 80});
    if (!editor) return fail_bench(state, "no editor");
    type(editor, "\x05x\ry\r");
    while (replace_busy(editor)) replace_work(editor);
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    type(editor, "a");
    uint64_t slices = 0;
    double longest = 0;
    while (replace_busy(editor)) {
      Clock::time_point slice = Clock::now();
      replace_work(editor);
      longest = std::max(longest, seconds_since(slice));
      slices++;
    }
    double took = seconds_since(start);
    state.PauseTiming();
    if (editor->message.text.rfind("Replaced ", 0) != 0) return fail_bench(state, "replace did not end");
    Clock::time_point after = Clock::now();
    type(editor, "z");
    state.counters["key_after_ms"] = seconds_since(after) * 1e3;
    state.counters["replace_s"] = took;
    state.counters["slices"] = static_cast<double>(slices);
    state.counters["longest_slice_ms"] = longest * 1e3;
    state.counters["history_MiB"] = static_cast<double>(editor->buffer.history.bytes) / (1 << 20);
    free_editor(editor);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReplaceAll)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// sed over the same text, from a file to a file, as a shell runs it.
void BM_SedAll(benchmark::State &state) {
  size_t size = static_cast<size_t>(state.range(0)) << 20;
  std::string in = "/tmp/knot-bench-sed-XXXXXX";
  int fd = mkstemp(in.data());
  if (fd < 0) return fail_bench(state, "no scratch file");
  std::string text = text_of(size);
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written) return fail_bench(state, "scratch file not written");
  std::string command = "sed s/x/y/g " + in + " > " + in + ".out";
  for (auto _ : state)
    if (system(command.c_str()) != 0) fail_bench(state, "sed failed");
  unlink(in.c_str());
  unlink((in + ".out").c_str());
}
BENCHMARK(BM_SedAll)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ctrl-F ^def on 100 MiB: the key (its own slice finds the first match),
// then the count of all to its end.
void BM_FindLineStart100MiB(benchmark::State &state) {
  std::string text = text_of(100u << 20);
  for (auto _ : state) {
    state.PauseTiming();
    Session *editor = editor_on_file(text, ".txt", ViewSize{24, 80});
    if (!editor) return fail_bench(state, "no editor");
    type(editor, "\x06^de");
    while (find_busy(editor)) find_work(editor);
    state.ResumeTiming();
    Clock::time_point start = Clock::now();
    type(editor, "f");
    double key = seconds_since(start);
    while (find_busy(editor)) find_work(editor);
    double count = seconds_since(start);
    state.PauseTiming();
    if (editor->message.text.find(" of ") == std::string::npos) return fail_bench(state, "no count");
    state.counters["key_ms"] = key * 1e3;
    state.counters["count_s"] = count;
    free_editor(editor);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FindLineStart100MiB)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
  return run_with_ratios(argc, argv, {{"BM_ReplaceAll/1", "BM_SedAll/1"}, {"BM_ReplaceAll/100", "BM_SedAll/100"}});
}
