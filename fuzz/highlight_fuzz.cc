// Arbitrary bytes as a Ruby buffer through the highlighting worker: one
// cycle, then key edits, cycles, and cycles whose parse or query is cut
// short, sees an edit land, or sees the run end at one of its progress points. After every cycle the spans are
// sorted, inside the buffer and styled from the table; once they describe
// the current text they are those of a fresh parse of it.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "editor.h"
#include "fuzz_input.h"
#include "rope_check.h"
#include "run_flags.h"
#include "ts.h"

namespace {

// One editor for the whole run (compiling the query per input would take
// most of the time), emptied for each input; a second one parses afresh.
Editor *make_editor() {
  Editor *editor = new Editor{};
  editor->language = tree_sitter_ruby();
  editor->parser = ts_parser_new();
  FUZZ_CHECK(ts_parser_set_language(editor->parser, editor->language), "grammar refused");
  editor->query = load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", editor);
  FUZZ_CHECK(editor->query != nullptr, "the shipped query does not compile");
  editor->size = Coord{24, 80};
  return editor;
}

void reset(Editor *editor, const std::string &text) {
  free_rope(editor->root);
  editor->root = load(text.data(), static_cast<uint32_t>(text.size()), 0);
  FUZZ_CHECK(editor->root != nullptr, "load failed");
  if (editor->tree) ts_tree_delete(editor->tree);
  editor->tree = nullptr;
  share_tree(editor, nullptr, 0);
  ts_parser_reset(editor->parser);
  TSInputEdit stale;
  while (editor->edit_queue.pop(stale)) {
  }
  editor->spans.clear();
  editor->spans.reach.clear();
  editor->spans_published = false;
  editor->text_version++;
  editor->cursor = Coord{0, 0};
  editor->scroll = Coord{0, 0};
  // What described the last input's text must not carry over to this one.
  editor->history = EditHistory{};
  editor->line_memo = LineMemo{};
  editor->row_marks = RowMarks{};
  editor->long_cluster = LongCluster{};
  editor->message = MessageRow{};
  editor->folds.clear();
  Colouring &c = editor->colouring;
  c.redo = false;
  c.view = UINT64_MAX;
  c.tree_version = 0;
  start_colouring(editor);
}

Editor *worked() {
  static Editor *editor = make_editor();
  return editor;
}

Editor *fresh() {
  static Editor *editor = make_editor();
  return editor;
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

bool interrupting_hook(Editor *editor, CycleStep) {
  if (interrupt.calls_left < 0 || interrupt.calls_left-- > 0) return false;
  interrupt.calls_left = -1;
  if (interrupt.kind == STOP_RUNNING) running = false;
  if (interrupt.kind == EDIT) handle_editor_event(editor, interrupt.key);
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

std::string text_of(Editor *editor) { return rope_text(editor->root); }

using SpanKey = std::tuple<uint32_t, uint32_t, size_t>;

std::vector<SpanKey> keys_of(Editor *editor) {
  std::vector<SpanKey> out;
  for (const Span &span : editor->spans)
    out.emplace_back(span.start, span.end, static_cast<size_t>(span.hl - editor->highlights.data()));
  std::sort(out.begin(), out.end());
  return out;
}

void check_spans(Editor *editor) {
  uint32_t size = editor->root->char_count;
  const SpanList &spans = editor->spans;
  for (size_t i = 0; i < spans.size(); i++) {
    const Span &span = spans[i];
    FUZZ_CHECK(i == 0 || spans[i - 1].start <= span.start, "span %zu out of order", i);
    FUZZ_CHECK(span.start <= span.end, "span %zu ends before it starts", i);
    FUZZ_CHECK(span.hl >= editor->highlights.data() && span.hl < editor->highlights.data() + editor->highlights.size(),
               "span %zu styled from outside the table", i);
    // Spans describe the text they were parsed from: only then inside it.
    if (editor->spans_version == editor->text_version)
      FUZZ_CHECK(span.end <= size, "span %zu ends at %u, text of %u", i, span.end, size);
  }
  FUZZ_CHECK(spans.reach.size() == spans.size() || !editor->spans_published, "reach of %zu for %zu spans",
             spans.reach.size(), spans.size());
}

// Spans kept up to date across edits equal those a fresh parse gives, where
// the text parses without an error: inside error recovery tree-sitter's own
// incremental result may differ from a fresh one (the random highlighting
// test compares those texts with a mirror fed the same edits instead).
void compare_with_fresh(Editor *editor) {
  if (!editor->spans_published || editor->spans_version != editor->text_version) return;
  Editor *other = fresh();
  reset(other, text_of(editor));
  ts_collect_spans(other);
  FUZZ_CHECK(other->spans_published, "a fresh parse published nothing");
  if (other->tree && ts_node_has_error(ts_tree_root_node(other->tree))) return;
  FUZZ_CHECK(keys_of(editor) == keys_of(other), "%zu incremental spans, %zu fresh ones differ", editor->spans.size(),
             other->spans.size());
}

// A fresh parse to compare with doubles the cost of a cycle: only the last
// cycle of an input compares.
void cycle(Editor *editor, bool compare = false) {
  ts_collect_spans(editor);
  cycle_hook = nullptr;
  interrupt.calls_left = -1;
  bool was_stopped = !running;
  running = true;
  check_spans(editor);
  if (compare && !was_stopped) compare_with_fresh(editor);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in{data, size};
  // The buffer first, up to 8 KiB so that parses span several chunks.
  size_t text_len = in.u16() % 8193;
  if (text_len > size - in.pos) text_len = size - in.pos;
  std::string text(reinterpret_cast<const char *>(data + in.pos), text_len);
  in.pos += text_len;
  Editor *editor = worked();
  running = true;
  reset(editor, text);
  cycle(editor);
  for (int step = 0; step < 64 && !in.empty(); step++) {
    uint8_t op = in.u8();
    if (op < 160) {
      handle_editor_event(editor, key_from(in));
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
    std::string fault = check_rope(editor->root);
    FUZZ_CHECK(fault.empty(), "rope: %s", fault.c_str());
  }
  cycle(editor, true);
  return 0;
}
