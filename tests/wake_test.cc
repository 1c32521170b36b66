// The wake-ups between the loops: seen once however many came, across
// threads and from a signal handler, beside a descriptor's input, and the
// end of the run reaching every loop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include "run_flags.h"
#include "wake.h"

namespace {

// Long enough never to run out on a loaded machine; a wait that ends by
// timeout reports WAKE_NOTHING, so a missed wake fails instead of hanging.
constexpr int LONG_MS = 20000;

class Wake : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(wake_init());
    // No wake left over from an earlier test.
    for (int t = 0; t < WAKE_TARGETS; t++) wait_woken(static_cast<WakeTarget>(t), -1, 0);
  }
  void TearDown() override { running = true; }
};

TEST_F(Wake, ManyWakesBeforeTheWaitAreSeenOnceAndOnlyByTheirTarget) {
  wake_worker();
  wake_worker();
  wake_worker();
  EXPECT_EQ(wait_woken(WAKE_RENDER, -1, 0), WAKE_NOTHING);
  EXPECT_EQ(wait_woken(WAKE_WORKER, -1, 0), WAKE_WOKEN);
  EXPECT_EQ(wait_woken(WAKE_WORKER, -1, 0), WAKE_NOTHING);
  EXPECT_EQ(wait_woken(WAKE_RENDER, -1, 10), WAKE_NOTHING) << "times out unwoken";
}

// Whether thread tid of this process sleeps in poll or ppoll now, by the
// system call /proc shows it in.
bool asleep_in_poll(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

TEST_F(Wake, AnotherThreadEndsAWaitWithNoTimeout) {
  int seen = -1;
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = static_cast<pid_t>(syscall(SYS_gettid));
    seen = wait_woken(WAKE_RENDER, -1, -1);
  });
  // The wake must end a wait already asleep, not one yet to begin.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(LONG_MS);
  while (!(tid != 0 && asleep_in_poll(tid)) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(asleep_in_poll(tid)) << "the waiter never slept in poll";
  wake_render();
  waiter.join();
  EXPECT_EQ(seen, WAKE_WOKEN);
}

void wake_from_handler(int) { wake_render(); }

TEST_F(Wake, ASignalHandlerWakesTheRenderLoop) {
  struct sigaction action {
  }, old{};
  action.sa_handler = wake_from_handler;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
  int seen = -1;
  std::thread waiter([&] { seen = wait_woken(WAKE_RENDER, -1, LONG_MS); });
  raise(SIGUSR1);
  waiter.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(seen, WAKE_WOKEN);
}

TEST_F(Wake, DescriptorInputAndHangUpAreReadyWithoutAWake) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(wait_woken(WAKE_INPUT, fds[0], 0), WAKE_NOTHING);
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  EXPECT_EQ(wait_woken(WAKE_INPUT, fds[0], LONG_MS), WAKE_READY);
  char byte;
  ASSERT_EQ(read(fds[0], &byte, 1), 1);
  wake(WAKE_INPUT);
  EXPECT_EQ(wait_woken(WAKE_INPUT, fds[0], LONG_MS), WAKE_WOKEN);
  close(fds[1]);
  EXPECT_EQ(wait_woken(WAKE_INPUT, fds[0], LONG_MS), WAKE_READY) << "hang-up";
  close(fds[0]);
}

TEST_F(Wake, StopRunClearsTheFlagAndWakesEveryLoop) {
  stop_run();
  EXPECT_FALSE(running);
  for (int t = 0; t < WAKE_TARGETS; t++) EXPECT_EQ(wait_woken(static_cast<WakeTarget>(t), -1, 0), WAKE_WOKEN) << t;
}

} // namespace
