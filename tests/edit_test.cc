// Edit commands: for each run of keys, the text and cursor after it (the
// cursor marked "|"), and for each key the tree edit record it pushed, which
// must describe exactly the change between the texts before and after it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "editor.h"
#include "view_fixture.h"

namespace {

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

// Keys written as text: "<BS>", "<Tab>", "<CR>", "<Left>" and the like stand
// for their keys, "<^A>" for a control byte; every other byte is typed.
std::vector<KeyEvent> keys(const std::string &script) {
  struct Named {
    const char *name;
    KeyEvent event;
  };
  static const Named named[] = {
      {"<BS>", ch(127)},
      {"<Tab>", ch('\t')},
      {"<CR>", ch('\r')},
      {"<LF>", ch('\n')},
      {"<Esc>", ch(27)},
      {"<Up>", special(SK_UP)},
      {"<Down>", special(SK_DOWN)},
      {"<Left>", special(SK_LEFT)},
      {"<Right>", special(SK_RIGHT)},
      {"<S-Right>", special(SK_RIGHT, MOD_SHIFT)},
      {"<Del>", special(SK_DELETE)},
      {"<Other>", special(SK_OTHER)},
      {"<Mouse>", mouse()},
  };
  std::vector<KeyEvent> out;
  for (size_t i = 0; i < script.size();) {
    bool found = false;
    for (const Named &n : named) {
      std::string name = n.name;
      if (script.compare(i, name.size(), name) == 0) {
        out.push_back(n.event);
        i += name.size();
        found = true;
        break;
      }
    }
    if (found) continue;
    if (script.compare(i, 2, "<^") == 0 && i + 4 <= script.size() && script[i + 3] == '>') {
      out.push_back(ch(static_cast<char>(script[i + 2] & 0x1F)));
      i += 4;
      continue;
    }
    out.push_back(ch(script[i++]));
  }
  return out;
}

struct EditCase {
  const char *name;
  std::string before; // text with the cursor marked
  std::vector<Fold> folds;
  std::string keys;
  std::string after;
};

// One case a row: the table reads across, not down.
// clang-format off
const EditCase EDIT_CASES[] = {
    {"letter into an empty buffer", "|", {}, "a", "a|"},
    {"letters on a later line", "ab\nc|d", {}, "~!", "ab\nc~!|d"},
    {"tab inserts two spaces", "x|y", {}, "<Tab>", "x  |y"},
    {"enter splits a line", "ab|cd", {}, "<LF>", "ab\n|cd"},
    {"CR is Enter too", "ab|cd", {}, "<CR>", "ab\n|cd"},
    {"enter at the end of a buffer without newline moves down", "ab|", {}, "<CR>", "ab\n|"},
    {"enter at the end of the last line", "a\nb|", {}, "<CR>", "a\nb\n|"},
    {"backspace joins a line to the previous one", "ab\n|cd", {}, "<BS>", "ab|cd"},
    {"backspace at the start of the empty last line", "a\n|", {}, "<BS>", "a|"},
    {"backspace at the buffer start erases nothing", "|ab", {}, "<BS>", "|ab"},
    {"backspace removes a whole combining cluster", "xe\u0301|", {}, "<BS>", "x|"},
    {"backspace removes a whole emoji cluster", "a\U0001F44D\U0001F3FD|", {}, "<BS>", "a|"},
    {"backspace after a fold erases the folded lines", "l0\nl1\nl2\n|l3\n", {{1, 2}}, "<BS>", "l0|l3\n"},
    {"typed and erased again", "|end\n", {}, "def x<CR><BS><BS><BS><BS><BS><BS>", "|end\n"},
    // A join can make one cluster of two: the cursor goes to its start,
    // never inside it, and the next letter goes before the whole cluster.
    {"join onto a combining mark", "k\n|\u0301b", {}, "<BS>", "|k\u0301b"},
    {"join onto a combining mark, then a letter", "k\n|\u0301b", {}, "<BS>x", "x|k\u0301b"},
    {"deleting what stood between two flag halves", "\U0001F1EFa|\U0001F1F5", {}, "<BS>",
     "|\U0001F1EF\U0001F1F5"},
    {"joining a thumb with a skin tone", "\U0001F44D\n|\U0001F3FD", {}, "<BS>", "|\U0001F44D\U0001F3FD"},
    {"a control byte inserts nothing", "a|b", {}, "<^A>", "a|b"},
    {"Ctrl-Q changes nothing here", "a|b", {}, "<^Q>", "a|b"},
    {"a lone ESC inserts nothing", "a|b", {}, "<Esc>", "a|b"},
    {"a byte of a multi-byte character inserts nothing", "a|b", {}, "\xc3", "a|b"},
    {"arrows ignore modifiers", "|ab", {}, "<S-Right>", "a|b"},
    {"delete does nothing", "a|b", {}, "<Del>", "a|b"},
    {"other special keys do nothing", "a|b", {}, "<Other>", "a|b"},
    {"a mouse report changes nothing", "a|b", {}, "<Mouse>", "a|b"},
};
// clang-format on

// Cases print as their names.
void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

TSPoint point_in(const std::string &text, uint32_t pos) {
  TSPoint p{0, 0};
  for (uint32_t i = 0; i < pos && i < text.size(); i++) {
    if (text[i] == '\n') p = TSPoint{p.row + 1, 0};
    else p.column++;
  }
  return p;
}

bool same_point(TSPoint a, TSPoint b) { return a.row == b.row && a.column == b.column; }

// The record must say exactly how after came from before: the bytes in front
// of start and behind the old and new ends agree, and every point is the
// row and column of its byte in its text.
void expect_record_describes(const TSInputEdit &r, const std::string &before, const std::string &after) {
  ASSERT_LE(r.start_byte, r.old_end_byte);
  ASSERT_LE(r.start_byte, r.new_end_byte);
  ASSERT_LE(r.old_end_byte, before.size());
  ASSERT_LE(r.new_end_byte, after.size());
  EXPECT_EQ(before.substr(0, r.start_byte), after.substr(0, r.start_byte));
  EXPECT_EQ(before.substr(r.old_end_byte), after.substr(r.new_end_byte));
  EXPECT_TRUE(same_point(r.start_point, point_in(before, r.start_byte)));
  EXPECT_TRUE(same_point(r.old_end_point, point_in(before, r.old_end_byte)));
  EXPECT_TRUE(same_point(r.new_end_point, point_in(after, r.new_end_byte)));
}

class Edit : public testing::TestWithParam<EditCase> {};

TEST_P(Edit, ChangesTextCursorAndQueue) {
  const EditCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, {10, 40});
  for (const Fold &f : c.folds) fold(editor.get(), f.start, f.end);
  give_tree(editor.get());
  for (const KeyEvent &key : keys(c.keys)) {
    std::string before = buffer_text(editor.get());
    uint64_t version = editor->text_version;
    handle_editor_event(editor.get(), key);
    std::string after = buffer_text(editor.get());
    // Every change of the text bumps the version the worker compares, and
    // tells the tree with one record.
    EXPECT_EQ(editor->text_version != version, after != before);
    TSInputEdit record;
    bool pushed = editor->edit_queue.pop(record);
    ASSERT_EQ(pushed, after != before);
    if (pushed) expect_record_describes(record, before, after);
    EXPECT_FALSE(editor->edit_queue.pop(record)) << "one record per key";
  }
  EXPECT_EQ(marked_text(editor.get()), c.after);
}

INSTANTIATE_TEST_SUITE_P(Keys, Edit, testing::ValuesIn(EDIT_CASES), [](const auto &p) {
  std::string name;
  for (char ch : std::string(p.param.name)) name += isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// Before the first parse there is no tree to tell: edits push nothing.
TEST(EditWithoutTree, PushesNoRecord) {
  EditorPtr editor = make_marked_editor("x|yz", {10, 40});
  for (const KeyEvent &key : keys("a<CR><BS><BS>")) handle_editor_event(editor.get(), key);
  EXPECT_EQ(marked_text(editor.get()), "x|yz");
  TSInputEdit record;
  EXPECT_FALSE(editor->edit_queue.pop(record));
}

// After a join that makes one cluster of two, the frame draws the cursor on
// that cluster (a cursor inside a cluster is never drawn at all).
TEST(EditJoin, CursorDrawnOnTheJoinedCluster) {
  const char *cases[][2] = {{"k\n|\u0301b", "^k\u0301b"},
                            {"\U0001F1EFa|\U0001F1F5", "^\U0001F1EF\U0001F1F5"},
                            {"\U0001F44D\n|\U0001F3FD", "^\U0001F44D\U0001F3FD"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c[0]);
    EditorPtr editor = make_marked_editor(c[0], {3, 10});
    handle_editor_event(editor.get(), ch(127));
    reset_screen(3, 10);
    render_editor(editor.get());
    std::string row = grid_rows()[0];
    EXPECT_EQ(row.substr(0, std::string(c[1]).size()), c[1]);
  }
}

// A mouse report only brings the cursor back into view.
TEST(EditMouse, OnlyScrollsToTheCursor) {
  EditorPtr editor = make_editor("0\n1\n2\n3\n4", {2, 10});
  editor->cursor = {4, 0};
  handle_editor_event(editor.get(), mouse());
  EXPECT_EQ(editor->scroll.row, 3u);
  EXPECT_EQ(buffer_text(editor.get()), "0\n1\n2\n3\n4");
}

// The central change itself: refused ranges leave everything as it was, and
// a replacement (both removing and inserting) is one record.
TEST(ApplyEdit, RefusesRangesPastTheEnd) {
  EditorPtr editor = make_marked_editor("ab|c", {10, 40});
  uint64_t version = editor->text_version;
  EXPECT_FALSE(apply_edit(editor.get(), TextChange{4, 0, "x", 1}, EDIT_KEY));
  EXPECT_FALSE(apply_edit(editor.get(), TextChange{1, 3, nullptr, 0}, EDIT_KEY));
  EXPECT_EQ(marked_text(editor.get()), "ab|c");
  EXPECT_EQ(editor->text_version, version);
}

TEST(ApplyEdit, ReplacesInOneRecord) {
  EditorPtr editor = make_marked_editor("|one\ntwo\nthree", {10, 40});
  give_tree(editor.get());
  std::string before = buffer_text(editor.get());
  ASSERT_TRUE(apply_edit(editor.get(), TextChange{2, 6, "N\nE\nW", 5}, EDIT_PASTE));
  EXPECT_EQ(marked_text(editor.get()), "onN\nE\nW|three");
  TSInputEdit record;
  ASSERT_TRUE(editor->edit_queue.pop(record));
  expect_record_describes(record, before, buffer_text(editor.get()));
  EXPECT_EQ(record.old_end_byte - record.start_byte, 6u);
  EXPECT_EQ(record.new_end_byte - record.start_byte, 5u);
  EXPECT_FALSE(editor->edit_queue.pop(record));
}

} // namespace
