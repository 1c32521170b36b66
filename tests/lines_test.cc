// The windowed line reader against the whole-line measurement it replaces:
// random lines of ASCII, CR, NUL, combining marks, CJK, emoji sequences,
// flags and malformed bytes, read through windows down to one byte, must
// give the clusters, columns and row counts the whole line gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "../src/lines.h"
#include "grapheme.h"
#include "utils.h"
#include "view_fixture.h"

namespace {

const std::vector<std::string> PIECES = {"a",
                                         "b",
                                         " ",
                                         "\r",
                                         std::string(1, '\0'),
                                         "\t",
                                         "\xCC\x81",
                                         "e\xCC\x81",
                                         "\xE4\xB8\xAD",
                                         "\xF0\x9F\x87\xA6",
                                         "\xE2\x80\x8D",
                                         "\xF0\x9F\x91\xA8",
                                         "\xE2",
                                         "\xFF",
                                         "\x80",
                                         "\xEF\xBF\xBD",
                                         "\xE0\xA4\x95\xE0\xA5\x8D",
                                         "\xD8\x80"};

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

// A bare editor over a rope for the column questions; marks every `spacing`
// bytes (tiny here, so that short lines carry many).
struct Bare {
  Editor editor{};
  Bare(Knot *root, uint32_t spacing) {
    editor.root = root;
    editor.column_marks.spacing = spacing;
  }
};

TEST(LineReader, MatchesTheWholeLine) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; round++) {
    std::string line = random_line(rng, rng() % 60);
    // The line sits between others, so its start is not the rope's.
    std::string text = "before\n" + line + (round % 2 ? "\nafter" : "");
    Rope rope(text);
    ASSERT_NE(rope.root, nullptr);
    LineExtent extent;
    ASSERT_TRUE(line_extent(rope.root, 1, &extent));
    ASSERT_EQ(extent.len, line.size());
    std::vector<uint32_t> steps = whole_steps(line);
    uint32_t len = static_cast<uint32_t>(line.size());
    SCOPED_TRACE("round " + std::to_string(round));

    for (uint32_t chunk : {1u, 3u, 7u, 4096u}) {
      ClusterReader r;
      r.chunk = chunk;
      reader_open(&r, rope.root, extent, 0);
      for (uint32_t step : steps) {
        ASSERT_EQ(reader_peek(&r), step) << "at " << r.pos << ", chunk " << chunk;
        ASSERT_EQ(std::string(reader_here(&r), step), line.substr(r.pos, step));
        r.pos += step;
      }
      EXPECT_EQ(reader_peek(&r), 0u);
      // Advancing over runs lands on the same boundaries.
      for (uint32_t hop : {1u, 2u, 5u}) {
        reader_open(&r, rope.root, extent, 0);
        uint32_t expected = 0;
        for (size_t i = 0; i < steps.size(); i += hop) {
          for (size_t k = i; k < std::min(steps.size(), i + hop); k++) expected += steps[k];
          uint32_t want = static_cast<uint32_t>(std::min<size_t>(hop, steps.size() - i));
          ASSERT_EQ(reader_advance(&r, hop), want);
          ASSERT_EQ(r.pos, expected) << "hop " << hop << ", chunk " << chunk;
        }
      }
    }

    // Asked in order the marks are made as the questions go; asked again
    // backwards, they are used.
    Bare bare(rope.root, round % 3 == 0 ? 16384 : 1 + round % 9);
    for (int pass = 0; pass < 2; pass++) {
      for (uint32_t k = 0; k <= len + 1; k++) {
        uint32_t col = pass ? len + 1 - k : k;
        ASSERT_EQ(cluster_column(&bare.editor, 1, extent, col), get_visual_col_from_bytes(line.data(), len, col))
            << col;
      }
      for (uint32_t k = 0; k <= steps.size() + 1; k++) {
        uint32_t column = pass ? static_cast<uint32_t>(steps.size()) + 1 - k : k;
        ASSERT_EQ(column_byte(&bare.editor, 1, extent, column), get_bytes_from_visual_col(line.data(), len, column));
      }
    }
    // Backward steps from every boundary: the start of the cluster before.
    uint32_t boundary = 0;
    for (uint32_t step : steps) {
      ASSERT_EQ(cluster_start_before(rope.root, extent, boundary + step), boundary);
      boundary += step;
    }
    uint32_t clusters = static_cast<uint32_t>(steps.size());
    for (uint32_t width : {1u, 3u, 80u}) {
      uint32_t rows = std::max<uint32_t>(1, (clusters + width - 1) / width);
      for (uint32_t limit : {0u, 1u, 2u, 5u, UINT32_MAX - 1})
        ASSERT_EQ(text_rows(&bare.editor, 1, extent, width, limit), std::min(rows, limit + 1)) << width << " " << limit;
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
    LineExtent extent;
    ASSERT_TRUE(line_extent(rope.root, 0, &extent));
    uint32_t end = static_cast<uint32_t>(line.size());
    uint32_t step = unit == "ab" ? 1 : static_cast<uint32_t>(unit.size());
    EXPECT_EQ(cluster_start_before(rope.root, extent, end), end - step);
    Bare bare(rope.root, 16384);
    EXPECT_EQ(cluster_column(&bare.editor, 0, extent, end), end / step);
  }
}

// The column marks are a shortcut only: an editor that keeps them every few
// bytes and one that never does must end every key in the same state and
// draw the same frame, through typing, Enter, Backspace and arrows over
// long wrapped lines of combining marks, CJK, prepended marks (which join
// what is typed after them) and CR.
TEST(ColumnMarks, NeverChangeWhatAKeyDoes) {
  std::mt19937 rng(11);
  std::string text;
  for (int line = 0; line < 6; line++) text += random_line(rng, 40 + rng() % 80) + "\n";
  text += random_line(rng, 200);
  EditorPtr marked = make_editor(text, Coord{6, 7});
  EditorPtr plain = make_editor(text, Coord{6, 7});
  marked->column_marks.spacing = 5;
  plain->column_marks.spacing = UINT32_MAX;
  const char keys[] = {'a', 'b', ' ', '\r', 127, 127, '\t'};
  // The frames place the terminal cursor on standard output: not here.
  fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (int i = 0; i < 3000; i++) {
    KeyEvent event{};
    if (rng() % 2) {
      event.key_type = KEY_SPECIAL;
      event.special_key = static_cast<uint8_t>(SK_UP + rng() % 4);
    } else {
      event.key_type = KEY_CHAR;
      event.c = keys[rng() % sizeof(keys)];
    }
    handle_editor_event(marked.get(), event);
    handle_editor_event(plain.get(), event);
    SCOPED_TRACE("key " + std::to_string(i));
    ASSERT_EQ(marked->cursor.row, plain->cursor.row);
    ASSERT_EQ(marked->cursor.col, plain->cursor.col);
    ASSERT_EQ(marked->scroll.row, plain->scroll.row);
    ASSERT_EQ(marked->scroll.col, plain->scroll.col);
    if (i % 10 == 0) {
      reset_screen(6, 7);
      render_editor(marked.get());
      std::vector<std::string> frame = grid_rows();
      reset_screen(6, 7);
      render_editor(plain.get());
      ASSERT_EQ(frame, grid_rows());
    }
  }
  fflush(stdout);
  dup2(saved, 1);
  close(null);
  close(saved);
  EXPECT_EQ(buffer_text(marked.get()), buffer_text(plain.get()));
}

} // namespace
