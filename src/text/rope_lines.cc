// The rope's line index: line numbers to byte offsets and back, by one descent
// guided by the line and byte counts cached in every node.
#include <cstdint>

#include "rope.h"
#include "rope_bytes.h"

namespace {

// Where newline number k lies: its leaf, that leaf's rope offset and the
// newline's index in it (-1 when the rope has no such newline).
struct NewlinePlace {
  const Knot *leaf;
  int64_t leaf_start;
  int64_t index;
};

NewlinePlace locate_newline(const Knot *node, uint32_t k) {
  int64_t base = 0;
  while (node && k < node->line_count) {
    if (knot_is_leaf(node)) return {node, base, nth_newline_in(knot_data(node), node->char_count, k)};
    uint32_t left_lines = node->left ? node->left->line_count : 0;
    if (k < left_lines) {
      node = node->left;
    } else {
      k -= left_lines;
      base += node->left ? node->left->char_count : 0;
      node = node->right;
    }
  }
  return {nullptr, 0, -1};
}

// Rope offset of newline number k, or -1 when the rope has no such newline.
// Signed 64-bit, so that no offset of 2 GiB or more reads as negative.
int64_t find_nth_newline_offset(const Knot *node, uint32_t k) {
  NewlinePlace place = locate_newline(node, k);
  return place.index < 0 ? -1 : place.leaf_start + place.index;
}

} // namespace

uint32_t line_to_byte(Knot *rope, uint32_t line, uint32_t *len_out) {
  if (!rope) {
    if (len_out) *len_out = 0;
    return 0;
  }
  uint32_t size = rope->char_count;
  uint32_t start = 0;
  int64_t end = -1; // one past the line's newline, when found
  if (line > 0) {
    NewlinePlace place = locate_newline(rope, line - 1);
    if (place.index < 0) {
      start = size;
    } else {
      start = static_cast<uint32_t>(place.leaf_start + place.index + 1);
      // The line's own newline is usually in the same leaf: look there before
      // descending again.
      const char *rest = knot_data(place.leaf) + place.index + 1;
      const void *newline = memchr(rest, '\n', place.leaf->char_count - place.index - 1);
      if (newline) end = start + (static_cast<const char *>(newline) - rest) + 1;
    }
  }
  if (len_out) {
    if (end < 0) {
      int64_t g = find_nth_newline_offset(rope, line);
      end = g < 0 ? size : g + 1;
    }
    *len_out = start < end ? static_cast<uint32_t>(end - start) : 0;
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
