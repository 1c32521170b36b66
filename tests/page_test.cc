// Motion by screen rows: PgUp and PgDn, a click, the wheel. Each case is a
// text with the cursor marked, the view's top line, keys, and the text with
// the cursor and the top line after them, in a view of 3 rows x 10 cells.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "editor.h"
#include "view_fixture.h"

namespace {

struct PageCase {
  const char *name;
  std::string before;
  std::vector<Fold> folds;
  uint32_t top;
  std::string keys;
  std::string after;
  uint32_t top_after;
};

const std::string TEN = "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9";

// clang-format off
const PageCase PAGE_CASES[] = {
    // A page is the view's height in rows; the cell is kept, or the line's end.
    {"page down", "l|0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9", {}, 0, "<PgDn>", "l0\nl1\nl2\nl|3\nl4\nl5\nl6\nl7\nl8\nl9", 3},
    {"page down and back up", "l|0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9", {}, 0, "<PgDn><PgUp>", "l|0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9", 0},
    {"page down onto a shorter line", "abc|d\n1\n2\nx\n4\n5", {}, 0, "<PgDn>", "abcd\n1\n2\nx|\n4\n5", 3},
    {"page down past the end stops on the last line", "l|0\nl1\nl2\nl3", {}, 0, "<PgDn><PgDn>", "l0\nl1\nl2\nl|3", 3},
    {"page up at the top stays", "l|0\nl1", {}, 0, "<PgUp>", "l|0\nl1", 0},
    // Rows, not lines: a wrapped line of 25 clusters takes three rows.
    {"page down over a wrapped line", "aa|aaaaaaaaaaaaaaaaaaaaaaa\nbbbbb\nc\nd\ne", {}, 0, "<PgDn>",
     "aaaaaaaaaaaaaaaaaaaaaaaaa\nbb|bbb\nc\nd\ne", 1},
    {"page down within a wrapped line", "aa|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nb\nc\nd", {}, 0, "<PgDn>",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|aaaaaaaaa\nb\nc\nd", 0},
    // A fold's marker is one row; the cursor lands on a shown line.
    {"page down over a fold", "l|0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9", {{1, 4}}, 0, "<PgDn>",
     "l0\nl1\nl2\nl3\nl4\nl5\nl|6\nl7\nl8\nl9", 6},
    // A click puts the cursor on the clicked cluster, the line's end past it.
    {"click on a cluster", "|ab\ncdef\ngh", {}, 0, "<Click:2,1>", "ab\ncd|ef\ngh", 0},
    // Either half of a wide cluster gives that cluster.
    {"click on the right half of a wide cluster", "|ab\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\ngh", {}, 0, "<Click:3,1>",
     "ab\n\xe6\x97\xa5|\xe6\x9c\xac\xe8\xaa\x9e\ngh", 0},
    {"page down keeps the cell, not the cluster", "ab|cd\nx\ny\n\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", {}, 0, "<PgDn>",
     "abcd\nx\ny\n\xe6\x97\xa5|\xe6\x9c\xac\xe8\xaa\x9e", 3},
    {"click past a line's end", "|ab\ncd\ngh", {}, 0, "<Click:7,1>", "ab\ncd|\ngh", 0},
    {"click on a wrapped row", "|aaaaaaaaaabbbbbbbbbb\nc", {}, 0, "<Click:3,1>", "aaaaaaaaaabbb|bbbbbbb\nc", 0},
    {"click below the text", "|ab\ncd", {}, 0, "<Click:1,2>", "ab\nc|d", 0},
    {"click in a scrolled view", "l0\nl1\nl2\nl3\nl|4\nl5", {}, 3, "<Click:0,0>", "l0\nl1\nl2\n|l3\nl4\nl5", 3},
    {"click on a fold marker goes to the shown line before it", "|l0\nl1\nl2\nl3\nl4", {{1, 2}}, 0, "<Click:5,1>",
     "l0|\nl1\nl2\nl3\nl4", 0},
    // The wheel: three rows a notch; the cursor moves only to stay in view.
    {"wheel down carries the cursor to the top row", "l|0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9", {}, 0, "<WheelDown>",
     "l0\nl1\nl2\nl|3\nl4\nl5\nl6\nl7\nl8\nl9", 3},
    {"wheel down leaves a cursor in view", "l0\nl1\nl2\nl3\nl|4\nl5\nl6\nl7\nl8\nl9", {}, 2, "<WheelDown>",
     "l0\nl1\nl2\nl3\nl4\nl|5\nl6\nl7\nl8\nl9", 5},
    {"wheel up carries the cursor to the bottom row", "l0\nl1\nl2\nl3\nl4\nl5\nl|6\nl7\nl8\nl9", {}, 6, "<WheelUp>",
     "l0\nl1\nl2\nl3\nl4\nl|5\nl6\nl7\nl8\nl9", 3},
    {"wheel up at the top", "l|0\nl1\nl2\nl3", {}, 0, "<WheelUp>", "l|0\nl1\nl2\nl3", 0},
};
// clang-format on

void PrintTo(const PageCase &c, std::ostream *os) { *os << c.name; }

class Page : public testing::TestWithParam<PageCase> {};

TEST_P(Page, MovesCursorAndView) {
  const PageCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, {3, 10});
  for (const Fold &f : c.folds) fold_in_view(&editor->view, f.start, f.end);
  editor->view.scroll = ScrollPos{c.top, 0};
  for (KeyEvent &key : keys(c.keys)) {
    handle_editor_event(editor.get(), key);
    release_event(&key);
  }
  EXPECT_EQ(marked_text(editor.get()), c.after);
  EXPECT_EQ(editor->view.scroll.line, c.top_after);
}

INSTANTIATE_TEST_SUITE_P(Keys, Page, testing::ValuesIn(PAGE_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

} // namespace
