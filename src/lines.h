// Line access and row counting shared by the cursor, scrolling and view code.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "editor.h"

// One line's bytes, owned. len excludes the newline; an empty line (the line
// after a final newline, or an empty buffer's line 0) has no text and len 0.
struct LineText {
  char *text = nullptr;
  uint32_t len = 0;  // bytes without the newline
  uint32_t full = 0; // bytes with the newline, if the line has one

  LineText() = default;
  LineText(const LineText &) = delete;
  LineText &operator=(const LineText &) = delete;
  ~LineText() { free(text); }

  const char *str() const { return text ? text : ""; }
  void reset() {
    free(text);
    text = nullptr;
    len = full = 0;
  }
};

// Reads line `line` of root into out (replacing what it held). False when
// the line lies past the last line (or the rope is null, or memory ran out).
bool read_line(Knot *root, uint32_t line, LineText *out);

// Lines read in order through one iterator, re-seeking only on a jump (folds
// are stepped over without copying them).
struct LineWalk {
  Knot *root = nullptr;
  LineIterator *it = nullptr;
  uint32_t line = 0; // the line the iterator stands before

  LineWalk() = default;
  LineWalk(const LineWalk &) = delete;
  LineWalk &operator=(const LineWalk &) = delete;
  ~LineWalk() { free(it); }
};

// Reads `line` through walk, seeking when it is not the next one. False past
// the last line or on allocation failure.
bool walk_line(LineWalk *walk, uint32_t line, LineText *out);

// The fold-table entry of a line; lines past the table, and every line when
// there is no table, are shown.
int32_t fold_entry(const Editor *editor, uint32_t line);
inline bool is_folded(const Editor *editor, uint32_t line) { return fold_entry(editor, line) != FOLD_SHOWN; }

// The view width for row arithmetic: a width of 0 counts as 1.
inline uint32_t view_width(const Editor *editor) { return editor->size.col ? editor->size.col : 1; }

// Byte length of the cluster at off, looking no further than len; 0 at len.
uint32_t cluster_at(const char *text, uint32_t len, uint32_t off);

// Rows a shown line takes, as the view draws it: its clusters without the
// line break over the width, rounded up, and at least 1.
uint32_t text_rows(const LineText &line, uint32_t width);
// Whether the line draws a row number `row` (row 0 always): counts clusters
// only as far as that row, so a huge line costs no more than the row asked.
bool has_row(const LineText &line, uint32_t width, uint32_t row);

// Rows a line takes on screen: 0 hidden, 1 a fold head, else text_rows.
// Lines past the end take 0.
uint32_t line_rows(const Editor *editor, uint32_t line);

// The row of its line that shows byte column col (the renderer's place for
// the cursor): 0 on folded lines; past a full last row, that last row.
uint32_t row_of_col(const Editor *editor, uint32_t line_no, const LineText &line, uint32_t col);
