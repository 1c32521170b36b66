// Arbitrary bytes as a buffer of one of the languages (the first byte picks
// it; 0 is Ruby) through the highlighting worker: one cycle, then key edits, cycles, and cycles whose parse or query is
// cut short, sees an edit land, or sees the run end at one of its progress points. After every cycle the spans are
// sorted, inside the buffer and styled from the table; once they describe the current text they are those of plain
// tree-sitter fed the same edits and parsed at the same versions, and those of a fresh parse where the text parses
// without an error.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "editor.h"
#include "fuzz_input.h"
#include "rope_check.h"
#include "run_flags.h"
#include "theme.h"
#include "ts.h"
#include "utils.h"

namespace {

// One editor a language for the whole run (compiling the query per input
// would take most of the time), emptied for each input; a second one parses
// afresh. Ruby's query is the source tree's, the others' the build folder's.
Session *make_editor(const Language &language) {
  Session *editor = new Session{};
  Colouring &colouring = editor->buffer.colouring;
  editor->buffer.file_language = &language;
  colouring.language = language.grammar();
  colouring.parser = ts_parser_new();
  FUZZ_CHECK(ts_parser_set_language(colouring.parser, colouring.language), "grammar refused");
  if (language.query_has_theme) {
    colouring.query = load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", &colouring, &editor->styles);
  } else {
    std::string grammar_dir = get_exe_dir() + "/../grammar";
    CaptureTheme theme;
    FUZZ_CHECK(load_capture_theme((grammar_dir + "/theme.txt").c_str(), &theme), "no theme in %s", grammar_dir.c_str());
    std::string error;
    colouring.query = load_package_query(colouring.language, language, grammar_dir, theme, colouring.highlights,
                                         colouring.query_reading, &error);
  }
  FUZZ_CHECK(colouring.query != nullptr, "the shipped query of %s does not compile", language.name);
  editor->view.size = ViewSize{24, 80};
  return editor;
}

void reset(Session *editor, const std::string &text) {
  free_rope(editor->buffer.text.root);
  editor->buffer.text.root = load(text.data(), static_cast<uint32_t>(text.size()), 0);
  FUZZ_CHECK(editor->buffer.text.root != nullptr, "load failed");
  if (editor->buffer.colouring.tree) ts_tree_delete(editor->buffer.colouring.tree);
  editor->buffer.colouring.tree = nullptr;
  share_tree(&editor->buffer.colouring, nullptr, 0);
  ts_parser_reset(editor->buffer.colouring.parser);
  TSInputEdit stale;
  while (editor->buffer.text.pending.pop(stale)) {
  }
  editor->buffer.colouring.spans.clear();
  editor->buffer.colouring.spans.reach.clear();
  editor->buffer.colouring.spans_published = false;
  editor->buffer.text.version++;
  put_cursor(&editor->view, TextPos{0, 0});
  editor->view.scroll = ScrollPos{0, 0};
  // What described the last input's text must not carry over to this one.
  editor->buffer.history = EditHistory{};
  editor->view.line_memo = LineMemo{};
  editor->view.row_marks = RowMarks{};
  editor->view.long_cluster = LongCluster{};
  editor->message = MessageRow{};
  editor->buffer.folds.clear();
  Colouring &c = editor->buffer.colouring;
  c.redo = false;
  c.view = UINT64_MAX;
  c.tree_version = 0;
  start_colouring(editor->buffer.text, &editor->buffer.colouring);
}

// The editors of language index k, made when first asked for.
Session *editor_of(std::vector<Session *> &editors, size_t k) {
  if (editors.empty()) editors.resize(languages().size());
  if (!editors[k]) editors[k] = make_editor(languages()[k]);
  return editors[k];
}

size_t language_index = 0; // the current input's

// The tables are never destroyed, so the editors stay reachable to the end
// of the run: a table destroyed at exit would leave them to the leak check.
Session *worked() {
  static std::vector<Session *> *editors = new std::vector<Session *>;
  return editor_of(*editors, language_index);
}

Session *fresh() {
  static std::vector<Session *> *editors = new std::vector<Session *>;
  return editor_of(*editors, language_index);
}

// Plain tree-sitter kept as the worker keeps its tree: fed every edit record
// the edits queued, in order, and reparsed from the text of each version the
// worker parsed. Its tree is what the worker's must be.
struct Mirror {
  TSParser *parser = nullptr;
  TSTree *tree = nullptr;
  uint64_t recorded = 0;                                 // the text version of the last record taken
  std::vector<std::pair<uint64_t, TSInputEdit>> pending; // records with the version they made
  std::map<uint64_t, std::string> texts;                 // the text of every version since the reset
};
Mirror mirror;

void reset_mirror(Session *editor) {
  if (!mirror.parser) mirror.parser = ts_parser_new();
  if (mirror.tree) ts_tree_delete(mirror.tree);
  mirror.tree = nullptr;
  FUZZ_CHECK(ts_parser_set_language(mirror.parser, editor->buffer.colouring.language), "grammar refused");
  ts_parser_reset(mirror.parser);
  mirror.recorded = editor->buffer.text.version;
  mirror.pending.clear();
  mirror.texts.clear();
  mirror.texts[editor->buffer.text.version] = rope_text(editor->buffer.text.root);
}

// Takes the records queued since the last call (one for each version since),
// leaving the queue as it was for the worker, and the text they made.
void take_records(Session *editor) {
  std::vector<TSInputEdit> records;
  TSInputEdit record;
  while (editor->buffer.text.pending.pop(record)) records.push_back(record);
  size_t fresh = size_t(editor->buffer.text.version - mirror.recorded);
  for (size_t i = 0; i < records.size(); i++) {
    if (i + fresh >= records.size())
      mirror.pending.emplace_back(mirror.recorded + 1 + (i + fresh - records.size()), records[i]);
    editor->buffer.text.pending.push(records[i]);
  }
  mirror.recorded = editor->buffer.text.version;
  mirror.texts[editor->buffer.text.version] = rope_text(editor->buffer.text.root);
}

// The mirror's tree after the worker parsed version `at`.
void mirror_parse(uint64_t at) {
  auto text = mirror.texts.find(at);
  FUZZ_CHECK(text != mirror.texts.end(), "the worker parsed a version never made");
  if (mirror.tree) {
    for (const auto &[made, record] : mirror.pending)
      if (made <= at) ts_tree_edit(mirror.tree, &record);
  }
  mirror.pending.erase(
      std::remove_if(mirror.pending.begin(), mirror.pending.end(), [&](const auto &p) { return p.first <= at; }),
      mirror.pending.end());
  TSTree *parsed = ts_parser_parse_string(mirror.parser, mirror.tree, text->second.data(),
                                          static_cast<uint32_t>(text->second.size()));
  if (mirror.tree) ts_tree_delete(mirror.tree);
  mirror.tree = parsed;
}

void handle_key(Session *editor, const KeyEvent &key) {
  handle_editor_event(editor, key);
  take_records(editor);
}

// What the progress hook does at its call: end the run, cut the step short,
// or apply a key as the main thread would between two steps.
enum InterruptKind { STOP_RUNNING, CUT_SHORT, EDIT };
struct Interrupt {
  int calls_left = -1;
  InterruptKind kind = CUT_SHORT;
  KeyEvent key{};
};
Interrupt interrupt;

bool interrupting_hook(Text *, Colouring *, CycleStep) {
  Session *editor = worked();
  if (interrupt.calls_left < 0 || interrupt.calls_left-- > 0) return false;
  interrupt.calls_left = -1;
  if (interrupt.kind == STOP_RUNNING) running = false;
  if (interrupt.kind == EDIT) handle_key(editor, interrupt.key);
  return interrupt.kind == CUT_SHORT;
}

KeyEvent key_from(FuzzInput &in) {
  static const char typed[] = {'a', 'e', ' ', '"', '\'', '#', '{', '}', '(', ')',  '=', '\n', '\t',
                               127, 'd', 'n', ':', '@',  '<', '/', '%', '|', '\r', 'x', 127};
  KeyEvent event{};
  uint8_t pick = in.u8();
  if (pick >= 224) {
    event.key_type = KEY_SPECIAL;
    event.special_key = pick % 4; // the arrows
  } else {
    event.key_type = KEY_CHAR;
    event.c = pick < 128 ? typed[pick % sizeof typed] : static_cast<char>(0x20 + pick % 95);
  }
  return event;
}

std::string text_of(Session *editor) { return rope_text(editor->buffer.text.root); }

using SpanKey = std::tuple<uint32_t, uint32_t, size_t>;

std::vector<SpanKey> keys_of(Session *editor) {
  std::vector<SpanKey> out;
  for (const Span &span : editor->buffer.colouring.spans)
    out.emplace_back(span.start, span.end, static_cast<size_t>(span.hl - editor->buffer.colouring.highlights.data()));
  std::sort(out.begin(), out.end());
  return out;
}

void check_spans(Session *editor) {
  uint32_t size = editor->buffer.text.root->char_count;
  const SpanList &spans = editor->buffer.colouring.spans;
  for (size_t i = 0; i < spans.size(); i++) {
    const Span &span = spans[i];
    FUZZ_CHECK(i == 0 || spans[i - 1].start <= span.start, "span %zu out of order", i);
    FUZZ_CHECK(span.start <= span.end, "span %zu ends before it starts", i);
    FUZZ_CHECK(span.hl >= editor->buffer.colouring.highlights.data() &&
                   span.hl < editor->buffer.colouring.highlights.data() + editor->buffer.colouring.highlights.size(),
               "span %zu styled from outside the table", i);
    // Spans describe the text they were parsed from: only then inside it.
    if (editor->buffer.colouring.spans_version == editor->buffer.text.version)
      FUZZ_CHECK(span.end <= size, "span %zu ends at %u, text of %u", i, span.end, size);
  }
  FUZZ_CHECK(spans.reach.size() == spans.size() || !editor->buffer.colouring.spans_published,
             "reach of %zu for %zu spans", spans.reach.size(), spans.size());
}

// Spans kept up to date across edits are those of the mirror's tree over the
// same window, and those a fresh parse gives where the text parses without
// an error: inside error recovery tree-sitter's own incremental result may
// differ from a fresh one.
void compare_with_fresh(Session *editor) {
  if (!editor->buffer.colouring.spans_published ||
      editor->buffer.colouring.spans_version != editor->buffer.text.version)
    return;
  std::string text = text_of(editor);
  FUZZ_CHECK(mirror.tree != nullptr, "spans of the current text, and no parse of it");
  SpanList mirrored;
  FUZZ_CHECK(query_window(&editor->buffer.colouring, mirror.tree, text.data(), static_cast<uint32_t>(text.size()),
                          editor->buffer.colouring.window, nullptr, mirrored) == QUERY_DONE,
             "the mirror's query ran out of memory");
  std::vector<SpanKey> expected;
  for (const Span &span : mirrored)
    expected.emplace_back(span.start, span.end,
                          static_cast<size_t>(span.hl - editor->buffer.colouring.highlights.data()));
  std::sort(expected.begin(), expected.end());
  FUZZ_CHECK(keys_of(editor) == expected, "%zu spans, %zu from the mirror's tree",
             editor->buffer.colouring.spans.size(), expected.size());
  Session *other = fresh();
  reset(other, text);
  ts_collect_spans(&other->buffer.text, &other->buffer.colouring);
  FUZZ_CHECK(other->buffer.colouring.spans_published, "a fresh parse published nothing");
  if (other->buffer.colouring.tree && ts_node_has_error(ts_tree_root_node(other->buffer.colouring.tree))) return;
  FUZZ_CHECK(keys_of(editor) == keys_of(other), "%zu incremental spans, %zu fresh ones differ",
             editor->buffer.colouring.spans.size(), other->buffer.colouring.spans.size());
}

// A fresh parse to compare with doubles the cost of a cycle: only the last
// cycle of an input compares. The mirror parses where the worker did.
void cycle(Session *editor, bool compare = false) {
  uint64_t parsed_before = editor->buffer.colouring.tree_version;
  bool had_tree = editor->buffer.colouring.tree != nullptr;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  cycle_hook = nullptr;
  interrupt.calls_left = -1;
  bool was_stopped = !running;
  running = true;
  if (editor->buffer.colouring.tree_version != parsed_before || (editor->buffer.colouring.tree && !had_tree))
    mirror_parse(editor->buffer.colouring.tree_version);
  check_spans(editor);
  if (compare && !was_stopped) compare_with_fresh(editor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in{data, size};
  language_index = in.u8() % languages().size();
  // The buffer next, up to 8 KiB so that parses span several chunks.
  size_t text_len = in.u16() % 8193;
  if (text_len > size - in.pos) text_len = size - in.pos;
  std::string text(reinterpret_cast<const char *>(data + in.pos), text_len);
  in.pos += text_len;
  Session *editor = worked();
  running = true;
  reset(editor, text);
  reset_mirror(editor);
  cycle(editor);
  for (int step = 0; step < 64 && !in.empty(); step++) {
    uint8_t op = in.u8();
    if (op < 160) {
      handle_key(editor, key_from(in));
    } else if (op < 220) {
      cycle(editor);
    } else {
      // A cycle interrupted at one of its first progress points.
      interrupt.calls_left = in.u8() % 4;
      interrupt.kind = op >= 245 ? STOP_RUNNING : op >= 232 ? EDIT : CUT_SHORT;
      interrupt.key = key_from(in);
      cycle_hook = interrupting_hook;
      cycle(editor);
    }
    std::string fault = check_rope(editor->buffer.text.root);
    FUZZ_CHECK(fault.empty(), "rope: %s", fault.c_str());
  }
  cycle(editor, true);
  return 0;
}
