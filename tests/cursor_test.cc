// Cursor motion and scrolling: a table of start state, key and end state,
// over ASCII, combining marks, CJK, emoji sequences, flags and folds.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "editor.h"
#include "ui.h"
#include "view_fixture.h"

namespace {

// A key press: ^ v < > for the arrows.
void press(Session *editor, char key) {
  KeyEvent event{};
  event.key_type = KEY_SPECIAL;
  event.special_key = key == '^' ? SK_UP : key == 'v' ? SK_DOWN : key == '<' ? SK_LEFT : SK_RIGHT;
  handle_editor_event(editor, event);
}

struct MotionCase {
  const char *name;
  std::string before; // the text, the cursor marked with |
  ViewSize size;
  std::vector<Fold> folds;
  TopRow top; // line and row of it at the view's top
  const char *keys;
  std::string after;
  TopRow end_top;
};

const std::string LONG_LINE = std::string(30 * 4, 'x') + "\nend";

// One case a row: the table reads across, not down.
// clang-format off
const MotionCase MOTION_CASES[] = {
    // Vertical moves keep the cell column, taken afresh each time.
    {"down onto a shorter line goes to its end", "abcdefg|hij\nabc\nabcdefghij", {9, 20}, {}, {0, 0}, "v",
     "abcdefghij\nabc|\nabcdefghij", {0, 0}},
    {"down again keeps the short column", "abcdefghij\nabc|\nabcdefghij", {9, 20}, {}, {0, 0}, "v",
     "abcdefghij\nabc\nabc|defghij", {0, 0}},
    {"down by cell column over a combining mark", "e\u0301x|\nabc", {9, 20}, {}, {0, 0}, "v", "e\u0301x\nab|c", {0, 0}},
    {"down from CJK keeps the cells, not the clusters", "日本|語\nabcdef", {9, 20}, {}, {0, 0}, "v",
     "日本語\nabcd|ef", {0, 0}},
    {"up onto the second half of a wide cluster lands on it", "日本語\na|bcd", {9, 20}, {}, {0, 0}, "^",
     "|日本語\nabcd", {0, 0}},
    {"up onto the first half of a wide cluster", "日本語\nab|cd", {9, 20}, {}, {0, 0}, "^", "日|本語\nabcd", {0, 0}},
    {"down from after a wide cluster", "日|本\nabcd", {9, 20}, {}, {0, 0}, "v", "日本\nab|cd", {0, 0}},
    {"down into a tab lands on the tab", "abcde|f\n\tx", {9, 20}, {}, {0, 0}, "v", "abcdef\n|\tx", {0, 0}},
    {"down past the last cluster goes to the line's end", "abcdefghi|j\n\tx", {9, 20}, {}, {0, 0}, "v",
     "abcdefghij\n\tx|", {0, 0}},
    // "abcd" fills four of five cells: 日 starts the next row.
    {"down from a wide cluster that started a row", "abcd|日\n0123456789", {9, 5}, {}, {0, 0}, "v",
     "abcd日\n01234|56789", {0, 0}},
    {"up onto the blank a wide cluster left: that row's last cluster", "abcd日e\n0123|4", {9, 5}, {}, {0, 0},
     "^", "abc|d日e\n01234", {0, 0}},
    {"up at line 0 stays", "ab|c\nd", {9, 20}, {}, {0, 0}, "^", "ab|c\nd", {0, 0}},
    // Left and Right cross a whole cluster in one step.
    {"right over emoji with skin tone", "|\U0001F44D\U0001F3FDx", {9, 20}, {}, {0, 0}, ">",
     "\U0001F44D\U0001F3FD|x", {0, 0}},
    {"left over emoji with skin tone", "\U0001F44D\U0001F3FD|x", {9, 20}, {}, {0, 0}, "<",
     "|\U0001F44D\U0001F3FDx", {0, 0}},
    {"right over a ZWJ family", "|\U0001F468\u200D\U0001F469\u200D\U0001F467x", {9, 20}, {}, {0, 0}, ">",
     "\U0001F468\u200D\U0001F469\u200D\U0001F467|x", {0, 0}},
    {"left over a ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467|x", {9, 20}, {}, {0, 0}, "<",
     "|\U0001F468\u200D\U0001F469\u200D\U0001F467x", {0, 0}},
    {"right over two flags", "|\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7", {9, 20}, {}, {0, 0}, ">>",
     "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7|", {0, 0}},
    {"left over one flag", "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7|", {9, 20}, {}, {0, 0}, "<",
     "\U0001F1EF\U0001F1F5|\U0001F1EB\U0001F1F7", {0, 0}},
    {"right over stacked combining marks", "|a\u0301\u0302b", {9, 20}, {}, {0, 0}, ">", "a\u0301\u0302|b", {0, 0}},
    {"right past a NUL byte", std::string("a|\0b", 4), {9, 20}, {}, {0, 0}, ">", std::string("a\0|b", 4), {0, 0}},
    {"left at the buffer start stays", "|ab", {9, 20}, {}, {0, 0}, "<", "|ab", {0, 0}},
    {"right at a line end goes to the next line", "ab|\ncd", {9, 20}, {}, {0, 0}, ">", "ab\n|cd", {0, 0}},
    {"left at a line start goes to the previous end", "ab\n|cd", {9, 20}, {}, {0, 0}, "<", "ab|\ncd", {0, 0}},
    // Folds are stepped over.
    {"down over a fold", "l0\nl1\nl|2\nl3\nl4\nl5\nl6\nl7", {9, 20}, {{3, 5}}, {0, 0}, "v",
     "l0\nl1\nl2\nl3\nl4\nl5\nl|6\nl7", {0, 0}},
    {"up over a fold", "l0\nl1\nl2\nl3\nl4\nl5\nl|6\nl7", {9, 20}, {{3, 5}}, {0, 0}, "^",
     "l0\nl1\nl|2\nl3\nl4\nl5\nl6\nl7", {0, 0}},
    {"right at a line end over a fold", "l0\nl1\nl2\nl3|\nl4\nl5\nl6\nl7", {9, 20}, {{4, 6}}, {0, 0}, ">",
     "l0\nl1\nl2\nl3\nl4\nl5\nl6\n|l7", {0, 0}},
    {"left at a line start over a fold", "l0\nl1\nl2\nl3\nl4\nl5\nl6\n|l7", {9, 20}, {{4, 6}}, {0, 0}, "<",
     "l0\nl1\nl2\nl3|\nl4\nl5\nl6\nl7", {0, 0}},
    // Every line can be reached, the last one of a file without a final
    // newline and the empty one after a final newline too.
    {"down onto the last line without newline", "a|b\ncd", {9, 20}, {}, {0, 0}, "v", "ab\nc|d", {0, 0}},
    {"down on the last line stays", "ab\nc|d", {9, 20}, {}, {0, 0}, "v", "ab\nc|d", {0, 0}},
    {"right at the end of the last line stays", "ab\ncd|", {9, 20}, {}, {0, 0}, ">", "ab\ncd|", {0, 0}},
    {"down onto the empty line after a final newline", "ab\ncd|\n", {9, 20}, {}, {0, 0}, "v", "ab\ncd\n|", {0, 0}},
    {"right onto the empty line after a final newline", "ab|\n", {9, 20}, {}, {0, 0}, ">", "ab\n|", {0, 0}},
    {"right in an empty buffer stays", "|", {9, 20}, {}, {0, 0}, ">", "|", {0, 0}},
    {"down in an empty buffer stays", "|", {9, 20}, {}, {0, 0}, "v", "|", {0, 0}},
    // Scrolling keeps the cursor's row in view, no margin.
    {"down from the last row scrolls one row", "0\n1\n|2\n3\n4", {3, 10}, {}, {0, 0}, "v", "0\n1\n2\n|3\n4",
     {1, 0}},
    {"up above the top scrolls to that line", "0\n1\n|2\n3\n4", {3, 10}, {}, {2, 0}, "^", "0\n|1\n2\n3\n4",
     {1, 0}},
    // Rows counted as drawn: abcd takes one row, so no scroll yet.
    {"a line of exactly W cells is one row", "|abcd\nx\ny", {2, 4}, {}, {0, 0}, "v", "abcd\n|x\ny", {0, 0}},
    {"then the next line scrolls by one row", "abcd\n|x\ny", {2, 4}, {}, {0, 0}, "v", "abcd\nx\n|y", {1, 0}},
    {"a wide cluster that does not fit makes a second row", "|ab日\nx", {2, 3}, {}, {0, 0}, "v", "ab日\n|x",
     {0, 1}},
    {"a tab to its stop makes a second row", "|a\tb\nx", {2, 8}, {}, {0, 0}, "v", "a\tb\n|x", {0, 1}},
    {"the cursor's row inside a wrapped line counts", "|abcdefghijkl\nz", {2, 4}, {}, {0, 0}, ">>>>>>>>",
     "abcdefgh|ijkl\nz", {0, 1}},
    {"left back above the top row scrolls up to it", "abcdefgh|ijkl\nz", {2, 4}, {}, {0, 2}, "<<<<<",
     "abc|defghijkl\nz", {0, 0}},
    {"a top line taller than the view: down", "|" + LONG_LINE, {24, 4}, {}, {0, 0}, "v",
     std::string(30 * 4, 'x') + "\n|end", {0, 7}},
    {"a fold head counts one row", "|0\n1\n2\n3\n4\n5", {2, 10}, {{1, 3}}, {0, 0}, "v", "0\n1\n2\n3\n|4\n5", {1, 0}},
};
// clang-format on

// Cases print as their names.
void PrintTo(const MotionCase &c, std::ostream *os) { *os << c.name; }

class Motion : public testing::TestWithParam<MotionCase> {};

TEST_P(Motion, EndsAtTheExpectedCursorAndTop) {
  const MotionCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, c.size, c.folds, c.top);
  for (const char *k = c.keys; *k; k++) press(editor.get(), *k);
  EXPECT_EQ(marked_text(editor.get()), c.after);
  EXPECT_EQ(editor->view.scroll.line, c.end_top.line);
  EXPECT_EQ(editor->view.scroll.cells, c.end_top.row * c.size.cols)
      << "rows above the view: " << editor->view.scroll.cells / c.size.cols;
}

INSTANTIATE_TEST_SUITE_P(Cursor, Motion, testing::ValuesIn(MOTION_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// The scrolling operations themselves: the view's top before and after.
struct ScrollCase {
  const char *name;
  std::string text;
  ViewSize size;
  std::vector<Fold> folds;
  TopRow top;
  bool down;
  uint32_t count;
  TopRow end_top;
};

// clang-format off
const ScrollCase SCROLL_CASES[] = {
    {"scroll down past the text does not move", "0\n1\n2", {2, 10}, {}, {0, 0}, true, 5, {0, 0}},
    {"scroll down one row inside a wrapped line", "abcdefghij\nk", {2, 4}, {}, {0, 0}, true, 1, {0, 1}},
    {"scroll down over a fold", "0\n1\n2\n3\n4\n5", {2, 10}, {{1, 3}}, {0, 0}, true, 2, {4, 0}},
    {"scroll down by rows of wide clusters", "日本語日本\nk", {2, 4}, {}, {0, 0}, true, 3, {1, 0}},
    {"scroll up past the top goes to the start", "0\n1\n2\n3", {2, 10}, {}, {2, 0}, false, 9, {0, 0}},
    {"scroll up one row of a long top line", "abcdefghij\nk", {2, 4}, {}, {0, 1}, false, 1, {0, 0}},
    {"scroll up into the last row of a wrapped line", "abcdefghij\nk", {2, 4}, {}, {1, 0}, false, 1, {0, 2}},
    {"scroll up into rows of wide clusters", "日本語日本\nk", {2, 4}, {}, {1, 0}, false, 1, {0, 2}},
};
// clang-format on

void PrintTo(const ScrollCase &c, std::ostream *os) { *os << c.name; }

class Scroll : public testing::TestWithParam<ScrollCase> {};

TEST_P(Scroll, MovesTheTopByRows) {
  const ScrollCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.text, c.size, c.folds, c.top);
  if (c.down) scroll_down(&editor->view, c.count);
  else scroll_up(&editor->view, c.count);
  EXPECT_EQ(editor->view.scroll.line, c.end_top.line);
  EXPECT_EQ(editor->view.scroll.cells, c.end_top.row * c.size.cols);
}

INSTANTIATE_TEST_SUITE_P(Cursor, Scroll, testing::ValuesIn(SCROLL_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// Where the frame puts the cursor, relative to the view.
CursorPlace place_after_frame(Session *editor) {
  reset_screen(editor->view.size.rows, editor->view.size.cols);
  render_editor(editor);
  return cursor_place();
}

// Line 0 is 30 rows tall in a 24-row view: Right through all of it scrolls
// row by row and the frame always shows the cursor.
TEST(CursorTallLine, ScrolledThroughRowByRowWithTheCursorOnScreen) {
  const uint32_t width = 4, height = 24;
  EditorPtr editor = make_editor(LONG_LINE, {height, width});
  KeyEvent right{};
  right.key_type = KEY_SPECIAL;
  right.special_key = SK_RIGHT;
  for (uint32_t column = 1; column <= 30 * width; column++) {
    handle_editor_event(editor.get(), right);
    ASSERT_EQ(editor->view.selection.head.byte, column);
    // The cursor's row (its cluster column over the width, the last row at
    // the line's end) is the bottom row once the view has had to move.
    uint32_t row = column == 30 * width ? 29 : column / width;
    uint32_t top = row < height ? 0 : row - (height - 1);
    ASSERT_EQ(editor->view.scroll.cells, top * width) << "column " << column;
    CursorPlace place = place_after_frame(editor.get());
    ASSERT_TRUE(place.show) << "column " << column;
    ASSERT_EQ(static_cast<uint32_t>(place.row), row - top) << "column " << column;
  }
  // Onto line 1, then Left all the way back to the top, row by row.
  KeyEvent down{};
  down.key_type = KEY_SPECIAL;
  down.special_key = SK_DOWN;
  handle_editor_event(editor.get(), down);
  EXPECT_EQ(editor->view.selection.head.line, 1u);
  EXPECT_EQ(static_cast<uint32_t>(place_after_frame(editor.get()).row), height - 1);
  KeyEvent left{};
  left.key_type = KEY_SPECIAL;
  left.special_key = SK_LEFT;
  for (uint32_t i = 0; i < 3 + 1 + 30 * width; i++) {
    handle_editor_event(editor.get(), left);
    CursorPlace place = place_after_frame(editor.get());
    ASSERT_TRUE(place.show && place.row >= 0 && static_cast<uint32_t>(place.row) < height) << "step " << i;
  }
  EXPECT_EQ(editor->view.selection.head.line, 0u);
  EXPECT_EQ(editor->view.selection.head.byte, 0u);
  EXPECT_EQ(editor->view.scroll.cells, 0u);
}

// The last line of a file without a final newline can be reached and edited.
TEST(CursorLastLine, ReachedAndEdited) {
  EditorPtr editor = make_editor("a\nb", {5, 10});
  KeyEvent down{};
  down.key_type = KEY_SPECIAL;
  down.special_key = SK_DOWN;
  handle_editor_event(editor.get(), down);
  down.special_key = SK_RIGHT;
  handle_editor_event(editor.get(), down);
  KeyEvent key{};
  key.key_type = KEY_CHAR;
  for (char c : std::string("xy\nz")) {
    key.c = c;
    handle_editor_event(editor.get(), key);
  }
  // Enter at the very end moved to the new line, so z landed there.
  EXPECT_EQ(buffer_text(editor.get()), "a\nbxy\nz");
  EXPECT_EQ(editor->view.selection.head.line, 2u);
  EXPECT_EQ(editor->view.selection.head.byte, 1u);
}

} // namespace
