// The queue between threads, the exit summary, and the process helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "app.h"
#include "queue.h"
#include "utils.h"

TEST(Queue, PopsInArrivalOrderAndLeavesOutUntouchedWhenEmpty) {
  Queue<int> q;
  int out = -7;
  EXPECT_FALSE(q.pop(out));
  EXPECT_EQ(out, -7);
  // Only the push that finds the queue empty says so: the one that must wake
  // a consumer which drained it.
  for (int i = 0; i < 5; i++) EXPECT_EQ(q.push(i), i == 0) << i;
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(q.pop(out));
    EXPECT_EQ(out, i);
  }
  EXPECT_FALSE(q.pop(out));
  EXPECT_EQ(out, 4);
  EXPECT_TRUE(q.push(9)) << "empty again";
}

TEST(Queue, OneProducerOneConsumerLoseNothing) {
  Queue<int> q;
  constexpr int N = 100000;
  std::thread producer([&] {
    for (int i = 0; i < N; i++) q.push(i);
  });
  int expected = 0, out;
  while (expected < N)
    if (q.pop(out)) {
      ASSERT_EQ(out, expected++);
    }
  producer.join();
}

TEST(Summary, NumbersUseTheShortestSixDigitForm) {
  struct Case {
    double seconds;
    uint64_t renders, workers;
    const char *runtime, *render, *worker;
  } cases[] = {
      {2.0, 120, 100, "2", "60", "50"},            // whole numbers carry no decimal point
      {3.0, 100, 7, "3", "33.3333", "2.33333"},    // six significant digits
      {1250000.0, 1, 0, "1.25e+06", "8e-07", "0"}, // exponent form when shorter
  };
  for (const Case &c : cases) {
    std::string expected = std::string("\n======= Performance Summary =======\n") + "Runtime: " + c.runtime + "s\n" +
                           "Render loop FPS: " + c.render + "Hz\n" + "Worker loop FPS: " + c.worker + "Hz\n" +
                           "===================================\n";
    EXPECT_EQ(format_summary(c.seconds, c.renders, c.workers), expected) << c.runtime;
  }
  // The first line names the copy of unsaved changes, when there is one.
  EXPECT_EQ(format_summary(2.0, 120, 100, "unsaved changes kept in a.rb.save").substr(0, 53),
            "unsaved changes kept in a.rb.save\n======= Performance");
}

TEST(ExeDir, IsTheDirectoryOfThisTestProgram) {
  char target[4096];
  ssize_t n = readlink("/proc/self/exe", target, sizeof(target) - 1);
  ASSERT_GT(n, 0);
  std::string exe(target, static_cast<size_t>(n));
  std::string dir = get_exe_dir();
  EXPECT_EQ(dir, exe.substr(0, exe.rfind('/')));
  EXPECT_NE(dir.back(), '/');
}

// The log lives in world-writable /tmp: it must never write through a link
// someone planted there, and must create its file private to the user.
TEST(Log, RefusesPlantedLinkAndCreatesPrivateFile) {
  const char *path = "/tmp/log.txt";
  struct stat st;
  bool existed = lstat(path, &st) == 0;
  if (existed && !S_ISLNK(st.st_mode)) GTEST_SKIP() << "a real /tmp/log.txt exists; left alone";

  char victim[] = "/tmp/knot-log-victim-XXXXXX";
  int fd = mkstemp(victim);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(path);
  ASSERT_EQ(symlink(victim, path), 0);
  log("secret %d", 42);
  ASSERT_EQ(stat(victim, &st), 0);
  EXPECT_EQ(st.st_size, 0) << "log followed a planted link";
  unlink(path);
  unlink(victim);

  log("line %s", "one");
  ASSERT_EQ(lstat(path, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  char buf[64] = {};
  fd = open(path, O_RDONLY);
  ASSERT_GE(fd, 0);
  ssize_t n = ::read(fd, buf, sizeof(buf) - 1);
  close(fd);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "line one\n");
  unlink(path);
}
