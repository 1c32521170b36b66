// Helpers for the highlighting tests: an editor on a text with the real
// grammar and query, edits made the way the keys make them, and the spans a
// fresh parse of a text gives.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "editor.h"

// An editor holding text, with the Ruby parser and grammar/ruby.scm from the
// source tree (or the query file given), colouring on when the text is within
// the limit; release with free_editor. No parse has happened yet, and no
// frame has recorded a window: cycles colour the whole text.
Session *make_highlight_editor(const std::string &text, const char *query_path = KNOT_SOURCE_DIR "/grammar/ruby.scm");

// An editor holding text as the program makes one for a file of language,
// a language whose query comes from its package: its grammar, the package's
// queries (and its injections) and grammar/theme.txt from the build folder,
// colouring on within the limit; release with free_editor. No parse, no window yet.
Session *make_language_editor(const std::string &text, const Language &language);

// The styles colouring's query over tree (parsed from text) gives each byte
// of range, judged as the worker judges a package's query (its predicates,
// its styles by pattern) but over the whole tree at once, with no window or
// limit; the spans of its injections are the worker's own.
std::vector<const Highlight *> package_styles(Colouring *colouring, const TSTree *tree, const std::string &text,
                                              ByteRange range);

// The buffer's whole text.
std::string editor_text(Session *editor);

// The row and byte column of byte offset pos of text.
TSPoint point_at(const std::string &text, uint32_t pos);

// Replaces erase_len bytes at pos with insert_text through apply_edit, the
// one way the edit commands change the text.
void edit_editor(Session *editor, uint32_t pos, uint32_t erase_len, const std::string &insert_text);

// A span as (start, end, capture id).
using SpanKey = std::tuple<uint32_t, uint32_t, uint32_t>;

// The published spans of editor, in a canonical order.
std::vector<SpanKey> published_spans(Session *editor);

// The spans of a direct query-cursor walk over a fresh parse of text with
// editor's query and theme, predicates judged by std::regex, canonical order.
std::vector<SpanKey> fresh_spans(Session *editor, const std::string &text);

// The style a frame draws at each byte of range (the published spans moved
// by the edits the worker has not seen), and the style a fresh parse and
// query of text gives there.
std::vector<const Highlight *> drawn_styles(Session *editor, ByteRange range);
std::vector<const Highlight *> fresh_styles(Session *editor, const std::string &text, ByteRange range);

// Plain tree-sitter kept as the worker keeps its tree: fed every edit record
// the edits queued, and reparsed at each text version the worker parsed.
struct TreeMirror {
  TSParser *parser = ts_parser_new();
  TSTree *tree = nullptr;
  uint64_t version = 0;                                  // the text version the tree was parsed at
  uint64_t recorded = 0;                                 // the version of the last record taken
  std::vector<std::pair<uint64_t, TSInputEdit>> pending; // records with the version they made

  explicit TreeMirror(const TSLanguage *grammar);
  ~TreeMirror();
  TreeMirror(const TreeMirror &) = delete;
  TreeMirror &operator=(const TreeMirror &) = delete;
  // Takes the records the editor queued since the last call (one for each
  // version since), leaving the queue as it was for the worker.
  void take_records(Session *editor);
  // Applies the records made up to version at and parses text, as the
  // worker's cycle at that version did.
  void parse_at(uint64_t at, const std::string &text);
};
