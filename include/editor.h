// The editor record shared by the three threads, its styles and spans, and
// the operations on the view: loading, cursor motion, folding, composition.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <vector>

#include <tree_sitter/api.h>

#include "queue.h"
#include "rope.h"
#include "ui.h"

// One style of the theme; colour 0 is the terminal's default.
struct Highlight {
  uint32_t fg;
  uint32_t bg;
  uint32_t flags;
  uint8_t priority;
};

// A styled byte range [start, end) of the buffer; hl points into the editor's
// highlight table, which never changes while the editor lives.
struct Span {
  uint32_t start;
  uint32_t end;
  Highlight *hl;

  bool operator<(const Span &other) const { return start < other.start; }
};

// SPAN CURSOR: BEGIN (owned by the highlighting unit)
// Forward walk over a sorted span list for one frame: sync() once, then
// get_highlight() at non-decreasing offsets.
class SpanCursor {
public:
  explicit SpanCursor(const std::vector<Span> &spans) : spans_(spans) {}
  void sync(uint32_t byte) { (void)byte; }
  Highlight *get_highlight(uint32_t byte) {
    (void)byte;
    return nullptr;
  }

private:
  const std::vector<Span> &spans_;
};
// SPAN CURSOR: END

// Fold table entries, one per line.
enum FoldState : int32_t { FOLD_SHOWN = 0, FOLD_HIDDEN = 1, FOLD_HEAD = 2 };

struct Editor {
  const char *filename;
  Knot *root;
  std::shared_mutex knot_mutex; // the text lock: root, the rope, tree, text_version
  std::shared_mutex span_mutex; // the span lock: spans
  Coord cursor;                 // line, byte offset in it
  Coord position;               // terminal row and column of the view's top-left cell
  Coord size;                   // rows, columns of the view
  Coord scroll;                 // top line, clusters of it above the view
  TSTree *tree;
  TSParser *parser;
  TSQuery *query;
  const TSLanguage *language;
  Queue<TSInputEdit> edit_queue;
  std::vector<Highlight> highlights;
  int32_t *folds;      // fold table, fold_count entries; null means nothing is folded
  uint32_t fold_count; // entries in folds
  std::vector<Span> spans;
  uint64_t text_version; // bumped by every edit, under knot_mutex held exclusively
};

// --- loading (editor.cc) ---

// The whole file in a malloc'd buffer (no terminator), its size in *length.
// Null on any failure (missing, unreadable, not a regular file, 4 GiB or more).
char *load_file(const char *path, uint32_t *length);
// The editor for path with the given view; null when the file cannot be loaded.
// path is kept, not copied.
Editor *new_editor(const char *path, Coord position, Coord size);
void free_editor(Editor *editor);

// --- cursor motion and scrolling (main thread, no locks taken) ---

void cursor_up(Editor *editor, uint32_t count);
void cursor_down(Editor *editor, uint32_t count);
void cursor_left(Editor *editor, uint32_t count);
void cursor_right(Editor *editor, uint32_t count);
void scroll_up(Editor *editor, uint32_t count);
void scroll_down(Editor *editor, uint32_t count);
void ensure_scroll(Editor *editor);

// --- folding ---

void fold(Editor *editor, uint32_t start, uint32_t end);
void update_render_fold_marker(uint32_t row, uint32_t col, uint32_t width);

// --- composition and edit commands ---

// Composes the view into the screen grid and places the cursor.
void render_editor(Editor *editor);
// Applies one key event: motion, typing, Tab, Enter, Backspace; then scrolls.
void handle_editor_event(Editor *editor, KeyEvent event);
