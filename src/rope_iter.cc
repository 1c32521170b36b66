// Forward iterators over the rope: line by line, leaf by leaf, byte by byte.
// Each keeps its own stack of nodes, so walking allocates nothing.
#include <cstdlib>
#include <cstring>

#include "rope.h"
#include "rope_bytes.h"

namespace {

const uint8_t STACK_CAPACITY = 64;

// A root-to-leaf path must fit the stack: depth + 1 nodes.
bool fits_stack(const Knot *rope) { return rope->depth < STACK_CAPACITY; }

// Walks down from node to a leaf, pushing every node and going to the left
// child (the right one when there is no left). False if the stack overflows.
bool push_leftmost(Knot **stack, uint8_t *stack_size, Knot *node, Knot **leaf_out) {
  while (node) {
    if (*stack_size == STACK_CAPACITY) return false;
    stack[(*stack_size)++] = node;
    if (knot_is_leaf(node)) {
      *leaf_out = node;
      return true;
    }
    node = node->left ? node->left : node->right;
  }
  return false;
}

// Moves a line iterator to the leaf after its current one; the stack holds the
// whole path from the root, so climb until a parent has an unvisited right side.
void iter_advance_leaf(LineIterator *it) {
  if (it->stack_size == 0) {
    it->leaf = nullptr;
    return;
  }
  Knot *child = it->stack[--it->stack_size];
  while (it->stack_size > 0) {
    Knot *parent = it->stack[it->stack_size - 1];
    if (child == parent->left && parent->right) {
      Knot *leaf = nullptr;
      if (!push_leftmost(it->stack, &it->stack_size, parent->right, &leaf)) break;
      it->leaf = leaf;
      it->offset = 0;
      return;
    }
    child = parent;
    it->stack_size--;
  }
  it->leaf = nullptr;
}

}  // namespace

LineIterator *begin_l_iter(Knot *rope, uint32_t line) {
  if (!rope || line > rope->line_count || !fits_stack(rope)) return nullptr;
  LineIterator *it = static_cast<LineIterator *>(malloc(sizeof(LineIterator)));
  if (!it) return nullptr;
  it->leaf = nullptr;
  it->stack_size = 0;
  it->offset = 0;
  it->line = line;
  if (line == 0) {
    if (push_leftmost(it->stack, &it->stack_size, rope, &it->leaf)) return it;
    free(it);
    return nullptr;
  }
  // Descend to the leaf holding newline line - 1 and start just after it; no
  // bytes of the previous line are copied.
  uint32_t k = line - 1;
  Knot *node = rope;
  while (node && it->stack_size < STACK_CAPACITY) {
    it->stack[it->stack_size++] = node;
    if (knot_is_leaf(node)) {
      int64_t at = nth_newline_in(knot_data(node), node->char_count, k);
      if (at < 0) break;
      it->leaf = node;
      it->offset = static_cast<uint32_t>(at + 1);
      return it;
    }
    uint32_t left_lines = node->left ? node->left->line_count : 0;
    if (k < left_lines) {
      node = node->left;
    } else {
      k -= left_lines;
      node = node->right;
    }
  }
  free(it);
  return nullptr;
}

char *next_line(LineIterator *it, uint32_t *len_out) {
  if (len_out) *len_out = 0;
  if (!it || !it->leaf) return nullptr;
  size_t capacity = 128, used = 0;
  char *buffer = static_cast<char *>(malloc(capacity));
  if (!buffer) return nullptr;
  bool ended_by_newline = false;
  while (it->leaf) {
    Knot *leaf = it->leaf;
    if (it->offset >= leaf->char_count) {
      iter_advance_leaf(it);
      continue;
    }
    const char *start = knot_data(leaf) + it->offset;
    uint32_t available = leaf->char_count - it->offset;
    const char *newline = static_cast<const char *>(memchr(start, '\n', available));
    uint32_t piece = newline ? static_cast<uint32_t>(newline - start) + 1 : available;
    if (used + piece + 1 > capacity) {
      capacity = 2 * capacity + piece;
      char *grown = static_cast<char *>(realloc(buffer, capacity));
      if (!grown) {
        free(buffer);
        return nullptr;
      }
      buffer = grown;
    }
    memcpy(buffer + used, start, piece);
    used += piece;
    it->offset += piece;
    if (newline) {
      ended_by_newline = true;
      break;
    }
  }
  if (used == 0 && !ended_by_newline) {
    free(buffer);
    return nullptr;
  }
  buffer[used] = '\0';
  it->line++;
  if (len_out) *len_out = static_cast<uint32_t>(used);
  return buffer;
}
