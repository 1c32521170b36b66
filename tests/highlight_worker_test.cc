// The background worker against a thread that edits, scrolls and renders at
// the same time, from the first parse on (the data races are the thread
// sanitizer's to find): spans keep being published while the edits come, and
// when both stop, the window in view is drawn as a fresh parse colours it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>

#include "app.h"
#include "highlight_support.h"
#include "ts.h"

namespace {

// What a frame does with the text and spans: both locks shared, the spans
// walked over the bytes in view from first, and the window recorded.
uint64_t render_once(Session *editor, uint32_t first) {
  std::shared_lock<std::shared_mutex> text_lock(editor->buffer.text.text_lock);
  std::shared_lock<std::shared_mutex> span_lock(editor->buffer.colouring.span_lock);
  uint32_t length = editor->buffer.text.root->char_count;
  first = std::min(first, length);
  uint32_t end = std::min(length, first + 2000);
  char *bytes = read(editor->buffer.text.root, first, end - first);
  SpanCursor cursor = frame_span_cursor(&editor->buffer.colouring);
  cursor.sync(first);
  uint64_t sum = 0;
  for (uint32_t b = first; b < end; b++)
    if (const Highlight *hl = cursor.get_highlight(b)) sum += hl->fg + uint8_t(bytes[b - first]);
  free(bytes);
  record_view(editor->buffer.text, &editor->buffer.colouring, editor->view.size.rows, editor->view.size.cols, first,
              end);
  return sum;
}

} // namespace

TEST(HighlightWorker, EditsAndFramesDuringCycles) {
  std::string text;
  while (text.size() < 20000) text += "class A\n  def f(x) = \"v#{x}\" # note\n  B = :c\nend\n";
  Session *editor = make_highlight_editor(text);
  editor->view.size = ViewSize{24, 80};
  std::thread worker(background_worker, &editor->buffer.text, &editor->buffer.colouring);
  std::mt19937 rng(99);
  uint32_t top = 0;
  const char *fragments[] = {"\"", "#{", "}", "# c\n", "def g\n", "end\n", "x", "\n", "'", "=begin\n"};
  uint64_t seen = 0;
  int pauses = 0;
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
    if (step % 20 == 0) top = rng() % uint32_t(text.size());
    if (step % 10 == 0) seen += render_once(editor, top);
    if (step % 25 == 0) {
      // A pause in which a cycle completes: the worker publishes the spans
      // of the text as it stands before the edits go on.
      uint64_t version = editor->buffer.text.version;
      bool caught_up = false;
      for (auto start = std::chrono::steady_clock::now();
           !caught_up && std::chrono::steady_clock::now() - start < std::chrono::seconds(60);) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::shared_lock<std::shared_mutex> lock(editor->buffer.colouring.span_lock);
        caught_up = editor->buffer.colouring.spans_published && editor->buffer.colouring.spans_version == version;
      }
      ASSERT_TRUE(caught_up) << "step " << step << ": no spans of the text after its edits";
      pauses++;
    } else {
      // Mostly faster than a cycle: edits land while the worker parses.
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  uint64_t published;
  {
    std::shared_lock<std::shared_mutex> lock(editor->buffer.colouring.span_lock);
    published = editor->buffer.colouring.publications;
  }
  running = false;
  worker.join();
  running = true;
  EXPECT_GT(worker_frames.load(), 0u);
  EXPECT_GE(published, uint64_t(pauses)) << "colours froze while the edits came";
  EXPECT_GT(seen, 0u);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  EXPECT_EQ(editor_text(editor), text);
  ByteRange window = editor->buffer.colouring.window;
  EXPECT_LE(window.start, top);
  EXPECT_EQ(drawn_styles(editor, window), fresh_styles(editor, text, window));
  free_editor(editor);
}
