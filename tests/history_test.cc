// Undo and redo over random edits, against a model that only keeps the
// text at the start of every step: each undo must give back exactly the
// text before its step, each redo the text after it, and every change on
// the way must reach the tree as an exact edit record. Then the bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "editor.h"
#include "view_fixture.h"

namespace {

// Applies the key and checks the records it pushed: one per change, each
// describing the change (the bytes around it agree, the ends are in range).
void press(Session *editor, KeyEvent key, std::string *text) {
  std::string before = *text;
  handle_editor_event(editor, key);
  release_event(&key);
  *text = buffer_text(editor);
  std::string shadow = before;
  TSInputEdit r;
  while (editor->buffer.text.pending.pop(r)) {
    ASSERT_LE(r.old_end_byte, shadow.size());
    std::string replaced = shadow.substr(0, r.start_byte) + text->substr(r.start_byte, r.new_end_byte - r.start_byte) +
                           shadow.substr(r.old_end_byte);
    shadow = replaced;
  }
  // Replaying the records' ranges over the old text gives the new one.
  if (editor->buffer.colouring.tree) {
    EXPECT_EQ(shadow, *text);
  }
}

const char TYPED[] = "ab x";

TEST(History, RandomEditsUndoAndRedoToEveryStep) {
  std::mt19937 rng(12);
  for (int round = 0; round < 20; round++) {
    EditorPtr editor = make_marked_editor("de|f x\nend\n", {6, 20});
    give_tree(editor.get());
    std::string text = buffer_text(editor.get());
    std::vector<std::string> starts; // the text before each step
    bool run_open = false;
    for (int i = 0; i < 60; i++) {
      std::string before = text;
      uint32_t pick = rng() % 10;
      if (pick < 4) {
        // A typed character: ASCII, or a whole two-byte one.
        KeyEvent key = key_char(TYPED[rng() % 4]);
        if (rng() % 4 == 0) {
          key.utf8_len = 2;
          memcpy(key.utf8, "\xc3\xa9", 2);
          key.c = key.utf8[0];
        }
        press(editor.get(), key, &text);
        if (!run_open) starts.push_back(before);
        run_open = true;
        continue;
      }
      if (pick < 6) press(editor.get(), key_special(rng() % 2 ? SK_LEFT : SK_DOWN), &text);
      else if (pick == 6) press(editor.get(), key_char(127), &text);
      else if (pick == 7) press(editor.get(), key_special(SK_DELETE), &text);
      else if (pick == 8) press(editor.get(), key_char('\r'), &text);
      else press(editor.get(), key_paste(rng() % 2 ? "p\nq" : "\xe6\x97\xa5\t"), &text);
      run_open = false;
      if (text != before) starts.push_back(before);
    }
    std::string final_text = text;
    std::vector<std::string> ends;
    for (size_t k = starts.size(); k-- > 0;) {
      ends.push_back(text);
      press(editor.get(), key_char(21), &text);
      ASSERT_EQ(text, starts[k]) << "undo " << starts.size() - k << " of round " << round;
    }
    EXPECT_FALSE(undo(editor.get())) << "more steps than were made";
    EXPECT_FALSE(buffer_modified(&editor->buffer)) << "undone to the loaded text";
    for (size_t k = ends.size(); k-- > 0;) {
      press(editor.get(), key_char(18), &text);
      ASSERT_EQ(text, ends[k]) << "redo of round " << round;
    }
    EXPECT_EQ(text, final_text);
    EXPECT_EQ(buffer_modified(&editor->buffer), final_text != starts.front());
  }
}

// Over its limit the history drops its oldest steps, never the newest; what
// is left still undoes exactly.
TEST(History, BoundDropsTheOldestSteps) {
  EditorPtr editor = make_marked_editor("|", {6, 20});
  editor->buffer.history.limit = 100;
  std::vector<std::string> texts{""};
  std::string text;
  for (int i = 0; i < 6; i++) {
    press(editor.get(), key_paste(std::string(40, static_cast<char>('a' + i))), &text);
    texts.push_back(text);
  }
  EXPECT_LE(editor->buffer.history.bytes, 100u);
  // 40 bytes a step: two are kept.
  for (int k = 0; k < 2; k++) {
    ASSERT_TRUE(undo(editor.get()));
    EXPECT_EQ(buffer_text(editor.get()), texts[texts.size() - 2 - k]);
  }
  EXPECT_FALSE(undo(editor.get()));
  EXPECT_EQ(editor->message.text, "nothing to undo");
  EXPECT_TRUE(buffer_modified(&editor->buffer)) << "the loaded text is out of reach";
  // One step larger than the whole limit is still kept.
  press(editor.get(), key_paste(std::string(500, 'z')), &text);
  ASSERT_TRUE(undo(editor.get()));
  EXPECT_EQ(buffer_text(editor.get()), texts[texts.size() - 3]);
}

} // namespace
