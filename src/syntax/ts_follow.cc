// The main thread's side of the colouring: every edit turns it on or off by
// the text's size, queues the tree edit and keeps what a frame needs to move
// the published spans; every frame records the window the worker colours and
// draws the spans moved by the edits the worker has not seen yet.
#include <algorithm>
#include <mutex>

#include "ts.h"

// Bytes reckoned per cell when the view's margins are counted in bytes.
static constexpr uint64_t CELL_BYTES = 4;
// Edits a frame moves the spans by at most; past it the spans wait for the
// worker's next publication rather than make every frame slow.
static constexpr size_t UNSEEN_LIMIT = 256;

static constexpr uint64_t WHOLE_TEXT = UINT64_MAX;

uint32_t colouring_limit = COLOURING_LIMIT;

static uint64_t pack(ByteRange range) { return uint64_t{range.start} << 32 | range.end; }

ByteRange colouring_window(const Colouring &colouring, uint32_t text_size) {
  uint64_t packed = colouring.view.load();
  if (packed == WHOLE_TEXT) return ByteRange{0, text_size};
  ByteRange range{uint32_t(packed >> 32), uint32_t(packed)};
  range.end = std::min(range.end, text_size);
  range.start = std::min(range.start, range.end);
  return range;
}

// From now on the frames draw only spans of this text or a later one.
static void restart_unseen(Colouring &c, uint64_t version) {
  c.unseen.clear();
  c.drawable_from = version;
}

void colouring_follow_edit(Text *text, Colouring *colouring, const TSInputEdit &edit) {
  Colouring &c = *colouring;
  SpanEdit change{text->version,    edit.start_byte,    edit.old_end_byte, edit.new_end_byte,
                  edit.start_point, edit.old_end_point, edit.new_end_point};
  uint64_t packed = c.view.load();
  if (packed != WHOLE_TEXT) {
    ByteRange range{uint32_t(packed >> 32), uint32_t(packed)};
    c.view.store(pack(ByteRange{shift_byte(range.start, change), shift_byte(range.end, change)}));
  }
  bool able = c.parser && c.query && text->root->char_count <= colouring_limit;
  if (!c.on.load()) {
    if (!able) return;
    // Back within the limit: the worker parses this text afresh.
    c.on_since.store(text->version);
    c.on.store(true);
    restart_unseen(c, text->version);
    return;
  }
  if (!able) {
    // Past the limit: the worker frees its tree and spans on its next cycle.
    c.on.store(false);
    TSInputEdit stale;
    while (text->pending.pop(stale)) {
    }
    restart_unseen(c, text->version);
    return;
  }
  text->pending.push(edit);
  if (c.unseen.size() >= UNSEEN_LIMIT) {
    restart_unseen(c, text->version);
    return;
  }
  try {
    c.unseen.push_back(change);
  } catch (...) {
    restart_unseen(c, text->version);
  }
}

void start_colouring(const Text &text, Colouring *colouring) {
  Colouring &c = *colouring;
  bool able = c.parser && c.query && text.root && text.root->char_count <= colouring_limit;
  c.on_since.store(text.version);
  c.on.store(able);
  restart_unseen(c, text.version);
}

void record_view(const Text &text, Colouring *colouring, uint32_t view_rows, uint32_t view_cols, uint32_t first,
                 uint32_t end) {
  Knot *root = text.root;
  if (!root) return;
  uint32_t size = root->char_count;
  uint64_t cells = uint64_t{view_rows} * view_cols * CELL_BYTES;
  first = std::min(first, size);
  end = std::min(std::max(end, first), size);
  // One view height above and below: as many lines, but no more bytes than
  // that many rows of cells could show, so a long line is not taken whole.
  uint32_t top_line = byte_to_line(root, first);
  uint64_t above = line_to_byte(root, top_line > view_rows ? top_line - view_rows : 0, nullptr);
  above = std::max<uint64_t>(above, first > cells ? first - cells : 0);
  uint32_t bottom_line = byte_to_line(root, end);
  uint64_t below =
      line_to_byte(root, uint32_t(std::min<uint64_t>(uint64_t{bottom_line} + view_rows + 1, UINT32_MAX)), nullptr);
  below = std::min<uint64_t>(below, end + cells);
  colouring->view.store(pack(ByteRange{uint32_t(above), uint32_t(std::min<uint64_t>(below, size))}));
}

SpanCursor frame_span_cursor(Colouring *colouring) {
  static const SpanList no_spans;
  Colouring &c = *colouring;
  uint64_t version = c.spans_version;
  if (!c.on.load() || !c.spans_published || version < c.drawable_from) return SpanCursor(no_spans);
  // The spans already describe the edits up to their version.
  size_t seen = 0;
  while (seen < c.unseen.size() && c.unseen[seen].version <= version) seen++;
  c.unseen.erase(c.unseen.begin(), c.unseen.begin() + static_cast<std::ptrdiff_t>(seen));
  return SpanCursor(c.spans, c.unseen.data(), c.unseen.size());
}

TSTree *tree_for_text(Colouring *colouring) {
  Colouring &c = *colouring;
  if (!c.on.load()) return nullptr;
  std::lock_guard<std::mutex> lock(c.tree_mutex);
  // The edits after drawable_from are all kept, and the frames drop only
  // those the spans, never newer than the shared tree, have seen.
  if (!c.shared_tree || c.shared_version < c.drawable_from) return nullptr;
  TSTree *copy = ts_tree_copy(c.shared_tree);
  for (const SpanEdit &e : c.unseen) {
    if (e.version <= c.shared_version) continue;
    TSInputEdit edit{e.start, e.old_end, e.new_end, e.start_point, e.old_end_point, e.new_end_point};
    ts_tree_edit(copy, &edit);
  }
  return copy;
}
