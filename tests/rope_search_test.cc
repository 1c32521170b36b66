// search_rope against PCRE2 matching of the same pattern on the whole text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "rope.h"
#include "rope_check.h"
#include "rope_random.h"

namespace {

using Matches = std::vector<std::pair<uint64_t, uint64_t>>;

// The reference: PCRE2's DFA matcher (the same engine, so the same longest
// match at the earliest start) over the text as one buffer, continuing at each
// match's end and one byte past an empty match.
Matches flat_search(const std::string &text, const char *pattern) {
  Matches found;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code *code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &error_offset, nullptr);
  if (!code) return found;
  pcre2_match_data *match_data = pcre2_match_data_create(128, nullptr);
  int workspace[4096];
  PCRE2_SIZE at = 0;
  while (at <= text.size()) {
    int rc = pcre2_dfa_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), at, 0, match_data, nullptr,
                             workspace, 4096);
    if (rc < 0) break;
    const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(match_data);
    found.emplace_back(ovector[0], ovector[1] - ovector[0]);
    at = ovector[1] > ovector[0] ? ovector[1] : ovector[1] + 1;
  }
  pcre2_match_data_free(match_data);
  pcre2_code_free(code);
  return found;
}

// A rope whose leaves are exactly the given pieces (each at most 64 bytes;
// empty pieces become empty leaves), joined by hand so that nothing merges.
Knot *rope_of_leaves(const std::vector<std::string> &pieces, size_t from, size_t to) {
  if (to - from == 1) return load(pieces[from].data(), static_cast<uint32_t>(pieces[from].size()), 64);
  size_t mid = from + (to - from) / 2;
  Knot *node = static_cast<Knot *>(malloc(sizeof(Knot)));
  node->left = rope_of_leaves(pieces, from, mid);
  node->right = rope_of_leaves(pieces, mid, to);
  node->depth = static_cast<uint8_t>(1 + std::max(node->left->depth, node->right->depth));
  node->chunk_size = 64;
  node->char_count = node->left->char_count + node->right->char_count;
  node->line_count = node->left->line_count + node->right->line_count;
  return node;
}

std::string joined(const std::vector<std::string> &pieces) {
  std::string text;
  for (const std::string &piece : pieces) text += piece;
  return text;
}

struct LeafCase {
  const char *what;
  std::vector<std::string> leaves;
  const char *pattern;
  Matches expected;
  bool same_as_flat; // false: the leaf-by-leaf scheme differs by design
};

TEST(RopeSearch, AcrossLeaves) {
  const LeafCase rows[] = {
      {"a literal across two leaves", {"xxab", "cdyy"}, "abcd", {{2, 4}}, true},
      {"the middle leaf wholly inside the match", {"xxa", "bcd", "ey"}, "abcde", {{2, 5}}, true},
      {"empty leaves inside a pending match", {"xa", "", "", "bc"}, "abc", {{1, 3}}, true},
      {"a failed continuation rescans the leaf from its first byte", {"xa", "ab"}, "ab", {{2, 2}}, true},
      {"a character class run across leaves", {"x12", "34", "5y"}, "[0-9]+y", {{1, 6}}, true},
      {"matches do not overlap", {"aaaa", "a"}, "aa", {{0, 2}, {2, 2}}, true},
      {"word boundary inside a leaf after a match", {"foofoo"}, "\\bfoo", {{0, 3}}, true},
      {"NUL bytes are ordinary bytes", {std::string("a\0b", 3), std::string("\0ab", 3)}, "ab", {{4, 2}}, true},
      {"a pending match at the end of the text is dropped", {"xy", "a"}, "ab", {}, true},
      {"an empty-matching pattern: each position, none at the text's end",
       {"ab", "c"},
       "x*",
       {{0, 0}, {1, 0}, {2, 0}},
       false},
      {"an empty-matching pattern next to real matches", {"xab", "x"}, "x*", {{0, 1}, {1, 0}, {2, 0}, {3, 1}}, false},
      {"^ matches at offset 0", {"ab", "ab"}, "^ab", {{0, 2}}, true},
      {"multiline ^ never matches at a later leaf's start", {"ab\n", "ab"}, "(?m)^ab", {{0, 2}}, false},
      {"$ matches at every leaf's end", {"ab", "cd"}, "b$", {{1, 1}}, false},
      {"a match complete at a leaf's end is reported there", {"xab", "bb"}, "ab+", {{1, 2}}, false},
      // The restart continues only the earliest partial match, and the bytes of the
      // previous leaf after its start are not tried again, so "bd" at 2 is missed.
      {"a match starting after a failed partial one in the previous leaf", {"xab", "d"}, "abc|bd", {}, false},
  };
  for (const LeafCase &row : rows) {
    Owned rope(rope_of_leaves(row.leaves, 0, row.leaves.size()));
    ASSERT_EQ(check_rope(rope.root), "") << row.what;
    Matches got = search_rope(rope.root, row.pattern);
    EXPECT_EQ(got, row.expected) << row.what;
    Matches flat = flat_search(joined(row.leaves), row.pattern);
    if (row.same_as_flat) {
      EXPECT_EQ(got, flat) << row.what;
    } else {
      EXPECT_NE(got, flat) << row.what << ": expected to differ from whole-text matching";
    }
  }
}

TEST(RopeSearch, CompileErrorAndNullRope) {
  Owned rope(load("abc", 3, 64));
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  EXPECT_EQ(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>("(ab"), PCRE2_ZERO_TERMINATED, 0, &error, &error_offset, nullptr),
      nullptr);
  testing::internal::CaptureStderr();
  Matches got = search_rope(rope.root, "(ab");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(err, "PCRE2 compile error: " + std::to_string(error) + "\n");

  EXPECT_TRUE(search_rope(nullptr, "abc").empty());
  Owned empty(load("", 0, 64));
  EXPECT_TRUE(search_rope(empty.root, "abc").empty());
}

struct RandomCase {
  uint32_t chunk_size;
  const char *pattern;
  std::string alphabet;
  const char *plant; // a matching text inserted at random places
};

void PrintTo(const RandomCase &c, std::ostream *os) { *os << "capacity " << c.chunk_size << ", /" << c.pattern << "/"; }

class RopeSearchRandom : public testing::TestWithParam<RandomCase> {};

// Patterns whose matches cannot end early at a leaf's end or begin at two
// starts at once, so the leaf-by-leaf answer must equal the whole-text one.
TEST_P(RopeSearchRandom, MatchesFlatSearch) {
  const RandomCase param = GetParam();
  std::mt19937 rng(param.chunk_size * 7 + param.alphabet.size());
  size_t total = 0;
  for (int round = 0; round < 10; round++) {
    RandomRope random = make_random_rope(rng, param.chunk_size, 6000, param.alphabet);
    for (int i = 0; i < 12; i++) {
      uint32_t pos = static_cast<uint32_t>(rng() % (random.text.size() + 1));
      uint32_t len = static_cast<uint32_t>(strlen(param.plant));
      random.root = insert(random.root, pos, param.plant, len);
      random.text.insert(pos, param.plant);
    }
    Owned rope(random.root);
    Matches flat = flat_search(random.text, param.pattern);
    ASSERT_EQ(search_rope(rope.root, param.pattern), flat) << "round " << round;
    total += flat.size();
  }
  EXPECT_GT(total, 20u) << "the texts should hold matches";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, RopeSearchRandom,
    testing::Values(RandomCase{64, "needle", "needl \n", "needle"}, RandomCase{64, "ab[0-9]+;", "ab0123;x", "ab99;"},
                    RandomCase{128, "needle", std::string("needl\0\n", 7), "needle"}, // NUL bytes: same offsets
                    RandomCase{64, "e[^el]*l", "neld\n", "e nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnl"},
                    RandomCase{1024, "d\nn", "needl\n", "d\nn"}));

} // namespace
