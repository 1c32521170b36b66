// The rope's iterators against a plain scan of the same text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "rope.h"
#include "rope_check.h"
#include "rope_random.h"

namespace {

// The lines of text from line `first` on, each with its newline, as next_line
// should return them (no empty last line).
std::vector<std::string> scan_lines(const std::string &text, uint32_t first) {
  std::vector<std::string> lines;
  std::string current;
  uint32_t line = 0;
  for (char c : text) {
    if (line >= first) current.push_back(c);
    if (c == '\n') {
      if (line >= first) lines.push_back(current);
      current.clear();
      line++;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// Every line next_line gives from line `first` until it returns null.
std::vector<std::string> iterate_lines(Knot *rope, uint32_t first, uint32_t *final_line) {
  std::vector<std::string> lines;
  LineIterator *it = begin_l_iter(rope, first);
  if (!it) return {"<no iterator>"};
  uint32_t len = 0;
  while (char *line = next_line(it, &len)) {
    lines.emplace_back(line, len);
    free(line);
  }
  *final_line = it->line;
  free(it);
  return lines;
}

TEST(RopeLineIter, ShortTexts) {
  struct Row {
    const char *text;
    uint32_t first;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {"", 0, {}},                 // an empty rope: the first next_line is null
      {"ab\nc", 0, {"ab\n", "c"}}, // the last line has no newline
      {"ab\nc", 1, {"c"}},
      {"ab\n", 1, {}},     // a trailing newline: the empty last line gives null
      {"\n\n", 1, {"\n"}}, // empty lines are returned as their newline
  };
  for (const Row &row : rows) {
    Owned rope(load_string(row.text, 64));
    uint32_t final_line = 0;
    EXPECT_EQ(iterate_lines(rope.root, row.first, &final_line), row.expected) << row.text;
    EXPECT_EQ(final_line, row.first + row.expected.size()) << row.text;
  }
}

TEST(RopeLineIter, RefusesLinesPastTheEnd) {
  Owned empty(load("", 0, 64));
  EXPECT_EQ(begin_l_iter(empty.root, 1), nullptr);
  Owned rope(load_string("ab\n", 64));
  EXPECT_EQ(begin_l_iter(rope.root, 2), nullptr);
  EXPECT_EQ(begin_l_iter(nullptr, 0), nullptr);
  EXPECT_EQ(next_line(nullptr), nullptr);
}

TEST(RopeLineIter, LongLineAcrossLeavesAndEmptyLeaves) {
  // A 300-byte line over several leaves of capacity 64, with emptied leaves in it.
  std::string text = "first\n" + std::string(300, 'x') + "\nlast";
  for (size_t i = 6; i < 306; i += 7) text[i] = static_cast<char>('a' + i % 26);
  RandomRope random{load_string(text, 64), text};
  std::mt19937 rng(7);
  for (int i = 0; i < 3; i++) empty_random_leaf(rng, &random);
  Owned rope(random.root);
  ASSERT_EQ(check_rope(rope.root), "");
  uint32_t final_line = 0;
  EXPECT_EQ(iterate_lines(rope.root, 0, &final_line), scan_lines(random.text, 0));
  EXPECT_EQ(iterate_lines(rope.root, 1, &final_line), scan_lines(random.text, 1));
}

TEST(RopeLineIter, LineStartingAtALeafBoundary) {
  // Two leaves too full to merge: the first ends with the newline of line 0,
  // so line 1 starts exactly at the second leaf.
  std::string first = std::string(40, 'a') + "\n";
  std::string second = std::string(40, 'b') + "\nc";
  Owned rope(concat(load_string(first, 64), load_string(second, 64)));
  ASSERT_EQ(rope.root->left->char_count, first.size());
  uint32_t final_line = 0;
  EXPECT_EQ(iterate_lines(rope.root, 1, &final_line), (std::vector<std::string>{second.substr(0, 41), "c"}));
  EXPECT_EQ(iterate_lines(rope.root, 2, &final_line), (std::vector<std::string>{"c"}));
}

struct RandomCase {
  uint32_t chunk_size;
  size_t size;
  std::string alphabet;
};

void PrintTo(const RandomCase &c, std::ostream *os) {
  *os << "capacity " << c.chunk_size << ", " << c.size << " bytes";
}

class RopeIterRandom : public testing::TestWithParam<RandomCase> {};

TEST_P(RopeIterRandom, LinesMatchScan) {
  const RandomCase param = GetParam();
  std::mt19937 rng(param.chunk_size + static_cast<uint32_t>(param.size));
  for (int round = 0; round < 6; round++) {
    RandomRope random = make_random_rope(rng, param.chunk_size, param.size, param.alphabet);
    Owned rope(random.root);
    const std::vector<std::string> all = scan_lines(random.text, 0);
    // From the first line to the end: the lines concatenate to the text.
    uint32_t final_line = 0;
    ASSERT_EQ(iterate_lines(rope.root, 0, &final_line), all);
    EXPECT_EQ(final_line, all.size());
    // From many start lines, a window of lines each.
    for (uint32_t first = 0; first <= rope.root->line_count; first += 1 + rng() % 7) {
      LineIterator *it = begin_l_iter(rope.root, first);
      ASSERT_NE(it, nullptr) << "line " << first;
      for (uint32_t line = first; line < first + 12; line++) {
        uint32_t len = 0;
        char *got = next_line(it, &len);
        if (line >= all.size()) {
          EXPECT_EQ(got, nullptr) << "line " << line;
          free(got);
          break;
        }
        ASSERT_NE(got, nullptr) << "line " << line;
        EXPECT_EQ(std::string(got, len), all[line]) << "line " << line << " from " << first;
        free(got);
      }
      free(it);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, RopeIterRandom,
    testing::Values(RandomCase{64, 3000, std::string("ab\n\0", 4)},                 // short lines, NUL bytes in them
                    RandomCase{64, 4000, "abcdefghijklmnopqrstuvwxyz0123456789\n"}, // lines over leaves
                    RandomCase{128, 3000, "\n"},                                    // only newlines
                    RandomCase{1024, 30000, "abc \n\n"}));

// The leaves in text order, by recursion: what the leaf iterator must match.
void collect_leaves(Knot *node, std::vector<Knot *> *leaves) {
  if (!node->left && !node->right) {
    leaves->push_back(node);
    return;
  }
  if (node->left) collect_leaves(node->left, leaves);
  if (node->right) collect_leaves(node->right, leaves);
}

TEST_P(RopeIterRandom, LeavesInOrderThenNull) {
  const RandomCase param = GetParam();
  std::mt19937 rng(param.chunk_size * 3 + static_cast<uint32_t>(param.size));
  for (int round = 0; round < 6; round++) {
    RandomRope random = make_random_rope(rng, param.chunk_size, param.size, param.alphabet);
    Owned rope(random.root);
    std::vector<Knot *> leaves;
    collect_leaves(rope.root, &leaves);
    LeafIterator *it = begin_k_iter(rope.root);
    ASSERT_NE(it, nullptr);
    std::string joined;
    for (Knot *leaf : leaves) {
      uint32_t len = 99;
      char *bytes = next_leaf(it, &len);
      ASSERT_EQ(bytes, knot_data(leaf)) << "the leaf's own bytes, not a copy";
      ASSERT_EQ(len, leaf->char_count);
      EXPECT_EQ(bytes[len], '\0');
      joined.append(bytes, len);
    }
    uint32_t len = 99;
    EXPECT_EQ(next_leaf(it, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(next_leaf(it), nullptr);
    free(it);
    EXPECT_EQ(joined, random.text);
  }
}

TEST_P(RopeIterRandom, BytesInOrderThenEnd) {
  const RandomCase param = GetParam();
  std::mt19937 rng(param.chunk_size * 5 + static_cast<uint32_t>(param.size));
  for (int round = 0; round < 4; round++) {
    RandomRope random = make_random_rope(rng, param.chunk_size, param.size, param.alphabet);
    Owned rope(random.root);
    ByteIterator *it = begin_b_iter(rope.root);
    ASSERT_NE(it, nullptr);
    for (size_t i = 0; i < random.text.size(); i++) {
      bool ended = true;
      char c = next_byte(it, &ended);
      ASSERT_FALSE(ended) << "byte " << i;
      ASSERT_EQ(c, random.text[i]) << "byte " << i;
      ASSERT_EQ(it->leaf_start + it->offset - 1, i) << "leaf_start is the current leaf's offset";
    }
    for (int i = 0; i < 3; i++) {
      bool ended = false;
      EXPECT_EQ(next_byte(it, &ended), 0);
      EXPECT_TRUE(ended);
    }
    free(it); // one block: this releases the leaf iterator too (ASan checks)
  }
}

TEST(RopeLeafIter, OneLeafAndNull) {
  Owned rope(load_string("solo", 64));
  LeafIterator *it = begin_k_iter(rope.root);
  ASSERT_NE(it, nullptr);
  EXPECT_STREQ(next_leaf(it), "solo");
  EXPECT_EQ(next_leaf(it), nullptr);
  free(it);
  EXPECT_EQ(begin_k_iter(nullptr), nullptr);
  EXPECT_EQ(next_leaf(nullptr), nullptr);
}

TEST(RopeByteIter, EmptyAndNullRopesEndAtOnce) {
  Owned empty(load("", 0, 64));
  for (Knot *root : {empty.root, static_cast<Knot *>(nullptr)}) {
    ByteIterator *it = begin_b_iter(root);
    ASSERT_NE(it, nullptr);
    bool ended = false;
    EXPECT_EQ(next_byte(it, &ended), 0);
    EXPECT_TRUE(ended);
    free(it);
  }
}

TEST(RopeByteIter, NulIsAByteNotTheEnd) {
  // Unlike a string-length reading of the leaf, the bytes after a NUL in the
  // same leaf are still returned, and the NUL itself is reported as a byte.
  const std::string text("ab\0cd", 5);
  Owned rope(load_string(text, 64));
  ByteIterator *it = begin_b_iter(rope.root);
  ASSERT_NE(it, nullptr);
  std::string got;
  bool ended = false;
  for (char c = next_byte(it, &ended); !ended; c = next_byte(it, &ended)) got.push_back(c);
  EXPECT_EQ(got, text);
  free(it);
}

// A right-leaning chain of `inner` nodes, each with a one-byte leaf on its left:
// deeper than any rope the operations build, to reach the iterators' guard.
Knot *deep_chain(uint32_t inner) {
  Knot *node = load("z", 1, 64);
  for (uint32_t i = 0; i < inner; i++) {
    Knot *parent = static_cast<Knot *>(malloc(sizeof(Knot)));
    *parent = Knot{load("y\n", 2, 64), node, 0, 64, 0, 0};
    parent->depth = static_cast<uint8_t>(node->depth + 1);
    parent->char_count = parent->left->char_count + node->char_count;
    parent->line_count = parent->left->line_count + node->line_count;
    node = parent;
  }
  return node;
}

TEST(RopeIterGuard, TooDeepForTheStack) {
  Owned fits(deep_chain(63));
  LineIterator *it = begin_l_iter(fits.root, 63);
  ASSERT_NE(it, nullptr);
  char *line = next_line(it);
  EXPECT_STREQ(line, "z");
  free(line);
  free(it);

  LeafIterator *leaves = begin_k_iter(fits.root);
  ASSERT_NE(leaves, nullptr);
  uint32_t count = 0;
  while (next_leaf(leaves)) count++;
  EXPECT_EQ(count, 64u);
  free(leaves);

  Owned deep(deep_chain(64));
  EXPECT_EQ(begin_l_iter(deep.root, 0), nullptr);
  EXPECT_EQ(begin_l_iter(deep.root, 10), nullptr);
  EXPECT_EQ(begin_k_iter(deep.root), nullptr);
  EXPECT_EQ(begin_b_iter(deep.root), nullptr);
}

} // namespace
