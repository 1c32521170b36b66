// Syntax highlighting: the query with its theme, predicates, and the
// incremental parse that turns the buffer into sorted colour spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "editor.h"

// The Ruby grammar's language, from the tree-sitter-ruby library; static.
extern "C" const TSLanguage *tree_sitter_ruby(void);

// --- the query and its theme (src/ts_query.cc) ---

// Reads the query file, compiles it against editor->language and fills
// editor->highlights by capture id: each capture takes the style of the
// theme comment before its name's first appearance in a pattern (names in
// comments and strings of the file are no captures). Null when unreadable,
// invalid or out of memory, or when the editor has no language; an invalid
// query still leaves its theme in the table, in the order its names first
// appear. The theme line before a comment line "; find.match" becomes
// editor->match_style, the style of Find's matches. The caller owns the query
// (ts_query_delete; free_editor does it for the editor's). Call before the
// worker starts.
TSQuery *load_query(const char *path, Editor *editor);
// Whether the capture's name starts with an underscore: a capture the query
// needs for matching that is drawn nowhere.
bool is_helper_capture(const TSQuery *query, uint32_t capture_id);

// --- the text predicates (src/ts_predicate.cc) ---

// Whether a query match survives its #match? / #not-match? predicate. The
// caller holds the text lock shared (the node text is read from root).
// A pattern without exactly one two-argument predicate passes; another
// operator than these two, or a text over 65535 bytes, fails. Worker thread.
bool ts_predicate(TSQuery *query, const TSQueryMatch &match, Knot *root);
// The node of match's first capture with capture_id, pointing into match;
// null when the capture is not in this match.
const TSNode *find_capture_node(const TSQueryMatch &match, uint32_t capture_id);
// The bytes node spans in root, cut at the end of the text (the tree may lag
// behind it); "" for a null root or when memory runs out. The caller holds
// the text lock shared, or is the main thread.
std::string node_text(const TSNode &node, Knot *root);

// --- the worker's parse and its spans (src/ts_spans.cc) ---

// Payload of the parser's read callback: one per cycle.
struct TSLoad {
  Editor *editor;
  char *prev;           // the chunk returned last; owned, freed by the next call or the cycle
  uint64_t version = 0; // the text_version every chunk of this parse must see
  bool torn = false;    // the text changed, or reading stopped, during the parse
};

// The parser's read callback: up to 4096 bytes of the rope from byte_index,
// each chunk read under its own shared hold of the text lock. Reports the end
// of the input (0 bytes, never null) past the text, once `running` is clear,
// and once the text has left load->version (then also setting load->torn);
// the first read cut short that way gives one blank byte instead, never an
// empty chunk, since the parser may be re-reading a split character.
const char *read_ts(void *payload, uint32_t byte_index, TSPoint position, uint32_t *bytes_read);
// A query cursor as every cycle runs the highlight query: with a bound on
// the depth where matches start and on the matches kept in progress, which
// keep the query's cost in proportion to the nodes it visits. Null when out
// of memory; release with ts_query_cursor_delete.
TSQueryCursor *new_highlight_cursor();
// Entry index of table, or null past its end; points into table.
Highlight *safe_get(std::vector<Highlight> &table, size_t index);

// For tests: when set, read_ts calls it before each chunk, holding no lock, so
// an edit can be made to land between two chunks of one parse.
extern void (*read_ts_hook)(Editor *editor, uint32_t byte_index);

// One worker cycle: nothing when the text has not changed since the spans
// were published (the tree and the spans stay as they are); otherwise apply the
// queued edits to a copy of the tree, reparse, and, unless the text changed
// under the parse, install the tree, query it and publish sorted spans.
// Worker thread only.
void ts_collect_spans(Editor *editor);
// Whether a worker cycle would do anything: colouring is on and the text has
// moved past the published spans (or none are published yet). Takes the text
// lock, then the span lock, each shared and one at a time; the worker sleeps
// while it is false, and the render loop wakes the worker when it turns
// true. Main thread or worker.
bool worker_has_work(Editor *editor);
