// Run-wide flags every thread tests: whether the run goes on, and the loop
// counters the summary reports. Defined in run_flags.cc.
#pragma once

#include <atomic>
#include <cstdint>

// The run flag: true until the run ends (Ctrl-Q, end of input). Every loop
// tests it at the top of each turn; nothing sets it again once cleared.
extern std::atomic<bool> running;
// Set by the SIGWINCH handler (lock-free, so a handler may set it) and after
// a stop or a continue: the window may have a new size and the terminal may
// show anything, so the render loop reads the size, lays the view out again
// and repaints every cell. Cleared by the render loop when it acts on it.
extern std::atomic<bool> window_changed;
// Turns the render loop and the worker have made.
extern std::atomic<uint64_t> render_frames;
extern std::atomic<uint64_t> worker_frames;
// The signal (SIGHUP, SIGTERM, SIGINT or SIGQUIT) that asked the run to end,
// or 0. Set by the signal handler alone; the render loop then keeps the
// unsaved changes and ends the run with that signal.
extern std::atomic<int> exit_signal;

// The end of a run has two parties that must not overlap: the copy of the
// unsaved changes, and a repeated signal that ends the process at once.
// Whichever comes first wins, once; both are async-signal-safe.
// begin_keeping: true when the copy may begin (no handler is ending the
// process), and from then on end_at_once is false. Main thread, once.
bool begin_keeping();
// end_at_once: true when the process may end at once (no copy has begun),
// and from then on begin_keeping is false. Any thread or handler.
bool end_at_once();
