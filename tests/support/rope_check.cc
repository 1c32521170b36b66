// Walks a rope and reports the first broken invariant.
#include "rope_check.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

std::string node_name(const Knot *node, const std::string &path) {
  return (path.empty() ? std::string("root") : path) + " (depth " + std::to_string(node->depth) + ")";
}

std::string check_node(const Knot *node, const std::string &path) {
  const Knot *l = node->left, *r = node->right;
  if (!l && !r) {
    if (node->depth != 0) return node_name(node, path) + ": leaf with nonzero depth";
    if (node->char_count == 0 && !path.empty()) return node_name(node, path) + ": empty leaf in a non-empty rope";
    if (node->char_count > node->chunk_size) {
      return node_name(node, path) + ": leaf holds " + std::to_string(node->char_count) + " bytes, capacity " +
             std::to_string(node->chunk_size);
    }
    uint32_t newlines = 0;
    for (uint32_t i = 0; i < node->char_count; i++) newlines += knot_data(node)[i] == '\n';
    if (newlines != node->line_count) {
      return node_name(node, path) + ": line_count " + std::to_string(node->line_count) + " but " +
             std::to_string(newlines) + " newlines";
    }
    return "";
  }
  if (!l || !r) return node_name(node, path) + ": inner node with one child";
  std::string fault = check_node(l, path + "L");
  if (fault.empty()) fault = check_node(r, path + "R");
  if (!fault.empty()) return fault;
  if (node->char_count != l->char_count + r->char_count) return node_name(node, path) + ": char_count is not the sum";
  if (node->line_count != l->line_count + r->line_count) return node_name(node, path) + ": line_count is not the sum";
  if (node->depth != 1 + std::max(l->depth, r->depth)) return node_name(node, path) + ": depth is not 1 + max";
  if (l->depth > r->depth + 1 || r->depth > l->depth + 1) {
    return node_name(node, path) + ": children's depths " + std::to_string(l->depth) + " and " +
           std::to_string(r->depth) + " differ by more than 1";
  }
  if (node->chunk_size != l->chunk_size) return node_name(node, path) + ": chunk_size differs from the left child's";
  return "";
}

} // namespace

uint32_t rope_depth_bound(uint32_t leaves) {
  double bound = 1.5 * std::log2(std::max(leaves, 1u)) + 2;
  return std::min(static_cast<uint32_t>(bound), 63u);
}

uint32_t rope_leaf_count(const Knot *rope) {
  if (!rope) return 0;
  if (!rope->left && !rope->right) return 1;
  return rope_leaf_count(rope->left) + rope_leaf_count(rope->right);
}

std::string check_rope(const Knot *rope) {
  if (!rope) return "";
  std::string fault = check_node(rope, "");
  if (!fault.empty()) return fault;
  uint32_t leaves = rope_leaf_count(rope);
  if (rope->depth > rope_depth_bound(leaves)) {
    return "depth " + std::to_string(rope->depth) + " exceeds the bound " + std::to_string(rope_depth_bound(leaves)) +
           " for " + std::to_string(leaves) + " leaves";
  }
  return "";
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
  uint32_t fill = rope->chunk_size - rope->chunk_size / 16;
  for (size_t i = 0; i < leaves.size(); i++) {
    uint32_t bytes = leaves[i]->char_count;
    bool last = i + 1 == leaves.size();
    if ((!last && bytes != fill) || bytes > fill || (last && bytes == 0 && leaves.size() > 1)) {
      return "leaf " + std::to_string(i) + " of " + std::to_string(leaves.size()) + " holds " + std::to_string(bytes) +
             " bytes, fill limit " + std::to_string(fill);
    }
  }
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
  std::string text(bytes, rope->char_count);
  free(bytes);
  return text;
}

Knot *shared_leaf_rope(uint32_t levels, uint32_t leaf_bytes) {
  std::string bytes(leaf_bytes, 'x');
  Knot *node = load(bytes.data(), leaf_bytes, 8192);
  for (uint32_t i = 0; i < levels; i++) {
    Knot *up = static_cast<Knot *>(malloc(sizeof(Knot)));
    *up = Knot{node, node, static_cast<uint8_t>(node->depth + 1), node->chunk_size, 0, 2 * node->char_count};
    node = up;
  }
  return node;
}

void free_shared_rope(Knot *rope) {
  while (rope) {
    Knot *below = rope->left;
    free(rope);
    rope = below;
  }
}
