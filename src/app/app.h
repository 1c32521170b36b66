// The program's threads: the event queue, the bodies of the input and worker
// threads, the summary, and the whole run. Defined in app.cc.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "editor.h"
#include "queue.h"
#include "run_flags.h"
#include "ui.h"

// Keys from the input thread to the render loop, in the order typed.
extern Queue<KeyEvent> event_queue;

// The input thread's body: decodes standard input into events, pushes each on
// event_queue and wakes the render loop, until the run ends; Ctrl-Q ends it
// (stop_run) and is pushed too. Never touches the editor.
void input_listener();
// The worker thread's body: a ts_collect_spans cycle on the buffer's text and
// colouring, then sleep until there is work (worker_has_work) or the run
// ends. Both must outlive it: join before free_editor.
void background_worker(Text *text, Colouring *colouring);

// The summary printed at exit: run time and the rates of both loops, each
// number in the stream's default (six significant digits) form. Its first
// line is first_line (empty when nothing is to be said first).
std::string format_summary(double seconds, uint64_t renders, uint64_t workers, const std::string &first_line = "");

// What `knot --help` prints: usage and the keys, from the key table.
std::string help_text();

// The whole run: terminal, session, threads, render loop, summary. argv[1] is
// the file (default "ts.cpp"), or --help / --version, which print and return
// 0 without touching the terminal. Unsaved changes are kept in PATH.save at
// every end of the run but a crash. Returns the exit status: 0 after Ctrl-Q
// or the end of input, 1 when the file cannot be loaded ("knot: PATH:
// reason", then "Failed to load editor", on stderr) or the terminal fails;
// SIGHUP, SIGTERM and SIGINT end the process with that signal once the
// changes are kept (a second one of the same kind at once). The end waits
// for the worker at most 50 ms; a worker still busy then is left running and
// the process ends with the status (_exit) rather than returning. Main thread.
int run_editor(int argc, char **argv);
