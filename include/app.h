// The program's threads: the event queue, the bodies of the input and worker
// threads, the summary, and the whole run. Defined in src/app.cc.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "editor.h"
#include "queue.h"
#include "run_flags.h"
#include "ui.h"

extern Queue<KeyEvent> event_queue;

void input_listener();
void background_worker(Editor *editor);

// The summary printed at exit: run time and the rates of both loops, each
// number in the stream's default (six significant digits) form.
std::string format_summary(double seconds, uint64_t renders, uint64_t workers);

// The whole run: terminal, editor, threads, render loop, summary.
int run_editor(int argc, char **argv);
