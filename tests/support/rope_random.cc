// Builds ropes of random shape by loading and editing random text.
#include "rope_random.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Builds ropes whose bytes the caller also has as a plain string. halving cuts the text
// recursively and assembles the nodes itself, while make_random_rope goes through load, insert and
// erase and repeats each edit on its string. The random choices all come from the caller's
// generator.
static Knot *halving(const char *bytes, uint32_t len, uint32_t chunk_size) {
  if (len > chunk_size - chunk_size / 16) {
    uint32_t half = len / 2;
    Knot *left = halving(bytes, half, chunk_size);
    Knot *right = left ? halving(bytes + half, len - half, chunk_size) : nullptr;
    Knot *node = right ? static_cast<Knot *>(malloc(sizeof(Knot))) : nullptr;
    // A failure in either half or in the node itself arrives here; what was built is released
    // before null goes up the recursion.
    if (!node) {
      free_rope(left);
      free_rope(right);
      return nullptr;
    }
    uint8_t depth = static_cast<uint8_t>(1 + std::max(left->depth, right->depth));
    *node = Knot{left, right, depth, chunk_size, left->line_count + right->line_count, len};
    return node;
  }
  Knot *leaf = static_cast<Knot *>(malloc(sizeof(Knot) + chunk_size + 1));
  if (!leaf) return nullptr;
  memcpy(knot_data(leaf), bytes, len);
  uint32_t lines = static_cast<uint32_t>(std::count(bytes, bytes + len, '\n'));
  *leaf = Knot{nullptr, nullptr, 0, chunk_size, lines, len};
  return leaf;
}

Knot *load_halving(const std::string &text, uint32_t chunk_size) {
  return halving(text.data(), static_cast<uint32_t>(text.size()), chunk_size);
}

std::string random_text(std::mt19937 &rng, size_t len, const std::string &alphabet) {
  std::string text(len, ' ');
  for (char &c : text) c = alphabet[rng() % alphabet.size()];
  return text;
}

void empty_random_leaf(std::mt19937 &rng, RandomRope *rope) {
  if (!rope->root) return;
  const Knot *node = rope->root;
  uint32_t offset = 0;
  // offset adds up the bytes left of the path, so at the leaf it is that leaf's position in the
  // text. Every turn is an even chance, which makes shallow leaves likelier than deep ones.
  while (node->left || node->right) {
    if (rng() % 2) {
      offset += node->left->char_count;
      node = node->right;
    } else {
      node = node->left;
    }
  }
  uint32_t len = node->char_count;
  rope->root = erase(rope->root, offset, len);
  rope->text.erase(offset, len);
}

RandomRope make_random_rope(std::mt19937 &rng, uint32_t chunk_size, size_t target_size, const std::string &alphabet) {
  RandomRope rope;
  rope.text = random_text(rng, target_size / 2, alphabet);
  rope.root = load(rope.text.data(), static_cast<uint32_t>(rope.text.size()), chunk_size);
  if (!rope.root) return rope;
  while (rope.text.size() < target_size) {
    uint32_t size = static_cast<uint32_t>(rope.text.size());
    // size itself is a possible position, so inserts also append.
    uint32_t pos = rng() % (size + 1);
    if (rng() % 4 == 0 && size > 0) {
      uint32_t len = 1 + rng() % 8;
      rope.root = erase(rope.root, pos, len);
      // std::string::erase stops at the end of the text when len reaches past it; the two stay
      // equal only if the rope's erase does the same.
      if (pos < size) rope.text.erase(pos, len);
    } else {
      // At chunk size 64 an insert brings 1 to 32 bytes.
      std::string bytes = random_text(rng, 1 + rng() % std::max(1u, chunk_size / 2), alphabet);
      rope.root = insert(rope.root, pos, bytes.data(), static_cast<uint32_t>(bytes.size()));
      rope.text.insert(pos, bytes);
    }
    if (rng() % 16 == 0) empty_random_leaf(rng, &rope);
  }
  return rope;
}
