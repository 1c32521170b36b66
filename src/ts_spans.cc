// The worker's cycle: keep a syntax tree in step with the edits, parsing
// incrementally from the rope, and publish the query's captures as spans.
#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "run_flags.h"
#include "ts.h"
#include "wake.h"

static constexpr uint32_t CHUNK_SIZE = 4096;
static constexpr size_t FIRST_RESERVE = 4096;
// The query cursor counts depth in 16 bits in its match states: deeper
// nesting would never let a match end. Text below this depth goes uncoloured.
static constexpr uint32_t QUERY_DEPTH_LIMIT = 60000;
// Matches holding captures that the cursor keeps in progress at once; past
// it the outermost are dropped. Real code nests far fewer, and it bounds the
// patterns that wait for a later child (see grammar/ruby.scm).
static constexpr uint32_t MATCHES_IN_PROGRESS = 64;

void (*read_ts_hook)(Editor *editor, uint32_t byte_index) = nullptr;

// The read that first cuts a parse short hands out one blank instead of the
// end: the parser may be re-reading at a character its previous chunk split,
// and then decodes what it gets without looking at the length (an empty
// chunk is a null pointer there). Every later read gives the end.
static const char *cut_short(TSLoad *load, uint32_t *bytes_read) {
  bool first = !load->torn;
  load->torn = true; // a cut-short text must not become the tree
  if (!first) return "";
  *bytes_read = 1;
  return " ";
}

const char *read_ts(void *payload, uint32_t byte_index, TSPoint position, uint32_t *bytes_read) {
  (void)position;
  TSLoad *load = static_cast<TSLoad *>(payload);
  Editor *editor = load->editor;
  *bytes_read = 0;
  if (!running) return cut_short(load, bytes_read);
  if (read_ts_hook) read_ts_hook(editor, byte_index);
  free(load->prev);
  load->prev = nullptr;
  if (load->torn) return "";
  std::shared_lock<std::shared_mutex> lock(editor->knot_mutex);
  if (editor->text_version != load->version) return cut_short(load, bytes_read);
  Knot *root = editor->root;
  if (!root || byte_index >= root->char_count) return "";
  uint32_t length = std::min(CHUNK_SIZE, root->char_count - byte_index);
  char *chunk = read(root, byte_index, length);
  if (!chunk) return cut_short(load, bytes_read); // out of memory
  load->prev = chunk;
  *bytes_read = length;
  return chunk;
}

TSQueryCursor *new_highlight_cursor() {
  TSQueryCursor *cursor = ts_query_cursor_new();
  if (!cursor) return nullptr;
  ts_query_cursor_set_max_start_depth(cursor, QUERY_DEPTH_LIMIT);
  ts_query_cursor_set_match_limit(cursor, MATCHES_IN_PROGRESS);
  return cursor;
}

Highlight *safe_get(std::vector<Highlight> &table, size_t index) {
  return index < table.size() ? &table[index] : nullptr;
}

// Whether the published spans already describe the current text.
static bool up_to_date(Editor *editor) {
  std::shared_lock<std::shared_mutex> lock(editor->knot_mutex);
  return editor->tree && editor->spans_published && editor->spans_version == editor->text_version;
}

static void apply_queued_edits(Editor *editor, TSTree *tree) {
  TSInputEdit edit;
  while (editor->edit_queue.pop(edit)) ts_tree_edit(tree, &edit);
}

// Under the text lock: a copy of the tree with every queued edit applied, and
// the text version it now stands for. Null copy before the first tree.
// False when there is no rope.
static bool take_working_copy(Editor *editor, TSTree **work, uint64_t *version) {
  std::unique_lock<std::shared_mutex> lock(editor->knot_mutex);
  if (!editor->root) return false;
  *version = editor->text_version;
  // Edits push their records under this lock, so the queue now holds exactly
  // the edits up to *version that the tree has not seen.
  *work = editor->tree ? ts_tree_copy(editor->tree) : nullptr;
  if (*work) apply_queued_edits(editor, *work);
  return true;
}

// Installs the outcome of a parse and says whether fresh became the tree.
// A parse that saw the text change (or was cut short, or failed) must not
// become the tree: it would describe a text that never existed, and later
// incremental parses would keep its stale nodes. The old tree plus every
// edit stands in for it then; before the first tree there is nothing.
// Either way the edits queued meanwhile are applied to what is installed.
static bool install_tree(Editor *editor, TSTree *fresh, TSTree *work, const TSLoad &load) {
  std::unique_lock<std::shared_mutex> lock(editor->knot_mutex);
  bool good = fresh && !load.torn && running;
  // Before the first tree, edits push no records, so even an edit after the
  // last chunk was read would be lost.
  if (good && !work && editor->text_version != load.version) good = false;
  TSTree *installed = good ? fresh : work;
  TSTree *dropped = good ? work : fresh;
  if (installed) {
    apply_queued_edits(editor, installed);
    if (editor->tree) ts_tree_delete(editor->tree);
    editor->tree = installed;
  }
  lock.unlock();
  if (dropped) ts_tree_delete(dropped);
  return good;
}

// The spans of every surviving capture of the query over tree, in the order
// the cursor yields them. False when `running` was cleared or memory ran out.
static bool collect(Editor *editor, TSTree *tree, SpanList &list) {
  TSQueryCursor *cursor = new_highlight_cursor();
  if (!cursor) return false;
  ts_query_cursor_exec(cursor, editor->query, ts_tree_root_node(tree));
  bool complete = true;
  try {
    list.reserve(std::max(FIRST_RESERVE, editor->spans.size() + editor->spans.size() / 8));
    TSQueryMatch match;
    while (complete && ts_query_cursor_next_match(cursor, &match)) {
      if (!running) {
        complete = false;
        break;
      }
      uint32_t steps = 0;
      ts_query_predicates_for_pattern(editor->query, match.pattern_index, &steps);
      if (steps) {
        // Only matches with a predicate read the text, under a short hold.
        std::shared_lock<std::shared_mutex> lock(editor->knot_mutex);
        if (!ts_predicate(editor->query, match, editor->root)) continue;
      }
      for (uint16_t i = 0; i < match.capture_count; i++) {
        if (!running) {
          complete = false;
          break;
        }
        const TSQueryCapture &capture = match.captures[i];
        if (is_helper_capture(editor->query, capture.index)) continue;
        Highlight *hl = safe_get(editor->highlights, capture.index);
        if (hl) list.push_back(Span{ts_node_start_byte(capture.node), ts_node_end_byte(capture.node), hl});
      }
    }
  } catch (...) {
    complete = false; // out of memory: keep the spans shown now
  }
  ts_query_cursor_delete(cursor);
  return complete;
}

// Sorts list, and exchanges it with the editor's spans; list then holds the
// old spans, to be freed outside the lock.
static bool publish(Editor *editor, SpanList &list, uint64_t version) {
  std::sort(list.begin(), list.end());
  if (!compute_reach(list)) return false;
  {
    std::unique_lock<std::shared_mutex> lock(editor->span_mutex);
    editor->spans.swap(list);
    editor->spans.reach.swap(list.reach);
    // Under the span lock: the render loop reads these to tell new spans.
    editor->spans_published = true;
    editor->spans_version = version;
  }
  wake_render(); // new colours to draw
  return true;
}

bool worker_has_work(Editor *editor) {
  if (!editor->parser || !editor->query) return false;
  uint64_t version;
  {
    std::shared_lock<std::shared_mutex> lock(editor->knot_mutex);
    version = editor->text_version;
  }
  // Publications only move spans_version up to the text's: read apart from
  // the text version, it can at worst ask for one cycle too many.
  std::shared_lock<std::shared_mutex> lock(editor->span_mutex);
  return !editor->spans_published || editor->spans_version != version;
}

void ts_collect_spans(Editor *editor) {
  if (!editor->parser || !editor->query) return;
  if (up_to_date(editor)) return;
  TSLoad load{editor, nullptr};
  TSTree *work = nullptr;
  if (!take_working_copy(editor, &work, &load.version)) return;
  if (!running) {
    // The edits are in work now: keep them as the tree, so none is lost.
    install_tree(editor, nullptr, work, load);
    return;
  }
  TSInput input{&load, read_ts, TSInputEncodingUTF8, nullptr};
  TSTree *fresh = ts_parser_parse(editor->parser, work, input);
  // A parse that gave up may be resumed from where it stopped; the next one
  // reads another text, so start it afresh.
  if (!fresh) ts_parser_reset(editor->parser);
  free(load.prev);
  load.prev = nullptr;
  if (!install_tree(editor, fresh, work, load)) return;
  // Only this thread replaces the tree, so it stays valid for the query; a
  // copy keeps the query independent of that promise all the same.
  TSTree *snapshot = ts_tree_copy(fresh);
  SpanList list;
  bool complete = collect(editor, snapshot, list);
  ts_tree_delete(snapshot);
  if (complete && running) publish(editor, list, load.version);
}
