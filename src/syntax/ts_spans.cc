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

// The spans of query's matches that meet window of tree, styled from table
// through reading, as query_window documents.
static QueryOutcome query_spans(TSQuery *query, const QueryReading &reading, std::vector<Highlight> &table,
                                const TSTree *tree, const char *text, uint32_t length, ByteRange window,
                                const TSQueryCursorOptions *options, SpanList &out) {
  TSQueryCursor *cursor = new_highlight_cursor();
  if (!cursor) return QUERY_NO_MEMORY;
  ts_query_cursor_set_byte_range(cursor, window.start, window.end);
  ts_query_cursor_exec_with_options(cursor, query, ts_tree_root_node(tree), options);
  QueryOutcome outcome = QUERY_DONE;
  PredicateRules rules = reading.by_pattern ? PREDICATES_SEARCH : PREDICATES_WHOLE_MATCH;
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
      if (!ts_predicate(query, match, text, length, rules)) continue;
      for (uint16_t i = 0; i < match.capture_count; i++) {
        const TSQueryCapture &capture = match.captures[i];
        if (is_helper_capture(query, capture.index)) continue;
        Highlight *hl = capture_style(table, reading, match.pattern_index, capture.index);
        if (hl) out.push_back(Span{ts_node_start_byte(capture.node), ts_node_end_byte(capture.node), hl});
      }
    }
  } catch (...) {
    outcome = QUERY_NO_MEMORY;
  }
  ts_query_cursor_delete(cursor);
  return outcome;
}

QueryOutcome query_window(Colouring *colouring, const TSTree *tree, const char *text, uint32_t length, ByteRange window,
                          const TSQueryCursorOptions *options, SpanList &out) {
  QueryOutcome outcome = query_spans(colouring->query, colouring->query_reading, colouring->highlights, tree, text,
                                     length, window, options, out);
  if (outcome != QUERY_DONE) return outcome;
  return inject_window(colouring, tree, text, length, window, options, out);
}

namespace {

// The text an injected parse reads: all of it, as its included range picks.
struct TextInput {
  const char *text;
  uint32_t length;
};

const char *read_text(void *payload, uint32_t byte_index, TSPoint position, uint32_t *bytes_read) {
  (void)position;
  const TextInput *in = static_cast<const TextInput *>(payload);
  *bytes_read = byte_index < in->length ? in->length - byte_index : 0;
  return byte_index < in->length ? in->text + byte_index : "";
}

// A parse's progress asked of the query's callback, at the byte it reached.
bool parse_progress(TSParseState *state) {
  const TSQueryCursorOptions *options = static_cast<const TSQueryCursorOptions *>(state->payload);
  TSQueryCursorState asked{options->payload, state->current_byte_offset};
  return options->progress_callback(&asked);
}

bool must_stop(const TSQueryCursorOptions *options, uint32_t at) {
  if (!options || !options->progress_callback) return false;
  TSQueryCursorState asked{options->payload, at};
  return options->progress_callback(&asked);
}

} // namespace

QueryOutcome inject_window(Colouring *colouring, const TSTree *tree, const char *text, uint32_t length,
                           ByteRange window, const TSQueryCursorOptions *options, SpanList &out) {
  Injections &injections = colouring->injections;
  if (!injections.content_query) return QUERY_DONE;
  // The nodes first, each with its language: a parse inside the walk would
  // hold the cursor across it.
  std::vector<std::pair<int32_t, TSNode>> found;
  TSQueryCursor *cursor = new_highlight_cursor();
  if (!cursor) return QUERY_NO_MEMORY;
  ts_query_cursor_set_byte_range(cursor, window.start, window.end);
  ts_query_cursor_exec_with_options(cursor, injections.content_query, ts_tree_root_node(tree), options);
  try {
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
      int32_t language =
          match.pattern_index < injections.by_pattern.size() ? injections.by_pattern[match.pattern_index] : -1;
      if (language < 0 || !ts_predicate(injections.content_query, match, text, length, PREDICATES_SEARCH)) continue;
      for (uint16_t i = 0; i < match.capture_count; i++)
        if (match.captures[i].index == injections.content_capture) found.emplace_back(language, match.captures[i].node);
    }
  } catch (...) {
    ts_query_cursor_delete(cursor);
    return QUERY_NO_MEMORY;
  }
  ts_query_cursor_delete(cursor);
  TextInput input{text, length};
  for (const auto &[index, node] : found) {
    if (must_stop(options, ts_node_start_byte(node))) return QUERY_DONE;
    InjectedLanguage &language = injections.languages[size_t(index)];
    TSRange range{ts_node_start_point(node), ts_node_end_point(node), ts_node_start_byte(node), ts_node_end_byte(node)};
    ts_parser_reset(language.parser);
    if (!ts_parser_set_included_ranges(language.parser, &range, 1)) continue;
    TSParseOptions parse_options{const_cast<TSQueryCursorOptions *>(options),
                                 options && options->progress_callback ? parse_progress : nullptr};
    TSTree *inner = ts_parser_parse_with_options(
        language.parser, nullptr, TSInput{&input, read_text, TSInputEncodingUTF8, nullptr}, parse_options);
    // Null: the parse was cut short, which the caller learns from its payload.
    if (!inner) return QUERY_DONE;
    QueryOutcome outcome =
        query_spans(language.query, language.reading, colouring->highlights, inner, text, length, window, options, out);
    ts_tree_delete(inner);
    if (outcome != QUERY_DONE) return outcome;
  }
  return QUERY_DONE;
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
