// The block Ctrl-T folds: the innermost multi-line block around a line, taken
// from the syntax tree, or by indentation when there is no tree.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "lines.h"
#include "ts.h"

static bool is_block_type(const Language &language, const char *type) {
  for (const char *name : language.fold_types)
    if (strcmp(type, name) == 0) return true;
  return false;
}

// The last line a node covers: one ending at a line's start ends on the line before.
static uint32_t last_row(TSNode node) {
  TSPoint start = ts_node_start_point(node), end = ts_node_end_point(node);
  return end.column == 0 && end.row > start.row ? end.row - 1 : end.row;
}

// The innermost block found so far.
struct BlockPick {
  bool found = false;
  LineBlock block{};
};

// Keeps block when it is multi-line and no larger than the one kept; of two
// alike the later, deeper one wins.
static void consider(BlockPick *pick, LineBlock block) {
  if (block.last <= block.first) return;
  if (pick->found && block.last - block.first > pick->block.last - pick->block.first) return;
  pick->found = true;
  pick->block = block;
}

// Whether nothing but blanks stands before column col of the line.
static bool only_blanks_before(Knot *root, uint32_t line, uint32_t col) {
  if (col == 0) return true;
  LineExtent extent;
  if (!line_extent(root, line, &extent) || col > extent.len) return false;
  char *bytes = read(root, extent.start, col);
  if (!bytes) return false;
  bool blank = true;
  for (uint32_t i = 0; i < col && blank; i++) blank = bytes[i] == ' ' || bytes[i] == '\t';
  free(bytes);
  return blank;
}

static bool is_comment_line(const Language &language, TSNode node, Knot *root) {
  if (ts_node_is_null(node) || strcmp(ts_node_type(node), language.comment_type) != 0) return false;
  TSPoint start = ts_node_start_point(node);
  return only_blanks_before(root, start.row, start.column);
}

// The run of whole-line comments on consecutive lines around comment.
static LineBlock comment_run(const Language &language, TSNode comment, Knot *root) {
  TSNode first = comment, last = comment;
  for (TSNode prev = ts_node_prev_sibling(first);
       is_comment_line(language, prev, root) && last_row(prev) + 1 == ts_node_start_point(first).row;
       prev = ts_node_prev_sibling(prev))
    first = prev;
  for (TSNode next = ts_node_next_sibling(last);
       is_comment_line(language, next, root) && last_row(last) + 1 == ts_node_start_point(next).row;
       next = ts_node_next_sibling(next))
    last = next;
  TSPoint start = ts_node_start_point(first);
  return LineBlock{start.row, last_row(last)};
}

static void consider_node(const Language &language, BlockPick *pick, TSNode node, Knot *root) {
  const char *type = ts_node_type(node);
  if (strcmp(type, language.comment_type) == 0) {
    if (is_comment_line(language, node, root)) consider(pick, comment_run(language, node, root));
    return;
  }
  if (!is_block_type(language, type)) return;
  consider(pick, LineBlock{ts_node_start_point(node).row, last_row(node)});
}

bool tree_block(const Language &language, TSTree *tree, Knot *root, uint32_t line, LineBlock *out) {
  BlockPick pick;
  TSPoint at{line, 0};
  TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
  // Depth first through the nodes that cover the line, with the cursor as
  // the only stack: nesting can be far deeper than the call stack allows.
  for (;;) {
    consider_node(language, &pick, ts_tree_cursor_current_node(&cursor), root);
    // The first child that reaches past the line's start covers the line
    // when it starts on or before it.
    if (ts_tree_cursor_goto_first_child_for_point(&cursor, at) >= 0) {
      if (ts_node_start_point(ts_tree_cursor_current_node(&cursor)).row <= line) continue;
      ts_tree_cursor_goto_parent(&cursor);
    }
    // Then its next sibling that starts on the line too, or the parent's.
    bool more = false;
    for (;;) {
      if (ts_tree_cursor_goto_next_sibling(&cursor)) {
        if (ts_node_start_point(ts_tree_cursor_current_node(&cursor)).row <= line) {
          more = true;
          break;
        }
      }
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    if (!more) break;
  }
  ts_tree_cursor_delete(&cursor);
  if (pick.found) *out = pick.block;
  return pick.found;
}

// --- by indentation ---

static constexpr uint32_t SCAN_WINDOW = 65536;

static uint32_t indent_step(uint32_t col, char c, uint32_t tab) { return c == '\t' ? (col / tab + 1) * tab : col + 1; }
static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// How a line begins: its indentation in columns (tabs to multiples of tab)
// and in bytes, and whether it holds anything but blanks.
struct Indent {
  bool blank = true;
  uint32_t cols = 0;
  uint32_t bytes = 0;
};

// The indentation of the line starting at byte start, read a little at a
// time, so a long line costs only its leading blanks. Out of memory gives a
// blank line.
static Indent line_indent(Knot *root, uint32_t start, uint32_t tab) {
  Indent indent;
  uint32_t size = root->char_count;
  for (uint32_t pos = start; pos < size;) {
    uint32_t n = std::min<uint32_t>(256, size - pos);
    char *bytes = read(root, pos, n);
    if (!bytes) return Indent{};
    uint32_t i = 0;
    for (; i < n && is_blank(bytes[i]); i++)
      if (bytes[i] != '\r') indent.cols = indent_step(indent.cols, bytes[i], tab);
    indent.bytes += i;
    bool ended = i < n;
    indent.blank = ended && bytes[i] == '\n';
    free(bytes);
    if (ended) return indent;
    pos += n;
  }
  indent.blank = true; // blanks to the end of the text
  return indent;
}

// The last line after head indented deeper than base (blank lines between
// such lines included, none after them), or head when the first line that
// is not blank is no deeper. from is where the line after head starts.
static uint32_t deeper_run_end(Knot *root, uint32_t head, uint32_t from, uint32_t base, uint32_t tab) {
  uint32_t size = root->char_count;
  uint32_t line = head + 1, last_deep = head, col = 0;
  bool in_indent = true;
  for (uint32_t pos = from; pos < size;) {
    uint32_t n = std::min(SCAN_WINDOW, size - pos);
    char *bytes = read(root, pos, n);
    if (!bytes) return last_deep;
    for (uint32_t i = 0; i < n;) {
      if (!in_indent) {
        const void *nl = memchr(bytes + i, '\n', n - i);
        if (!nl) break;
        i = static_cast<uint32_t>(static_cast<const char *>(nl) - bytes) + 1;
        line++;
        col = 0;
        in_indent = true;
        continue;
      }
      char c = bytes[i++];
      if (c == '\n') {
        line++;
        col = 0;
      } else if (is_blank(c)) {
        if (c != '\r') col = indent_step(col, c, tab);
      } else if (col > base) {
        last_deep = line;
        in_indent = false;
      } else {
        free(bytes);
        return last_deep;
      }
    }
    free(bytes);
    pos += n;
  }
  return last_deep;
}

// The nearest line above line that is not blank and is indented less than
// cols; false when there is none.
static bool shallower_above(Knot *root, uint32_t line, uint32_t columns, uint32_t tab, uint32_t *out,
                            Indent *out_indent) {
  while (line > 0) {
    line--;
    LineExtent extent;
    if (!line_extent(root, line, &extent)) return false;
    Indent here = line_indent(root, extent.start, tab);
    if (!here.blank && here.cols < columns) {
      *out = line;
      *out_indent = here;
      return true;
    }
  }
  return false;
}

bool indent_block(Knot *root, uint32_t line, LineBlock *out, uint32_t tab) {
  LineExtent extent;
  if (!root || !line_extent(root, line, &extent)) return false;
  Indent indent = line_indent(root, extent.start, tab);
  uint32_t last_line = root->line_count;
  if (!indent.blank && line < last_line) {
    uint32_t end = deeper_run_end(root, line, extent.start + extent.full, indent.cols, tab);
    if (end > line) {
      *out = LineBlock{line, end};
      return true;
    }
  }
  // No deeper lines follow: the block around it is the one of the nearest
  // shallower line above. A blank line goes with the line below it.
  uint32_t wanted = indent.cols;
  if (indent.blank) {
    uint32_t below = line;
    Indent next;
    while (below < last_line && next.blank) {
      below++;
      LineExtent next_extent;
      if (!line_extent(root, below, &next_extent)) return false;
      next = line_indent(root, next_extent.start, tab);
    }
    if (next.blank) return false;
    wanted = next.cols;
  }
  uint32_t head;
  Indent head_indent;
  if (wanted == 0 || !shallower_above(root, line, wanted, tab, &head, &head_indent)) return false;
  LineExtent head_extent;
  if (!line_extent(root, head, &head_extent)) return false;
  uint32_t end = deeper_run_end(root, head, head_extent.start + head_extent.full, head_indent.cols, tab);
  if (end < line || end == head) return false;
  *out = LineBlock{head, end};
  return true;
}

// --- the block at a line ---

bool block_at(const Language &language, const Text &text, Colouring *colouring, uint32_t line, LineBlock *out,
              uint32_t tab) {
  TSTree *tree = tree_for_text(colouring);
  if (!tree) return indent_block(text.root, line, out, tab);
  bool found = tree_block(language, tree, text.root, line, out);
  // Text the grammar cannot make sense of (often half typed) has few whole
  // blocks in its tree: the indentation still shows them.
  bool broken = ts_node_has_error(ts_tree_root_node(tree));
  drop_tree(colouring, tree);
  return found || (broken && indent_block(text.root, line, out, tab));
}

uint32_t indent_bytes(Knot *root, uint32_t start) { return line_indent(root, start, TAB_STOP).bytes; }
