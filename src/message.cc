// The message row: what the editor has to tell the user (a save, a failure,
// a prompt), kept apart from how the frame draws it.
#include <cstring>

#include "cells.h"
#include "editor.h"
#include "grapheme.h"

// Dark text on a light bar, so the row reads as the editor's, not the file's.
static constexpr uint32_t MESSAGE_FG = 0x101010;
static constexpr uint32_t MESSAGE_BG = 0xD7D7AF;

void show_message(Editor *editor, const std::string &text) {
  try {
    editor->message.text = text;
  } catch (...) {
    editor->message.text.clear();
  }
  editor->message.cursor = -1;
}

void clear_message(Editor *editor) {
  editor->message.text.clear();
  editor->message.cursor = -1;
}

uint32_t message_row(const Editor *editor, int64_t cursor_row) {
  uint32_t bottom = editor->size.row ? editor->size.row - 1 : 0;
  return cursor_row == static_cast<int64_t>(bottom) ? 0 : bottom;
}

void draw_message(const Editor *editor, uint32_t row) {
  const MessageRow &m = editor->message;
  if ((m.text.empty() && m.cursor < 0) || editor->size.row == 0 || editor->size.col == 0) return;
  uint32_t y = editor->position.row + row;
  const char *s = m.text.data();
  size_t left = m.text.size();
  uint32_t c = 0;
  // Each cluster in the cells the terminal gives it, its text made safe
  // (control bytes as pictures, malformed UTF-8 as U+FFFD), so a path or a
  // system message can never act on the terminal; what does not fit in the
  // row is left out whole.
  while (c < editor->size.col && left > 0) {
    size_t n = grapheme_next_character_break_utf8(s, left);
    if (n == 0) break;
    CellText look;
    cell_text(s, static_cast<uint32_t>(n < CELL_TEXT_MAX ? n : CELL_TEXT_MAX), &look);
    uint32_t cells = look.tab ? 1 : look.cells;
    if (c + cells > editor->size.col) break;
    update_cells(y, editor->position.col + c, look.text, look.len, static_cast<uint8_t>(cells), look.disputed,
                 MESSAGE_FG, MESSAGE_BG, 0);
    c += cells;
    s += n;
    left -= n;
  }
  if (c < editor->size.col) update_blanks(y, editor->position.col + c, editor->size.col - c, MESSAGE_FG, MESSAGE_BG, 0);
  if (m.cursor >= 0) {
    uint32_t at =
        static_cast<uint32_t>(m.cursor) < editor->size.col ? static_cast<uint32_t>(m.cursor) : editor->size.col - 1;
    set_cursor(static_cast<int>(y), static_cast<int>(editor->position.col + at), 1);
  }
}
