// The line memo against the line index: random keys and edits on two
// editors, one answering from its memo and one made to forget it before
// every step, must agree on text, cursor and scroll, and the memo must
// always describe the line it names.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "editor.h"
#include "lines.h"
#include "view_fixture.h"

namespace {

// Bytes for pastes: short lines, the odd multi-byte character and empty line.
std::string random_text(std::mt19937 &rng, uint32_t len) {
  static const char *const pieces[] = {"a", "b", " ", "\n", "\n", "é", "xy", "\n\n"};
  std::string out;
  while (out.size() < len) out += pieces[rng() % 8];
  return out;
}

// One step on an editor: a key most of the time, else a change through
// apply_edit over lines (a paste, a cut across line breaks).
void step(Session *editor, uint32_t choice, uint32_t start, uint32_t removed, const std::string &text) {
  static const KeyEvent keys[] = {key_char('q'),         key_char(' '),        key_char('\r'),
                                  key_char(127),         key_char('\t'),       key_special(SK_UP),
                                  key_special(SK_DOWN),  key_special(SK_LEFT), key_special(SK_RIGHT),
                                  key_special(SK_RIGHT), key_char('z'),        key_char(127)};
  if (choice < 12) {
    handle_editor_event(editor, keys[choice]);
    return;
  }
  uint32_t size = editor->buffer.text.root->char_count;
  start = start % (size + 1);
  removed = removed % (size - start + 1);
  apply_edit(editor, TextChange{start, removed, text.data(), static_cast<uint32_t>(text.size())}, EDIT_PASTE);
  ensure_scroll(&editor->view);
}

} // namespace

TEST(LineMemo, AgreesWithTheLineIndexThroughRandomKeysAndEdits) {
  for (uint32_t seed = 1; seed <= 6; seed++) {
    std::mt19937 rng(seed);
    std::string text = random_text(rng, 400 + seed * 150);
    EditorPtr remembering = make_editor(text, ViewSize{6, 9});
    EditorPtr forgetting = make_editor(text, ViewSize{6, 9});
    for (int i = 0; i < 3000; i++) {
      uint32_t choice = rng() % 14;
      uint32_t start = rng(), removed = rng() % 40;
      std::string paste = choice >= 12 ? random_text(rng, rng() % 30) : "";
      forgetting->view.line_memo.root = nullptr;
      step(remembering.get(), choice, start, removed, paste);
      step(forgetting.get(), choice, start, removed, paste);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(i));
      ASSERT_EQ(buffer_text(remembering.get()), buffer_text(forgetting.get()));
      ASSERT_EQ(remembering->view.selection.head.line, forgetting->view.selection.head.line);
      ASSERT_EQ(remembering->view.selection.head.byte, forgetting->view.selection.head.byte);
      ASSERT_EQ(remembering->view.scroll.line, forgetting->view.scroll.line);
      ASSERT_EQ(remembering->view.scroll.cells, forgetting->view.scroll.cells);
      const LineMemo &m = remembering->view.line_memo;
      if (m.root != remembering->buffer.text.root || m.version != remembering->buffer.text.version) continue;
      LineExtent fresh;
      ASSERT_TRUE(line_extent(remembering->buffer.text.root, m.line, &fresh)) << "memo of line " << m.line;
      ASSERT_EQ(m.start, fresh.start) << "line " << m.line;
      ASSERT_EQ(m.len, fresh.len) << "line " << m.line;
      ASSERT_EQ(m.full, fresh.full) << "line " << m.line;
    }
  }
}
