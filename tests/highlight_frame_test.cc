// The frame drawn right after a key, before the worker has seen it: the
// published spans are moved by the edit, so the text before and after the
// change keeps its colours on the screen. Each case is marked text ("ab|c"),
// keys, and the text after them; the colours are read off the screen grid.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "highlight_support.h"
#include "ts.h"
#include "view_fixture.h"

namespace {

struct KeyCase {
  const char *what;
  std::string before; // with "|" for the cursor
  std::vector<KeyEvent> keys;
  std::string after;
};

// The foreground drawn for each byte of text, read off the grid: every line
// short, ASCII, unwrapped, from the top of the view.
std::vector<uint32_t> drawn_colours(const std::string &text) {
  std::vector<uint32_t> colours;
  uint32_t row = 0, col = 0;
  for (char c : text) {
    colours.push_back(screen[size_t(row) * cols + col].fg);
    if (c == '\n') row++, col = 0;
    else col++;
  }
  return colours;
}

const std::string lines = "x = \"abcd\" # note\nfoo(1, :sym) # more\nb = [2, 3]\n";

std::vector<KeyCase> key_cases() {
  return {
      {"a letter typed in a string", "x = \"ab|cd\" # note\n", {key_char('y')}, "x = \"aby|cd\" # note\n"},
      {"Backspace in a string", "x = \"ab|cd\" # note\n", {key_char(127)}, "x = \"a|cd\" # note\n"},
      {"Delete in a string", "x = \"ab|cd\" # note\n", {key_special(SK_DELETE)}, "x = \"ab|d\" # note\n"},
      {"Enter before a comment", "foo(1) |# note\n" + lines, {key_char('\r')}, "foo(1) \n|# note\n" + lines},
      {"several keys at once",
       "foo(|1) # x\n" + lines,
       {key_char('2'), key_char(','), key_char(' ')},
       "foo(2, |1) # x\n" + lines},
      {"a paste of lines", "a = 1|\n" + lines, {key_paste("\nc = :k\nd = 4")}, "a = 1\nc = :k\nd = 4|\n" + lines},
      {"an undo", "a = 1|\n" + lines, {key_char('2'), key_char(21)}, "a = 1|\n" + lines},
  };
}

} // namespace

TEST(FrameAfterAKey, TextAroundTheEditKeepsItsColours) {
  for (KeyCase c : key_cases()) {
    SCOPED_TRACE(c.what);
    EditorPtr editor = make_marked_editor(c.before, {8, 40});
    give_tree(editor.get());
    reset_screen(8, 40);
    // The undo case types first and lets the worker see it, then undoes.
    bool undo_case = c.keys.size() == 2 && c.keys[1].c == 21;
    if (undo_case) {
      handle_editor_event(editor.get(), c.keys[0]);
      c.keys.erase(c.keys.begin());
    }
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    render_editor(editor.get());
    std::string old_text = buffer_text(editor.get());
    std::vector<uint32_t> before = drawn_colours(old_text);
    for (KeyEvent &key : c.keys) {
      handle_editor_event(editor.get(), key);
      release_event(&key);
    }
    ASSERT_EQ(marked_text(editor.get()), c.after);
    render_editor(editor.get());
    std::string new_text = buffer_text(editor.get());
    std::vector<uint32_t> after = drawn_colours(new_text);
    // The changed bytes lie between a common head and a common tail.
    size_t head = 0;
    while (head < old_text.size() && head < new_text.size() && old_text[head] == new_text[head]) head++;
    size_t tail = 0;
    while (tail < old_text.size() - head && tail < new_text.size() - head &&
           old_text[old_text.size() - 1 - tail] == new_text[new_text.size() - 1 - tail])
      tail++;
    ASSERT_GT(tail, 3u);
    for (size_t i = 0; i < head; i++) EXPECT_EQ(after[i], before[i]) << "byte " << i << " before the edit";
    for (size_t k = 1; k <= tail; k++)
      EXPECT_EQ(after[new_text.size() - k], before[old_text.size() - k])
          << "byte " << new_text.size() - k << " after the edit, \"" << new_text.substr(new_text.size() - k, 1) << "\"";
    // Colours change along the tail, so a shift would show.
    std::set<uint32_t> tail_colours(after.end() - long(tail), after.end());
    EXPECT_GE(tail_colours.size(), 2u);
  }
}
