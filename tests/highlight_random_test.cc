// Random keys (typing, Backspace, Delete, undo, redo), edits anywhere, scrolls
// and worker cycles, some cut short or met by an edit at a random progress
// point of their parse or query. After each cycle that publishes spans of the
// current text, the styles a frame draws over the window the cycle coloured
// equal those of a fresh parse and query of the text. Where tree-sitter's
// incremental result may differ from a fresh parse (the fresh tree holds an
// error), they equal those of plain tree-sitter fed the same edits and parsed
// at the same versions: a mirror of the worker built from the edit records.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "highlight_support.h"
#include "ts.h"
#include "view_fixture.h"

namespace {

const char *fragments[] = {
    "\"str #{x} \"",
    "# c\n",
    "def f(a, b = 2)\n",
    "end\n",
    "<<~EOS\nhi #{1}\nEOS\n",
    ":sym",
    "@iv",
    "@@cv",
    "$g",
    "=begin\n",
    "=end\n",
    "\"",
    "'",
    "/re+/",
    "{",
    "}",
    "1.5",
    "\n",
    " ",
    "%w[a b]",
    "CONST",
    "Klass",
    "do |v|",
    "->(q) { q }",
    "\\n",
    "if x then y else z end\n",
    "foo(key: 1)",
    "?a",
    "`ls`",
    "::",
    "a ? b : c",
    "x += 1",
    "[1, [2, [3]]]",
    "{a: {b: 1}}",
    "#{",
};

const char *seed_text = "class Account < Base\n"
                        "  LIMIT = 10\n"
                        "  def initialize(owner, balance = 0, *rest, key: 1, &blk)\n"
                        "    @owner = \"#{owner} \\t\"\n"
                        "    $log.puts(owner: owner, 'x' => /a+b/i)\n"
                        "    text = <<~EOS\n      due #{balance}\n    EOS\n"
                        "    [1, 2.5, 3r, nil, true, self].each { |v| yield v unless v }\n"
                        "  end\n"
                        "end\n";

// The worker's tree kept beside it (TreeMirror), with the styles its tree gives.
struct Mirror : TreeMirror {
  Mirror() : TreeMirror(tree_sitter_ruby()) {}

  // The styles the mirror's tree gives over range, by the editor's query.
  std::vector<const Highlight *> styles(Session *editor, const std::string &text, ByteRange range) {
    SpanList list;
    TSQueryCursor *cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, editor->buffer.colouring.query, ts_tree_root_node(tree));
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor, &match)) {
      if (!ts_predicate(editor->buffer.colouring.query, match, text.data(), uint32_t(text.size()))) continue;
      for (uint16_t i = 0; i < match.capture_count; i++) {
        uint32_t id = match.captures[i].index;
        if (is_helper_capture(editor->buffer.colouring.query, id)) continue;
        list.push_back(Span{ts_node_start_byte(match.captures[i].node), ts_node_end_byte(match.captures[i].node),
                            &editor->buffer.colouring.highlights[id]});
      }
    }
    ts_query_cursor_delete(cursor);
    std::sort(list.begin(), list.end());
    SpanCursor spans(list);
    spans.sync(range.start);
    std::vector<const Highlight *> out;
    for (uint32_t b = range.start; b < range.end; b++) out.push_back(spans.get_highlight(b));
    return out;
  }
};

// Where two style runs over range first differ, with the captures' names.
std::string first_difference(Session *editor, const std::string &text, ByteRange range,
                             const std::vector<const Highlight *> &a, const std::vector<const Highlight *> &b) {
  auto name = [&](const Highlight *hl) -> std::string {
    if (!hl) return "none";
    uint32_t length = 0;
    const char *chars = ts_query_capture_name_for_id(
        editor->buffer.colouring.query, uint32_t(hl - editor->buffer.colouring.highlights.data()), &length);
    return std::string(chars, length);
  };
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (a[i] == b[i]) continue;
    uint32_t at = range.start + uint32_t(i);
    uint32_t from = at > 20 ? at - 20 : 0;
    return "byte " + std::to_string(at) + " (\"" + text.substr(from, at - from) + "[" + text.substr(at, 1) + "]" +
           text.substr(at + 1, 20) + "\"): drawn " + name(a[i]) + ", expected " + name(b[i]);
  }
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

bool has_error(const std::string &text) {
  TSParser *parser = ts_parser_new();
  ts_parser_set_language(parser, tree_sitter_ruby());
  TSTree *tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
  bool error = ts_node_has_error(ts_tree_root_node(tree));
  ts_tree_delete(tree);
  ts_parser_delete(parser);
  return error;
}

// The random run's state the hook reaches.
struct RandomRun {
  Session *editor = nullptr;
  std::mt19937 rng{20250101};
  std::map<uint64_t, std::string> texts; // the text of every version
  Mirror *mirror = nullptr;
  int hook_at = -1; // progress call at which the hook acts; -1: never
  bool hook_cuts = false;
  int calls = 0;
};
RandomRun run;

void remember(RandomRun &r) {
  r.mirror->take_records(r.editor);
  r.texts[r.editor->buffer.text.version] = editor_text(r.editor);
}

void random_edit(RandomRun &r) {
  std::string text = editor_text(r.editor);
  uint32_t pos = r.rng() % (text.size() + 1);
  if (r.rng() % 3 == 0 && !text.empty()) {
    uint32_t len = std::min<uint32_t>(1 + r.rng() % 12, uint32_t(text.size()) - std::min<uint32_t>(pos, text.size()));
    edit_editor(r.editor, std::min<uint32_t>(pos, uint32_t(text.size())), len, "");
  } else {
    edit_editor(r.editor, pos, 0, fragments[r.rng() % (sizeof fragments / sizeof *fragments)]);
  }
  remember(r);
}

bool random_hook(Text *, Colouring *, CycleStep) {
  if (run.hook_at < 0 || ++run.calls != run.hook_at) return false;
  if (run.hook_cuts) return true;
  random_edit(run);
  return false;
}

void random_keys(RandomRun &r) {
  static const char typed[] = {'a', '"', '#', '{', '}', ' ', '\n', '(', ')', 127, 127, 'e', 'n', 'd', '\'', '/'};
  int count = 1 + r.rng() % 6;
  for (int k = 0; k < count; k++) {
    uint32_t pick = r.rng() % 24;
    KeyEvent key = pick < 16    ? key_char(typed[pick])
                   : pick < 20  ? key_special(uint8_t(pick - 16)) // the arrows
                   : pick == 20 ? key_special(SK_DELETE)
                   : pick == 21 ? key_char(21) // undo
                   : pick == 22 ? key_char(18) // redo
                                : key_special(SK_HOME);
    handle_editor_event(r.editor, key);
    remember(r);
  }
}

} // namespace

TEST(HighlightRandom, DrawnWindowEqualsAFreshParseAfterEveryPublication) {
  std::string start;
  for (int i = 0; i < 6; i++) start += seed_text;
  EditorPtr owned(make_highlight_editor(start));
  Session *editor = owned.get();
  editor->view.size = ViewSize{12, 50};
  reset_screen(12, 50);
  Mirror mirror;
  run = RandomRun{};
  run.editor = editor;
  run.mirror = &mirror;
  run.texts[editor->buffer.text.version] = start;
  cycle_hook = random_hook;
  int compared = 0, with_mirror = 0;
  for (int step = 0; step < 600; step++) {
    uint32_t op = run.rng() % 10;
    if (step % 15 == 0) {
      // Back to valid Ruby now and then, so that error-free texts are met
      // again: one change over the whole text, as a paste over all makes it.
      edit_editor(editor, 0, uint32_t(editor_text(editor).size()), start);
      remember(run);
    } else if (op < 3) random_keys(run);
    else if (op < 5) random_edit(run);
    else if (op < 6) scroll_down(&editor->view, 1 + run.rng() % 20);
    else if (op < 7) scroll_up(&editor->view, 1 + run.rng() % 20);
    render_editor(editor); // records the window, as every frame does
    if (run.rng() % 3 == 0) continue;
    // A cycle, a third of them met at a random progress point.
    run.calls = 0;
    run.hook_at = run.rng() % 3 == 0 ? int(1 + run.rng() % 6) : -1;
    run.hook_cuts = run.rng() % 2 == 0;
    uint64_t parsed_before = editor->buffer.colouring.tree_version;
    uint64_t published_before = editor->buffer.colouring.publications;
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    run.hook_at = -1;
    if (editor->buffer.colouring.tree_version != parsed_before || (editor->buffer.colouring.tree && !mirror.tree))
      mirror.parse_at(editor->buffer.colouring.tree_version, run.texts[editor->buffer.colouring.tree_version]);
    if (editor->buffer.colouring.publications == published_before ||
        editor->buffer.colouring.spans_version != editor->buffer.text.version)
      continue;
    std::string text = editor_text(editor);
    ByteRange window = editor->buffer.colouring.window;
    std::vector<const Highlight *> drawn = drawn_styles(editor, window);
    bool error = has_error(text);
    std::vector<const Highlight *> expected =
        error ? mirror.styles(editor, text, window) : fresh_styles(editor, text, window);
    with_mirror += error;

    compared++;
    ASSERT_TRUE(drawn == expected) << "step " << step << (error ? ", by the mirror" : "") << ", window " << window.start
                                   << "-" << window.end << ": "
                                   << first_difference(editor, text, window, drawn, expected);
  }
  cycle_hook = nullptr;
  EXPECT_GT(compared, 50);
  EXPECT_GT(compared - with_mirror, 20);
}
