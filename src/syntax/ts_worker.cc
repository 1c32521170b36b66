// The worker's cycle: one consistent copy of the text, taken under a short
// shared hold of the text lock, is parsed with no lock held; the tree follows
// the edits, so a parse that finishes after the text moved still stands, with
// the later edits applied by the next cycle; the query runs over the window
// in view, and its spans are published with the text version and window they
// describe. The parse and the query can each be cut short at any point.
#include <malloc.h>
#include <mutex>
#include <shared_mutex>
#include <time.h>

#include "run_flags.h"
#include "ts.h"

CycleBudget cycle_budget{4000, 1000};
bool (*cycle_hook)(Text *text, Colouring *colouring, CycleStep step) = nullptr;

namespace {

// What a cycle took from the text under the text lock.
struct Snapshot {
  uint64_t version = 0;
  uint64_t since = 0;
  ByteRange window{0, 0};
  std::vector<TSInputEdit> edits; // the queued edits up to version
  bool edits_lost = false;        // memory ran out while taking them
};

enum SnapshotResult { SNAPSHOT_TAKEN, SNAPSHOT_IDLE, SNAPSHOT_OFF, SNAPSHOT_FAILED };

double thread_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) * 1e-6;
}

// What may end one step of a cycle early.
struct Guard {
  Text *text;
  Colouring *colouring;
  uint64_t since;
  CycleStep step;
  double deadline_ms; // of the worker's processor time
  bool stopped = false;
  bool over_budget = false;
};

// Asked by the parser and the query cursor every hundred or so steps of
// theirs: the run is ending, colouring was switched off or on again under
// the cycle, the step ran past its budget, or a test cuts it here.
bool must_stop(Guard *guard) {
  const Colouring &c = *guard->colouring;
  if (!running || !c.on.load() || c.on_since.load() != guard->since) guard->stopped = true;
  else if (cycle_hook && cycle_hook(guard->text, guard->colouring, guard->step)) guard->stopped = true;
  else if (thread_ms() > guard->deadline_ms) guard->stopped = guard->over_budget = true;
  return guard->stopped;
}

bool parse_progress(TSParseState *state) { return must_stop(static_cast<Guard *>(state->payload)); }
bool query_progress(TSQueryCursorState *state) { return must_stop(static_cast<Guard *>(state->payload)); }

// The parser's input: the cycle's copy of the text, whole from byte_index.
const char *read_copy(void *payload, uint32_t byte_index, TSPoint position, uint32_t *bytes_read) {
  (void)position;
  const Colouring *c = static_cast<const Colouring *>(payload);
  *bytes_read = byte_index < c->length ? c->length - byte_index : 0;
  return byte_index < c->length ? c->text + byte_index : "";
}

bool covers(ByteRange outer, ByteRange inner) { return outer.start <= inner.start && inner.end <= outer.end; }

// Room for length bytes in the worker's copy; false when memory runs out.
bool reserve_copy(Colouring &c, uint32_t length) {
  if (c.capacity >= length && c.capacity > 0) return true;
  size_t capacity = std::max<size_t>(length + length / 8, 4096);
  char *text = static_cast<char *>(realloc(c.text, capacity));
  if (!text) return false;
  c.text = text;
  c.capacity = capacity;
  return true;
}

// Under the text lock held shared, taken once: the version, the window, the
// queued edits and the copy of the text; or nothing, when the published
// spans already describe this text over this window.
SnapshotResult take_snapshot(Text *text, Colouring *colouring, Snapshot *snap) {
  Colouring &c = *colouring;
  std::shared_lock<std::shared_mutex> lock(text->text_lock);
  Knot *root = text->root;
  if (!root) return SNAPSHOT_IDLE;
  snap->version = text->version;
  snap->since = c.on_since.load();
  snap->window = colouring_window(c, root->char_count);
  // The edits up to this version, pushed under the exclusive lock, are all
  // in the queue now and no later one is; they leave it whatever follows.
  TSInputEdit edit;
  while (text->pending.pop(edit)) {
    try {
      snap->edits.push_back(edit);
    } catch (...) {
      snap->edits_lost = true;
    }
  }
  if (!c.on.load()) return c.holding.load() ? SNAPSHOT_OFF : SNAPSHOT_IDLE;
  // Only this thread publishes, so it reads what it published unlocked.
  if (!c.redo.load() && colouring->spans_published && colouring->spans_version == snap->version &&
      covers(c.window, snap->window))
    return SNAPSHOT_IDLE;
  // A cycle that only follows the view finds the text it copied last.
  if (c.text && c.copy_version == snap->version) return SNAPSHOT_TAKEN;
  if (!reserve_copy(c, root->char_count)) return SNAPSHOT_FAILED;
  read_into(root, 0, root->char_count, c.text);
  c.length = root->char_count;
  c.copy_version = snap->version;
  return SNAPSHOT_TAKEN;
}

// Colouring is off: the tree, the parser's state, the copy and the spans go,
// and the memory they held goes back to the system.
void switch_off(Colouring *colouring, uint64_t version) {
  Colouring &c = *colouring;
  drop_tree(colouring, colouring->tree);
  colouring->tree = nullptr;
  share_tree(colouring, nullptr, 0);
  ts_parser_reset(colouring->parser);
  free(c.text);
  c.text = nullptr;
  c.length = 0;
  c.capacity = 0;
  c.copy_version = UINT64_MAX;
  SpanList none;
  publish_spans(colouring, none, version, ByteRange{0, 0});
  none = SpanList();
  c.holding.store(false);
  malloc_trim(0);
}

// After a step was cut short: nothing is installed. Past its budget the
// cycle gives this text and window up, publishing no spans for them, so the
// screen shows the text plain rather than in stale colours; the next edit or
// move of the view tries again. Cut short for a test, or for a reason it
// cannot tell, it is redone at once.
void after_cut(Colouring *colouring, const Guard &guard, const Snapshot &snap) {
  if (!running) return;
  if (guard.stopped && !guard.over_budget) {
    const Colouring &c = *colouring;
    // Colouring switched under the cycle: the next cycle sees to it.
    if (!c.on.load() || c.on_since.load() != guard.since) return;
  }
  if (guard.over_budget) {
    SpanList none;
    if (publish_spans(colouring, none, snap.version, snap.window)) return;
  }
  colouring->redo.store(true);
}

// Parses the copy with the tree, which the edits up to it have reached, as
// the old tree. False, with the tree as it was, when the parse was cut short
// or failed.
bool parse_copy(Text *text, Colouring *colouring, const Snapshot &snap) {
  Colouring &c = *colouring;
  if (c.parser_dirty) ts_parser_reset(colouring->parser);
  c.parser_dirty = false;
  Guard guard{text, colouring, snap.since, CYCLE_PARSE, thread_ms() + cycle_budget.parse_ms};
  TSInput input{&c, read_copy, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&guard, parse_progress};
  TSTree *fresh = ts_parser_parse_with_options(colouring->parser, colouring->tree, input, options);
  if (!fresh) {
    // A parse cut short would resume where it stopped; the next one reads
    // another text, so it starts afresh. At the run's end the process lets
    // the parse's state go whole, unless a parse comes after all.
    if (running) ts_parser_reset(colouring->parser);
    else c.parser_dirty = true;
    after_cut(colouring, guard, snap);
    return false;
  }
  TSTree *old = colouring->tree;
  colouring->tree = fresh;
  c.tree_version = snap.version;
  c.tree_since = snap.since;
  if (running) share_tree(colouring, fresh, snap.version);
  // Freeing a big tree takes a while: at the run's end it is left to the
  // system with the buffer (or to the next cycle, should one come).
  if (old && running) {
    drop_tree(colouring, old);
  } else if (old) {
    drop_tree(colouring, c.retired);
    c.retired = old;
  }
  return true;
}

// A text with no tree yet is first parsed only up to a little past the
// window, and those colours are published while the whole text parses: a
// large file shows colours in a few milliseconds instead of after the whole
// parse, which then replaces them. The bytes past the window let the parse
// settle before the window ends (a construct still open is cut only at the
// prefix's end). Smaller texts, and windows reaching far into the text, are
// parsed whole at once.
constexpr uint32_t FIRST_PARSE_FROM = 256 * 1024;
constexpr uint32_t FIRST_PARSE_MARGIN = 64 * 1024;

struct Prefix {
  const char *text;
  uint32_t length;
};

const char *read_prefix(void *payload, uint32_t byte_index, TSPoint position, uint32_t *bytes_read) {
  (void)position;
  const Prefix *p = static_cast<const Prefix *>(payload);
  *bytes_read = byte_index < p->length ? p->length - byte_index : 0;
  return byte_index < p->length ? p->text + byte_index : "";
}

// The colours of the window from a parse of the copy up to a little past
// it, published for the copy's version; nothing when the text is small, the
// window reaches far into it, or a step was cut short (the whole parse that
// follows sees to it).
void publish_first_parse(Text *text, Colouring *colouring, const Snapshot &snap) {
  Colouring &c = *colouring;
  uint64_t end = uint64_t{snap.window.end} + FIRST_PARSE_MARGIN;
  if (c.length < FIRST_PARSE_FROM || end > c.length / 2) return;
  if (c.parser_dirty) ts_parser_reset(colouring->parser);
  c.parser_dirty = false;
  Prefix prefix{c.text, static_cast<uint32_t>(end)};
  Guard guard{text, colouring, snap.since, CYCLE_PARSE, thread_ms() + cycle_budget.parse_ms};
  TSInput input{&prefix, read_prefix, TSInputEncodingUTF8, nullptr};
  TSParseOptions options{&guard, parse_progress};
  TSTree *first = ts_parser_parse_with_options(colouring->parser, nullptr, input, options);
  if (!first) {
    ts_parser_reset(colouring->parser);
    return;
  }
  Guard query_guard{text, colouring, snap.since, CYCLE_QUERY, thread_ms() + cycle_budget.query_ms};
  TSQueryCursorOptions query_options{&query_guard, query_progress};
  SpanList list;
  QueryOutcome outcome = query_window(colouring, first, c.text, prefix.length, snap.window, &query_options, list);
  // Shared with no copy: freed here, with no lock.
  ts_tree_delete(first);
  if (!query_guard.stopped && outcome == QUERY_DONE) publish_spans(colouring, list, snap.version, snap.window);
}

} // namespace

void share_tree(Colouring *colouring, const TSTree *tree, uint64_t version) {
  Colouring &c = *colouring;
  std::lock_guard<std::mutex> lock(c.tree_mutex);
  // Mostly nodes the newer tree shares: little to free.
  if (c.shared_tree) ts_tree_delete(c.shared_tree);
  c.shared_tree = tree ? ts_tree_copy(tree) : nullptr;
  c.shared_version = version;
}

void drop_tree(Colouring *colouring, TSTree *tree) {
  if (!tree) return;
  std::lock_guard<std::mutex> lock(colouring->tree_mutex);
  ts_tree_delete(tree);
}

void ts_collect_spans(Text *text, Colouring *colouring) {
  if (!colouring->parser || !colouring->query) return;
  Colouring &c = *colouring;
  if (c.retired && running) {
    drop_tree(colouring, c.retired);
    c.retired = nullptr;
  }
  Snapshot snap;
  SnapshotResult taken = take_snapshot(text, colouring, &snap);
  c.redo.store(false);
  if (taken == SNAPSHOT_IDLE) return;
  if (taken == SNAPSHOT_OFF) {
    switch_off(colouring, snap.version);
    return;
  }
  c.holding.store(true);
  // A tree from before colouring last turned on missed the edits made while
  // it was off; a tree that missed an edit would mislead the parse.
  if (colouring->tree && (c.tree_since != snap.since || snap.edits_lost)) {
    drop_tree(colouring, colouring->tree);
    colouring->tree = nullptr;
    share_tree(colouring, nullptr, 0);
  }
  // One edit costs the tree's depth: on a deeply nested text a burst of
  // keys adds up, so the run's end is looked for between them.
  if (colouring->tree) {
    std::lock_guard<std::mutex> lock(c.tree_mutex);
    for (const TSInputEdit &edit : snap.edits) {
      if (!running) return;
      ts_tree_edit(colouring->tree, &edit);
    }
  }
  if (taken == SNAPSHOT_FAILED) {
    c.redo.store(true); // out of memory for the copy: later, perhaps
    return;
  }
  if (!colouring->tree) publish_first_parse(text, colouring, snap);
  if ((!colouring->tree || c.tree_version != snap.version) && !parse_copy(text, colouring, snap)) return;
  Guard guard{text, colouring, snap.since, CYCLE_QUERY, thread_ms() + cycle_budget.query_ms};
  TSQueryCursorOptions options{&guard, query_progress};
  SpanList list;
  QueryOutcome outcome = query_window(colouring, colouring->tree, c.text, c.length, snap.window, &options, list);
  if (guard.stopped) {
    after_cut(colouring, guard, snap);
    return;
  }
  if (outcome != QUERY_DONE || !publish_spans(colouring, list, snap.version, snap.window)) c.redo.store(true);
}

bool worker_has_work(Text *text, Colouring *colouring) {
  if (!colouring->parser || !colouring->query) return false;
  Colouring &c = *colouring;
  if (c.redo.load()) return true;
  uint64_t version;
  ByteRange window;
  {
    std::shared_lock<std::shared_mutex> lock(text->text_lock);
    if (!c.on.load()) return c.holding.load();
    version = text->version;
    window = colouring_window(c, text->root ? text->root->char_count : 0);
  }
  // Read apart from the text, the spans can at worst ask for one cycle too
  // many: publications only move them up to the text.
  std::shared_lock<std::shared_mutex> lock(colouring->span_lock);
  return !colouring->spans_published || colouring->spans_version != version || !covers(c.window, window);
}
