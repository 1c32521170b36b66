// The program's threads: the run flag, the event queue, the loop counters and
// the bodies of the input and worker threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "editor.h"
#include "queue.h"
#include "ui.h"

extern std::atomic<bool> running;
extern Queue<KeyEvent> event_queue;
extern std::atomic<uint64_t> render_frames;
extern std::atomic<uint64_t> worker_frames;

void input_listener();
void background_worker(Editor *editor);

// The whole run: terminal, editor, threads, render loop, summary.
int run_editor(int argc, char **argv);
