// Edit commands: for each key, the text and cursor after it and the exact
// tree edit record pushed (none before a tree exists).
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "editor.h"
#include "view_fixture.h"

namespace {

struct Record {
  uint32_t start, old_end, new_end;
  Coord start_at, old_at, new_at;
};

struct EditCase {
  const char *name;
  std::string text;
  std::vector<uint32_t> fold; // start, end; empty for none
  bool tree;
  Coord cursor;
  KeyEvent key;
  std::string text_after;
  Coord cursor_after;
  std::optional<Record> record;
};

KeyEvent ch(char c) {
  KeyEvent e{};
  e.key_type = KEY_CHAR;
  e.c = c;
  return e;
}

KeyEvent special(uint8_t key, uint8_t modifier = MOD_NONE) {
  KeyEvent e{};
  e.key_type = KEY_SPECIAL;
  e.special_key = key;
  e.special_modifier = modifier;
  return e;
}

KeyEvent mouse() {
  KeyEvent e{};
  e.key_type = KEY_MOUSE;
  e.mouse_button = MB_LEFT;
  e.mouse_state = MS_PRESS;
  return e;
}

// One case a row: the table reads across, not down.
// clang-format off
const EditCase EDIT_CASES[] = {
    {"letter into an empty buffer with a tree", "", {}, true, {0, 0}, ch('a'), "a", {0, 1},
     Record{0, 0, 1, {0, 0}, {0, 0}, {0, 1}}},
    {"letter without a tree pushes nothing", "xyz", {}, false, {0, 1}, ch('a'), "xayz", {0, 2}, std::nullopt},
    {"letter on a later line", "ab\ncd", {}, true, {1, 1}, ch('~'), "ab\nc~d", {1, 2},
     Record{4, 4, 5, {1, 1}, {1, 1}, {1, 2}}},
    {"tab inserts two spaces", "xy", {}, true, {0, 1}, ch('\t'), "x  y", {0, 3},
     Record{1, 1, 3, {0, 1}, {0, 1}, {0, 3}}},
    {"enter splits a line", "abcd", {}, true, {0, 2}, ch('\n'), "ab\ncd", {1, 0},
     Record{2, 2, 3, {0, 2}, {0, 2}, {1, 0}}},
    {"CR is Enter too", "abcd", {}, true, {0, 2}, ch('\r'), "ab\ncd", {1, 0},
     Record{2, 2, 3, {0, 2}, {0, 2}, {1, 0}}},
    {"enter at the end of a buffer without newline moves down", "ab", {}, true, {0, 2}, ch('\n'), "ab\n",
     {1, 0}, Record{2, 2, 3, {0, 2}, {0, 2}, {1, 0}}},
    {"enter at the end of the last line", "a\nb", {}, false, {1, 1}, ch('\n'), "a\nb\n", {2, 0}, std::nullopt},
    {"backspace joins a line to the previous one", "ab\ncd", {}, true, {1, 0}, ch(127), "abcd", {0, 2},
     Record{2, 3, 2, {0, 2}, {1, 0}, {0, 2}}},
    {"backspace at the start of the empty last line", "a\n", {}, true, {1, 0}, ch(127), "a", {0, 1},
     Record{1, 2, 1, {0, 1}, {1, 0}, {0, 1}}},
    {"backspace at the buffer start erases nothing", "ab", {}, true, {0, 0}, ch(127), "ab", {0, 0},
     Record{0, 0, 0, {0, 0}, {0, 0}, {0, 0}}},
    {"backspace removes a whole combining cluster", "xe\u0301", {}, true, {0, 4}, ch(127), "x", {0, 1},
     Record{1, 4, 1, {0, 1}, {0, 4}, {0, 1}}},
    {"backspace removes a whole emoji cluster", "a\U0001F44D\U0001F3FD", {}, false, {0, 9}, ch(127), "a", {0, 1},
     std::nullopt},
    {"backspace after a fold erases the folded lines", "l0\nl1\nl2\nl3\n", {1, 2}, true, {3, 0}, ch(127),
     "l0l3\n", {0, 2}, Record{2, 9, 2, {0, 2}, {3, 0}, {0, 2}}},
    {"a control byte inserts nothing", "ab", {}, true, {0, 1}, ch(1), "ab", {0, 1}, std::nullopt},
    {"Ctrl-Q changes nothing here", "ab", {}, true, {0, 1}, ch(17), "ab", {0, 1}, std::nullopt},
    {"a lone ESC inserts nothing", "ab", {}, true, {0, 1}, ch(27), "ab", {0, 1}, std::nullopt},
    {"a byte of a multi-byte character inserts nothing", "ab", {}, true, {0, 1}, ch('\xc3'), "ab", {0, 1},
     std::nullopt},
    {"arrows ignore modifiers", "ab", {}, true, {0, 0}, special(SK_RIGHT, MOD_SHIFT), "ab", {0, 1}, std::nullopt},
    {"delete does nothing", "ab", {}, true, {0, 1}, special(SK_DELETE), "ab", {0, 1}, std::nullopt},
    {"other special keys do nothing", "ab", {}, true, {0, 1}, special(SK_OTHER), "ab", {0, 1}, std::nullopt},
    {"a mouse report changes nothing", "ab", {}, true, {0, 1}, mouse(), "ab", {0, 1}, std::nullopt},
};
// clang-format on

// Cases print as their names.
void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

class Edit : public testing::TestWithParam<EditCase> {};

TEST_P(Edit, ChangesTextCursorAndQueue) {
  const EditCase &c = GetParam();
  EditorPtr editor = make_editor(c.text, {10, 40});
  if (!c.fold.empty()) fold(editor.get(), c.fold[0], c.fold[1]);
  if (c.tree) give_tree(editor.get());
  editor->cursor = c.cursor;
  uint64_t version = editor->text_version;
  handle_editor_event(editor.get(), c.key);
  EXPECT_EQ(buffer_text(editor.get()), c.text_after);
  EXPECT_EQ(editor->cursor.row, c.cursor_after.row);
  EXPECT_EQ(editor->cursor.col, c.cursor_after.col);
  // Every change of the text bumps the version the worker compares.
  EXPECT_EQ(editor->text_version != version, c.text_after != c.text);
  TSInputEdit got;
  bool pushed = editor->edit_queue.pop(got);
  ASSERT_EQ(pushed, c.record.has_value());
  if (pushed) {
    const Record &r = *c.record;
    EXPECT_EQ(got.start_byte, r.start);
    EXPECT_EQ(got.old_end_byte, r.old_end);
    EXPECT_EQ(got.new_end_byte, r.new_end);
    EXPECT_EQ(got.start_point.row, r.start_at.row);
    EXPECT_EQ(got.start_point.column, r.start_at.col);
    EXPECT_EQ(got.old_end_point.row, r.old_at.row);
    EXPECT_EQ(got.old_end_point.column, r.old_at.col);
    EXPECT_EQ(got.new_end_point.row, r.new_at.row);
    EXPECT_EQ(got.new_end_point.column, r.new_at.col);
    EXPECT_FALSE(editor->edit_queue.pop(got)) << "one record per key";
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, Edit, testing::ValuesIn(EDIT_CASES), [](const auto &p) {
  std::string name;
  for (char ch : std::string(p.param.name)) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// A mouse report only brings the cursor back into view.
TEST(EditMouse, OnlyScrollsToTheCursor) {
  EditorPtr editor = make_editor("0\n1\n2\n3\n4", {2, 10});
  editor->cursor = {4, 0};
  handle_editor_event(editor.get(), mouse());
  EXPECT_EQ(editor->scroll.row, 3u);
  EXPECT_EQ(buffer_text(editor.get()), "0\n1\n2\n3\n4");
}

// Several keys in a row leave the rope and the cursor consistent: typing a
// word, a newline and deleting it again gives the text back.
TEST(EditSequence, TypedAndErasedAgain) {
  EditorPtr editor = make_editor("end\n", {5, 20});
  for (char c : std::string("def x\n")) handle_editor_event(editor.get(), ch(c));
  EXPECT_EQ(buffer_text(editor.get()), "def x\nend\n");
  EXPECT_EQ(editor->cursor.row, 1u);
  for (int i = 0; i < 6; i++) handle_editor_event(editor.get(), ch(127));
  EXPECT_EQ(buffer_text(editor.get()), "end\n");
  EXPECT_EQ(editor->cursor.row, 0u);
  EXPECT_EQ(editor->cursor.col, 0u);
}

} // namespace
