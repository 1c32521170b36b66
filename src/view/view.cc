// Composition of one frame of a view into the screen grid: wrapped lines in
// the styles of the spans and of the overlays handed down, merged by
// priority; fold marker rows; and the cursor's place.
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "layout.h"
#include "ts.h"
#include "view.h"

// What one frame is drawing, and where it has got to.
struct Frame {
  View *view;
  SpanCursor *spans;
  const FrameStyles *styles;
  uint32_t rows;
  uint32_t cols;
  uint32_t j;                  // the next view row
  int64_t cursor_row = -1;     // the view row the cursor was drawn on
  uint32_t first = UINT32_MAX; // the bytes drawn, [first, end), for the worker's window
  uint32_t end = 0;
  uint32_t selected_from = 0; // the selection's bytes [selected_from, selected_to); empty: none
  uint32_t selected_to = 0;
  const Overlay *active[FRAME_OVERLAYS] = {}; // the overlays that may mark a byte of this frame
  size_t actives = 0;
};

static bool selected(const Frame &f, uint32_t byte) { return byte >= f.selected_from && byte < f.selected_to; }

static void note_drawn(Frame &f, uint32_t byte) {
  if (f.first == UINT32_MAX) f.first = byte;
  if (byte > f.end) f.end = byte;
}

static void place_cursor(Frame &f, uint32_t col) {
  f.cursor_row = f.j;
  set_cursor(static_cast<int>(f.view->position.row + f.j), static_cast<int>(f.view->position.col + col), 1);
}

static void blank_cells(const Frame &f, uint32_t from) {
  const Highlight &text = f.styles->ui->text;
  if (from < f.cols)
    update_blanks(f.view->position.row + f.j, f.view->position.col + from, f.cols - from, text.fg, text.bg,
                  static_cast<uint8_t>(text.flags));
}

// The style byte is drawn in: the span's there, or an overlay's whose
// priority passes it (the highest), or the text's. Every overlay that may
// mark a byte is asked of every byte, so each walks the frame's bytes in
// order.
static const Highlight *style_at(Frame &f, uint32_t byte) {
  const Highlight *hl = f.spans->get_highlight(byte);
  int priority = hl ? hl->priority : -1;
  for (size_t i = 0; i < f.actives; i++) {
    const Overlay &o = *f.active[i];
    if (o.at(o.context, byte) && o.priority > priority) {
      hl = o.style;
      priority = o.priority;
    }
  }
  return hl ? hl : &f.styles->ui->text;
}

// Draws one laid-out cluster of the line starting at rope byte `byte` on
// view row f.j: a tab as blanks in its style, anything else whole.
static void draw_cluster(Frame &f, const LaidCluster &c, uint32_t byte) {
  const View *e = f.view;
  const Highlight *hl = style_at(f, byte + c.start);
  uint32_t fg = hl->fg, bg = hl->bg;
  uint8_t flags = static_cast<uint8_t>(hl->flags);
  // The selection's background goes over every other style; its text keeps
  // their colours.
  if (selected(f, byte + c.start)) bg = f.styles->ui->selection.bg;
  uint32_t row = e->position.row + f.j, col = e->position.col + c.cell;
  if (c.look.tab) {
    update_blanks(row, col, c.cells, fg, bg, flags);
  } else {
    update_cells(row, col, c.look.text, c.look.len, static_cast<uint8_t>(c.cells), c.look.disputed, fg, bg, flags);
  }
}

// Draws a shown line from view row f.j on, reading only the rows in view:
// the rows of the layout, from the top row for the view's top line.
static void draw_line(Frame &f, uint32_t line_no, const LineExtent &extent) {
  View *e = f.view;
  const TextPos cursor = e->selection.head;
  bool on_cursor = cursor.line == line_no;
  uint32_t from = 0;
  if (f.j == 0 && line_no == e->scroll.line && e->scroll.cells >= f.cols &&
      !row_start(e, line_no, extent, e->scroll.cells / f.cols, &from)) {
    // A top row past the line's end: one blank row.
    note_drawn(f, extent.start + extent.len);
    if (on_cursor) place_cursor(f, 0);
    blank_cells(f, 0);
    f.j++;
    return;
  }
  ClusterReader r;
  view_reader_open(&r, e, extent, from);
  LaidCluster c;
  while (f.j < f.rows) {
    uint32_t cell = 0;
    note_drawn(f, extent.start + r.pos);
    while (next_in_row(&r, f.cols, view_tab_width(e), &cell, &c)) {
      if (on_cursor && cursor.byte == c.start) place_cursor(f, c.cell);
      draw_cluster(f, c, extent.start);
    }
    // At the line's end the cursor stands after the last cluster, one
    // column past the edge when the row is full.
    bool last = r.pos >= extent.len;
    note_drawn(f, extent.start + r.pos);
    if (on_cursor && last && cursor.byte == r.pos) place_cursor(f, cell);
    // A selected line break shows as one selected cell after the line.
    if (last && cell < f.cols && extent.full > extent.len && selected(f, extent.start + extent.len)) {
      const Highlight &text = f.styles->ui->text;
      update_blanks(e->position.row + f.j, e->position.col + cell, 1, text.fg, f.styles->ui->selection.bg,
                    static_cast<uint8_t>(text.flags));
      cell++;
    }
    blank_cells(f, cell);
    f.j++;
    if (last) return;
  }
}

bool render_view(View *view, const FrameStyles &styles, int64_t *cursor_row) {
  *cursor_row = -1;
  if (!view) return false;
  Buffer *buffer = view->buffer;
  Text &text = buffer->text;
  Colouring &colouring = buffer->colouring;
  // Scoped, so every way out (the early ones too) releases both locks, the
  // span lock first; a frame that kept the text lock would stall the worker.
  std::shared_lock<std::shared_mutex> text_lock(text.text_lock);
  std::shared_lock<std::shared_mutex> span_lock(colouring.span_lock);
  ScreenBatch batch;
  Knot *root = text.root;
  uint32_t line = view->scroll.line;
  if (!root || line > root->line_count || view->size.rows == 0 || view->size.cols == 0) return false;
  uint32_t last = root->line_count;
  SpanCursor spans = frame_span_cursor(&colouring);
  Frame f{view, &spans, &styles, view->size.rows, view->size.cols, 0, -1};
  uint32_t top = line_to_byte(root, line, nullptr);
  spans.sync(top);
  for (size_t i = 0; i < styles.count && f.actives < FRAME_OVERLAYS; i++)
    if (styles.overlays[i].begin(styles.overlays[i].context, top)) f.active[f.actives++] = &styles.overlays[i];
  const Selection &sel = view->selection;
  if (!(sel.anchor == sel.head)) {
    uint32_t a = line_to_byte(root, sel.anchor.line, nullptr) + sel.anchor.byte;
    uint32_t h = line_to_byte(root, sel.head.line, nullptr) + sel.head.byte;
    f.selected_from = a < h ? a : h;
    f.selected_to = a < h ? h : a;
  }
  LineExtent extent;
  while (f.j < f.rows && line <= last) {
    int32_t entry = fold_entry(buffer, line);
    if (entry != FOLD_SHOWN) {
      // One marker row for a head; a hidden line without its head (at the
      // top) gets none. The folded lines are jumped over unread.
      if (entry == FOLD_HEAD) {
        update_render_fold_marker(view->position.row + f.j, view->position.col, f.cols, styles.ui->fold_marker);
        f.j++;
      }
      line = fold_at(buffer, line)->end + 1;
      continue;
    }
    if (!line_extent(root, line, &extent)) break;
    draw_line(f, line, extent);
    line++;
  }
  for (; f.j < f.rows; f.j++) blank_cells(f, 0);
  if (f.first != UINT32_MAX) record_view(text, &colouring, view->size.rows, view->size.cols, f.first, f.end);
  *cursor_row = f.cursor_row;
  return true;
}

bool frame_due(Colouring *colouring, FrameMark *mark, bool events_handled) {
  uint64_t publications;
  {
    std::shared_lock<std::shared_mutex> span_lock(colouring->span_lock);
    publications = colouring->publications;
  }
  bool due = !mark->drawn || events_handled || publications != mark->publications;
  *mark = FrameMark{true, publications};
  return due;
}
