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

struct Owned {
  Knot *root;
  explicit Owned(Knot *r) : root(r) {}
  ~Owned() { free_rope(root); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
};

Knot *load_string(const std::string &text, uint32_t chunk_size) {
  return load(text.data(), static_cast<uint32_t>(text.size()), chunk_size);
}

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
      {"", 0, {}},                      // an empty rope: the first next_line is null
      {"ab\nc", 0, {"ab\n", "c"}},      // the last line has no newline
      {"ab\nc", 1, {"c"}},
      {"ab\n", 1, {}},                  // a trailing newline: the empty last line gives null
      {"\n\n", 1, {"\n"}},              // empty lines are returned as their newline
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

void PrintTo(const RandomCase &c, std::ostream *os) { *os << "capacity " << c.chunk_size << ", " << c.size << " bytes"; }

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
    testing::Values(RandomCase{64, 3000, std::string("ab\n\0", 4)},  // short lines, NUL bytes in them
                    RandomCase{64, 4000, "abcdefghijklmnopqrstuvwxyz0123456789\n"},  // lines over leaves
                    RandomCase{128, 3000, "\n"},                                      // only newlines
                    RandomCase{1024, 30000, "abc \n\n"}));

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

  Owned deep(deep_chain(64));
  EXPECT_EQ(begin_l_iter(deep.root, 0), nullptr);
  EXPECT_EQ(begin_l_iter(deep.root, 10), nullptr);
}

}  // namespace
