// The three threads: the input listener, the background worker and the
// render loop on the main thread, and the summary printed at exit.
#include "app.h"

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "ts.h"
#include "wake.h"

Queue<KeyEvent> event_queue;

// Steady, so a change of the system clock during a run cannot skew the rates.
static std::chrono::steady_clock::time_point start_time = std::chrono::steady_clock::now();

// The longest a loop sleeps while it knows work is coming.
static constexpr int LOOP_PERIOD_MS = 16;
static constexpr char CTRL_Q = 17;

void input_listener() {
  while (running) {
    KeyEvent event = read_key();
    if (event.key_type == KEY_NONE) continue;
    if (event.key_type == KEY_CHAR && event.c == CTRL_Q) stop_run();
    event_queue.push(event);
    wake_render();
  }
}

// Sleeps until there is work or the run ends. Work still there right after
// a cycle (a parse given up, memory short) is taken up again when woken or
// after one period, never in a spin.
static void wait_for_work(Editor *editor) {
  int timeout_ms = worker_has_work(editor) ? LOOP_PERIOD_MS : -1;
  while (running) {
    wait_woken(WAKE_WORKER, -1, timeout_ms);
    if (!running || worker_has_work(editor)) return;
    timeout_ms = -1;
  }
}

void background_worker(Editor *editor) {
  while (running) {
    worker_frames++;
    ts_collect_spans(editor);
    wait_for_work(editor);
  }
}

// Composes and writes a frame only when something it shows may have changed:
// the first turn, a turn that handled events, or new spans from the worker.
// Between turns it sleeps until a key, a publication or a signal wakes it,
// so a key's frame is written as soon as the key arrives, keys that came
// together are drawn once, and an idle editor makes no turn at all.
static void render_loop(Editor *editor) {
  FrameMark mark{};
  while (running) {
    render_frames++;
    bool handled = false;
    KeyEvent event;
    while (event_queue.pop(event)) {
      handle_editor_event(editor, event);
      release_event(&event);
      handled = true;
    }
    if (frame_due(editor, &mark, handled)) {
      render_editor(editor);
      render();
    }
    // The worker sleeps until told: an edit or a move of the view is news.
    bool spans_due = worker_has_work(editor);
    if (spans_due) wake_worker();
    // While spans are due the wait stays within one period, as it always
    // was, so their frame never hangs on a wake-up alone.
    wait_woken(WAKE_RENDER, -1, spans_due ? LOOP_PERIOD_MS : -1);
  }
}

std::string format_summary(double seconds, uint64_t renders, uint64_t workers) {
  std::ostringstream out;
  out << "\n======= Performance Summary =======\n"
      << "Runtime: " << seconds << "s\n"
      << "Render loop FPS: " << static_cast<double>(renders) / seconds << "Hz\n"
      << "Worker loop FPS: " << static_cast<double>(workers) / seconds << "Hz\n"
      << "===================================\n";
  return out.str();
}

int run_editor(int argc, char **argv) {
  Coord window = start_screen();
  const char *path = argc >= 2 ? argv[1] : "ts.cpp";
  Editor *editor = new_editor(path, Coord{0, 0}, window);
  if (!editor) {
    end_screen();
    fputs("Failed to load editor\n", stderr);
    return 1;
  }
  // Without its descriptors a loop still runs, polling at the old period.
  wake_init();
  start_time = std::chrono::steady_clock::now();
  std::thread input(input_listener);
  std::thread worker(background_worker, editor);

  render_loop(editor);

  // However the loop ended, the other two are awake to see it.
  stop_run();
  input.join();
  worker.join();
  KeyEvent left;
  while (event_queue.pop(left)) release_event(&left);
  std::chrono::duration<double> run_time = std::chrono::steady_clock::now() - start_time;
  end_screen();
  std::string summary = format_summary(run_time.count(), render_frames, worker_frames);
  fwrite(summary.data(), 1, summary.size(), stdout);
  fflush(stdout);
  free_editor(editor);
  return 0;
}
