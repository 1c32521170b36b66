// The background worker against a thread that edits and renders at the same
// time (the data races are the thread sanitizer's to find); when both stop,
// the spans are those of a fresh parse of the final text.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>

#include "app.h"
#include "highlight_support.h"
#include "ts.h"

namespace {

// What a frame does with the text and spans: both locks shared, a cursor
// walk over every byte.
uint64_t render_once(Editor *editor) {
  std::shared_lock<std::shared_mutex> text_lock(editor->knot_mutex);
  std::shared_lock<std::shared_mutex> span_lock(editor->span_mutex);
  uint32_t length = editor->root->char_count;
  char *bytes = read(editor->root, 0, length);
  SpanCursor cursor(editor->spans);
  cursor.sync(0);
  uint64_t sum = 0;
  for (uint32_t b = 0; b < length; b++)
    if (const Highlight *hl = cursor.get_highlight(b)) sum += hl->fg + uint8_t(bytes[b]);
  free(bytes);
  return sum;
}

} // namespace

TEST(HighlightWorker, EditsAndFramesDuringCycles) {
  std::string text;
  while (text.size() < 20000) text += "class A\n  def f(x) = \"v#{x}\" # note\n  B = :c\nend\n";
  Editor *editor = make_highlight_editor(text);
  std::thread worker(background_worker, editor);
  // Edits during the first parse would leave it without a tree: let it finish.
  for (int wait = 0; wait < 500 && render_once(editor) == 0; wait++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::mt19937 rng(99);
  const char *fragments[] = {"\"", "#{", "}", "# c\n", "def g\n", "end\n", "x", "\n", "'", "=begin\n"};
  uint64_t seen = 0;
  for (int step = 0; step < 300; step++) {
    uint32_t pos = rng() % (text.size() + 1);
    if (rng() % 3 == 0 && pos < text.size()) {
      edit_editor(editor, pos, 1, "");
      text.erase(pos, 1);
    } else {
      std::string fragment = fragments[rng() % 10];
      edit_editor(editor, pos, 0, fragment);
      text.insert(pos, fragment);
    }
    if (step % 10 == 0) seen += render_once(editor);
    // Mostly faster than a cycle, with pauses in which cycles can complete.
    std::this_thread::sleep_for(std::chrono::microseconds(step % 25 == 0 ? 40000 : 500));
  }
  running = false;
  worker.join();
  running = true;
  EXPECT_GT(worker_frames.load(), 0u);
  EXPECT_GT(seen, 0u);
  ts_collect_spans(editor);
  EXPECT_EQ(editor_text(editor), text);
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, text));
  free_editor(editor);
}
