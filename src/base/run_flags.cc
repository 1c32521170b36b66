// The run-wide flags, initialised before main.
#include "run_flags.h"

std::atomic<bool> running{true};
std::atomic<bool> window_changed{false};
std::atomic<uint64_t> render_frames{0};
std::atomic<uint64_t> worker_frames{0};
std::atomic<int> exit_signal{0};

// Who owns the end of the run: nobody yet, the copy of the changes, or a
// handler ending the process at once. Lock-free, so a handler may take it.
enum EndOwner : int { END_OPEN = 0, END_KEEPING = 1, END_AT_ONCE = 2 };
static std::atomic<int> end_owner{END_OPEN};

static bool take_end(int owner) {
  int open = END_OPEN;
  return end_owner.compare_exchange_strong(open, owner) || open == owner;
}

bool begin_keeping() { return take_end(END_KEEPING); }

bool end_at_once() { return take_end(END_AT_ONCE); }
