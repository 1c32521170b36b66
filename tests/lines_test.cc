// The windowed line reader and the layout against the whole-line measurement
// they replace: random lines of ASCII, tabs, CR, NUL, combining marks, CJK,
// emoji sequences, flags and malformed bytes, read through windows down to one
// byte and laid out at several widths, with row marks every few bytes or
// none, must give the clusters, rows and places that a plain walk over the
// whole line gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "grapheme.h"
#include "layout.h"
#include "lines.h"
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

// The model of the layout: the whole line's clusters placed one after the
// other, each taking the cells its look gives it (a tab to the next stop),
// a cluster that does not fit starting the next row.
struct Placed {
  uint32_t start, row, cell, cells;
};
struct ModelLayout {
  std::vector<Placed> clusters;
  uint32_t rows = 1;
  uint32_t end_cell = 0; // where the line's end stands on the last row
};

ModelLayout model_layout(const std::string &line, uint32_t width) {
  ModelLayout m;
  uint32_t row = 0, cell = 0, start = 0;
  for (uint32_t len : whole_steps(line)) {
    CellText look;
    cell_text(line.data() + start, std::min(len, CLUSTER_HEAD), &look);
    auto cells_at = [&](uint32_t c) {
      if (look.tab) return std::min(8 - c % 8, width - c);
      return look.cells > width ? 1u : look.cells;
    };
    if (cell >= width || cell + cells_at(cell) > width) {
      row++;
      cell = 0;
    }
    m.clusters.push_back(Placed{start, row, cell, cells_at(cell)});
    cell += cells_at(cell);
    start += len;
  }
  m.rows = row + 1;
  m.end_cell = cell;
  return m;
}

// Where the model draws byte b (a cluster start or the line's end).
LinePlace model_place(const ModelLayout &m, uint32_t b) {
  for (const Placed &p : m.clusters)
    if (p.start == b) return LinePlace{p.row, p.cell};
  return LinePlace{m.rows - 1, m.end_cell};
}

// Where the model lands a click at `at`.
uint32_t model_byte_at(const ModelLayout &m, uint32_t len, LinePlace at) {
  if (at.row >= m.rows) return len;
  const Placed *last = nullptr;
  for (const Placed &p : m.clusters) {
    if (p.row != at.row) continue;
    if (at.cell >= p.cell && at.cell < p.cell + p.cells) return p.start;
    last = &p;
  }
  if (at.row == m.rows - 1 || !last) return len;
  return last->start;
}

struct Rope {
  Knot *root;
  explicit Rope(const std::string &text) : root(load(text.data(), static_cast<uint32_t>(text.size()), 64)) {}
  ~Rope() { free_rope(root); }
};

// A bare editor over a rope for the layout questions; marks every `spacing`
// bytes (tiny here, so that short lines carry many).
struct Bare {
  Session editor{};
  Bare(Knot *root, uint32_t spacing, uint32_t width) {
    editor.buffer.text.root = root;
    editor.view.row_marks.spacing = spacing;
    editor.view.size = ViewSize{10, width};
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

    // Backward steps from every boundary: the start of the cluster before.
    Bare bare(rope.root, 16384, 80);
    uint32_t boundary = 0;
    for (uint32_t step : steps) {
      ASSERT_EQ(cluster_start_before(bare.editor.buffer.text, bare.editor.view.row_marks,
                                     &bare.editor.view.long_cluster, 1, extent, boundary + step),
                boundary);
      boundary += step;
    }
  }
}

TEST(Layout, MatchesTheModelAtEveryPlace) {
  std::mt19937 rng(5);
  for (int round = 0; round < 200; round++) {
    std::string line = random_line(rng, rng() % 90);
    std::string text = "x\n" + line + "\ny";
    Rope rope(text);
    LineExtent extent;
    ASSERT_TRUE(line_extent(rope.root, 1, &extent));
    uint32_t len = extent.len;
    for (uint32_t width : {1u, 2u, 3u, 7u, 8u, 80u}) {
      ModelLayout m = model_layout(line, width);
      SCOPED_TRACE("round " + std::to_string(round) + ", width " + std::to_string(width));
      // Asked in order, the marks are made as the questions go; asked again
      // backwards, they are used.
      Bare bare(rope.root, round % 3 == 0 ? 16384 : 1 + round % 9, width);
      Session *e = &bare.editor;
      for (int pass = 0; pass < 2; pass++) {
        for (uint32_t limit : {0u, 1u, 2u, 5u, UINT32_MAX - 1})
          ASSERT_EQ(text_rows(&e->view, 1, extent, limit), std::min(m.rows, limit + 1)) << "limit " << limit;
        std::vector<uint32_t> bytes;
        for (const Placed &p : m.clusters) bytes.push_back(p.start);
        bytes.push_back(len);
        if (pass) std::reverse(bytes.begin(), bytes.end());
        for (uint32_t b : bytes) {
          LinePlace got = place_of(&e->view, 1, extent, b), want = model_place(m, b);
          ASSERT_EQ(got.row, want.row) << "byte " << b;
          ASSERT_EQ(got.cell, want.cell) << "byte " << b;
        }
        for (uint32_t row = 0; row <= m.rows; row++) {
          uint32_t start = 0;
          ASSERT_EQ(row_start(&e->view, 1, extent, row, &start), row < m.rows) << "row " << row;
          for (uint32_t cell = 0; cell < width + 2; cell++) {
            LinePlace at{pass ? m.rows - row : row, cell};
            ASSERT_EQ(byte_at(&e->view, 1, extent, at), model_byte_at(m, len, at))
                << "row " << at.row << " cell " << cell;
          }
        }
      }
    }
  }
}

// A cluster far longer than any window (a letter under accents, some of
// another script's marks among them): measured whole, in one pass that the
// editor remembers, and stepped over by Right and Left in one key each.
TEST(LineReader, ClusterLongerThanTheWindows) {
  std::string line = "a";
  for (int i = 0; i < 300000; i++) line += i % 1000 == 999 ? "\xD6\xB0" : "\xCC\x81"; // U+05B0 among U+0301
  line += "b";
  EditorPtr editor = make_editor("x\n" + line + "\ny", ViewSize{5, 10});
  LineExtent extent;
  ASSERT_TRUE(line_extent(editor->buffer.text.root, 1, &extent));
  uint32_t cluster = static_cast<uint32_t>(line.size() - 1);
  ClusterReader r;
  view_reader_open(&r, &editor->view, extent, 0);
  ASSERT_EQ(reader_peek(&r), cluster);
  EXPECT_EQ(std::string(reader_here(&r), CLUSTER_HEAD), line.substr(0, CLUSTER_HEAD));
  EXPECT_EQ(editor->view.long_cluster.len, cluster);
  // A reader of the bare rope, which remembers nothing, agrees.
  ClusterReader bare;
  reader_open(&bare, editor->buffer.text.root, extent, 0);
  EXPECT_EQ(reader_peek(&bare), cluster);
  put_cursor(&editor->view, TextPos{1, 0});
  cursor_right(&editor->view, 1);
  EXPECT_EQ(editor->view.selection.head.byte, cluster);
  cursor_right(&editor->view, 1);
  EXPECT_EQ(editor->view.selection.head.byte, cluster + 1);
  cursor_left(&editor->view, 2);
  EXPECT_EQ(editor->view.selection.head.byte, 0u);
  EXPECT_EQ(text_rows(&editor->view, 1, extent), 1u);
  EXPECT_EQ(place_of(&editor->view, 1, extent, cluster).cell, 1u);
}

// A cursor far into a line whose bytes are all ASCII steps back from a
// boundary found near it; a line of combining marks or CJK has none, and the
// start of the line or a row mark serves.
TEST(LineReader, StepsBackFromFarInALine) {
  for (const std::string &unit : {std::string("ab"), std::string("e\xCC\x81"), std::string("\xE4\xB8\xAD")}) {
    std::string line;
    while (line.size() < 40000) line += unit;
    Rope rope(line);
    LineExtent extent;
    ASSERT_TRUE(line_extent(rope.root, 0, &extent));
    uint32_t end = static_cast<uint32_t>(line.size());
    uint32_t step = unit == "ab" ? 1 : static_cast<uint32_t>(unit.size());
    Bare bare(rope.root, 16384, 80);
    EXPECT_EQ(cluster_start_before(bare.editor.buffer.text, bare.editor.view.row_marks, &bare.editor.view.long_cluster,
                                   0, extent, end),
              end - step);
    // Laying the line out leaves row marks, which the step back then uses.
    EXPECT_EQ(place_of(&bare.editor.view, 0, extent, end).row, (end / step - 1) / (unit == "\xE4\xB8\xAD" ? 40 : 80));
    EXPECT_FALSE(bare.editor.view.row_marks.marks.empty());
    EXPECT_EQ(cluster_start_before(bare.editor.buffer.text, bare.editor.view.row_marks, &bare.editor.view.long_cluster,
                                   0, extent, end),
              end - step);
  }
}

// The row marks are a shortcut only: an editor that keeps them every few
// bytes and one that never does must end every key in the same state and
// draw the same frame, through typing, Enter, Backspace and arrows over
// long wrapped lines of combining marks, CJK, tabs, prepended marks (which
// join what is typed after them) and CR.
TEST(RowMarks, NeverChangeWhatAKeyDoes) {
  std::mt19937 rng(11);
  std::string text;
  for (int line = 0; line < 6; line++) text += random_line(rng, 40 + rng() % 80) + "\n";
  text += random_line(rng, 200);
  EditorPtr marked = make_editor(text, ViewSize{6, 7});
  EditorPtr plain = make_editor(text, ViewSize{6, 7});
  marked->view.row_marks.spacing = 5;
  plain->view.row_marks.spacing = UINT32_MAX;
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
    ASSERT_EQ(marked->view.selection.head.line, plain->view.selection.head.line);
    ASSERT_EQ(marked->view.selection.head.byte, plain->view.selection.head.byte);
    ASSERT_EQ(marked->view.scroll.line, plain->view.scroll.line);
    ASSERT_EQ(marked->view.scroll.cells, plain->view.scroll.cells);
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
