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

} // namespace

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

namespace {

// The leaf iterator's stack holds the current leaf on top and, under it, the
// ancestors whose right subtree has not been entered yet.
bool init_k_iter(LeafIterator *it, Knot *rope) {
  it->leaf = nullptr;
  it->stack_size = 0;
  return fits_stack(rope) && push_leftmost(it->stack, &it->stack_size, rope, &it->leaf);
}

// A ByteIterator and its LeafIterator in one malloc block: the ByteIterator
// comes first, so free() of it releases both.
struct ByteIteratorBlock {
  ByteIterator bytes;
  LeafIterator leaves;
};

} // namespace

LeafIterator *begin_k_iter(Knot *rope) {
  if (!rope) return nullptr;
  LeafIterator *it = static_cast<LeafIterator *>(malloc(sizeof(LeafIterator)));
  if (!it) return nullptr;
  if (init_k_iter(it, rope)) return it;
  free(it);
  return nullptr;
}

char *next_leaf(LeafIterator *it, uint32_t *len_out) {
  if (len_out) *len_out = 0;
  if (!it || !it->leaf) return nullptr;
  Knot *current = it->leaf;
  char *bytes = knot_data(current);
  bytes[current->char_count] = '\0'; // the leaf's spare byte
  if (len_out) *len_out = current->char_count;
  Knot *prev = current;
  while (it->stack_size > 0) {
    Knot *top = it->stack[--it->stack_size];
    if (top->right && top->right != prev) {
      if (!push_leftmost(it->stack, &it->stack_size, top->right, &it->leaf)) break;
      return bytes;
    }
    prev = top;
  }
  it->leaf = nullptr;
  return bytes;
}

ByteIterator *begin_b_iter(Knot *rope) {
  ByteIteratorBlock *block = static_cast<ByteIteratorBlock *>(malloc(sizeof(ByteIteratorBlock)));
  if (!block) return nullptr;
  ByteIterator *it = &block->bytes;
  *it = ByteIterator{nullptr, 0, 0, 0, nullptr};
  if (rope) {
    if (!init_k_iter(&block->leaves, rope)) {
      free(block);
      return nullptr;
    }
    it->leaves = &block->leaves;
  }
  return it;
}

char next_byte(ByteIterator *it, bool *ended) {
  if (ended) *ended = false;
  if (it && it->leaf_bytes && it->offset < it->leaf_size) return it->leaf_bytes[it->offset++];
  while (it) {
    it->leaf_start += it->offset;
    it->offset = 0;
    uint32_t size = 0;
    // The leaf's byte count, not its string length: a NUL is an ordinary byte.
    char *bytes = it->leaves ? next_leaf(it->leaves, &size) : nullptr;
    it->leaf_bytes = bytes;
    it->leaf_size = size;
    if (!bytes) break;
    if (size > 0) {
      it->offset = 1;
      return bytes[0];
    }
  }
  if (ended) *ended = true;
  return 0;
}
