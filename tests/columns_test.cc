// Cluster counts and byte/column conversion over lines, checked against each
// line's cluster lengths written out by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "utils.h"

namespace {

// Turns each line's cluster lengths, written out by hand, into expected columns and byte offsets,
// and holds the conversions from utils.h to them. Two small model functions do the summing, so the
// expected values never come from the code under test. Each conversion is called both in its
// NUL-terminated form and in its form with a byte length; the two must agree on the table's lines,
// which hold no NUL, and part ways in the last test. The table is built afresh on each call, so
// the tests share no changing state.
struct Line {
  const char *what;
  std::string bytes;
  // Not simply the number of columns plus one for the LF: in "ab\r\n" CR LF is a single cluster,
  // giving 3, while without the LF the CR is a column of its own, giving 3 columns too.
  uint32_t strlen_clusters;      // grapheme_strlen over all bytes
  std::vector<uint32_t> columns; // cluster lengths, final LF excluded
};

// Three 4-byte code points and two 3-byte joiners make 18 bytes in one cluster.
const std::string FAMILY =
    "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // U+1F468 ZWJ U+1F469 ZWJ U+1F467
// Each flag is two 4-byte code points. Put side by side, the four must pair up as 8 and 8 bytes,
// not run together.
const std::string FLAG_US = "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8";
const std::string FLAG_DE = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";

std::vector<Line> lines() {
  return {
      {"empty", "", 0, {}},
      {"only a newline", "\n", 1, {}},
      {"ASCII with newline", "hello\n", 6, {1, 1, 1, 1, 1}},
      {"ASCII without newline", "abc", 3, {1, 1, 1}},
      {"e and a combining acute", "e\xCC\x81\n", 2, {3}},
      {"stacked marks",
       "a\xCC\x81\xCC\xA3"
       "b",
       2,
       {5, 1}},
      {"CJK ideographs", "\xE6\x97\xA5\xE6\x9C\xAC\n", 3, {3, 3}},
      {"ZWJ family then x", FAMILY + "x\n", 3, {18, 1}},
      {"two flags", FLAG_US + FLAG_DE, 2, {8, 8}},
      {"CR LF: the CR is the line's last column", "ab\r\n", 3, {1, 1, 1}},
      {"CR LF alone", "\r\n", 1, {1}},
      {"malformed bytes one column each",
       "a\x80\xC0\x80"
       "b\n",
       6,
       {1, 1, 1, 1, 1}},
      {"a cut-short sequence at the end is one cluster", "a\xE2\x82", 2, {1, 2}},
  };
}

// The model: clusters ending at or before offset.
uint32_t model_column(const std::vector<uint32_t> &columns, uint32_t offset) {
  uint32_t end = 0, column = 0;
  for (uint32_t n : columns) {
    // A cluster cut by offset does not count: with {3, 3}, offset 5 gives column 1 and offset 6
    // gives 2.
    if (end + n > offset) break;
    end += n;
    column++;
  }
  return column;
}

uint32_t model_bytes(const std::vector<uint32_t> &columns, uint32_t column) {
  uint32_t pos = 0;
  // A column past the end stops at the sum of the lengths, so the final LF is never included: {3,
  // 3} gives 6 for column 2 and beyond.
  for (uint32_t i = 0; i < column && i < columns.size(); i++) pos += columns[i];
  return pos;
}

TEST(Columns, EveryOffsetAndColumnOfEachLine) {
  for (const Line &line : lines()) {
    const char *s = line.bytes.c_str();
    const uint32_t len = static_cast<uint32_t>(line.bytes.size());
    EXPECT_EQ(grapheme_strlen(s), line.strlen_clusters) << line.what;
    EXPECT_EQ(grapheme_strlen(s, len), line.strlen_clusters) << line.what;
    // Going two past len checks that offsets beyond the text stay at the last column.
    for (uint32_t offset = 0; offset <= len + 2; offset++) {
      uint32_t expect = model_column(line.columns, offset);
      EXPECT_EQ(get_visual_col_from_bytes(s, offset), expect) << line.what << " offset " << offset;
      EXPECT_EQ(get_visual_col_from_bytes(s, len, offset), expect) << line.what << " offset " << offset;
    }
    for (uint32_t column = 0; column <= line.columns.size() + 2; column++) {
      uint32_t expect = model_bytes(line.columns, column);
      EXPECT_EQ(get_bytes_from_visual_col(s, column), expect) << line.what << " column " << column;
      EXPECT_EQ(get_bytes_from_visual_col(s, len, column), expect) << line.what << " column " << column;
    }
  }
}

TEST(Columns, OffsetToColumnAndBackLandsOnTheClusterStart) {
  for (const Line &line : lines()) {
    const char *s = line.bytes.c_str();
    uint32_t start = 0;
    for (uint32_t n : line.columns) {
      for (uint32_t inside = start; inside < start + n; inside++) {
        // With {3, 3}, offset 4 gives column 1, which gives byte 3, the start of the second
        // cluster.
        uint32_t back = get_bytes_from_visual_col(s, get_visual_col_from_bytes(s, inside));
        EXPECT_EQ(back, start) << line.what << " offset " << inside;
      }
      start += n;
    }
    // The end of the line is a boundary too.
    EXPECT_EQ(get_bytes_from_visual_col(s, get_visual_col_from_bytes(s, start)), start) << line.what;
  }
}

TEST(Columns, NullGivesZero) {
  EXPECT_EQ(grapheme_strlen(nullptr), 0u);
  // A non-zero length must not cause a read through the null pointer.
  EXPECT_EQ(grapheme_strlen(nullptr, 5), 0u);
  EXPECT_EQ(get_visual_col_from_bytes(nullptr, 3), 0u);
  EXPECT_EQ(get_visual_col_from_bytes(nullptr, 5, 3), 0u);
  EXPECT_EQ(get_bytes_from_visual_col(nullptr, 3), 0u);
  EXPECT_EQ(get_bytes_from_visual_col(nullptr, 5, 3), 0u);
}

TEST(Columns, LengthFormsMeasurePastNulBytes) {
  // a NUL e+U+0301 NUL LF: the NUL-terminated forms see only "a".
  const std::string line("a\0e\xCC\x81\0\n", 7);
  const char *s = line.data();
  const uint32_t len = static_cast<uint32_t>(line.size());
  // The fifth cluster counted below is the LF, which is no column.
  const std::vector<uint32_t> columns = {1, 1, 3, 1};
  EXPECT_EQ(grapheme_strlen(s), 1u);
  EXPECT_EQ(grapheme_strlen(s, len), 5u);
  EXPECT_EQ(grapheme_strlen(s, 0), 0u);
  EXPECT_EQ(get_visual_col_from_bytes(s, 6), 1u);
  EXPECT_EQ(get_bytes_from_visual_col(s, 3), 1u);
  for (uint32_t offset = 0; offset <= len + 1; offset++)
    EXPECT_EQ(get_visual_col_from_bytes(s, len, offset), model_column(columns, offset)) << offset;
  for (uint32_t column = 0; column <= 6; column++)
    EXPECT_EQ(get_bytes_from_visual_col(s, len, column), model_bytes(columns, column)) << column;
  // A length that cuts the line short ends it there, mid-cluster included.
  EXPECT_EQ(get_bytes_from_visual_col(s, 4, 9), 4u);
  // The four bytes are a, NUL, e and a lone 0xCC, which cannot combine with the e once its second
  // byte is cut off, so it takes a column itself.
  EXPECT_EQ(get_visual_col_from_bytes(s, 4, 9), 4u);
}

} // namespace
