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

enum Op { UP, DOWN, LEFT, RIGHT, SCROLL_UP, SCROLL_DOWN };

struct MotionCase {
  const char *name;
  std::string text;
  Coord size;
  std::vector<Fold> folds;
  Coord cursor;
  Coord scroll;
  Op op;
  uint32_t times; // arrow presses through handle_editor_event, or the scroll count
  Coord end_cursor;
  Coord end_scroll;
};

void apply(Editor *editor, Op op, uint32_t times) {
  if (op == SCROLL_UP) return scroll_up(editor, times);
  if (op == SCROLL_DOWN) return scroll_down(editor, times);
  static const uint8_t keys[] = {SK_UP, SK_DOWN, SK_LEFT, SK_RIGHT};
  KeyEvent event{};
  event.key_type = KEY_SPECIAL;
  event.special_key = keys[op];
  for (uint32_t i = 0; i < times; i++) handle_editor_event(editor, event);
}

const std::string LONG_LINE = std::string(30 * 4, 'x') + "\nend";

// One case a row: the table reads across, not down.
// clang-format off
const MotionCase MOTION_CASES[] = {
    // Vertical moves keep the cluster column, taken afresh each time.
    {"down onto a shorter line goes to its end", "abcdefghij\nabc\nabcdefghij", {9, 20}, {}, {0, 7}, {0, 0}, DOWN,
     1, {1, 3}, {0, 0}},
    {"down again keeps the short column", "abcdefghij\nabc\nabcdefghij", {9, 20}, {}, {1, 3}, {0, 0}, DOWN, 1,
     {2, 3}, {0, 0}},
    {"down by cluster column over a combining mark", "e\u0301x\nabc", {9, 20}, {}, {0, 4}, {0, 0}, DOWN, 1,
     {1, 2}, {0, 0}},
    {"down from CJK to ASCII", "日本語\nabcd", {9, 20}, {}, {0, 6}, {0, 0}, DOWN, 1, {1, 2}, {0, 0}},
    {"up from ASCII to CJK", "日本語\nabcd", {9, 20}, {}, {1, 1}, {0, 0}, UP, 1, {0, 3}, {0, 0}},
    {"up at line 0 stays", "abc\nd", {9, 20}, {}, {0, 2}, {0, 0}, UP, 1, {0, 2}, {0, 0}},
    // Left and Right cross a whole cluster in one step.
    {"right over emoji with skin tone", "\U0001F44D\U0001F3FDx", {9, 20}, {}, {0, 0}, {0, 0}, RIGHT, 1, {0, 8},
     {0, 0}},
    {"left over emoji with skin tone", "\U0001F44D\U0001F3FDx", {9, 20}, {}, {0, 8}, {0, 0}, LEFT, 1, {0, 0},
     {0, 0}},
    {"right over a ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", {9, 20}, {}, {0, 0}, {0, 0},
     RIGHT, 1, {0, 18}, {0, 0}},
    {"left over a ZWJ family", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", {9, 20}, {}, {0, 18}, {0, 0},
     LEFT, 1, {0, 0}, {0, 0}},
    {"right over two flags", "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7", {9, 20}, {}, {0, 0}, {0, 0}, RIGHT, 2,
     {0, 16}, {0, 0}},
    {"left over one flag", "\U0001F1EF\U0001F1F5\U0001F1EB\U0001F1F7", {9, 20}, {}, {0, 16}, {0, 0}, LEFT, 1,
     {0, 8}, {0, 0}},
    {"right over stacked combining marks", "a\u0301\u0302b", {9, 20}, {}, {0, 0}, {0, 0}, RIGHT, 1, {0, 5},
     {0, 0}},
    {"right past a NUL byte", std::string("a\0b", 3), {9, 20}, {}, {0, 1}, {0, 0}, RIGHT, 1, {0, 2}, {0, 0}},
    {"left at the buffer start stays", "ab", {9, 20}, {}, {0, 0}, {0, 0}, LEFT, 1, {0, 0}, {0, 0}},
    {"right at a line end goes to the next line", "ab\ncd", {9, 20}, {}, {0, 2}, {0, 0}, RIGHT, 1, {1, 0},
     {0, 0}},
    {"left at a line start goes to the previous end", "ab\ncd", {9, 20}, {}, {1, 0}, {0, 0}, LEFT, 1, {0, 2},
     {0, 0}},
    // Folds are stepped over.
    {"down over a fold", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7", {9, 20}, {{3, 5}}, {2, 1}, {0, 0}, DOWN, 1, {6, 1},
     {0, 0}},
    {"up over a fold", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7", {9, 20}, {{3, 5}}, {6, 1}, {0, 0}, UP, 1, {2, 1}, {0, 0}},
    {"right at a line end over a fold", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7", {9, 20}, {{4, 6}}, {3, 2}, {0, 0}, RIGHT,
     1, {7, 0}, {0, 0}},
    {"left at a line start over a fold", "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7", {9, 20}, {{4, 6}}, {7, 0}, {0, 0}, LEFT,
     1, {3, 2}, {0, 0}},
    // Every line can be reached, the last one of a file without a final
    // newline and the empty one after a final newline too.
    {"down onto the last line without newline", "ab\ncd", {9, 20}, {}, {0, 1}, {0, 0}, DOWN, 1, {1, 1}, {0, 0}},
    {"down on the last line stays", "ab\ncd", {9, 20}, {}, {1, 1}, {0, 0}, DOWN, 1, {1, 1}, {0, 0}},
    {"right at the end of the last line stays", "ab\ncd", {9, 20}, {}, {1, 2}, {0, 0}, RIGHT, 1, {1, 2}, {0, 0}},
    {"down onto the empty line after a final newline", "ab\ncd\n", {9, 20}, {}, {1, 2}, {0, 0}, DOWN, 1, {2, 0},
     {0, 0}},
    {"right onto the empty line after a final newline", "ab\n", {9, 20}, {}, {0, 2}, {0, 0}, RIGHT, 1, {1, 0},
     {0, 0}},
    {"right in an empty buffer stays", "", {9, 20}, {}, {0, 0}, {0, 0}, RIGHT, 1, {0, 0}, {0, 0}},
    {"down in an empty buffer stays", "", {9, 20}, {}, {0, 0}, {0, 0}, DOWN, 1, {0, 0}, {0, 0}},
    // Scrolling keeps the cursor's row in view, no margin.
    {"down from the last row scrolls one row", "0\n1\n2\n3\n4", {3, 10}, {}, {2, 0}, {0, 0}, DOWN, 1, {3, 0},
     {1, 0}},
    {"up above the top scrolls to that line", "0\n1\n2\n3\n4", {3, 10}, {}, {2, 0}, {2, 0}, UP, 1, {1, 0}, {1, 0}},
    // Rows counted as drawn: abcd takes one row, so no scroll yet.
    {"a line of exactly W clusters is one row", "abcd\nx\ny", {2, 4}, {}, {0, 0}, {0, 0}, DOWN, 1, {1, 0},
     {0, 0}},
    {"then the next line scrolls by one row", "abcd\nx\ny", {2, 4}, {}, {1, 0}, {0, 0}, DOWN, 1, {2, 0}, {1, 0}},
    {"the cursor's row inside a wrapped line counts", "abcdefghijkl\nz", {2, 4}, {}, {0, 0}, {0, 0}, RIGHT, 8,
     {0, 8}, {0, 4}},
    {"left back above the top row scrolls up to it", "abcdefghijkl\nz", {2, 4}, {}, {0, 8}, {0, 8}, LEFT, 5,
     {0, 3}, {0, 0}},
    {"a top line taller than the view: down", LONG_LINE, {24, 4}, {}, {0, 0}, {0, 0}, DOWN, 1, {1, 0}, {0, 28}},
    {"a fold head counts one row", "0\n1\n2\n3\n4\n5", {2, 10}, {{1, 3}}, {0, 0}, {0, 0}, DOWN, 1, {4, 0},
     {1, 0}},
    // The scrolling operations themselves.
    {"scroll down past the text does not move", "0\n1\n2", {2, 10}, {}, {0, 0}, {0, 0}, SCROLL_DOWN, 5, {0, 0},
     {0, 0}},
    {"scroll down one row inside a wrapped line", "abcdefghij\nk", {2, 4}, {}, {0, 0}, {0, 0}, SCROLL_DOWN, 1,
     {0, 0}, {0, 4}},
    {"scroll down over a fold", "0\n1\n2\n3\n4\n5", {2, 10}, {{1, 3}}, {0, 0}, {0, 0}, SCROLL_DOWN, 2, {0, 0},
     {4, 0}},
    {"scroll up past the top goes to (0, 0)", "0\n1\n2\n3", {2, 10}, {}, {0, 0}, {2, 0}, SCROLL_UP, 9, {0, 0},
     {0, 0}},
    {"scroll up one row of a long top line", "abcdefghij\nk", {2, 4}, {}, {0, 0}, {0, 4}, SCROLL_UP, 1, {0, 0},
     {0, 0}},
    {"scroll up into the last row of a wrapped line", "abcdefghij\nk", {2, 4}, {}, {0, 0}, {1, 0}, SCROLL_UP, 1,
     {0, 0}, {0, 8}},
};
// clang-format on

// Cases print as their names.
void PrintTo(const MotionCase &c, std::ostream *os) { *os << c.name; }

class Motion : public testing::TestWithParam<MotionCase> {};

TEST_P(Motion, EndsAtTheExpectedCursorAndScroll) {
  const MotionCase &c = GetParam();
  EditorPtr editor = make_editor(c.text, c.size, c.folds, c.cursor, c.scroll);
  apply(editor.get(), c.op, c.times);
  EXPECT_EQ(editor->cursor.row, c.end_cursor.row);
  EXPECT_EQ(editor->cursor.col, c.end_cursor.col);
  EXPECT_EQ(editor->scroll.row, c.end_scroll.row);
  EXPECT_EQ(editor->scroll.col, c.end_scroll.col);
}

INSTANTIATE_TEST_SUITE_P(Cursor, Motion, testing::ValuesIn(MOTION_CASES), [](const auto &p) {
  std::string name;
  for (char ch : std::string(p.param.name)) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Where the frame puts the cursor, relative to the view.
CursorPlace place_after_frame(Editor *editor) {
  reset_screen(editor->size.row, editor->size.col);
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
    ASSERT_EQ(editor->cursor.col, column);
    // The cursor's row (its cluster column over the width, the last row at
    // the line's end) is the bottom row once the view has had to move.
    uint32_t row = column == 30 * width ? 29 : column / width;
    uint32_t top = row < height ? 0 : row - (height - 1);
    ASSERT_EQ(editor->scroll.col, top * width) << "column " << column;
    CursorPlace place = place_after_frame(editor.get());
    ASSERT_TRUE(place.show) << "column " << column;
    ASSERT_EQ(static_cast<uint32_t>(place.row), row - top) << "column " << column;
  }
  // Onto line 1, then Left all the way back to the top, row by row.
  KeyEvent down{};
  down.key_type = KEY_SPECIAL;
  down.special_key = SK_DOWN;
  handle_editor_event(editor.get(), down);
  EXPECT_EQ(editor->cursor.row, 1u);
  EXPECT_EQ(static_cast<uint32_t>(place_after_frame(editor.get()).row), height - 1);
  KeyEvent left{};
  left.key_type = KEY_SPECIAL;
  left.special_key = SK_LEFT;
  for (uint32_t i = 0; i < 3 + 1 + 30 * width; i++) {
    handle_editor_event(editor.get(), left);
    CursorPlace place = place_after_frame(editor.get());
    ASSERT_TRUE(place.show && place.row >= 0 && static_cast<uint32_t>(place.row) < height) << "step " << i;
  }
  EXPECT_EQ(editor->cursor.row, 0u);
  EXPECT_EQ(editor->cursor.col, 0u);
  EXPECT_EQ(editor->scroll.col, 0u);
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
  EXPECT_EQ(editor->cursor.row, 2u);
  EXPECT_EQ(editor->cursor.col, 1u);
}

} // namespace
