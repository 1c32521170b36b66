// A view: one window on a buffer, with its selection, its scroll, its place
// and size on the screen and the layout caches it keeps between keys; and
// the operations on it: cursor motion, scrolling, folding, paging and the
// pointer, and the composition of its frame.
#pragma once

#include <cstdint>

#include "buffer.h"
#include "change_set.h"
#include "lines.h"
#include "ts_spans.h"
#include "ui.h"

// The selected text runs from anchor to head; the head is the cursor. A
// plain cursor is a selection whose anchor equals its head: every motion
// leaves them equal.
struct Selection {
  TextPos anchor;
  TextPos head;
};

// The view's top: its first line, and the cells of that line above the view
// (its rows above the view times the view's width).
struct ScrollPos {
  uint32_t line;
  uint32_t cells;
};

// Main thread only.
struct View {
  Buffer *buffer = nullptr; // the buffer it shows; outlives the view
  Selection selection{};
  ScrollPos scroll{};
  CellPos position{}; // terminal row and column of the view's top-left cell
  ViewSize size{};
  RowMarks row_marks{};
  LongCluster long_cluster{};
  LineMemo line_memo{};
};

// The view width for row arithmetic: a width of 0 counts as 1.
inline uint32_t view_width(const View *view) { return view->size.cols ? view->size.cols : 1; }
// The text of the view's buffer.
inline Text &view_text(const View *view) { return view->buffer->text; }
// The cells from one tab stop to the next in the view's buffer.
inline uint32_t view_tab_width(const View *view) { return view->buffer->format.tab_width; }
// line_extent and the point of a byte, through the view's line memo.
inline bool view_line_extent(View *view, uint32_t line, LineExtent *out) {
  return memo_line_extent(&view->line_memo, view->buffer->text, line, out);
}
inline TextPos view_point(View *view, uint32_t pos) { return memo_point(&view->line_memo, view->buffer->text, pos); }
// reader_open on the view's text, remembering a long cluster's length there.
inline void view_reader_open(ClusterReader *r, View *view, const LineExtent &extent, uint32_t pos) {
  reader_open(r, view->buffer->text, &view->long_cluster, extent, pos);
}
// The cursor's byte offset in the text.
uint32_t cursor_byte(View *view);

// --- folding (fold.cc) ---
// Main thread only: the fold table takes no lock.

// Folds lines start to end of the buffer: start becomes the head, shown as
// the marker row, and the lines after it up to end are hidden. An end before
// start folds start alone; an end past the last line stops there. Like
// writing each line's entry anew: earlier folds lose the lines it covers, and
// the hidden lines of one whose head it covers run on into it, so the table
// stays sorted and disjoint. Folds are not bounded by a view's height. False,
// changing nothing, for a null buffer or root, a start past the last line, a
// fold that would leave no line shown, or when memory runs out. A view's
// cursor on a folded line is the caller's to move (fold_in_view).
bool fold(Buffer *buffer, uint32_t start, uint32_t end);
// Removes the fold holding line; false when there is none.
bool unfold(Buffer *buffer, uint32_t line);
// The fold holding line, or null; valid until the table changes.
const FoldRange *fold_at(const Buffer *buffer, uint32_t line);
// The fold-table entry of a line; lines past the table, and every line when
// there is no table, are shown.
int32_t fold_entry(const Buffer *buffer, uint32_t line);
// A fold head or a hidden line: either way the cursor steps over it.
inline bool is_folded(const Buffer *buffer, uint32_t line) { return fold_entry(buffer, line) != FOLD_SHOWN; }
// Before a change of the text from start to old_end that inserts text ending
// at new_end (line, byte coordinates, as in the tree's edit record): removes
// every fold whose lines it would alter, the line break before a fold's
// head included, and lines put in between its lines; true when it removed
// any. folds_follow_changes calls it for every change, so no change is ever
// made out of sight.
bool unfold_changed(Buffer *buffer, TextPos start, TextPos old_end, TextPos new_end);
// After the changes of a set (at[0, n), as change_set.h places them) were
// made: removes the folds each one alters (as unfold_changed), then moves the
// folds after them with their lines, in one pass; if no line is left shown,
// opens the fold holding the line where the last change ends.
void folds_follow_changes(Buffer *buffer, const ChangeAt *at, size_t n);

// --- cursor motion and scrolling (cursor.cc) ---
// Main thread only; they take no lock, so they may run while the caller holds
// the text lock. Each does nothing for a null view or root or a count of 0.
// The cursor stays on a cluster boundary of its line, and the line after a
// final newline is a line like any other. Each leaves the selection's anchor
// on its head.

// Moves the cursor to byte pos of the text (clamped to its end), at the
// start of the cluster holding it; a folded line gives the next shown
// line's start, or failing that the end of the shown line before.
void place_cursor_at(View *view, uint32_t pos);
// Puts the cursor at a place of the text known to be a cluster boundary of
// a shown line.
void put_cursor(View *view, TextPos at);
// fold on the view's buffer; a cursor on a line it folds moves to the
// nearest shown line.
bool fold_in_view(View *view, uint32_t start, uint32_t end);
// Up by count lines that are not folded, at the same column (in clusters), or
// the line's end when it is shorter; stops at the topmost line that is not
// folded.
void cursor_up(View *view, uint32_t count);
// Down by count lines that are not folded, keeping the column like cursor_up;
// stops at the last line that is not folded.
void cursor_down(View *view, uint32_t count);
// Back by count steps: one cluster, or from a line's start to the end of the
// previous line that is not folded. Stops at the start of the text.
void cursor_left(View *view, uint32_t count);
// Forward by count steps: one cluster, or from a line's end to the start of
// the next line that is not folded. Stops at the end of the text.
void cursor_right(View *view, uint32_t count);
// Moves the view's top up by count screen rows (hidden lines have none, a
// fold head one), or to (0, 0) when fewer rows lie above.
void scroll_up(View *view, uint32_t count);
// Moves the view's top down by count screen rows; when fewer rows follow the
// top, the view stays.
void scroll_down(View *view, uint32_t count);
// Scrolls the least that brings the cursor's row into the view, after moving
// a top that edits or folds left on a row the view cannot start at (a hidden
// line, past a shrunk line's end) to the nearest one that shows the same.
// Counts no more rows than the view's height, however long the lines.
void ensure_scroll(View *view);
// Scrolls so the cursor's row stands row rows below the view's top (at
// most the view's last row; nearer the top when less text lies above).
void scroll_cursor_to_row(View *view, uint32_t row);
// After a jump (a match, a line to go to): a cursor still in view leaves
// the view as it is; otherwise its row goes a third of the way down. True
// when the view moved.
bool bring_into_view(View *view);
// Gives the view a new size (the window's) and lays it out again: the top
// line stays, its top row becomes the one that now shows where the old top
// row began, and the cursor is brought into view.
void resize_view(View *view, ViewSize size);

// --- page and pointer motion (page.cc) ---
// Main thread only, no lock taken; the key handler scrolls after them.

// PgDn / PgUp: the cursor one view height of rows down / up, keeping its
// cell (to the text's last / first row when it ends sooner), and the view a
// page with it.
void page_move(View *view, bool down);
// A mouse report: a left click (or a drag) puts the cursor on the clicked
// cluster (at the line's end past it; at a fold's head on its marker row);
// the wheel moves the view three rows a notch, and the cursor only as far as
// it must to stay in view. Other reports do nothing.
void mouse_event(View *view, const KeyEvent &event);

// --- composition (view.cc) ---

// One source of styles a frame draws over the spans (Find's matches, a
// selection): the bytes it marks take its style where its priority passes
// that of the span there (the theme's run 0 to 255, so an overlay of 256 or
// more passes them all, and the higher of two overlays shows). begin is
// called once with the frame's first byte, and says whether the overlay may
// mark any byte this frame; then at is called with bytes in increasing
// order. Whoever keeps those bytes hands them down in this.
struct Overlay {
  uint16_t priority;
  const Highlight *style;
  void *context;
  bool (*begin)(void *context, uint64_t from);
  bool (*at)(void *context, uint64_t byte);
};

// Overlays a frame draws at most; more are left out.
constexpr size_t FRAME_OVERLAYS = 8;

// What a frame draws with beside the text and its spans: the editor's own
// styles (text no span styles, the fold marker row) and the overlays.
struct FrameStyles {
  const UiStyles *ui;
  const Overlay *overlays = nullptr;
  size_t count = 0;
};

// Composes the view into the screen grid and places the cursor, the spans'
// styles and the overlays' merged by priority. Holds the text lock, then the
// span lock, both shared, for the whole frame; releases both on every way
// out. False, drawing nothing, when there is nothing to draw (no text, no
// cells, a top past the text). *cursor_row is the view row the cursor was
// drawn on, or -1. Main thread only.
bool render_view(View *view, const FrameStyles &styles, int64_t *cursor_row);
// Draws the marker row of a fold head through update and update_blanks:
// "... folded ..." cut at width, then blanks up to width, in style, from
// terminal cell (row, col). Main thread, while composing a frame.
void update_render_fold_marker(uint32_t row, uint32_t col, uint32_t width, const Highlight &style);

// What the last composed frame showed of the worker's output.
struct FrameMark {
  bool drawn;            // a frame has been composed
  uint64_t publications; // the worker's span lists published by then
};

// Whether the render loop should compose and write a frame this turn: none
// has been drawn yet, events_handled (the loop applied at least one event
// since the last frame), or the worker has published spans since. Records
// in mark what the coming frame shows; a true result must be followed by
// render_editor and render. Reads the count of publications under the span
// lock held shared, so the worker must change it only while it holds the
// span lock exclusively to publish. Main thread only.
bool frame_due(Colouring *colouring, FrameMark *mark, bool events_handled);
