// The program's threads: the run flag, the event queue, the loop counters and
// the bodies of the input and worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "editor.h"
#include "queue.h"
#include "ui.h"

extern std::atomic<bool> running;
extern Queue<KeyEvent> event_queue;
extern std::atomic<uint64_t> render_frames;
extern std::atomic<uint64_t> worker_frames;

void input_listener();
void background_worker(Editor *editor);

// The summary printed at exit: run time and the rates of both loops, each
// number in the stream's default (six significant digits) form.
std::string format_summary(double seconds, uint64_t renders, uint64_t workers);

// The whole run: terminal, editor, threads, render loop, summary.
int run_editor(int argc, char **argv);
