// Edit commands: for each run of keys, the text and cursor after it (the
// cursor marked "|"), and for each key the tree edit record it pushed, which
// must describe exactly the change between the texts before and after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "editor.h"
#include "rope_check.h"
#include "view_fixture.h"

namespace {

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
    {"backspace after a fold opens it and erases nothing", "l0\nl1\nl2\n|l3\n", {{1, 2}}, "<BS>", "l0\nl1\nl2\n|l3\n"},
    {"typed and erased again", "|end\n", {}, "def x<CR><BS><BS><BS><BS><BS><BS><BS><BS>", "|end\n"},
    // A join can make one cluster of two: the cursor goes to its start,
    // never inside it, and the next letter goes before the whole cluster.
    {"join onto a combining mark", "k\n|\u0301b", {}, "<BS>", "|k\u0301b"},
    {"join onto a combining mark, then a letter", "k\n|\u0301b", {}, "<BS>x", "x|k\u0301b"},
    {"deleting what stood between two flag halves", "\U0001F1EFa|\U0001F1F5", {}, "<BS>",
     "|\U0001F1EF\U0001F1F5"},
    {"joining a thumb with a skin tone", "\U0001F44D\n|\U0001F3FD", {}, "<BS>", "|\U0001F44D\U0001F3FD"},
    {"a control byte inserts nothing", "a|b", {}, "<^B>", "a|b"},
    {"Ctrl-Q changes nothing here", "a|b", {}, "<^Q>", "a|b"},
    {"a lone ESC inserts nothing", "a|b", {}, "<Esc>", "a|b"},
    {"a stray byte inserts nothing", "a|b", {}, "\xc3", "a|b"},
    // Typed UTF-8 goes in whole.
    {"typed multi-byte characters", "a|b", {}, "é日👍", "aé日👍|b"},
    {"a typed combining mark joins the cluster before", "e|x", {}, "\u0301", "e\u0301|x"},
    // Delete: the cluster under the cursor; at a line's end it joins the next.
    {"delete the letter under the cursor", "a|bc", {}, "<Del>", "a|c"},
    {"delete a whole emoji cluster", "a|\U0001F44D\U0001F3FDb", {}, "<Del>", "a|b"},
    {"delete at a line end joins the next line", "ab|\ncd", {}, "<Del>", "ab|cd"},
    {"delete at the text's end does nothing", "ab|", {}, "<Del>", "ab|"},
    {"ctrl-delete deletes the word after", "a|bc d", {}, "<C-Del>", "a| d"},
    {"delete before a fold opens it and erases nothing", "l0|\nl1\nl2\nl3\n", {{1, 2}}, "<Del>", "l0|\nl1\nl2\nl3\n"},
    // Home and End: the line; with Ctrl, the text.
    {"home", "ab\ncd|e\nf", {}, "<Home>", "ab\n|cde\nf"},
    {"end", "ab\nc|de\nf", {}, "<End>", "ab\ncde|\nf"},
    {"shift-end selects to the end", "ab\nc|de\nf", {}, "<S-End>", "ab\nc«de|\nf"},
    {"ctrl-home", "ab\ncd|e\nf", {}, "<C-Home>", "|ab\ncde\nf"},
    {"ctrl-end", "ab\nc|de\nf", {}, "<C-End>", "ab\ncde\nf|"},
    {"ctrl-end before a final newline's empty line", "a|b\n", {}, "<C-End>", "ab\n|"},
    // A paste is one edit of exactly its bytes, tabs and UTF-8 kept.
    {"paste", "x|y", {}, "<Paste>h\xc3\xa9llo \xe6\x97\xa5\tx\nz</Paste>", "xh\xc3\xa9llo \xe6\x97\xa5\tx\nz|y"},
    // Undo and redo: a typing run is one step, every other change one each;
    // the cursor returns to where the change was.
    {"undo a typing run", "a|b", {}, "xyz<^U>", "a|b"},
    {"undo and redo a typing run", "a|b", {}, "xyz<^U><^R>", "axyz|b"},
    {"a motion ends the run", "a|b", {}, "xy<Left>z<^U>", "ax|yb"},
    {"undo twice across the motion", "a|b", {}, "xy<Left>z<^U><^U>", "a|b"},
    {"each enter is a step", "a|b", {}, "x<CR><CR><^U>", "ax\n|b"},
    {"tab is a step", "a|b", {}, "x<Tab>y<^U>", "ax  |b"},
    {"undo of a backspace puts the cursor back after it", "abc|d", {}, "<BS><BS><^U>", "ab|d"},
    {"undo of two backspaces", "abc|d", {}, "<BS><BS><^U><^U>", "abc|d"},
    {"undo of a delete", "a|bcd", {}, "<Del><^U>", "a|bcd"},
    {"undo of a join by delete", "ab|\ncd", {}, "<Del><^U>", "ab|\ncd"},
    {"undo of a paste is one step", "x|y", {}, "q<Paste>1\n2\n3</Paste><^U>", "xq|y"},
    {"redo of a paste", "x|y", {}, "<Paste>1\n2</Paste><^U><^R>", "x1\n2|y"},
    {"redo after undo of several", "|", {}, "ab<CR>cd<^U><^U><^U><^R><^R>", "ab\n|"},
    {"a new edit drops the redo side", "|", {}, "ab<^U>c<^R>", "c|"},
    {"undo with nothing done changes nothing", "a|b", {}, "<^U>", "a|b"},
    {"redo with nothing undone changes nothing", "a|b", {}, "x<^R>", "ax|b"},
    {"undo of a join that moved the cursor", "k\n|\u0301b", {}, "<BS><^U>", "k\n|\u0301b"},
    {"shift-right selects", "|ab", {}, "<S-Right>", "«a|b"},
    {"other special keys do nothing", "a|b", {}, "<Other>", "a|b"},
    {"a button release changes nothing", "a|b", {}, "<Mouse>", "a|b"},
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
  for (const Fold &f : c.folds) fold_in_view(&editor->view, f.start, f.end);
  give_tree(editor.get());
  for (KeyEvent &key : keys(c.keys)) {
    std::string before = buffer_text(editor.get());
    uint64_t version = editor->buffer.text.version;
    handle_editor_event(editor.get(), key);
    release_event(&key);
    std::string after = buffer_text(editor.get());
    // Every change of the text bumps the version the worker compares, and
    // tells the tree with one record.
    EXPECT_EQ(editor->buffer.text.version != version, after != before);
    TSInputEdit record;
    bool pushed = editor->buffer.text.pending.pop(record);
    ASSERT_EQ(pushed, after != before);
    if (pushed) expect_record_describes(record, before, after);
    EXPECT_FALSE(editor->buffer.text.pending.pop(record)) << "one record per key";
  }
  EXPECT_EQ(marked_text(editor.get()), c.after);
}

INSTANTIATE_TEST_SUITE_P(Keys, Edit, testing::ValuesIn(EDIT_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// Before the first parse there is no tree to tell: edits push nothing.
TEST(EditWithoutTree, PushesNoRecord) {
  EditorPtr editor = make_marked_editor("x|yz", {10, 40});
  for (KeyEvent &key : keys("a<CR><BS><BS>")) handle_editor_event(editor.get(), key);
  EXPECT_EQ(marked_text(editor.get()), "x|yz");
  TSInputEdit record;
  EXPECT_FALSE(editor->buffer.text.pending.pop(record));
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
    handle_editor_event(editor.get(), key_char(127));
    reset_screen(3, 10);
    render_editor(editor.get());
    std::string row = grid_rows()[0];
    EXPECT_EQ(row.substr(0, std::string(c[1]).size()), c[1]);
  }
}

// A report that moves nothing (a release) only brings the cursor back into
// view.
TEST(EditMouse, OnlyScrollsToTheCursor) {
  EditorPtr editor = make_editor("0\n1\n2\n3\n4", {2, 10});
  put_cursor(&editor->view, TextPos{4, 0});
  handle_editor_event(editor.get(), mouse());
  EXPECT_EQ(editor->view.scroll.line, 3u);
  EXPECT_EQ(buffer_text(editor.get()), "0\n1\n2\n3\n4");
}

// The central change itself: refused ranges leave everything as it was, and
// a replacement (both removing and inserting) is one record.
TEST(ApplyEdit, RefusesRangesPastTheEnd) {
  EditorPtr editor = make_marked_editor("ab|c", {10, 40});
  uint64_t version = editor->buffer.text.version;
  EXPECT_FALSE(apply_edit(editor.get(), TextChange{4, 0, "x", 1}, EDIT_KEY));
  EXPECT_FALSE(apply_edit(editor.get(), TextChange{1, 3, nullptr, 0}, EDIT_KEY));
  EXPECT_EQ(marked_text(editor.get()), "ab|c");
  EXPECT_EQ(editor->buffer.text.version, version);
}

// A change that would take the text past 4294967295 bytes is refused whole,
// and the message row says so.
TEST(ApplyEdit, RefusesToPass4GiB) {
  EditorPtr editor = make_marked_editor("ab|c", {10, 40});
  Knot *own = editor->buffer.text.root;
  editor->buffer.text.root = shared_leaf_rope(19, 8191); // 4294443008 bytes in one shared leaf
  const uint32_t size = editor->buffer.text.root->char_count;
  const uint64_t version = editor->buffer.text.version;
  std::string over(UINT32_MAX - size + 1, 'y');
  EXPECT_FALSE(apply_edit(editor.get(), TextChange{0, 0, over.data(), static_cast<uint32_t>(over.size())}, EDIT_PASTE));
  EXPECT_EQ(editor->buffer.text.root->char_count, size);
  EXPECT_EQ(editor->buffer.text.version, version);
  EXPECT_EQ(editor->message.text, TEXT_TOO_LARGE_MESSAGE);
  free_shared_rope(editor->buffer.text.root);
  editor->buffer.text.root = own;
}

TEST(ApplyEdit, ReplacesInOneRecord) {
  EditorPtr editor = make_marked_editor("|one\ntwo\nthree", {10, 40});
  give_tree(editor.get());
  std::string before = buffer_text(editor.get());
  ASSERT_TRUE(apply_edit(editor.get(), TextChange{2, 6, "N\nE\nW", 5}, EDIT_PASTE));
  EXPECT_EQ(marked_text(editor.get()), "onN\nE\nW|three");
  TSInputEdit record;
  ASSERT_TRUE(editor->buffer.text.pending.pop(record));
  expect_record_describes(record, before, buffer_text(editor.get()));
  EXPECT_EQ(record.old_end_byte - record.start_byte, 6u);
  EXPECT_EQ(record.new_end_byte - record.start_byte, 5u);
  EXPECT_FALSE(editor->buffer.text.pending.pop(record));
}

} // namespace
