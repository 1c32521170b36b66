// Wake-ups between the threads, one eventfd per loop: a wake adds to its
// counter, the loop's poll sees it readable, and the read that clears it
// takes every wake that came since the last one.
#include "wake.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "run_flags.h"

// Lock-free atomics, so the signal handlers may read them.
static std::atomic<int> wake_fds[WAKE_TARGETS] = {-1, -1, -1};

bool wake_init() {
  bool all = true;
  for (std::atomic<int> &slot : wake_fds) {
    if (slot.load() >= 0) continue;
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) all = false;
    else slot.store(fd);
  }
  return all;
}

void wake(WakeTarget target) {
  int fd = wake_fds[target].load();
  if (fd < 0) return;
  int saved_errno = errno;
  uint64_t one = 1;
  // Fails only with the counter near its limit, which is woken already.
  ssize_t ignored = write(fd, &one, sizeof(one));
  (void)ignored;
  errno = saved_errno;
}

void stop_run() {
  running = false;
  for (int target = 0; target < WAKE_TARGETS; target++) wake(static_cast<WakeTarget>(target));
}

// Takes every wake-up counted so far.
static void clear_wake(int own) {
  uint64_t count;
  ssize_t ignored = read(own, &count, sizeof(count));
  (void)ignored;
}

int wait_woken(WakeTarget target, int fd, int timeout_ms) {
  int own = wake_fds[target].load();
  pollfd fds[2];
  nfds_t n = 0;
  int own_at = -1, fd_at = -1;
  if (own >= 0) {
    fds[n] = pollfd{own, POLLIN, 0};
    own_at = static_cast<int>(n++);
  }
  if (fd >= 0) {
    fds[n] = pollfd{fd, POLLIN, 0};
    fd_at = static_cast<int>(n++);
  }
  // Nothing could wake this loop: it looks again after a short sleep.
  if (own < 0 && (timeout_ms < 0 || timeout_ms > WAKE_FALLBACK_MS)) timeout_ms = WAKE_FALLBACK_MS;
  int r = poll(fds, n, timeout_ms);
  if (r < 0 && errno != EINTR) {
    // Out of kernel memory, most likely: sleep rather than spin on it.
    poll(nullptr, 0, WAKE_FALLBACK_MS);
    return WAKE_NOTHING;
  }
  if (r <= 0) return WAKE_NOTHING;
  int seen = WAKE_NOTHING;
  if (own_at >= 0 && fds[own_at].revents) {
    clear_wake(own);
    seen |= WAKE_WOKEN;
  }
  if (fd_at >= 0 && fds[fd_at].revents) seen |= WAKE_READY;
  return seen;
}
