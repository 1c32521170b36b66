// Process helpers (the executable's directory, the diagnostic log) and text
// measurement in grapheme clusters.
#include "utils.h"

#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string get_exe_dir() {
  char path[4096];
  // At most 4095 bytes, so the terminator always fits.
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n < 0) return "";
  path[n] = '\0';
  std::string full(path, static_cast<size_t>(n));
  size_t slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(0, slash);
}

void log(const char *fmt, ...) {
  // /tmp is world-writable: never follow a planted link, never write into a
  // file that is not ours, never create one that others can read.
  int fd = open("/tmp/log.txt", O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    return;
  }
  char line[4096];
  va_list args;
  va_start(args, fmt);
  int n = vsnprintf(line, sizeof(line) - 1, fmt, args);
  va_end(args);
  if (n >= 0) {
    size_t len = static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n) : sizeof(line) - 2;
    line[len] = '\n';
    // One write per line, so lines from several threads never interleave.
    ssize_t ignored = write(fd, line, len + 1);
    (void)ignored;
  }
  close(fd);
}
