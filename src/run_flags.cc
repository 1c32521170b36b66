// The run-wide flags, initialised before main.
#include "run_flags.h"

std::atomic<bool> running{true};
std::atomic<bool> window_changed{false};
std::atomic<uint64_t> render_frames{0};
std::atomic<uint64_t> worker_frames{0};
std::atomic<int> exit_signal{0};
