// Arbitrary bytes through the display width, the cluster counter and the
// column helpers: no read past the end of the text (each call gets an exactly
// sized heap copy, so the address sanitizer sees any overread), counted and
// terminated forms agree, and byte offsets and columns convert into each
// other at cluster boundaries.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "grapheme.h"
#include "ui.h"
#include "utils.h"

namespace {

// An exactly sized heap copy, with a terminator only when asked for.
struct HeapCopy {
  std::unique_ptr<char[]> bytes;
  HeapCopy(const std::string &text, bool terminated) : bytes(new char[text.size() + (terminated ? 1 : 0)]) {
    memcpy(bytes.get(), text.data(), text.size());
    if (terminated) bytes[text.size()] = '\0';
  }
  const char *get() const { return bytes.get(); }
};

// Cluster boundaries of text[0, len) as the cluster search finds them.
std::vector<uint32_t> boundaries(const char *text, uint32_t len) {
  std::vector<uint32_t> out{0};
  uint32_t pos = 0;
  while (pos < len) {
    size_t n = grapheme_next_character_break_utf8(text + pos, len - pos);
    FUZZ_CHECK(n >= 1 && n <= len - pos, "cluster of %zu bytes at %u of %u", n, pos, len);
    pos += static_cast<uint32_t>(n);
    out.push_back(pos);
  }
  return out;
}

void check_counted(const std::string &line) {
  HeapCopy copy(line, false);
  const char *s = copy.get();
  uint32_t len = static_cast<uint32_t>(line.size());
  std::vector<uint32_t> all = boundaries(s, len);
  FUZZ_CHECK(grapheme_strlen(s, len) == all.size() - 1, "grapheme_strlen %u, %zu clusters", grapheme_strlen(s, len),
             all.size() - 1);

  // The columns of a line leave out its final newline.
  uint32_t line_len = len > 0 && s[len - 1] == '\n' ? len - 1 : len;
  std::vector<uint32_t> cut = boundaries(s, line_len);
  uint32_t clusters = static_cast<uint32_t>(cut.size() - 1);
  // Each helper call walks the line: sample about 64 clusters, not all.
  uint32_t stride = static_cast<uint32_t>(cut.size() / 64 + 1);
  for (uint32_t k = 0; k < cut.size(); k += stride) {
    uint32_t col = get_visual_col_from_bytes(s, len, cut[k]);
    FUZZ_CHECK(col == k, "byte %u starts column %u, helper says %u", cut[k], k, col);
    uint32_t byte = get_bytes_from_visual_col(s, len, k);
    FUZZ_CHECK(byte == cut[k], "column %u starts at byte %u, helper says %u", k, cut[k], byte);
  }
  // Inside a cluster: the cluster's own column.
  for (uint32_t k = 0; k + 1 < cut.size(); k += stride)
    for (uint32_t b = cut[k] + 1; b < cut[k + 1]; b++)
      FUZZ_CHECK(get_visual_col_from_bytes(s, len, b) == k, "byte %u inside column %u", b, k);
  FUZZ_CHECK(get_bytes_from_visual_col(s, len, clusters + 5) == line_len, "column past the end");
  FUZZ_CHECK(get_visual_col_from_bytes(s, len, len + 5) == clusters, "byte past the end");
}

// The terminated forms stop at the first NUL, like the counted ones given
// the length up to it.
void check_terminated(const std::string &text) {
  std::string upto = text.substr(0, text.find('\0'));
  HeapCopy copy(upto, true);
  const char *s = copy.get();
  uint32_t len = static_cast<uint32_t>(upto.size());
  FUZZ_CHECK(grapheme_strlen(s) == grapheme_strlen(s, len), "terminated and counted counts differ");
  size_t whole = grapheme_next_character_break_utf8(s, SIZE_MAX);
  FUZZ_CHECK(whole <= len && (len == 0 || whole >= 1), "cluster to NUL of %zu bytes in %u", whole, len);
  for (uint32_t b = 0; b <= len + 1; b += 1 + b / 8)
    FUZZ_CHECK(get_visual_col_from_bytes(s, b) == get_visual_col_from_bytes(s, len, b),
               "terminated and counted columns differ at byte %u", b);
  uint32_t clusters = grapheme_strlen(s, len);
  for (uint32_t c = 0; c <= clusters + 1; c += 1 + c / 8)
    FUZZ_CHECK(get_bytes_from_visual_col(s, c) == get_bytes_from_visual_col(s, len, c),
               "terminated and counted offsets differ at column %u", c);
}

void check_decode(const std::string &text) {
  HeapCopy copy(text, false);
  for (size_t pos = 0; pos < text.size();) {
    uint_least32_t cp = 0;
    size_t n = grapheme_decode_utf8(copy.get() + pos, text.size() - pos, &cp);
    FUZZ_CHECK(n >= 1, "decode consumed nothing at %zu", pos);
    FUZZ_CHECK(cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF), "decoded U+%X", static_cast<unsigned>(cp));
    // A sequence cut off by the end reports the length it needed.
    pos += n;
  }
}

// Display width reads up to the terminator only, never goes negative, and
// counts printable ASCII one column a character.
void check_width(const std::string &text) {
  std::string upto = text.substr(0, text.find('\0'));
  HeapCopy copy(upto, true);
  int width = display_width(copy.get());
  FUZZ_CHECK(width >= 0 && static_cast<size_t>(width) <= 4 * upto.size() + 4, "width %d of %zu bytes", width,
             upto.size());
  std::string ascii;
  for (char c : upto)
    if (c >= 0x20 && c < 0x7f) ascii += c;
  HeapCopy plain(ascii, true);
  FUZZ_CHECK(display_width(plain.get()) == static_cast<int>(ascii.size()), "printable ASCII of %zu bytes is %d wide",
             ascii.size(), display_width(plain.get()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 4096) size = 4096;
  std::string text(reinterpret_cast<const char *>(data), size);
  check_counted(text);
  check_terminated(text);
  check_decode(text);
  check_width(text);
  return 0;
}
