// The windowed line reader against the whole-line measurement it replaces:
// random lines of ASCII, CR, NUL, combining marks, CJK, emoji sequences,
// flags and malformed bytes, read through windows down to one byte, must
// give the clusters, columns and row counts the whole line gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "../src/lines.h"
#include "grapheme.h"
#include "utils.h"

namespace {

const std::vector<std::string> PIECES = {
    "a", "b", " ", "\r", std::string(1, '\0'), "\t", "\xCC\x81", "e\xCC\x81", "\xE4\xB8\xAD", "\xF0\x9F\x87\xA6",
    "\xE2\x80\x8D", "\xF0\x9F\x91\xA8", "\xE2", "\xFF", "\x80", "\xEF\xBF\xBD", "\xE0\xA4\x95\xE0\xA5\x8D"};

std::string random_line(std::mt19937 &rng, size_t pieces) {
  std::string line;
  for (size_t i = 0; i < pieces; i++) line += PIECES[rng() % PIECES.size()];
  return line;
}

// The cluster lengths of the whole line.
std::vector<uint32_t> whole_steps(const std::string &line) {
  std::vector<uint32_t> steps;
  for (size_t pos = 0; pos < line.size();) {
    size_t n = grapheme_next_character_break_utf8(line.data() + pos, line.size() - pos);
    steps.push_back(static_cast<uint32_t>(n));
    pos += n;
  }
  return steps;
}

struct Rope {
  Knot *root;
  explicit Rope(const std::string &text) : root(load(text.data(), static_cast<uint32_t>(text.size()), 64)) {}
  ~Rope() { free_rope(root); }
};

TEST(LineReader, MatchesTheWholeLine) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    std::string line = random_line(rng, rng() % 60);
    // The line sits between others, so its start is not the rope's.
    std::string text = "before\n" + line + (round % 2 ? "\nafter" : "");
    Rope rope(text);
    ASSERT_NE(rope.root, nullptr);
    LineSpan span;
    ASSERT_TRUE(line_span(rope.root, 1, &span));
    ASSERT_EQ(span.len, line.size());
    std::vector<uint32_t> steps = whole_steps(line);
    uint32_t len = static_cast<uint32_t>(line.size());
    SCOPED_TRACE("round " + std::to_string(round));

    for (uint32_t chunk : {1u, 3u, 7u, 4096u}) {
      ClusterReader r;
      r.chunk = chunk;
      reader_open(&r, rope.root, span, 0);
      for (uint32_t step : steps) {
        ASSERT_EQ(reader_peek(&r), step) << "at " << r.pos << ", chunk " << chunk;
        ASSERT_EQ(std::string(reader_here(&r), step), line.substr(r.pos, step));
        r.pos += step;
      }
      EXPECT_EQ(reader_peek(&r), 0u);
      // Advancing over runs lands on the same boundaries.
      for (uint32_t hop : {1u, 2u, 5u}) {
        reader_open(&r, rope.root, span, 0);
        uint32_t expected = 0;
        for (size_t i = 0; i < steps.size(); i += hop) {
          for (size_t k = i; k < std::min(steps.size(), i + hop); k++) expected += steps[k];
          uint32_t want = static_cast<uint32_t>(std::min<size_t>(hop, steps.size() - i));
          ASSERT_EQ(reader_advance(&r, hop), want);
          ASSERT_EQ(r.pos, expected) << "hop " << hop << ", chunk " << chunk;
        }
      }
    }

    for (uint32_t col = 0; col <= len + 1; col++)
      ASSERT_EQ(cluster_column(rope.root, span, col), get_visual_col_from_bytes(line.data(), len, col)) << col;
    for (uint32_t column = 0; column <= steps.size() + 1; column++)
      ASSERT_EQ(column_byte(rope.root, span, column), get_bytes_from_visual_col(line.data(), len, column));
    // Backward steps from every boundary: the start of the cluster before.
    uint32_t boundary = 0;
    for (uint32_t step : steps) {
      ASSERT_EQ(cluster_start_before(rope.root, span, boundary + step), boundary);
      boundary += step;
    }
    uint32_t clusters = static_cast<uint32_t>(steps.size());
    for (uint32_t width : {1u, 3u, 80u}) {
      uint32_t rows = std::max<uint32_t>(1, (clusters + width - 1) / width);
      for (uint32_t limit : {0u, 1u, 2u, 5u, UINT32_MAX - 1})
        ASSERT_EQ(span_rows(rope.root, span, width, limit), std::min(rows, limit + 1)) << width << " " << limit;
    }
  }
}

// A cursor far into a line whose bytes are all ASCII steps back from a
// boundary found near it; a line of combining marks has none, and the start
// of the line serves.
TEST(LineReader, StepsBackFromFarInALine) {
  for (const std::string &unit : {std::string("ab"), std::string("e\xCC\x81"), std::string("\xE4\xB8\xAD")}) {
    std::string line;
    while (line.size() < 20000) line += unit;
    Rope rope(line);
    LineSpan span;
    ASSERT_TRUE(line_span(rope.root, 0, &span));
    uint32_t end = static_cast<uint32_t>(line.size());
    uint32_t step = unit == "ab" ? 1 : static_cast<uint32_t>(unit.size());
    EXPECT_EQ(cluster_start_before(rope.root, span, end), end - step);
    EXPECT_EQ(cluster_column(rope.root, span, end), end / step);
  }
}

} // namespace
