// Syntax highlighting: the query with its theme, predicates, and the
// incremental parse that turns the buffer into sorted colour spans.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <tree_sitter/api.h>

#include "language.h"
#include "lines.h"
#include "rope.h"
#include "text.h"
#include "ts_spans.h"

// --- the query and its theme (ts_query.cc) ---

// Reads the query file, compiles it against colouring->language and fills
// colouring->highlights by capture id: each capture takes the style of the
// theme comment before its name's first appearance in a pattern (names in
// comments and strings of the file are no captures). Null when unreadable,
// invalid (stacked quantifiers such as `*+*` included, which the compiler
// never returns from) or out of memory, or when there is no language; an
// invalid query still leaves its theme in the table, in the order its names
// first appear. The theme line before a comment line "; find.match" becomes
// styles->find_match (styles may be null), the style of Find's matches. The
// caller owns the query (ts_query_delete; free_editor does it for the
// buffer's). Call before the worker starts.
TSQuery *load_query(const char *path, Colouring *colouring, UiStyles *styles = nullptr);
// Whether the capture's name starts with an underscore: a capture the query
// needs for matching that is drawn nowhere.
bool is_helper_capture(const TSQuery *query, uint32_t capture_id);

// --- the text predicates (ts_predicate.cc) ---

// How a query's predicates are read.
enum PredicateRules {
  // ruby.scm's: a pattern's one #match? / #not-match?, a whole-text match. A
  // pattern without exactly one two-argument predicate passes; another
  // operator than these two, or a text over 65535 bytes, fails.
  PREDICATES_WHOLE_MATCH,
  // The grammars' packages': every predicate of the pattern must hold:
  // #eq?, #match? (the expression found anywhere in the text), #any-of?, their
  // not- forms, and the any- forms of #eq? and #match?, which one node of a
  // quantified capture satisfies (otherwise each must); a capture with no node
  // in the match passes. Directives (#set! ...) and #is-not? pass, #is? and
  // predicates of other names fail.
  PREDICATES_SEARCH,
};
// Whether a query match survives its pattern's predicates under rules, the
// nodes' text read from text[0, length), the text the tree was parsed from.
// Worker thread.
bool ts_predicate(TSQuery *query, const TSQueryMatch &match, const char *text, uint32_t length,
                  PredicateRules rules = PREDICATES_WHOLE_MATCH);
// The node of match's first capture with capture_id, pointing into match;
// null when the capture is not in this match.
const TSNode *find_capture_node(const TSQueryMatch &match, uint32_t capture_id);
// The bytes node spans in text[0, length), cut at its end; "" when memory
// runs out.
std::string node_text(const TSNode &node, const char *text, uint32_t length);

// --- the query over a window, and publishing (ts_spans.cc) ---

// A query cursor as every cycle runs the highlight query: with a bound on
// the depth where matches start and on the matches kept in progress, which
// keep the query's cost in proportion to the nodes it visits. Null when out
// of memory; release with ts_query_cursor_delete.
TSQueryCursor *new_highlight_cursor();
// Entry index of table, or null past its end; points into table.
Highlight *safe_get(std::vector<Highlight> &table, size_t index);

enum QueryOutcome { QUERY_DONE, QUERY_NO_MEMORY };

// Appends to out a span for every drawn capture of the matches of the
// colouring's query that meet window of tree, styled from its highlights;
// predicates read text[0, length), the text tree was parsed from. options
// (may be null) carries the progress callback that can end the walk early,
// asked by the cursor and, between matches, at least once a millisecond of
// the clock by this loop (a walk that finds a match at every step is never
// asked by the cursor): the caller learns that from its own payload, as the outcome is then
// QUERY_DONE with the spans found so far. Takes no lock. Worker thread.
QueryOutcome query_window(Colouring *colouring, const TSTree *tree, const char *text, uint32_t length, ByteRange window,
                          const TSQueryCursorOptions *options, SpanList &out);
// Appends to out the spans of the colouring's injections over window of
// tree: each injection node meeting the window parsed on its own as its
// language and that language's query run over the window, as query_window
// runs the host's (options alike: a parse and a query both ask its progress
// callback). Worker thread, or a caller that owns the colouring alone.
QueryOutcome inject_window(Colouring *colouring, const TSTree *tree, const char *text, uint32_t length,
                           ByteRange window, const TSQueryCursorOptions *options, SpanList &out);
// Releases the injections' queries and parsers, leaving them empty.
void release_injections(Injections *injections);
// Sorts list and swaps it in as the colouring's spans under the span lock held
// exclusively, with the version and window they describe, then wakes the
// render loop; list is left holding the old spans. False, nothing changed,
// when memory runs out. Worker thread.
bool publish_spans(Colouring *colouring, SpanList &list, uint64_t version, ByteRange window);

// --- the worker's cycle (ts_worker.cc) ---

// The most processor time the worker gives one parse and one query, in ms.
// Past it the cycle gives the text and window up: they show uncoloured until
// the next edit or move of the view.
struct CycleBudget {
  uint32_t parse_ms;
  uint32_t query_ms;
};
extern CycleBudget cycle_budget;

enum CycleStep { CYCLE_PARSE, CYCLE_QUERY };
// For tests: when set, the parse's and the query's progress callbacks call it,
// holding no lock, and cut the step short when it returns true. It may edit
// the text (as the main thread would, between two steps of the parse).
extern bool (*cycle_hook)(Text *text, Colouring *colouring, CycleStep step);

// One worker cycle. Nothing when the published spans describe the current
// text over the window in view (the tree and the spans stay as they are). With
// colouring off it frees the tree, the parser's state, its copy of the text
// and the spans, once. Otherwise it takes, under one shared hold of the text
// lock, the text version, a copy of the text, the queued edits up to it and
// the window; applies the edits to the tree; reparses the copy unless the
// tree already stands for it; queries the window and publishes the spans
// with the version and the window. A step cut short (the run ending,
// colouring switched, the budget, the test hook) installs nothing; the next
// cycle starts from the newest text and the tree as it stands. Worker thread
// only; the caller holds no lock.
void ts_collect_spans(Text *text, Colouring *colouring);
// Hands the main thread a copy of tree, parsed from text version `version`
// (null: no tree), and frees the copy it replaces, under the colouring's
// tree_mutex. The worker after each parse and when it drops its tree;
// tests, on a tree they made.
void share_tree(Colouring *colouring, const TSTree *tree, uint64_t version);
// Frees a tree (null: nothing) under the colouring's tree_mutex, as every
// tree whose nodes a copy may share is freed: the worker's own, and the main
// thread's copies. Either thread.
void drop_tree(Colouring *colouring, TSTree *tree);
// Whether a cycle would do anything: the text moved past the published
// spans, the window in view is not inside the window they cover, a cycle
// cut short waits to be redone, or colouring went off and the worker still
// holds its state. Takes the text lock, then the span lock, each shared and
// one at a time. Main thread or worker, holding no lock.
bool worker_has_work(Text *text, Colouring *colouring);

// --- the main thread's side (ts_follow.cc) ---

// Colouring runs only while the text holds at most colouring_limit bytes:
// COLOURING_LIMIT, but for the benchmark that probes a higher one.
inline constexpr uint32_t COLOURING_LIMIT = 1048576;
extern uint32_t colouring_limit;

// Sets colouring on for a new buffer whose parser, query and text are in
// place, when the text is within colouring_limit. Before the worker starts.
void start_colouring(const Text &text, Colouring *colouring);
// Follows one change of the text, made under the text lock held exclusively
// that the caller still holds, after the rope and the version changed:
// turns colouring off when the text passed colouring_limit (the worker then
// frees its state) and on again when it is back within (the next cycle parses
// afresh); while on, queues edit for the tree and keeps the change for the
// frames; moves the recorded window along. Main thread.
void colouring_follow_edit(Text *text, Colouring *colouring, const TSInputEdit &edit);
// Records what a frame of a view `rows` high and `cols` wide drew, bytes
// [first, end) of the text: the worker queries that plus one view height of
// rows above and below. Main thread, holding the text lock (shared is
// enough).
void record_view(const Text &text, Colouring *colouring, uint32_t rows, uint32_t cols, uint32_t first, uint32_t end);
// The window the worker is to colour, cut to a text of text_size bytes; the
// whole text until a frame recorded one. Any thread holding the text lock.
ByteRange colouring_window(const Colouring &colouring, uint32_t text_size);
// The cursor a frame draws the published spans with: moved through the
// edits the worker has not seen yet, so text after an edit keeps its colours.
// No spans while colouring is off, or while the spans describe a text from
// before colouring last turned on, or before the edits a frame can move
// them by (too many since, or memory short). Main thread, holding the text
// lock and then the span lock, shared; the cursor lives within the frame.
SpanCursor frame_span_cursor(Colouring *colouring);
// A copy of the worker's latest tree moved through the edits made since it
// was parsed, so its rows are the text's lines: the caller owns it
// (drop_tree) and may read it with no lock held. Null when colouring is
// off, before the first parse, or when some edit since is no longer known.
// Takes the colouring's tree_mutex. Main thread.
TSTree *tree_for_text(Colouring *colouring);

// --- Ctrl-]'s matching bracket (brackets.cc) ---

enum BracketMatch : uint8_t { BRACKET_FOUND, BRACKET_NONE, BRACKET_UNMATCHED };
// The bracket matching the one at byte pos of the text, or else the one
// just before it, in *out: the token of the same syntax node that closes (or
// opens) it, from a copy of the worker's tree where there is one; otherwise,
// or where the tree holds no such pair, by counting the language's brackets
// of that kind. BRACKET_NONE when no bracket stands there, BRACKET_UNMATCHED
// when none matches it. Takes no lock; main thread.
BracketMatch matching_bracket(const Language &language, const Text &text, Colouring *colouring, uint32_t pos,
                              uint32_t *out);

// --- the blocks Ctrl-T folds (fold_block.cc) ---

// Lines first to last of the text; the first stays shown when the block is
// folded.
struct LineBlock {
  uint32_t first;
  uint32_t last;
};
// The innermost multi-line block of tree around line: a node of one of the
// language's fold types (a class, a method, a block, an if and its
// branches, a literal over several lines ...), or a run of whole-line comments on
// consecutive lines. tree is of root's text in that language; root is read
// (main thread, or the text lock held). False when no such block holds line.
bool tree_block(const Language &language, TSTree *tree, Knot *root, uint32_t line, LineBlock *out);
// The block by indentation: line and the lines after it indented deeper
// (tabs to multiples of tab; blank lines between them go along, those after
// them do not); when none follow, the block of the nearest line above
// indented less, with line in it. A blank line counts as indented like the
// next line that is not. False when there is no such block.
bool indent_block(Knot *root, uint32_t line, LineBlock *out, uint32_t tab = TAB_STOP);
// The block Ctrl-T folds at line of text in language: from a copy of the worker's syntax tree
// moved through the edits since its parse (tree_for_text), or by indentation
// when there is none (no colouring, a file too large, no parse yet) or the
// tree holds errors and no block there; tab stops `tab` cells apart. Takes
// no lock; main thread.
bool block_at(const Language &language, const Text &text, Colouring *colouring, uint32_t line, LineBlock *out,
              uint32_t tab = TAB_STOP);
// The bytes of the blanks (spaces, tabs, CRs) that begin the line starting at
// byte start of root; 0 when memory runs out.
uint32_t indent_bytes(Knot *root, uint32_t start);
