// The rope's line index: line numbers to byte offsets and back, by one descent
// guided by the line and byte counts cached in every node.
#include <cstdint>

#include "rope.h"
#include "rope_bytes.h"

namespace {

// Rope offset of newline number k, or -1 when the rope has no such newline.
// Signed 64-bit, so that no offset of 2 GiB or more reads as negative.
int64_t find_nth_newline_offset(const Knot *node, uint32_t k) {
  int64_t base = 0;
  while (node && k < node->line_count) {
    if (knot_is_leaf(node)) {
      int64_t at = nth_newline_in(knot_data(node), node->char_count, k);
      return at < 0 ? -1 : base + at;
    }
    uint32_t left_lines = node->left ? node->left->line_count : 0;
    if (k < left_lines) {
      node = node->left;
    } else {
      k -= left_lines;
      base += node->left ? node->left->char_count : 0;
      node = node->right;
    }
  }
  return -1;
}

}  // namespace

uint32_t line_to_byte(Knot *rope, uint32_t line, uint32_t *len_out) {
  if (!rope) {
    if (len_out) *len_out = 0;
    return 0;
  }
  uint32_t size = rope->char_count;
  uint32_t start = 0;
  if (line > 0) {
    int64_t f = find_nth_newline_offset(rope, line - 1);
    start = f < 0 ? size : static_cast<uint32_t>(f + 1);
  }
  if (len_out) {
    int64_t g = find_nth_newline_offset(rope, line);
    uint32_t end = g < 0 ? size : static_cast<uint32_t>(g + 1);
    *len_out = start < end ? end - start : 0;
  }
  return start;
}

uint32_t byte_to_line(Knot *rope, uint32_t pos) {
  uint32_t line = 0;
  const Knot *node = rope;
  while (node) {
    if (pos >= node->char_count) return line + node->line_count;
    if (knot_is_leaf(node)) return line + count_newlines(knot_data(node), pos);
    uint32_t left_size = node->left ? node->left->char_count : 0;
    if (pos < left_size) {
      node = node->left;
    } else {
      pos -= left_size;
      line += node->left ? node->left->line_count : 0;
      node = node->right;
    }
  }
  return line;
}
