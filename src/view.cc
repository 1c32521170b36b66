// Composition of one frame of the editor's view into the screen grid: wrapped
// lines coloured by the spans, fold marker rows, and the cursor's place.
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "editor.h"
#include "lines.h"
#include "ts.h"

static constexpr uint32_t DEFAULT_FG = 0xFFFFFF;
// Longest cell text kept; longer clusters (stacks of combining marks) are cut
// at a code point boundary.
static constexpr uint32_t CELL_MAX = 128;

// What one frame is drawing, and where it has got to.
struct Frame {
  Editor *editor;
  SpanCursor *spans;
  uint32_t rows;
  uint32_t cols;
  uint32_t j;                  // the next view row
  int64_t cursor_row = -1;     // the view row the cursor was drawn on
  FindView find;               // Find's matches, an extra style source over the spans
  uint32_t first = UINT32_MAX; // the bytes drawn, [first, end), for the worker's window
  uint32_t end = 0;
};

static void note_drawn(Frame &f, uint32_t byte) {
  if (f.first == UINT32_MAX) f.first = byte;
  if (byte > f.end) f.end = byte;
}

// The cell text of one cluster. A control byte (C0 but tab, and DEL) becomes
// its control picture: a NUL would end the text, and no byte of the file
// may reach the terminal as a control.
static const char *cell_text(const char *bytes, uint32_t n, char (&buf)[CELL_MAX]) {
  unsigned char b = static_cast<unsigned char>(bytes[0]);
  if (n == 1 && ((b < 0x20 && b != '\t') || b == 0x7F)) {
    uint32_t picture = b == 0x7F ? 0x2421 : 0x2400 + b;
    buf[0] = static_cast<char>(0xE0 | (picture >> 12));
    buf[1] = static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (picture & 0x3F));
    buf[3] = '\0';
    return buf;
  }
  uint32_t m = n < CELL_MAX - 1 ? n : CELL_MAX - 1;
  if (m < n)
    while (m > 0 && (static_cast<unsigned char>(bytes[m]) & 0xC0) == 0x80) m--;
  memcpy(buf, bytes, m);
  buf[m] = '\0';
  return buf;
}

static void place_cursor(Frame &f, uint32_t col) {
  f.cursor_row = f.j;
  set_cursor(static_cast<int>(f.editor->position.row + f.j), static_cast<int>(f.editor->position.col + col), 1);
}

static void blank_cells(const Frame &f, uint32_t from) {
  for (uint32_t c = from; c < f.cols; c++)
    update(f.editor->position.row + f.j, f.editor->position.col + c, " ", DEFAULT_FG, 0, 0);
}

// Draws the clusters of the line from r->pos on view row f.j, at most a
// row's worth; byte is where the line starts.
static void draw_segment(Frame &f, bool on_cursor, ClusterReader *r, uint32_t byte) {
  const Editor *e = f.editor;
  char buf[CELL_MAX];
  uint32_t c = 0;
  note_drawn(f, byte + r->pos);
  while (c < f.cols && r->pos < r->extent.len) {
    if (on_cursor && e->cursor.col == r->pos) place_cursor(f, c);
    uint32_t step = reader_peek(r);
    if (step == 0) break; // out of memory: the rest of the row stays blank
    const Highlight *hl = f.spans->get_highlight(byte + r->pos);
    if (find_view_at(f.editor, &f.find, byte + r->pos)) hl = &e->match_style;
    uint32_t fg = hl ? hl->fg : DEFAULT_FG;
    uint32_t bg = hl ? hl->bg : 0;
    uint8_t flags = hl ? static_cast<uint8_t>(hl->flags) : 0;
    update(e->position.row + f.j, e->position.col + c, cell_text(reader_here(r), step, buf), fg, bg, flags);
    r->pos += step;
    c++;
  }
  note_drawn(f, byte + r->pos);
  // After the row's last cluster; one column past the edge when the row is full.
  if (on_cursor && e->cursor.col == r->pos) place_cursor(f, c);
  blank_cells(f, c);
  f.j++;
}

// Draws a shown line from view row f.j on, reading only the rows in view.
static void draw_line(Frame &f, uint32_t line_no, const LineExtent &extent) {
  const Editor *e = f.editor;
  bool on_cursor = e->cursor.row == line_no;
  ClusterReader r;
  reader_open(&r, e->root, extent, 0);
  // Clusters of the top line that lie above the view are stepped over.
  if (f.j == 0 && line_no == e->scroll.row) line_advance(f.editor, line_no, extent, &r, e->scroll.col);
  bool drawn = false;
  while (r.pos < extent.len && f.j < f.rows) {
    draw_segment(f, on_cursor, &r, extent.start);
    drawn = true;
  }
  if (drawn) return;
  note_drawn(f, extent.start + extent.len);
  // An empty line, or a top line scrolled past its end: one blank row.
  if (on_cursor) place_cursor(f, 0);
  blank_cells(f, 0);
  f.j++;
}

void render_editor(Editor *editor) {
  if (!editor) return;
  // Scoped, so every way out (the early ones too) releases both locks, extent
  // lock first; a frame that kept the text lock would stall the worker.
  std::shared_lock<std::shared_mutex> text_lock(editor->knot_mutex);
  std::shared_lock<std::shared_mutex> span_lock(editor->span_mutex);
  Knot *root = editor->root;
  uint32_t line = editor->scroll.row;
  if (!root || line > root->line_count || editor->size.row == 0 || editor->size.col == 0) return;
  uint32_t last = root->line_count;
  SpanCursor spans = frame_span_cursor(editor);
  Frame f{editor, &spans, editor->size.row, editor->size.col, 0, -1, FindView{}};
  uint32_t top = line_to_byte(root, line, nullptr);
  spans.sync(top);
  find_view_begin(editor, &f.find, top);
  LineExtent extent;
  while (f.j < f.rows && line <= last) {
    int32_t entry = fold_entry(editor, line);
    if (entry != FOLD_SHOWN) {
      // One marker row for a head; a hidden line without its head (at the
      // top) gets none. The folded lines are jumped over unread.
      if (entry == FOLD_HEAD) {
        update_render_fold_marker(editor->position.row + f.j, editor->position.col, f.cols);
        f.j++;
      }
      line++;
      while (line <= last && fold_entry(editor, line) == FOLD_HIDDEN) line++;
      continue;
    }
    if (!line_extent(root, line, &extent)) break;
    draw_line(f, line, extent);
    line++;
  }
  for (; f.j < f.rows; f.j++) blank_cells(f, 0);
  if (f.first != UINT32_MAX) record_view(editor, f.first, f.end);
  draw_message(editor, message_row(editor, f.cursor_row));
}

bool frame_due(Editor *editor, FrameMark *mark, bool events_handled) {
  uint64_t publications;
  {
    std::shared_lock<std::shared_mutex> span_lock(editor->span_mutex);
    publications = editor->colouring.publications;
  }
  bool due = !mark->drawn || events_handled || publications != mark->publications;
  *mark = FrameMark{true, publications};
  return due;
}
