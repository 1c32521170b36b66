// The message row: drawn over the bottom row until the next key, moved to the
// top row when the cursor is on the bottom one, on two rows when it is wider.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor.h"
#include "view_fixture.h"

namespace {

std::vector<std::string> frame(Session *editor) {
  reset_screen(editor->view.size.rows, editor->view.size.cols);
  render_editor(editor);
  return grid_rows();
}

TEST(MessageRow, OverTheBottomRowUntilTheNextKey) {
  EditorPtr editor = make_marked_editor("|one\ntwo\nthree\nfour", {3, 8});
  show_message(&editor->message, "saved it");
  EXPECT_EQ(frame(editor.get()), (std::vector<std::string>{"^one     |", "two     |", "saved it|"}));
  handle_editor_event(editor.get(), key_special(SK_RIGHT));
  EXPECT_EQ(frame(editor.get()), (std::vector<std::string>{"o^ne     |", "two     |", "three   |"}));
}

TEST(MessageRow, TopRowWhenTheCursorIsOnTheBottomRow) {
  EditorPtr editor = make_marked_editor("one\ntwo\nth|ree", {3, 8});
  show_message(&editor->message, "hi");
  EXPECT_EQ(frame(editor.get()), (std::vector<std::string>{"hi      |", "two     |", "th^ree   |"}));
}

// Clusters in the cells the text gets (a skin-toned emoji is the emoji and
// the tone); a wide one that does not fit is left out whole.
TEST(MessageRow, ClustersAndShortText) {
  EditorPtr editor = make_marked_editor("|x\ny", {2, 7});
  show_message(&editor->message, "e\u0301\U0001F44D\U0001F3FDz");
  EXPECT_EQ(frame(editor.get())[1], "e\u0301\U0001F44D\U0001F3FDz |");
  show_message(&editor->message, "ab日本語");
  EXPECT_EQ(frame(editor.get()), (std::vector<std::string>{"^ab日本 |", "語     |"}));
}

// Find's prompt places the cursor after its text in cells, wide ones too.
TEST(MessageRow, PromptCursorAfterWideText) {
  EditorPtr editor = make_marked_editor("|日本\nx\ny", {3, 24});
  for (KeyEvent &key : keys("<^F>日本")) {
    handle_editor_event(editor.get(), key);
    release_event(&key);
  }
  while (find_busy(editor.get())) find_work(editor.get());
  EXPECT_EQ(frame(editor.get())[2], "Find: 日本^  (1 of 1)    |");
}

// A message wider than its row goes on in the row above it, both over the
// view's bottom rows (or its top ones while the cursor is on them); one
// wider than both keeps its start and its end, where the instruction is,
// and cuts the middle.
TEST(MessageRow, WholeMessageOnTwoRows) {
  const std::string changed = "tiny2.rb changed on disk since it was read; Ctrl-S again overwrites it";
  EditorPtr editor = make_marked_editor("|a\nb\nc\nd", {4, 40});
  show_message(&editor->message, changed);
  EXPECT_EQ(frame(editor.get()), (std::vector<std::string>{"^a                                       |",
                                                           "b                                       |",
                                                           "tiny2.rb changed on disk since it was re|",
                                                           "ad; Ctrl-S again overwrites it          |"}));
  press(editor.get(), "<C-End>");
  show_message(&editor->message, changed);
  EXPECT_EQ(frame(editor.get())[1], "ad; Ctrl-S again overwrites it          |");
  show_message(&editor->message, "/a/very/long/path/" + std::string(60, 'x') + "/tiny2.rb changed; Ctrl-S again");
  std::vector<std::string> rows = frame(editor.get());
  EXPECT_EQ(rows[0], "/a/very/long/path/xxxxxxxxxxxxxxxxxxxxxx|");
  EXPECT_EQ(rows[1], "…xxxxxxxx/tiny2.rb changed; Ctrl-S again|");
}

// A prompt takes the terminal cursor onto its row.
TEST(MessageRow, PromptPlacesTheCursor) {
  EditorPtr editor = make_marked_editor("|abc\ndef\nghi", {3, 8});
  show_message(&editor->message, "Find: x");
  editor->message.cursor = 7;
  EXPECT_EQ(frame(editor.get())[2], "Find: x^ |");
}

// A pattern wider than the row shows its end after the label and a cut
// mark, the cursor in the cell after it, and the status after it when that
// takes at most half the row (else as far as the row lets it). A row too
// narrow for the label drops it.
TEST(MessageRow, WidePromptShowsItsEnd) {
  struct Case {
    uint32_t width;
    std::string keys, row;
  };
  const Case cases[] = {
      {14, "<^F>abcdefghijkl", "Find: …ghijkl^ |"},
      {14, "<^F>abc日本語", "Find: …日本語^ |"},
      {18, "<^F>abc日本語", "Find: abc日本語^  (|"},
      {4, "<^F>abcdefghijkl", "…kl^ |"},
      {30, "<^F>abcdefghijklmnopqrstuvwxyz", "Find: …pqrstuvwxyz^  (no match)|"},
  };
  for (const Case &c : cases) {
    EditorPtr editor = make_marked_editor("|x\ny\nz", {3, c.width});
    for (KeyEvent &key : keys(c.keys)) {
      handle_editor_event(editor.get(), key);
      release_event(&key);
    }
    while (find_busy(editor.get())) find_work(editor.get());
    EXPECT_EQ(frame(editor.get())[2], c.row) << c.keys;
  }
}

} // namespace
