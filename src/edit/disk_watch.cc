// The watch on the file's folder: a thread of its own sleeps on inotify and
// wakes the render loop when anything happens to the file's name there (a
// write, a replace by rename, a removal), so the loop looks at once.
#include <atomic>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>

#include "editor.h"
#include "journal.h"
#include "wake.h"

struct DiskWatch {
  int notify_fd = -1;
  int stop_fd = -1;
  std::string name;              // the file's name in its folder
  std::atomic<bool> seen{false}; // something happened to it since the loop last looked
  std::thread thread;
};

// What happens to a name in a folder that can change the file it names.
static constexpr uint32_t NAME_EVENTS =
    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// The folder itself going away takes the file with it.
static constexpr uint32_t FOLDER_EVENTS = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_Q_OVERFLOW;

static void watch_loop(DiskWatch *watch) {
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd fds[2] = {{watch->notify_fd, POLLIN, 0}, {watch->stop_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    ssize_t n = read(watch->notify_fd, events, sizeof events);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    bool ours = false;
    for (ssize_t at = 0; at < n;) {
      const inotify_event *e = reinterpret_cast<const inotify_event *>(events + at);
      ours = ours || (e->mask & FOLDER_EVENTS) || (e->len && watch->name == e->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (ours) {
      watch->seen = true;
      wake_render();
    }
  }
}

void watch_file(Session *session) {
  if (!session || session->watch) return;
  std::string real = journal_real_path(session->buffer.file.path);
  size_t slash = real.rfind('/');
  if (real.empty() || slash == std::string::npos) return;
  DiskWatch *watch = new (std::nothrow) DiskWatch;
  if (!watch) return;
  watch->name = real.substr(slash + 1);
  std::string folder = slash == 0 ? "/" : real.substr(0, slash);
  watch->notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watch->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool ok = watch->notify_fd >= 0 && watch->stop_fd >= 0 &&
            inotify_add_watch(watch->notify_fd, folder.c_str(), NAME_EVENTS | FOLDER_EVENTS | IN_ONLYDIR) >= 0;
  if (ok) {
    try {
      watch->thread = std::thread(watch_loop, watch);
    } catch (...) {
      ok = false;
    }
  }
  if (!ok) {
    // Without a watch the file is still looked at where the terminal
    // reports focus, and at every save.
    if (watch->notify_fd >= 0) close(watch->notify_fd);
    if (watch->stop_fd >= 0) close(watch->stop_fd);
    delete watch;
    return;
  }
  session->watch = watch;
}

void unwatch_file(Session *session) {
  DiskWatch *watch = session ? session->watch : nullptr;
  if (!watch) return;
  session->watch = nullptr;
  uint64_t one = 1;
  if (write(watch->stop_fd, &one, sizeof one) != sizeof one) {
    // A thread that cannot be told keeps its descriptors until the end.
    watch->thread.detach();
    return;
  }
  watch->thread.join();
  close(watch->notify_fd);
  close(watch->stop_fd);
  delete watch;
}

bool file_event_seen(Session *session) { return session->watch && session->watch->seen.exchange(false); }
