// Syntax highlighting: the query with its theme, predicates, and the
// incremental parse that turns the buffer into sorted colour spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "editor.h"

extern "C" const TSLanguage *tree_sitter_ruby(void);

// Reads the query file, fills editor->highlights from its theme comments and
// compiles it against editor->language. Null when unreadable or invalid.
TSQuery *load_query(const char *path, Editor *editor);

// Whether a query match survives its #match? / #not-match? predicate. The
// caller holds the text lock shared (the node text is read from root).
bool ts_predicate(TSQuery *query, const TSQueryMatch &match, Knot *root);
const TSNode *find_capture_node(const TSQueryMatch &match, uint32_t capture_id);
std::string node_text(const TSNode &node, Knot *root);

// Payload of the parser's read callback: one per cycle.
struct TSLoad {
  Editor *editor;
  char *prev; // the chunk returned last; owned
};

const char *read_ts(void *payload, uint32_t byte_index, TSPoint position, uint32_t *bytes_read);
Highlight *safe_get(std::vector<Highlight> &table, size_t index);

// One worker cycle: apply queued edits, reparse, query, publish spans.
void ts_collect_spans(Editor *editor);
