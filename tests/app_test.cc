// The queue between threads, the exit summary, and the process helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
void log_refuses_planted_link_and_creates_private_file() {
  const char *path = "/tmp/log.txt";
  struct stat st;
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

// Makes /tmp of this process a fresh folder of its own: a private mount
// namespace (in a user namespace when not root) with folder bound over /tmp.
bool private_tmp(const std::string &folder) {
  uid_t uid = geteuid();
  gid_t gid = getegid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    auto write_file = [](const char *file, const std::string &text) {
      int fd = open(file, O_WRONLY);
      bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      return false;
  }
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(folder.c_str(), "/tmp", nullptr, MS_BIND, nullptr) == 0;
}

// Whatever /tmp/log.txt holds already: the test runs in a child whose /tmp
// is a scratch folder, which it neither meets nor touches. Only where no
// namespace can be had, and no log exists, does it run in place.
TEST(Log, RefusesPlantedLinkAndCreatesPrivateFile) {
  char folder[] = "/tmp/knot-log-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!private_tmp(folder)) _exit(77);
    log_refuses_planted_link_and_creates_private_file();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  rmdir(folder);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) {
    struct stat st;
    if (lstat("/tmp/log.txt", &st) == 0) GTEST_SKIP() << "no private /tmp to be had, and a /tmp/log.txt exists";
    log_refuses_planted_link_and_creates_private_file();
    return;
  }
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks failed in the child (above)";
}
