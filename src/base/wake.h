// Wake-ups between the threads: each of the three loops sleeps on a
// descriptor of its own until another thread, or a signal handler, has work
// for it, so an idle editor makes no turn at all. Defined in wake.cc.
#pragma once

// Who a wake-up is for.
enum WakeTarget : int {
  WAKE_RENDER = 0, // the render loop: events queued, spans published, a signal's flag set
  WAKE_WORKER = 1, // the background worker: the text or the view moved, the run ended
  WAKE_INPUT = 2,  // the input thread: the run ended
  WAKE_TARGETS = 3
};

// The most a loop ever sleeps when it has no descriptor to sleep on: a
// system out of descriptors still runs, at the old fixed period.
constexpr int WAKE_FALLBACK_MS = 16;

// Makes the descriptors (non-blocking eventfds, closed on exec). Main thread,
// before any other thread starts; repeatable (descriptors made already are
// kept). False when one could not be made: its waits then fall back to
// sleeping at most WAKE_FALLBACK_MS.
bool wake_init();

// Marks target woken: its next wait_woken returns at once, one wake-up or
// many alike. Async-signal-safe (one write(2), errno kept), so the signal
// handlers that only set a flag call it; any thread. Does nothing before
// wake_init.
void wake(WakeTarget target);
// The two everyone calls: the render loop (from a signal handler too), and
// the worker (after an edit or a move of the view).
inline void wake_render() { wake(WAKE_RENDER); }
inline void wake_worker() { wake(WAKE_WORKER); }

// Ends the run: clears `running` (run_flags.h), then wakes every loop so that
// none sleeps on. Async-signal-safe; any thread.
void stop_run();

// What wait_woken saw, as bits.
enum WakeSeen : int { WAKE_NOTHING = 0, WAKE_WOKEN = 1, WAKE_READY = 2 };

// Sleeps until target is woken, fd (when it is not -1) has input or hangs
// up, or timeout_ms passes (-1: no limit); then clears target's wake-up, so
// wakes that came before the call are seen once. Returns WAKE_WOKEN and/or
// WAKE_READY (fd readable, hung up or invalid), or WAKE_NOTHING on timeout
// and on an interrupted wait. Only the one thread that owns target calls it.
int wait_woken(WakeTarget target, int fd, int timeout_ms);
