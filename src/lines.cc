// Line access and row counting shared by the cursor, scrolling and view code.
#include "lines.h"

#include <algorithm>

#include "grapheme.h"
#include "utils.h"

// Fills out from a line as next_line returned it (null: no bytes left).
static void take_line(char *text, uint32_t n, LineText *out) {
  out->reset();
  if (!text) return;
  out->text = text;
  out->full = n;
  out->len = (n > 0 && text[n - 1] == '\n') ? n - 1 : n;
}

bool read_line(Knot *root, uint32_t line, LineText *out) {
  out->reset();
  if (!root || line > root->line_count) return false;
  LineIterator *it = begin_l_iter(root, line);
  if (!it) return false;
  uint32_t n = 0;
  char *text = next_line(it, &n);
  free(it);
  // No bytes left: the empty line after a final newline (or an empty buffer).
  take_line(text, n, out);
  return true;
}

bool walk_line(LineWalk *walk, uint32_t line, LineText *out) {
  out->reset();
  if (!walk->root || line > walk->root->line_count) return false;
  if (!walk->it || walk->line != line) {
    free(walk->it);
    walk->it = begin_l_iter(walk->root, line);
    walk->line = line;
    if (!walk->it) return false;
  }
  uint32_t n = 0;
  char *text = next_line(walk->it, &n);
  walk->line++;
  take_line(text, n, out);
  return true;
}

int32_t fold_entry(const Editor *editor, uint32_t line) {
  if (!editor->folds || line >= editor->fold_count) return FOLD_SHOWN;
  return editor->folds[line];
}

uint32_t cluster_at(const char *text, uint32_t len, uint32_t off) {
  if (off >= len) return 0;
  return static_cast<uint32_t>(grapheme_next_character_break_utf8(text + off, len - off));
}

uint32_t text_rows(const LineText &line, uint32_t width) {
  uint32_t clusters = grapheme_strlen(line.str(), line.len);
  uint32_t r = clusters / width + (clusters % width != 0);
  return r ? r : 1;
}

bool has_row(const LineText &line, uint32_t width, uint32_t row) {
  uint64_t needed = static_cast<uint64_t>(row) * width; // clusters before the row
  uint64_t clusters = 0;
  for (uint32_t off = 0; off < line.len && clusters <= needed; clusters++)
    off += std::max<uint32_t>(cluster_at(line.str(), line.len, off), 1);
  return row == 0 || clusters > needed;
}

uint32_t line_rows(const Editor *editor, uint32_t line) {
  int32_t entry = fold_entry(editor, line);
  if (entry == FOLD_HIDDEN) return 0;
  if (!editor->root || line > editor->root->line_count) return 0;
  if (entry == FOLD_HEAD) return 1;
  LineText text;
  if (!read_line(editor->root, line, &text)) return 0;
  return text_rows(text, view_width(editor));
}

uint32_t row_of_col(const Editor *editor, uint32_t line_no, const LineText &line, uint32_t col) {
  if (is_folded(editor, line_no)) return 0;
  uint32_t width = view_width(editor);
  uint32_t row = get_visual_col_from_bytes(line.str(), line.len, col) / width;
  // Only a cursor past a full last row lies beyond the rows drawn; testing
  // for that row, not counting every row, keeps a huge line cheap.
  return row == 0 || has_row(line, width, row) ? row : row - 1;
}
