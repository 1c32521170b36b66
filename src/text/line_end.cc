// Line ends and the byte order mark, read from the rope a byte or three at
// a time.
#include "line_end.h"

#include <string>

bool line_has_crlf(Knot *root, const LineExtent &extent) {
  // Equal lengths mean no newline, so a CR ending the last line counts as text; an empty line has
  // no byte before its newline to read.
  if (!root || extent.full == extent.len || extent.len == 0) return false;
  char last = 0;
  read_into(root, extent.start + extent.len - 1, 1, &last);
  return last == '\r';
}

uint32_t line_text_len(Knot *root, const LineExtent &extent) {
  // Cannot wrap below zero, as a CR was found within len: "ab\r\n" has full 4, len 3 and gives 2.
  return line_has_crlf(root, extent) ? extent.len - 1 : extent.len;
}

LineEnd line_end_of(Knot *root, const LineExtent &extent, LineEnd fallback) {
  if (extent.full == extent.len) return fallback;
  return line_has_crlf(root, extent) ? LINE_END_CRLF : LINE_END_LF;
}

uint32_t text_first_byte(Knot *root) {
  if (!root || root->char_count < BOM_LEN) return 0;
  char head[BOM_LEN];
  read_into(root, 0, BOM_LEN, head);
  return std::string_view(head, BOM_LEN) == "\xEF\xBB\xBF" ? BOM_LEN : 0;
}

std::string with_crlf(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 16);
  for (size_t i = 0; i < bytes.size(); i++) {
    // Looks back in the input, not in out, so "a\n\r\n" becomes "a\r\n\r\n" and existing pairs
    // stay single.
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
    out += bytes[i];
  }
  return out;
}
