// Line access and row counting shared by the cursor, scrolling and view code:
// a line is read through a bounded window around the place a step needs,
// never copied whole, so a key costs the same in a 50 MiB line as in a short one.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "editor.h"

// Where a line lies in the rope. len excludes the newline; the line after a
// final newline (or an empty buffer's line 0) has len 0.
struct LineExtent {
  uint32_t start = 0; // byte of the rope where the line begins
  uint32_t len = 0;   // bytes without the newline
  uint32_t full = 0;  // bytes with the newline, if the line has one
};

// Where line `line` of root lies.  False past the last line or for a null rope.
bool line_extent(Knot *root, uint32_t line, LineExtent *out);
// line_extent of the editor's text, answered by the line memo when it holds
// that line and remembered in it otherwise. Main thread only.
bool editor_line_extent(Editor *editor, uint32_t line, LineExtent *out);
// Line and byte column of byte pos of the editor's text (pos at most its
// size), from the line memo when the line there holds pos. Main thread only.
Coord editor_point(Editor *editor, uint32_t pos);
// Keeps the line memo true across an edit that replaced [start, old_end)
// with text ending at new_end (line, byte coordinates) and moved the bytes
// after it by delta: a line before the edit stays, the line of an edit
// within it keeps its start, any other is dropped. Call right after the
// change, with the root and text_version from before it.
void memo_follow_edit(Editor *editor, Knot *old_root, uint64_t old_version, Coord start, Coord old_end, Coord new_end,
                      int64_t delta);

// Walks a line cluster by cluster from a cluster boundary, holding only a
// window of its bytes (a copy read from the rope, refilled as it goes).
struct ClusterReader {
  Knot *root = nullptr;
  LineExtent extent;
  uint32_t pos = 0;      // line offset; always a cluster boundary
  uint32_t chunk = 4096; // bytes read at a time (small in tests, to cross refills)
  char *buf = nullptr;   // line bytes [buf_from, buf_from + buf_n)
  uint32_t buf_from = 0;
  uint32_t buf_n = 0;

  ClusterReader() = default;
  ClusterReader(const ClusterReader &) = delete;
  ClusterReader &operator=(const ClusterReader &) = delete;
  ~ClusterReader() { free(buf); }
};

// Starts r at line offset pos of extent, which must be a cluster boundary (the
// line start, a cursor column, the end of a cluster r gave).
void reader_open(ClusterReader *r, Knot *root, const LineExtent &extent, uint32_t pos);
// Byte length of the cluster at r->pos, as grapheme_next_character_break_utf8
// gives it over the whole line; 0 at the line's end or when memory ran out.
uint32_t reader_peek(ClusterReader *r);
// Steps r over up to `clusters` clusters, each ending at or before
// byte_limit; returns how many it stepped over (fewer at the line's end).
uint32_t reader_advance(ClusterReader *r, uint32_t clusters, uint32_t byte_limit = UINT32_MAX);
// reader_advance from the start of line `line` (whose extent is given), but
// starting from the nearest of the editor's column marks and leaving marks
// behind on a long line: r is opened on the line and left after the
// clusters; returns the clusters from the line's start to there.
uint32_t line_advance(Editor *editor, uint32_t line, const LineExtent &extent, ClusterReader *r, uint32_t clusters,
                      uint32_t byte_limit = UINT32_MAX);
// Keeps the column marks true across an edit that replaced [start, old_end)
// with text ending at new_end (line, byte coordinates, as in the tree's edit
// record). Call right after the change, with the root and text_version
// from before it.
void marks_follow_edit(Editor *editor, Knot *old_root, uint64_t old_version, Coord start, Coord old_end, Coord new_end);
// The bytes at r->pos, valid for the length reader_peek just gave and until
// the next call on r.
const char *reader_here(const ClusterReader *r);

// Column (cluster index) of the cluster holding byte `col` of the line: what
// get_visual_col_from_bytes gives on the whole line.
uint32_t cluster_column(Editor *editor, uint32_t line, const LineExtent &extent, uint32_t col);
// Byte where cluster `column` starts (len when the line has fewer): what
// get_bytes_from_visual_col gives on the whole line.
uint32_t column_byte(Editor *editor, uint32_t line, const LineExtent &extent, uint32_t column);
// Start of the cluster that ends at or after col (col > 0).
uint32_t cluster_start_before(Knot *root, const LineExtent &extent, uint32_t col);
// Start of the cluster that holds byte col of the line: col itself on a
// boundary, the line's length for any col at or past it.
uint32_t cluster_start_at(Knot *root, const LineExtent &extent, uint32_t col);

// The fold-table entry of a line; lines past the table, and every line when
// there is no table, are shown.
int32_t fold_entry(const Editor *editor, uint32_t line);
// A fold head or a hidden line: either way the cursor steps over it.
inline bool is_folded(const Editor *editor, uint32_t line) { return fold_entry(editor, line) != FOLD_SHOWN; }

// The view width for row arithmetic: a width of 0 counts as 1.
inline uint32_t view_width(const Editor *editor) { return editor->size.col ? editor->size.col : 1; }

// Rows the text of a shown line takes as the view draws it (its clusters
// over the width, rounded up, at least 1), but counted no further than
// limit + 1 rows: the result is min(rows, limit + 1), so a row question
// about a huge line costs no more than the rows it asks about.
uint32_t text_rows(Editor *editor, uint32_t line, const LineExtent &extent, uint32_t width,
                   uint32_t limit = UINT32_MAX - 1);

// Rows a line takes on screen: 0 hidden, 1 a fold head, else its text rows;
// lines past the end take 0. Counts the whole line.
uint32_t line_rows(Editor *editor, uint32_t line);

// The row of its line that shows byte column col (the renderer's place for
// the cursor): 0 on folded lines; past a full last row, that last row.
uint32_t row_of_col(Editor *editor, uint32_t line_no, const LineExtent &extent, uint32_t col);
