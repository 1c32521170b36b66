// Folding: Ctrl-T over Ruby source as the screen shows it, the blocks it
// finds with the real grammar and by indentation, and the fold table
// against a table of one entry per line.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app.h"
#include "editor.h"
#include "highlight_support.h"
#include "lines.h"
#include "ts.h"
#include "view_fixture.h"

namespace {

struct ToggleCase {
  const char *name;
  std::string before; // Ruby source with the cursor marked
  bool tree;          // parsed, or folded by indentation
  std::string keys;
  std::vector<std::string> screen; // a 7 x 22 view after the keys, cursor at ^
};

const std::string CLASS_SOURCE = "class Greeter\n"
                                 "  def hi\n"
                                 "    puts 1\n"
                                 "  end\n"
                                 "\n"
                                 "  def bye\n"
                                 "    puts 2\n"
                                 "  end\n"
                                 "end\n";

// clang-format off
const ToggleCase TOGGLE_CASES[] = {
    {"a def from its first line", "|def greet(name)\n  puts name\nend\nx = 1\n", true, "<^T>",
     {"^def greet(name)       |", "... folded ...        |", "x = 1                 |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"a def from its closing line: the cursor goes up to its text", "def greet(name)\n  puts name\ne|nd\nx = 1\n",
     true, "<^T>",
     {"^def greet(name)       |", "... folded ...        |", "x = 1                 |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"a second Ctrl-T unfolds", "|def greet(name)\n  puts name\nend\nx = 1\n", true, "<^T><^T>",
     {"^def greet(name)       |", "  puts name           |", "end                   |", "x = 1                 |",
      "                      |", "                      |", "                      |"}},
    {"inside a class, the def around the cursor", CLASS_SOURCE.substr(0, 55) + "|" + CLASS_SOURCE.substr(55), true,
     "<^T>",
     {"class Greeter         |", "  def hi              |", "    puts 1            |", "  end                 |",
      "                      |", "  ^def bye             |", "... folded ...        |"}},
    {"a class holding defs, from its first line", "|" + CLASS_SOURCE, true, "<^T>",
     {"^class Greeter         |", "... folded ...        |", "                      |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"a do block", "def go\n  [1].each do\n    p| 1\n  end\nend\n", true, "<^T>",
     {"def go                |", "  ^[1].each do         |", "... folded ...        |", "end                   |",
      "                      |", "                      |", "                      |"}},
    {"a brace block", "run {\n  x|\n}\ny\n", true, "<^T>",
     {"^run {                 |", "... folded ...        |", "y                     |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"a heredoc, from its body", "t = <<~EOS\n  he|llo\n  there\nEOS\nputs t\n", true, "<^T>",
     {"^t = <<~EOS            |", "... folded ...        |", "puts t                |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"a run of comment lines", "x = 1\n# one\n# t|wo\n# three\ny = 2\n", true, "<^T>",
     {"x = 1                 |", "^# one                 |", "... folded ...        |", "y = 2                 |",
      "                      |", "                      |", "                      |"}},
    {"an if, its else branch innermost", "if a\n  1\nelse\n  |2\n  3\nend\n", true, "<^T>",
     {"if a                  |", "  1                   |", "^else                  |", "... folded ...        |",
      "end                   |", "                      |", "                      |"}},
    {"nested: the innermost first, then the outer one", "def go\n  [1].each do\n    p| 1\n  end\n  z\nend\n",
     true, "<^T><Up><^T>",
     {"de^f go                |", "... folded ...        |", "                      |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"the last block of the file", "x = 1\ndef last\n  |1\nend", true, "<^T>",
     {"x = 1                 |", "^def last              |", "... folded ...        |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"a single line is no block", "x = 1\n|y = 2\n", true, "<^T>",
     {"x = 1                 |", "^y = 2                 |", "                      |", "                      |",
      "                      |", "                      |", "nothing to fold here  |"}},
    // Half-typed code has few whole blocks in its tree: indentation stands in.
    {"a tree with errors and no block there", "x = [\n|def a\n  1\n  2\n", true, "<^T>",
     {"x = [                 |", "^def a                 |", "... folded ...        |", "                      |",
      "                      |", "                      |", "                      |"}},
    // Without a tree the block is the deeper indented lines: the closing
    // line, as deep as the first, stays.
    {"without a tree, by indentation", "|def greet(name)\n  puts name\n\n  puts 2\nend\n", false, "<^T>",
     {"^def greet(name)       |", "... folded ...        |", "end                   |", "                      |",
      "                      |", "                      |", "                      |"}},
    {"without a tree, from a line inside", "class A\n  def b\n    1\n    |2\n  end\nend\n", false, "<^T>",
     {"class A               |", "  ^def b               |", "... folded ...        |", "  end                 |",
      "end                   |", "                      |", "                      |"}},
};
// clang-format on

void PrintTo(const ToggleCase &c, std::ostream *os) { *os << c.name; }

class Toggle : public testing::TestWithParam<ToggleCase> {};

TEST_P(Toggle, ShowsTheBlockFolded) {
  const ToggleCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, {7, 22});
  if (c.tree) give_tree(editor.get());
  press(editor.get(), c.keys);
  reset_screen(7, 22);
  render_editor(editor.get());
  EXPECT_EQ(grid_rows(), c.screen);
}

INSTANTIATE_TEST_SUITE_P(Keys, Toggle, testing::ValuesIn(TOGGLE_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

struct MotionCase {
  const char *name;
  std::string before; // text with the cursor marked
  std::vector<Fold> folds;
  ViewSize size;
  std::string keys;
  std::string after;               // text with the cursor marked
  std::vector<std::string> screen; // the view after the keys, cursor at ^
};

// The cursor never ends on a folded line, whatever moves it, in views of
// any height: the nearest shown line takes it, and the view shows it.
// clang-format off
const MotionCase MOTION_CASES[] = {
    {"down into a fold to the end stays, and typing shows", "l0\n|l1\nl2\nl3", {{2, 3}}, {2, 10}, "<Down>ab",
     "l0\nab|l1\nl2\nl3", {"l0        |", "ab^l1      |"}},
    {"one row: down twice into a fold to the end", "|x\ny\nz", {{1, 2}}, {1, 10}, "<Down><Down>", "|x\ny\nz",
     {"^x         |"}},
    {"one row: down over a fold", "|a\nb\nc\nd", {{1, 2}}, {1, 10}, "<Down>", "a\nb\nc\n|d", {"^d         |"}},
    {"one row: up into a fold at the top stays", "a\nb\n|c", {{0, 1}}, {1, 10}, "<Up><Up>", "a\nb\n|c",
     {"^c         |"}},
    {"one row: up over a fold", "a\nb\nc\n|d", {{1, 2}}, {1, 10}, "<Up>", "|a\nb\nc\nd", {"^a         |"}},
    {"page down onto a fold to the end: the last shown line", "|l0\nl1\nl2\nl3\nl4", {{3, 4}}, {2, 10}, "<PgDn>",
     "l0\nl1\n|l2\nl3\nl4", {"^l2        |", "... folded|"}},
    {"one row: page down over a fold", "|l0\nl1\nl2\nl3", {{1, 2}}, {1, 10}, "<PgDn>", "l0\nl1\nl2\n|l3",
     {"^l3        |"}},
    {"page up onto a fold at the top: the first shown line", "l0\nl1\nl2\nl3\n|l4", {{0, 1}}, {2, 10}, "<PgUp>",
     "l0\nl1\n|l2\nl3\nl4", {"... folded|", "^l2        |"}},
    {"ctrl-end with a fold to the end", "|l0\nl1\nl2", {{1, 2}}, {3, 10}, "<C-End>", "l0|\nl1\nl2",
     {"l0^        |", "... folded|", "          |"}},
    {"ctrl-home with a fold at the top", "l0\nl1\nl2\n|l3", {{0, 1}}, {3, 10}, "<C-Home>", "l0\nl1\n|l2\nl3",
     {"... folded|", "^l2        |", "l3        |"}},
    {"a click on a marker: the line before the fold", "def a\n  1\nend\n|x", {{1, 2}}, {4, 10}, "<Click:3,1>",
     "def| a\n  1\nend\nx", {"def^ a     |", "... folded|", "x         |", "          |"}},
    {"a click on a marker at the top: the line after it", "l0\nl1\n|l2", {{0, 1}}, {3, 10}, "<Click:1,0>",
     "l0\nl1\nl|2", {"... folded|", "l^2        |", "          |"}},
    {"the wheel past a fold", "|l0\nl1\nl2\nl3\nl4\nl5\nl6", {{1, 4}}, {2, 10}, "<WheelDown>",
     "l0\nl1\nl2\nl3\nl4\nl5\n|l6", {"^l6        |", "          |"}},
};
// clang-format on

void PrintTo(const MotionCase &c, std::ostream *os) { *os << c.name; }

class FoldMotion : public testing::TestWithParam<MotionCase> {};

TEST_P(FoldMotion, LandsOnAShownLine) {
  const MotionCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, c.size, c.folds, {0, 0});
  ensure_scroll(&editor->view);
  press(editor.get(), c.keys);
  EXPECT_EQ(marked_text(editor.get()), c.after);
  reset_screen(c.size.rows, c.size.cols);
  render_editor(editor.get());
  EXPECT_EQ(grid_rows(), c.screen);
}

INSTANTIATE_TEST_SUITE_P(Keys, FoldMotion, testing::ValuesIn(MOTION_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// Random motion, clicks, the wheel, edits and Ctrl-T over random folds, in
// views from one row up: after every event the cursor is on a shown line
// and the frame draws it inside the view (the message row aside).
TEST(FoldMotion, RandomEventsKeepTheCursorShownAndDrawn) {
  static const char *const KEYS[] = {"<Up>",    "<Down>", "<Left>", "<Right>",   "<PgUp>",      "<PgDn>", "<C-Home>",
                                     "<C-End>", "<Home>", "<End>",  "<WheelUp>", "<WheelDown>", "<^T>",   "x",
                                     "<CR>",    "<BS>",   "<Del>",  "<^U>",      "<^R>"};
  std::mt19937 rng(31);
  for (int round = 0; round < 300; round++) {
    std::string text;
    uint32_t lines = 1 + rng() % 14;
    for (uint32_t i = 0; i < lines; i++)
      text += (i ? "\n" : "") + std::string(rng() % 4 ? rng() % 4 : rng() % 30, rng() % 3 ? 'a' : ' ');
    ViewSize size{1 + static_cast<uint32_t>(rng() % 5), 1 + static_cast<uint32_t>(rng() % 9)};
    EditorPtr editor = make_marked_editor("|" + text, size);
    for (int step = 0; step < 60; step++) {
      if (rng() % 5 == 0) {
        uint32_t start = rng() % (editor->buffer.text.root->line_count + 1);
        fold_in_view(&editor->view, start, start + rng() % 5);
        ensure_scroll(&editor->view);
      }
      std::string key = KEYS[rng() % (sizeof(KEYS) / sizeof(*KEYS))];
      if (rng() % 6 == 0)
        key = "<Click:" + std::to_string(rng() % size.cols) + "," + std::to_string(rng() % size.rows) + ">";
      press(editor.get(), key);
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step) + " after " + key);
      ASSERT_FALSE(is_folded(&editor->buffer, editor->view.selection.head.line)) << marked_text(editor.get());
      reset_screen(size.rows, size.cols);
      render_editor(editor.get());
      CursorPlace place = cursor_place();
      ASSERT_TRUE(place.show) << marked_text(editor.get());
      ASSERT_LT(place.row, static_cast<int>(size.rows));
    }
  }
}

// The edits since the last parse are in the tree's copy: a block found
// after typing lines above it is where the text has it now.
TEST(ToggleFold, FollowsEditsTheTreeHasNotSeen) {
  EditorPtr editor = make_marked_editor("|def a\n  1\nend\n", {7, 22});
  give_tree(editor.get());
  press(editor.get(), "x<CR>y<CR><Down><^T>");
  ASSERT_EQ(editor->buffer.folds.size(), 1u);
  EXPECT_EQ(editor->buffer.folds[0].start, 3u);
  EXPECT_EQ(editor->buffer.folds[0].end, 4u);
}

// The innermost block around each line, by the grammar's tree and by
// indentation; -1 where there is none.
TEST(BlockAt, InnermostAroundEachLine) {
  struct Case {
    const char *name;
    std::string text;
    bool tree;
    std::vector<std::pair<int, int>> blocks; // for each line: first, last
  } cases[] = {
      {"def with a heredoc and a hash",
       "def a\n  t = <<~E\n    x\n  E\n  h = {\n    k: 1\n  }\nend\n",
       true,
       {{0, 7}, {1, 3}, {1, 3}, {1, 3}, {4, 6}, {4, 6}, {4, 6}, {0, 7}, {-1, -1}}},
      {"case and when",
       "case x\nwhen 1\n  a\n  b\nwhen 2\n  c\nend\n",
       true,
       {{0, 6}, {1, 3}, {1, 3}, {1, 3}, {4, 5}, {4, 5}, {0, 6}, {-1, -1}}},
      {"begin, rescue and ensure",
       "begin\n  a\nrescue\n  b\nensure\n  c\nend\n",
       true,
       {{0, 6}, {0, 6}, {2, 3}, {2, 3}, {4, 5}, {4, 5}, {0, 6}, {-1, -1}}},
      {"module, while and an array",
       "module M\n  while a\n    b\n  end\n  x = [\n    1\n  ]\nend\n",
       true,
       {{0, 7}, {1, 3}, {1, 3}, {1, 3}, {4, 6}, {4, 6}, {4, 6}, {0, 7}, {-1, -1}}},
      // A comment after code on its line starts no run.
      {"comment runs",
       "x = 1 # a\n# b\n# c\n\n# d\n\n=begin\nz\n=end\n",
       true,
       {{-1, -1}, {1, 2}, {1, 2}, {-1, -1}, {-1, -1}, {-1, -1}, {6, 8}, {6, 8}, {6, 8}, {-1, -1}}},
      {"indentation: blank lines inside, not after",
       "a\n  b\n\n  c\n\nd\n\te\n",
       false,
       {{0, 3}, {0, 3}, {0, 3}, {0, 3}, {-1, -1}, {5, 6}, {5, 6}, {-1, -1}}},
      {"indentation: a tab reaches column 8", "        a\n\tb\n\t  c\n", false, {{-1, -1}, {1, 2}, {1, 2}, {-1, -1}}},
  };
  for (const Case &c : cases) {
    EditorPtr editor = make_editor(c.text, {10, 40});
    if (c.tree) give_tree(editor.get());
    ASSERT_EQ(c.blocks.size(), editor->buffer.text.root->line_count + 1) << c.name;
    for (uint32_t line = 0; line <= editor->buffer.text.root->line_count; line++) {
      LineBlock block{};
      std::pair<int, int> got{-1, -1};
      if (block_at(*editor->buffer.file_language, editor->buffer.text, &editor->buffer.colouring, line, &block))
        got = {static_cast<int>(block.first), static_cast<int>(block.last)};
      EXPECT_EQ(got, c.blocks[line]) << c.name << ", line " << line;
    }
  }
}

// fold against the table it stands for: one entry per line, written line by
// line as each fold is made (a head, then hidden lines), which is sorted
// and disjoint by nature. The two must agree on every line, whatever
// overlaps, and the cursor never ends on a folded line.
TEST(FoldTable, AgreesWithOneEntryPerLine) {
  std::mt19937 rng(7);
  for (int round = 0; round < 400; round++) {
    uint32_t lines = 1 + rng() % 30;
    std::string text;
    for (uint32_t i = 0; i + 1 < lines; i++) text += "l\n";
    EditorPtr editor = make_editor(text, {5, 10});
    std::vector<int32_t> model(lines, FOLD_SHOWN);
    for (int step = 0; step < 12; step++) {
      uint32_t start = rng() % (lines + 2), end = start + rng() % 8 - 2;
      std::vector<int32_t> next = model;
      if (start < lines) {
        for (uint32_t l = start; l <= end && l < lines; l++) next[l] = FOLD_HIDDEN;
        next[start] = FOLD_HEAD;
      }
      bool leaves_a_line = false;
      for (int32_t e : next) leaves_a_line |= e == FOLD_SHOWN;
      bool folded = fold_in_view(&editor->view, start, end);
      ASSERT_EQ(folded, start < lines && leaves_a_line) << round << ": fold " << start << ", " << end;
      if (folded) model = next;
      for (uint32_t l = 0; l < lines; l++)
        ASSERT_EQ(fold_entry(&editor->buffer, l), model[l]) << round << ": line " << l;
      for (size_t i = 1; i < editor->buffer.folds.size(); i++)
        ASSERT_GT(editor->buffer.folds[i].start, editor->buffer.folds[i - 1].end);
      ASSERT_FALSE(is_folded(&editor->buffer, editor->view.selection.head.line));
    }
  }
}

// Ctrl-T while the worker parses the text the keys change: the tree Ctrl-T
// reads is a copy of the worker's, moved through the edits since (the data
// races are the thread sanitizer's to find). Each edit pastes a whole line at
// a line's start, or undoes or redoes one, so the text stays whole Ruby and a
// tree moved through the edits has the blocks of a fresh parse: each Ctrl-T
// must fold as it would on a fresh parse of that moment's text (by
// indentation where the editor had no tree for it yet).
TEST(FoldWorker, CtrlTWhileTheWorkerParses) {
  std::string text;
  for (int i = 0; text.size() < 30000; i++)
    text += "class C" + std::to_string(i) + "\n  def f(x)\n    x.each do\n      y\n    end\n  end\nend\n";
  Session *editor = make_highlight_editor(text);
  editor->view.size = ViewSize{24, 80};
  // The worker ends, and the editor goes, however the test does.
  struct Run {
    Session *editor;
    std::thread worker{background_worker, &editor->buffer.text, &editor->buffer.colouring};
    ~Run() {
      running = false;
      worker.join();
      running = true;
      free_editor(editor);
    }
  } run{editor};
  // The first parse: before it Ctrl-T folds by indentation.
  auto had_tree = [&] {
    TSTree *tree = tree_for_text(&editor->buffer.colouring);
    if (tree) drop_tree(&editor->buffer.colouring, tree);
    return tree != nullptr;
  };
  for (int i = 0; i < 10000 && !had_tree(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::mt19937 rng(5);
  int folded = 0;
  // Ctrl-T, against what it would do on a fresh parse of the text as it is.
  auto toggle_and_check = [&](int step) {
    bool tree = had_tree();
    std::vector<FoldRange> folds = editor->buffer.folds;
    TextPos cursor = editor->view.selection.head;
    // Ctrl-T first, before the worker catches up; the fresh parse after.
    press(editor, "<^T>");
    std::string now = buffer_text(editor);
    EditorPtr fresh = make_editor(now, {24, 80});
    if (tree) give_tree(fresh.get());
    fresh->buffer.folds = folds;
    put_cursor(&fresh->view, cursor);
    uint32_t line = cursor.line;
    LineBlock want{};
    bool found = block_at(*fresh->buffer.file_language, fresh->buffer.text, &fresh->buffer.colouring, line, &want);
    toggle_fold(fresh.get());
    bool same = editor->buffer.folds.size() == fresh->buffer.folds.size() &&
                editor->view.selection.head.line == fresh->view.selection.head.line &&
                editor->view.selection.head.byte == fresh->view.selection.head.byte;
    for (size_t i = 0; same && i < editor->buffer.folds.size(); i++)
      same = editor->buffer.folds[i].start == fresh->buffer.folds[i].start &&
             editor->buffer.folds[i].end == fresh->buffer.folds[i].end;
    ASSERT_TRUE(same) << "step " << step << ": Ctrl-T on line " << line << " (a fresh parse's block: "
                      << (found ? std::to_string(want.first) + ".." + std::to_string(want.last) : "none")
                      << (tree ? "" : ", by indentation") << ")";
    folded += found && fold_entry(&editor->buffer, want.first + 1) == FOLD_HEAD;
  };
  for (int step = 0; step < 400; step++) {
    unsigned pick = rng() % 10;
    if (pick < 4) {
      uint32_t line = static_cast<uint32_t>(rng() % (editor->buffer.text.root->line_count + 1));
      place_cursor_at(&editor->view, line_to_byte(editor->buffer.text.root, line, nullptr));
      press(editor, pick % 2 ? "<Paste>      z\n</Paste>" : "<Paste>def g\n  1\nend\n</Paste>");
      // Often at once, before the worker has seen the paste.
      if (pick < 2) toggle_and_check(step);
    } else if (pick < 6) {
      press(editor, pick == 4 ? "<^U>" : "<^R>");
    } else if (pick < 7) {
      press(editor, rng() % 2 ? "<Down>" : "<Up>");
    } else {
      toggle_and_check(step);
    }
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::microseconds(step % 40 == 0 ? 20000 : 300));
  }
  EXPECT_GT(folded, 10) << "too few folds made to tell";
}

} // namespace
