// The system clipboard through the terminal: OSC 52, which reaches the
// user's own machine over ssh and through tmux (set-clipboard on).
#include <cerrno>
#include <string>
#include <unistd.h>

#include "ui.h"

// Base64-encodes the bytes into one sequence built whole in memory before any is written; len 0
// sends an empty payload.
void write_clipboard(const char *text, size_t len) {
  static constexpr char DIGITS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "\x1b]52;c;";
  out.reserve(out.size() + (len + 2) / 3 * 4 + 2);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  for (size_t i = 0; i < len; i += 3) {
    // Missing bytes of a short last group stay zero and their digits become '=': "Hi" gives v =
    // 0x486900, sent as "SGk=".
    uint32_t v = static_cast<uint32_t>(s[i]) << 16;
    if (i + 1 < len) v |= static_cast<uint32_t>(s[i + 1]) << 8;
    if (i + 2 < len) v |= s[i + 2];
    out += DIGITS[(v >> 18) & 63];
    out += DIGITS[(v >> 12) & 63];
    out += i + 1 < len ? DIGITS[(v >> 6) & 63] : '=';
    out += i + 2 < len ? DIGITS[v & 63] : '=';
  }
  out += "\x1b\\";
  for (size_t done = 0; done < out.size();) {
    ssize_t n = write(STDOUT_FILENO, out.data() + done, out.size() - done);
    // A write may take only part, so done advances by n; other errors drop the rest silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}
