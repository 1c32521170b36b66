// Helpers for the highlighting tests (see highlight_support.h).
#include "highlight_support.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <regex>

#include "theme.h"
#include "ts.h"
#include "utils.h"

// Builds editors for highlighting tests and works out styles or spans by separate routes, so that
// a test can compare them. Both makers put the text in a rope, set up parser and query, and call
// start_colouring last. One set of helpers reads what the editor holds, under its shared locks.
// The other parses the text afresh, or walks a tree it is given, but points into the same
// highlights table, so results compare directly. TreeMirror copies the queued edit records and
// replays them by text version on a tree of its own.
Session *make_highlight_editor(const std::string &text, const char *query_path) {
  Session *editor = new Session{};
  editor->buffer.text.root = load(text.data(), static_cast<uint32_t>(text.size()), optimal_chunk_size(text.size()));
  editor->buffer.colouring.parser = ts_parser_new();
  editor->buffer.file_language = language_named("ruby");
  editor->buffer.colouring.language = tree_sitter_ruby();
  ts_parser_set_language(editor->buffer.colouring.parser, editor->buffer.colouring.language);
  editor->buffer.colouring.query = load_query(query_path, &editor->buffer.colouring, &editor->styles);
  start_colouring(editor->buffer.text, &editor->buffer.colouring);
  return editor;
}

Session *make_language_editor(const std::string &text, const Language &language) {
  Session *editor = new Session{};
  editor->buffer.text.root = load(text.data(), static_cast<uint32_t>(text.size()), optimal_chunk_size(text.size()));
  editor->buffer.file_language = &language;
  Colouring &colouring = editor->buffer.colouring;
  colouring.parser = ts_parser_new();
  colouring.language = language.grammar();
  ts_parser_set_language(colouring.parser, colouring.language);
  // Queries and theme are looked up beside the folder of the running executable, so the result
  // doesn't depend on the working directory.
  std::string grammar_dir = get_exe_dir() + "/../grammar";
  CaptureTheme theme;
  load_capture_theme((grammar_dir + "/theme.txt").c_str(), &theme);
  std::string error;
  colouring.query = load_package_query(colouring.language, language, grammar_dir, theme, colouring.highlights,
                                       colouring.query_reading, &error);
  // Injections are loaded only on top of a host query. The error text ends with this function, so
  // a caller sees a failed load only as a null query.
  if (colouring.query) load_injections(language, grammar_dir, theme, &colouring, &error);
  start_colouring(editor->buffer.text, &colouring);
  return editor;
}

// Gathers the spans of each match whose predicates hold, adds the injected ones, then reads the
// style byte by byte. Element 0 of the result belongs to range.start, and a byte's style is
// compared by pointer.
std::vector<const Highlight *> package_styles(Colouring *colouring, const TSTree *tree, const std::string &text,
                                              ByteRange range) {
  SpanList list;
  TSQueryCursor *cursor = ts_query_cursor_new();
  ts_query_cursor_exec(cursor, colouring->query, ts_tree_root_node(tree));
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) {
    if (!ts_predicate(colouring->query, match, text.data(), uint32_t(text.size()), PREDICATES_SEARCH)) continue;
    for (uint16_t i = 0; i < match.capture_count; i++) {
      const TSQueryCapture &capture = match.captures[i];
      // The style depends on the pattern as well as the capture, so one capture name may draw
      // differently in two patterns. A null style adds no span.
      Highlight *hl =
          capture_style(colouring->highlights, colouring->query_reading, match.pattern_index, capture.index);
      if (hl) list.push_back(Span{ts_node_start_byte(capture.node), ts_node_end_byte(capture.node), hl});
    }
  }
  ts_query_cursor_delete(cursor);
  // The injected languages' spans as the worker finds them: each node
  // parsed afresh, whatever the host tree.
  inject_window(colouring, tree, text.data(), uint32_t(text.size()), range, nullptr, list);
  // Injected spans were appended after the host's, so the list is put in order before the cursor
  // walks forward through it.
  std::sort(list.begin(), list.end());
  SpanCursor spans(list);
  spans.sync(range.start);
  std::vector<const Highlight *> out;
  for (uint32_t b = range.start; b < range.end; b++) out.push_back(spans.get_highlight(b));
  return out;
}

std::string editor_text(Session *editor) {
  // Length and bytes are read under one lock, so both belong to the same text.
  std::shared_lock<std::shared_mutex> lock(editor->buffer.text.text_lock);
  uint32_t length = editor->buffer.text.root->char_count;
  char *bytes = read(editor->buffer.text.root, 0, length);
  std::string text(bytes, length);
  // The string has its own copy by now, made by length, so zero bytes in the text survive; the
  // buffer from read is the caller's to free.
  free(bytes);
  return text;
}

// Columns count bytes, not characters, and pos may be at most text.size(). In "ab\ncd", pos 2 (the
// newline itself) gives row 0, column 2, and pos 4 gives row 1, column 1.
TSPoint point_at(const std::string &text, uint32_t pos) {
  TSPoint point{0, 0};
  for (uint32_t i = 0; i < pos; i++) {
    if (text[i] == '\n') {
      point.row++;
      point.column = 0;
    } else {
      point.column++;
    }
  }
  return point;
}

void edit_editor(Session *editor, uint32_t pos, uint32_t erase_len, const std::string &insert_text) {
  // The change borrows insert_text's bytes, which must stay in place until apply_edit returns.
  TextChange change{pos, erase_len, insert_text.data(), static_cast<uint32_t>(insert_text.size())};
  apply_edit(editor, change, EDIT_KEY);
}

std::vector<SpanKey> published_spans(Session *editor) {
  std::shared_lock<std::shared_mutex> lock(editor->buffer.colouring.span_lock);
  std::vector<SpanKey> keys;
  // The capture id is recovered from the style's place in the highlights table: a span pointing at
  // highlights[3] gets id 3. This holds only for styles that point into that table.
  for (const Span &span : editor->buffer.colouring.spans)
    keys.emplace_back(span.start, span.end,
                      static_cast<uint32_t>(span.hl - editor->buffer.colouring.highlights.data()));
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The #match? / #not-match? verdict, judged independently of the editor.
static bool reference_predicate(TSQuery *query, const TSQueryMatch &match, const std::string &text) {
  uint32_t count = 0;
  const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern(query, match.pattern_index, &count);
  if (count == 0) return true;
  // Four steps are exactly one predicate: its name, a capture, a string and the end mark. Anything
  // else, or a text over 65535 bytes, is judged false, so the match gives no spans.
  if (count != 4 || text.size() > 65535) return false;
  uint32_t length = 0;
  std::string name = ts_query_string_value_for_id(query, steps[0].value_id, &length);
  std::string pattern = ts_query_string_value_for_id(query, steps[2].value_id, &length);
  for (uint16_t i = 0; i < match.capture_count; i++) {
    if (match.captures[i].index != steps[1].value_id) continue;
    uint32_t start = ts_node_start_byte(match.captures[i].node);
    uint32_t end = ts_node_end_byte(match.captures[i].node);
    // regex_match must cover the node's whole text: "^[A-Z]" accepts "F" but not "Foo". A pattern
    // has to describe the full name.
    bool matched = std::regex_match(text.substr(start, end - start), std::regex(pattern));
    // The first node with the wanted capture decides for the whole match; later ones aren't looked
    // at. With no such node the match passes.
    return name == "match?" ? matched : !matched;
  }
  return true;
}

// Uses the editor's language and query but a new parser and no old tree, so nothing left by
// earlier edits can affect the result.
std::vector<SpanKey> fresh_spans(Session *editor, const std::string &text) {
  TSParser *parser = ts_parser_new();
  ts_parser_set_language(parser, editor->buffer.colouring.language);
  TSTree *tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  TSQueryCursor *cursor = ts_query_cursor_new();
  ts_query_cursor_exec(cursor, editor->buffer.colouring.query, ts_tree_root_node(tree));
  std::vector<SpanKey> keys;
  TSQueryMatch match;
  while (ts_query_cursor_next_match(cursor, &match)) {
    if (!reference_predicate(editor->buffer.colouring.query, match, text)) continue;
    for (uint16_t i = 0; i < match.capture_count; i++) {
      uint32_t id = match.captures[i].index;
      // An id past the highlights table has no style to refer to, and helper captures draw
      // nothing; neither may appear as a key.
      if (id >= editor->buffer.colouring.highlights.size() || is_helper_capture(editor->buffer.colouring.query, id))
        continue;
      keys.emplace_back(ts_node_start_byte(match.captures[i].node), ts_node_end_byte(match.captures[i].node), id);
    }
  }
  ts_query_cursor_delete(cursor);
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::vector<const Highlight *> drawn_styles(Session *editor, ByteRange range) {
  // Both locks are held until the last byte is read, so the cursor's view of text and spans can't
  // shift midway.
  std::shared_lock<std::shared_mutex> text_lock(editor->buffer.text.text_lock);
  std::shared_lock<std::shared_mutex> span_lock(editor->buffer.colouring.span_lock);
  SpanCursor cursor = frame_span_cursor(&editor->buffer.colouring);
  cursor.sync(range.start);
  std::vector<const Highlight *> styles;
  for (uint32_t b = range.start; b < range.end; b++) styles.push_back(cursor.get_highlight(b));
  return styles;
}

// Turns capture ids back into pointers into the editor's own table, so the styles can be compared
// by address with those of drawn_styles.
std::vector<const Highlight *> fresh_styles(Session *editor, const std::string &text, ByteRange range) {
  SpanList list;
  for (const SpanKey &key : fresh_spans(editor, text))
    list.push_back(Span{std::get<0>(key), std::get<1>(key), &editor->buffer.colouring.highlights[std::get<2>(key)]});
  SpanCursor cursor(list);
  cursor.sync(range.start);
  std::vector<const Highlight *> styles;
  for (uint32_t b = range.start; b < range.end; b++) styles.push_back(cursor.get_highlight(b));
  return styles;
}

TreeMirror::TreeMirror(const TSLanguage *grammar) { ts_parser_set_language(parser, grammar); }

TreeMirror::~TreeMirror() {
  if (tree) ts_tree_delete(tree);
  ts_parser_delete(parser);
}

// Empties the queue and pushes every record back in the same order. Nothing else may pop from it
// meanwhile, and the call must come before the worker consumes new records, or those are missed
// here.
void TreeMirror::take_records(Session *editor) {
  std::vector<TSInputEdit> records;
  TSInputEdit record;
  while (editor->buffer.text.pending.pop(record)) records.push_back(record);
  // Only the newest records are new to the mirror. With recorded 5, version 7 and three queued,
  // fresh is 2: the first is skipped and the others get versions 6 and 7.
  size_t fresh = size_t(editor->buffer.text.version - recorded);
  for (size_t i = 0; i < records.size(); i++) {
    if (i + fresh >= records.size()) pending.emplace_back(recorded + 1 + (i + fresh - records.size()), records[i]);
    editor->buffer.text.pending.push(records[i]);
  }
  recorded = editor->buffer.text.version;
}

void TreeMirror::parse_at(uint64_t at, const std::string &text) {
  // The old tree must carry the edits, oldest first, before it can guide a reparse. With records 6
  // and 7 pending and at 6, only 6 is applied and 7 waits.
  if (tree)
    for (const auto &[made, record] : pending)
      if (made <= at) ts_tree_edit(tree, &record);
  // Records are dropped even when there was no tree, since a first parse of the text already
  // includes them.
  pending.erase(std::remove_if(pending.begin(), pending.end(), [&](auto &p) { return p.first <= at; }), pending.end());
  TSTree *fresh = ts_parser_parse_string(parser, tree, text.data(), uint32_t(text.size()));
  // The old tree is freed only now, because the parse above reads it.
  if (tree) ts_tree_delete(tree);
  tree = fresh;
  version = at;
}
