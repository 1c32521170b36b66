// The one layout of a line on screen, which the renderer draws and scrolling
// and cursor motion count by: how many rows a line takes at the view's
// width, at which row and cell a byte of it is drawn, and which cluster is
// at a row and cell. Defined in layout.cc; pure, main thread, no locks
// (the caller holds what the rope needs).
//
// A line is laid out row by row from its start. Each cluster takes the cells
// cell_text gives it (cells.h); a tab reaches the next tab stop (every 8
// cells, or the buffer's tab width, view_tab_width), or the row's end; a cluster that does not fit in what is left of a
// row starts the next row, and the cells it leaves stay blank; a cluster wider than the whole view shows as one U+FFFD.
// Every line takes at least one row. The width is the view's (view_width).
#pragma once

#include <cstdint>

#include "cells.h"
#include "lines.h"
#include "view.h"

// A place on screen relative to a line: the row of the line (0 for its first)
// and the cell in that row.
struct LinePlace {
  uint32_t row;
  uint32_t cell;
};

// Rows the text of a shown line takes (at least 1), but counted no further
// than limit + 1 rows: the result is min(rows, limit + 1), so a row question
// about a huge line costs no more than the rows it asks about.
uint32_t text_rows(View *view, uint32_t line, const LineExtent &extent, uint32_t limit = UINT32_MAX - 1);

// Rows a line takes on screen: 0 hidden, 1 a fold head, else its text rows
// counted as text_rows does, no further than limit + 1; lines past the end
// take 0.
uint32_t line_rows(View *view, uint32_t line, uint32_t limit = UINT32_MAX - 1);

// Where byte `byte` of the line is drawn: the row and first cell of the
// cluster that holds it. The line's end (byte = len) stands after the last
// cluster of the last row, one cell past the view's edge when that row is full.
LinePlace place_of(View *view, uint32_t line, const LineExtent &extent, uint32_t byte);

// The byte (a cluster start, or len) a click at `at` or an Up or Down aiming
// there lands on: the cluster covering that cell, so either half of a wide
// cluster and every cell of a tab give that cluster; a cell past the last
// cluster of a row gives the row's last cluster, or the line's end on the
// line's last row; a row past the line's rows gives the line's end.
uint32_t byte_at(View *view, uint32_t line, const LineExtent &extent, LinePlace at);

// The byte where row `row` of the line starts, or false (with *byte the start
// of the last row) when the line has fewer rows.
bool row_start(View *view, uint32_t line, const LineExtent &extent, uint32_t row, uint32_t *byte);

// The row of its line that shows the byte (the renderer's place for the
// cursor): 0 on folded lines.
uint32_t row_of_col(View *view, uint32_t line, const LineExtent &extent, uint32_t byte);

// One cluster of a row as laid out.
struct LaidCluster {
  uint32_t start; // line offset
  uint32_t len;   // bytes
  uint32_t cell;  // first cell in the row
  uint32_t cells; // cells it covers (a tab's up to its stop)
  CellText look;  // what the cells show (a tab: one blank for each cell)
};

// The next cluster of the row that r stands in, *cell being where r->pos is
// drawn, tab stops `tab` cells apart: false at the row's end, r->pos then
// being where the next row starts (or the line's end). Otherwise steps r
// and *cell over it.
bool next_in_row(ClusterReader *r, uint32_t width, uint32_t tab, uint32_t *cell, LaidCluster *out);
