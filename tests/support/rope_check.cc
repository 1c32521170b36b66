// The rope checker as the tests use it, and small helpers.
#include "rope_check.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// Checks ropes, turns them back into text, and builds by hand a huge rope whose levels share one
// leaf. check_loaded runs check_rope before anything else, because collect_leaves follows both
// children of every inner node without testing them for null.
uint32_t rope_leaf_count(const Knot *rope) {
  if (!rope) return 0;
  if (!rope->left && !rope->right) return 1;
  return rope_leaf_count(rope->left) + rope_leaf_count(rope->right);
}

std::string check_rope(const Knot *rope) {
  Fault fault;
  if (rope_invariants(rope, &fault)) return "";
  return std::string(fault.where) + ": " + fault.what;
}

static void collect_leaves(const Knot *node, std::vector<const Knot *> &out) {
  if (!node->left && !node->right) {
    out.push_back(node);
    return;
  }
  collect_leaves(node->left, out);
  collect_leaves(node->right, out);
}

std::string check_loaded(const Knot *rope) {
  std::string fault = check_rope(rope);
  if (!fault.empty() || !rope) return fault;
  std::vector<const Knot *> leaves;
  collect_leaves(rope, leaves);
  // For chunk_size 64 this is 64 - 4 = 60 bytes.
  uint32_t fill = rope->chunk_size - rope->chunk_size / 16;
  for (size_t i = 0; i < leaves.size(); i++) {
    uint32_t bytes = leaves[i]->char_count;
    bool last = i + 1 == leaves.size();
    if ((!last && bytes != fill) || bytes > fill || (last && bytes == 0 && leaves.size() > 1)) {
      return "leaf " + std::to_string(i) + " of " + std::to_string(leaves.size()) + " holds " + std::to_string(bytes) +
             " bytes, fill limit " + std::to_string(fill);
    }
  }
  // Counts up to the smallest depth whose 2^depth reaches the number of leaves: 1 leaf gives 0, 5
  // leaves give 3.
  uint32_t least = 0;
  while ((size_t{1} << least) < leaves.size()) least++;
  if (rope->depth != least) {
    return "depth " + std::to_string(rope->depth) + " for " + std::to_string(leaves.size()) + " leaves, least " +
           std::to_string(least);
  }
  return "";
}

std::string rope_text(Knot *rope) {
  if (!rope) return "";
  char *bytes = read(rope, 0, rope->char_count);
  if (!bytes) return "<read failed>";
  // Built from the length, so zero bytes in the text are kept.
  std::string text(bytes, rope->char_count);
  free(bytes);
  return text;
}

Knot *shared_leaf_rope(uint32_t levels, uint32_t leaf_bytes) {
  // Made by hand: load fills leaves only to 15/16 of their capacity, so it
  // would give two leaves, and the chain below would share only the first.
  Knot *node = static_cast<Knot *>(malloc(sizeof(Knot) + leaf_bytes + 1));
  *node = Knot{nullptr, nullptr, 0, leaf_bytes, 0, leaf_bytes};
  memset(knot_data(node), 'x', leaf_bytes);
  // Each level doubles the text without another leaf: a leaf of 4 bytes under 3 levels stands for
  // 32.
  for (uint32_t i = 0; i < levels; i++) {
    Knot *up = static_cast<Knot *>(malloc(sizeof(Knot)));
    *up = Knot{node, node, static_cast<uint8_t>(node->depth + 1), node->chunk_size, 0, 2 * node->char_count};
    node = up;
  }
  return node;
}

void free_shared_rope(Knot *rope) {
  // Both children are the same node, so following left meets each node once; going down both sides
  // would free the shared ones twice.
  while (rope) {
    Knot *below = rope->left;
    free(rope);
    rope = below;
  }
}
