// Process helpers (the executable's directory, the diagnostic log) and text
// measurement in grapheme clusters.
#include "utils.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "grapheme.h"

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

uint32_t grapheme_strlen(const char *str) {
  if (!str) return 0;
  uint32_t count = 0;
  // SIZE_MAX: the cluster search stops at the terminating NUL itself, so the
  // string is walked once, without a strlen first.
  while (*str != '\0') {
    size_t n = grapheme_next_character_break_utf8(str, SIZE_MAX);
    str += n == 0 ? 1 : n;
    count++;
  }
  return count;
}

uint32_t grapheme_strlen(const char *str, uint32_t len) {
  if (!str) return 0;
  uint32_t count = 0;
  for (uint32_t pos = 0; pos < len; count++) {
    size_t n = grapheme_next_character_break_utf8(str + pos, len - pos);
    pos += n == 0 ? 1 : static_cast<uint32_t>(n);
  }
  return count;
}

// Length of a line for the column helpers: a final LF is not a column (a CR
// before it stays one).
static uint32_t line_length(const char *str, uint32_t len) { return len > 0 && str[len - 1] == '\n' ? len - 1 : len; }

// strlen clamped to the 32-bit offsets the editor uses.
static uint32_t string_length(const char *str) {
  size_t len = strlen(str);
  return len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(len);
}

uint32_t get_visual_col_from_bytes(const char *str, uint32_t byte_offset) {
  if (!str) return 0;
  return get_visual_col_from_bytes(str, string_length(str), byte_offset);
}

uint32_t get_visual_col_from_bytes(const char *str, uint32_t len, uint32_t byte_offset) {
  if (!str) return 0;
  len = line_length(str, len);
  uint32_t pos = 0, column = 0;
  while (pos < byte_offset && pos < len) {
    uint32_t n = static_cast<uint32_t>(grapheme_next_character_break_utf8(str + pos, len - pos));
    // A cluster counts only once byte_offset reaches its end.
    if (pos + n > byte_offset) break;
    pos += n;
    column++;
  }
  return column;
}

uint32_t get_bytes_from_visual_col(const char *str, uint32_t column) {
  if (!str) return 0;
  return get_bytes_from_visual_col(str, string_length(str), column);
}

uint32_t get_bytes_from_visual_col(const char *str, uint32_t len, uint32_t column) {
  if (!str) return 0;
  len = line_length(str, len);
  uint32_t pos = 0;
  for (uint32_t i = 0; i < column && pos < len; i++)
    pos += static_cast<uint32_t>(grapheme_next_character_break_utf8(str + pos, len - pos));
  return pos;
}
