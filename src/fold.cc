// Folding: the fold table written by fold, and the marker row drawn for a head.
#include <cstdlib>

#include "editor.h"

static constexpr char FOLD_MARKER[] = "... folded ...";
static constexpr uint32_t FOLD_MARKER_LEN = sizeof(FOLD_MARKER) - 1;
static constexpr uint32_t FOLD_MARKER_FG = 0xC6C6C6;

void fold(Editor *editor, uint32_t start, uint32_t end) {
  if (!editor) return;
  if (!editor->folds) {
    if (!editor->root) return;
    uint32_t entries = editor->root->line_count + 2;
    editor->folds = static_cast<int32_t *>(calloc(entries, sizeof(int32_t)));
    if (!editor->folds) return;
    editor->fold_count = entries;
  }
  // Bounded by the table alone: the table is indexed by line, not by row.
  for (uint64_t line = start; line <= end && line < editor->fold_count; line++) editor->folds[line] = FOLD_HIDDEN;
  if (start < editor->fold_count) editor->folds[start] = FOLD_HEAD;
}

void update_render_fold_marker(uint32_t row, uint32_t col, uint32_t width) {
  for (uint32_t p = 0; p < width; p++) {
    char cell[2] = {p < FOLD_MARKER_LEN ? FOLD_MARKER[p] : ' ', '\0'};
    update(row, col + p, cell, FOLD_MARKER_FG, 0, 0);
  }
}
