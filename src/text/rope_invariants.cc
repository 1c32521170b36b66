// The checker of the rope's invariants.
#include "rope_invariants.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rope_bytes.h"

namespace {

// Deeper than the iterators' stack: a cycle, or a tree no operation builds.
constexpr uint32_t DEPTH_LIMIT = 64;

// Returns false so that a check can record its fault and leave in one return statement; what is
// kept as a pointer, so pass a string literal.
bool fail(Fault *fault, const char *what, const char *where) {
  fault->what = what;
  snprintf(fault->where, sizeof(fault->where), "%s", where);
  return false;
}

// path holds the L/R steps from the root to node, depth of them.
bool node_holds(const Knot *node, char *path, uint32_t depth, bool check_bytes, Fault *fault) {
  path[depth] = '\0';
  const char *where = depth ? path : "root";
  // Tested before any deeper step is written: at depth 64 the terminator above has just filled
  // path's last byte.
  if (depth >= DEPTH_LIMIT) return fail(fault, "deeper than the iterators' stack", where);
  const Knot *l = node->left, *r = node->right;
  if (!l && !r) {
    if (node->depth != 0) return fail(fault, "leaf with a nonzero depth", where);
    if (node->char_count == 0 && depth > 0) return fail(fault, "empty leaf in a text that has bytes", where);
    // Must precede the newline count, which would otherwise read past the leaf's capacity.
    if (node->char_count > node->chunk_size) return fail(fault, "leaf holds more bytes than its capacity", where);
    if (check_bytes && count_newlines(knot_data(node), node->char_count) != node->line_count)
      return fail(fault, "leaf's line_count is not its newline count", where);
    return true;
  }
  if (!l || !r) return fail(fault, "inner node with one child", where);
  path[depth] = 'L';
  // Children are checked before this node's own sums, so those compare against counts already
  // verified below.
  if (!node_holds(l, path, depth + 1, check_bytes, fault)) return false;
  path[depth] = 'R';
  if (!node_holds(r, path, depth + 1, check_bytes, fault)) return false;
  // The descents overwrote path from here on; cutting it again makes where name this node.
  path[depth] = '\0';
  // Added in 64 bits, since a 32-bit sum could wrap and match: 3,000,000,000 + 2,000,000,000 would
  // become 705,032,704.
  if (uint64_t{l->char_count} + r->char_count != node->char_count)
    return fail(fault, "char_count is not the children's sum", where);
  if (uint64_t{l->line_count} + r->line_count != node->line_count)
    return fail(fault, "line_count is not the children's sum", where);
  if (node->depth != 1 + std::max(l->depth, r->depth)) return fail(fault, "depth is not 1 + the deeper child's", where);
  if (l->depth > r->depth + 1 || r->depth > l->depth + 1)
    return fail(fault, "children's depths differ by more than 1", where);
  if (node->chunk_size != l->chunk_size) return fail(fault, "chunk_size differs from the left child's", where);
  return true;
}

// Needs a tree that node_holds accepted: a node with one child would lead to a null dereference.
uint32_t leaf_count(const Knot *node) {
  if (!node->left && !node->right) return 1;
  return leaf_count(node->left) + leaf_count(node->right);
}

} // namespace

uint32_t rope_depth_bound(uint32_t leaves) {
  // Zero leaves count as one, keeping log2 finite; 8 leaves give 1.5 * 3 + 2 = 6.5, cut to 6.
  double bound = 1.5 * std::log2(std::max(leaves, 1u)) + 2;
  return std::min(static_cast<uint32_t>(bound), 63u);
}

bool rope_invariants(const Knot *rope, Fault *fault, bool check_bytes) {
  *fault = Fault{};
  if (!rope) return true;
  char path[DEPTH_LIMIT + 1];
  if (!node_holds(rope, path, 0, check_bytes, fault)) return false;
  if (rope->depth > rope_depth_bound(leaf_count(rope)))
    return fail(fault, "deeper than the bound for its leaf count", "root");
  return true;
}
