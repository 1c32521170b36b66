// The line index (line_to_byte, byte_to_line) against a plain scan of the text.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rope.h"
#include "rope_check.h"
#include "rope_random.h"

namespace {

// Where each line starts, by scanning: line n starts after the n-th newline.
std::vector<uint32_t> line_starts(const std::string &text) {
  std::vector<uint32_t> starts = {0};
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n') starts.push_back(static_cast<uint32_t>(i + 1));
  }
  return starts;
}

TEST(RopeLines, LineToByteOnAShortText) {
  Owned rope(load_string("ab\ncd", 64));
  struct Row {
    uint32_t line, start, len;
  };
  const Row rows[] = {
      {0, 0, 3},    // the newline belongs to line 0
      {1, 3, 2},    // the last line runs to the end
      {2, 5, 0},    // past the last line: the end, length 0
      {1000, 5, 0}, // far past it
  };
  for (const Row &row : rows) {
    uint32_t len = 99;
    EXPECT_EQ(line_to_byte(rope.root, row.line, &len), row.start) << "line " << row.line;
    EXPECT_EQ(len, row.len) << "line " << row.line;
    EXPECT_EQ(line_to_byte(rope.root, row.line, nullptr), row.start) << "line " << row.line;
  }
}

TEST(RopeLines, ByteToLineOnAShortText) {
  Owned rope(load_string("ab\ncd", 64));
  const uint32_t expected[] = {0, 0, 0, 1, 1, 1}; // offsets 0..5: the newline is on line 0
  for (uint32_t pos = 0; pos < 6; pos++) EXPECT_EQ(byte_to_line(rope.root, pos), expected[pos]) << pos;
  EXPECT_EQ(byte_to_line(rope.root, 1000), 1u);
}

TEST(RopeLines, EdgeTexts) {
  uint32_t len = 99;
  Owned trailing(load_string("ab\n", 64));
  EXPECT_EQ(line_to_byte(trailing.root, 1, &len), 3u); // the empty last line
  EXPECT_EQ(len, 0u);

  Owned empty(load("", 0, 64));
  EXPECT_EQ(line_to_byte(empty.root, 0, &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(byte_to_line(empty.root, 0), 0u);
  EXPECT_EQ(byte_to_line(empty.root, 7), 0u);

  len = 99;
  EXPECT_EQ(line_to_byte(nullptr, 3, &len), 0u);
  EXPECT_EQ(len, 0u);
  EXPECT_EQ(byte_to_line(nullptr, 3), 0u);
}

struct RandomCase {
  uint32_t chunk_size;
  size_t size;
  const char *alphabet;
};

void PrintTo(const RandomCase &c, std::ostream *os) {
  *os << "capacity " << c.chunk_size << ", " << c.size << " bytes";
}

class RopeLinesRandom : public testing::TestWithParam<RandomCase> {};

TEST_P(RopeLinesRandom, MatchesScan) {
  const RandomCase param = GetParam();
  std::mt19937 rng(param.chunk_size * 31 + static_cast<uint32_t>(param.size));
  for (int round = 0; round < 8; round++) {
    RandomRope random = make_random_rope(rng, param.chunk_size, param.size, param.alphabet);
    Owned rope(random.root);
    ASSERT_EQ(check_rope(rope.root), "");
    const std::string &text = random.text;
    std::vector<uint32_t> starts = line_starts(text);
    const uint32_t size = static_cast<uint32_t>(text.size());
    ASSERT_EQ(rope.root->line_count + 1, starts.size());
    for (uint32_t line = 0; line < starts.size() + 2; line++) {
      uint32_t start = line < starts.size() ? starts[line] : size;
      uint32_t end = line + 1 < starts.size() ? starts[line + 1] : size;
      uint32_t len = 99;
      ASSERT_EQ(line_to_byte(rope.root, line, &len), start) << "line " << line;
      ASSERT_EQ(len, end - start) << "line " << line;
    }
    uint32_t line = 0;
    for (uint32_t pos = 0; pos <= size + 1; pos++) {
      ASSERT_EQ(byte_to_line(rope.root, pos), line) << "pos " << pos;
      if (pos < size && text[pos] == '\n') line++;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, RopeLinesRandom,
                         testing::Values(RandomCase{64, 3000, "ab\n"}, // lines of a few bytes, many per leaf
                                         RandomCase{64, 3000, "abcdefghijklmnopqrstuvwxyz\n"}, // lines spanning leaves
                                         RandomCase{128, 6000, "\n"},                          // nothing but newlines
                                         RandomCase{128, 4000, "xyz"},                         // no newline at all
                                         RandomCase{1024, 20000, "abc \n\n"}));                // bigger leaves

} // namespace
