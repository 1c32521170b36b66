// Ctrl-]'s matching bracket: by the syntax tree, where its brackets are
// tokens of the same node, else by counting brackets through the text.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "language.h"
#include "rope.h"
#include "ts.h"

namespace {

// How much of the text one read takes while counting.
constexpr uint32_t COUNT_BLOCK = 64 * 1024;

char byte_at(Knot *root, uint32_t pos) {
  char c = 0;
  read_into(root, pos, 1, &c);
  return c;
}

// The pair byte c opens (open) or closes; null for a byte that is neither.
const BracketPair *pair_of(const Language &language, char c, bool *open) {
  for (const BracketPair &pair : language.brackets) {
    if (pair.open[0] == c && !pair.open[1]) {
      *open = true;
      return &pair;
    }
    if (pair.close[0] == c && !pair.close[1]) {
      *open = false;
      return &pair;
    }
  }
  return nullptr;
}

// The sibling token of the bracket at pos that closes (or opens) it.
bool by_tree(TSTree *tree, const BracketPair &pair, bool open, uint32_t pos, uint32_t *out) {
  TSNode node = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), pos, pos + 1);
  if (ts_node_is_null(node) || ts_node_start_byte(node) != pos || ts_node_child_count(node) != 0) return false;
  if (strcmp(ts_node_type(node), open ? pair.open : pair.close) != 0) return false;
  const char *want = open ? pair.close : pair.open;
  for (TSNode other = open ? ts_node_next_sibling(node) : ts_node_prev_sibling(node); !ts_node_is_null(other);
       other = open ? ts_node_next_sibling(other) : ts_node_prev_sibling(other)) {
    if (ts_node_child_count(other) == 0 && strcmp(ts_node_type(other), want) == 0 && !ts_node_is_missing(other)) {
      *out = ts_node_start_byte(other);
      return true;
    }
  }
  return false;
}

// Counts the pair's brackets from pos on (or back), a block at a time.
bool by_counting(Knot *root, const BracketPair &pair, bool open, uint32_t pos, uint32_t *out) {
  uint32_t size = root->char_count;
  uint64_t depth = 0;
  char mine = open ? pair.open[0] : pair.close[0], other = open ? pair.close[0] : pair.open[0];
  char *block = static_cast<char *>(malloc(COUNT_BLOCK));
  if (!block) return false;
  bool found = false;
  if (open) {
    for (uint32_t at = pos; at < size && !found;) {
      uint32_t n = std::min(COUNT_BLOCK, size - at);
      read_into(root, at, n, block);
      for (uint32_t i = 0; i < n; i++) {
        if (block[i] == mine) depth++;
        else if (block[i] == other && --depth == 0) {
          *out = at + i;
          found = true;
          break;
        }
      }
      at += n;
    }
  } else {
    for (uint32_t end = pos + 1; end > 0 && !found;) {
      uint32_t n = std::min(COUNT_BLOCK, end);
      uint32_t at = end - n;
      read_into(root, at, n, block);
      for (uint32_t i = n; i-- > 0;) {
        if (block[i] == mine) depth++;
        else if (block[i] == other && --depth == 0) {
          *out = at + i;
          found = true;
          break;
        }
      }
      end = at;
    }
  }
  free(block);
  return found;
}

} // namespace

BracketMatch matching_bracket(const Language &language, const Text &text, Colouring *colouring, uint32_t pos,
                              uint32_t *out) {
  Knot *root = text.root;
  if (!root) return BRACKET_NONE;
  uint32_t size = root->char_count;
  bool open = false;
  const BracketPair *pair = pos < size ? pair_of(language, byte_at(root, pos), &open) : nullptr;
  if (!pair && pos > 0) {
    pos--;
    pair = pair_of(language, byte_at(root, pos), &open);
  }
  if (!pair) return BRACKET_NONE;
  TSTree *tree = colouring ? tree_for_text(colouring) : nullptr;
  bool found = tree && by_tree(tree, *pair, open, pos, out);
  if (tree) drop_tree(colouring, tree);
  // Without a tree, or where it has no pair of tokens (a bracket in a
  // string, text it cannot make sense of), brackets are counted.
  if (!found) found = by_counting(root, *pair, open, pos, out);
  return found ? BRACKET_FOUND : BRACKET_UNMATCHED;
}
