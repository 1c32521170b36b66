// The query over a window of a tree turned into styled spans, and their
// publication to the frames.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>

#include "theme.h"
#include "ts.h"
#include "wake.h"

static constexpr size_t FIRST_RESERVE = 4096;
// The query cursor counts depth in 16 bits in its match states: deeper
// nesting would never let a match end. Text below this depth goes uncoloured.
static constexpr uint32_t QUERY_DEPTH_LIMIT = 60000;
// Matches holding captures that the cursor keeps in progress at once; past
// it the outermost are dropped. Real code nests far fewer, and it bounds the
// patterns that wait for a later child (see grammar/ruby.scm).
static constexpr uint32_t MATCHES_IN_PROGRESS = 64;
// How often, at most, the loop over the matches asks the progress callback
// itself. The cursor asks only every hundredth step, and not when that step
// finishes a match; where every node finishes one (a long flat run of tokens
// under one node: two steps a match, so every hundredth step is one that
// finishes) it would never ask, and there each step costs the run's length.
static constexpr auto PROGRESS_PERIOD = std::chrono::milliseconds(1);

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

QueryOutcome query_window(Colouring *colouring, const TSTree *tree, const char *text, uint32_t length, ByteRange window,
                          const TSQueryCursorOptions *options, SpanList &out) {
  TSQueryCursor *cursor = new_highlight_cursor();
  if (!cursor) return QUERY_NO_MEMORY;
  ts_query_cursor_set_byte_range(cursor, window.start, window.end);
  ts_query_cursor_exec_with_options(cursor, colouring->query, ts_tree_root_node(tree), options);
  QueryOutcome outcome = QUERY_DONE;
  try {
    out.reserve(std::max(FIRST_RESERVE, out.size()));
    TSQueryMatch match;
    auto asked = std::chrono::steady_clock::now();
    while (ts_query_cursor_next_match(cursor, &match)) {
      if (options && options->progress_callback && std::chrono::steady_clock::now() - asked >= PROGRESS_PERIOD) {
        asked = std::chrono::steady_clock::now();
        TSQueryCursorState state{options->payload,
                                 match.capture_count ? ts_node_start_byte(match.captures[0].node) : 0};
        if (options->progress_callback(&state)) break;
      }
      PredicateRules rules = colouring->query_reading.by_pattern ? PREDICATES_SEARCH : PREDICATES_WHOLE_MATCH;
      if (!ts_predicate(colouring->query, match, text, length, rules)) continue;
      for (uint16_t i = 0; i < match.capture_count; i++) {
        const TSQueryCapture &capture = match.captures[i];
        if (is_helper_capture(colouring->query, capture.index)) continue;
        Highlight *hl =
            capture_style(colouring->highlights, colouring->query_reading, match.pattern_index, capture.index);
        if (hl) out.push_back(Span{ts_node_start_byte(capture.node), ts_node_end_byte(capture.node), hl});
      }
    }
  } catch (...) {
    outcome = QUERY_NO_MEMORY;
  }
  ts_query_cursor_delete(cursor);
  return outcome;
}

bool publish_spans(Colouring *colouring, SpanList &list, uint64_t version, ByteRange window) {
  std::sort(list.begin(), list.end());
  if (!compute_reach(list)) return false;
  {
    std::unique_lock<std::shared_mutex> lock(colouring->span_lock);
    colouring->spans.swap(list);
    colouring->spans.reach.swap(list.reach);
    // Under the span lock: the render loop reads these to tell new spans.
    colouring->spans_published = true;
    colouring->spans_version = version;
    colouring->window = window;
    colouring->publications++;
  }
  wake_render(); // new colours to draw
  return true;
}
