// The worker's cycle with the real grammar and query: spans equal those of a
// fresh parse after edits between cycles and edits landing mid-parse; cycles
// cut short by the run's end, by a test, or by their budget; the window a
// cycle colours; the colouring limit as the text grows and shrinks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "highlight_support.h"
#include "run_flags.h"
#include "ts.h"

namespace {

const char *sample = "# A small account\n"
                     "=begin\nnotes\n=end\n"
                     "class Account < Base\n"
                     "  LIMIT = 10\n"
                     "  attr_reader :owner\n"
                     "  def initialize(owner, balance = 0, *rest, key: 1, &blk)\n"
                     "    @owner = \"#{owner} \\t\"\n"
                     "    @@count ||= 0\n"
                     "    $log.puts(owner: owner, 'x' => /a+b/i)\n"
                     "    text = <<~EOS\n      due #{balance}\n    EOS\n"
                     "    [1, 2.5, 3r, nil, true, self].each { |v| yield v unless v }\n"
                     "  end\n"
                     "end\n";

// A Ruby text of at least n bytes: the sample, repeated.
std::string ruby_text(size_t n) {
  std::string text;
  while (text.size() < n) text += sample;
  return text;
}

// Clears `running` for the test's scope only, whatever the outcome.
struct RunningGuard {
  ~RunningGuard() { running = true; }
};

struct EditorGuard {
  Session *editor;
  ~EditorGuard() { free_editor(editor); }
};

// What the progress hook does at its call number at_call (from 1) of the
// step: an edit as the main thread would make it, clearing `running`, or
// cutting the step short. It counts every call.
struct Interrupt {
  CycleStep step = CYCLE_PARSE;
  int at_call = 1;
  enum { EDIT, STOP_RUNNING, CUT } what = EDIT;
  uint32_t pos = 0;
  std::string text;
  int calls = 0;
};
Interrupt interrupt;
// The session whose worker cycle the hook interrupts.
Session *hooked = nullptr;

bool interrupting(Text *, Colouring *, CycleStep step) {
  Session *editor = hooked;
  if (step != interrupt.step || ++interrupt.calls != interrupt.at_call) return false;
  if (interrupt.what == Interrupt::STOP_RUNNING) running = false;
  if (interrupt.what == Interrupt::EDIT) edit_editor(editor, interrupt.pos, 0, interrupt.text);
  return interrupt.what == Interrupt::CUT;
}

struct HookGuard {
  HookGuard(Session *editor, Interrupt setup) {
    interrupt = setup;
    hooked = editor;
    cycle_hook = interrupting;
  }
  ~HookGuard() {
    cycle_hook = nullptr;
    hooked = nullptr;
  }
};

struct BudgetGuard {
  CycleBudget saved = cycle_budget;
  ~BudgetGuard() { cycle_budget = saved; }
};

bool fresh_now(Session *editor) { return published_spans(editor) == fresh_spans(editor, editor_text(editor)); }

} // namespace

TEST(SpanCollection, FirstCycleGivesTheCapturesOfADirectWalk) {
  Session *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  ASSERT_NE(editor->buffer.colouring.query, nullptr);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  ASSERT_NE(editor->buffer.colouring.tree, nullptr);
  std::vector<SpanKey> spans = published_spans(editor);
  EXPECT_GT(spans.size(), 80u);
  EXPECT_EQ(spans, fresh_spans(editor, sample));
  // Published sorted by start, every span styled from the table.
  for (size_t i = 1; i < editor->buffer.colouring.spans.size(); i++)
    EXPECT_LE(editor->buffer.colouring.spans[i - 1].start, editor->buffer.colouring.spans[i].start);
  EXPECT_EQ(editor->buffer.colouring.spans.reach.size(), editor->buffer.colouring.spans.size());

  Session *empty = make_highlight_editor("");
  EditorGuard empty_guard{empty};
  ts_collect_spans(&empty->buffer.text, &empty->buffer.colouring);
  EXPECT_NE(empty->buffer.colouring.tree, nullptr);
  EXPECT_TRUE(empty->buffer.colouring.spans.empty());
  EXPECT_FALSE(worker_has_work(&empty->buffer.text, &empty->buffer.colouring));
}

TEST(SpanCollection, IdleCycleChangesNothing) {
  Session *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  EXPECT_TRUE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  const TSTree *tree = editor->buffer.colouring.tree;
  const Span *spans = editor->buffer.colouring.spans.data();
  uint64_t version = editor->buffer.colouring.spans_version;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_EQ(editor->buffer.colouring.tree, tree);
  EXPECT_EQ(editor->buffer.colouring.spans.data(), spans);
  EXPECT_EQ(editor->buffer.colouring.spans_version, version);
  edit_editor(editor, 0, 0, "x");
  EXPECT_TRUE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_NE(editor->buffer.colouring.spans_version, version) << "an edit is news";
  EXPECT_TRUE(fresh_now(editor));
}

TEST(SpanCollection, SeveralEditsBetweenCycles) {
  Session *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  edit_editor(editor, 0, 0, "x = \"open\n"); // opens a string over what follows
  edit_editor(editor, 5, 4, "");             // erases part of it
  edit_editor(editor, 20, 0, "# note\n");    // a comment in the middle
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_TRUE(fresh_now(editor));
}

// An edit made while a parse runs does not throw the parse away: it stands,
// published for the text it read, and the next cycle applies the edit and
// gives exactly the spans of the final text. The first parse, with no tree
// yet, is no different.
TEST(SpanCollection, EditLandingMidParseStillPublishes) {
  for (bool first_parse : {true, false}) {
    SCOPED_TRACE(first_parse ? "first parse" : "a reparse");
    std::string text = ruby_text(12000);
    Session *editor = make_highlight_editor(text);
    EditorGuard guard{editor};
    if (!first_parse) {
      ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
      // An unclosed quote turns the rest into one string: the reparse reads on.
      edit_editor(editor, uint32_t(strlen(sample)), 0, "\"");
      text = editor_text(editor);
    }
    uint64_t read_version = editor->buffer.text.version;
    {
      HookGuard hook(editor, {CYCLE_PARSE, 2, Interrupt::EDIT, 30, "# c\n"});
      ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
      ASSERT_GE(interrupt.calls, 2);
    }
    EXPECT_EQ(editor->buffer.colouring.spans_version, read_version);
    EXPECT_EQ(published_spans(editor), fresh_spans(editor, text)) << "the spans of the text the parse read";
    EXPECT_TRUE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    EXPECT_EQ(editor->buffer.colouring.spans_version, editor->buffer.text.version);
    EXPECT_TRUE(fresh_now(editor));
  }
}

// A step cut short installs and publishes nothing; the cycle after it starts
// from the newest text and tree. Cut by a test it asks to be redone at once;
// cut by the run's end it does not.
TEST(SpanCollection, CutShortCyclesPublishNothing) {
  RunningGuard restore;
  for (CycleStep step : {CYCLE_PARSE, CYCLE_QUERY}) {
    for (auto what : {Interrupt::CUT, Interrupt::STOP_RUNNING}) {
      SCOPED_TRACE(std::string(step == CYCLE_PARSE ? "parse" : "query") + (what == Interrupt::CUT ? " cut" : " stop"));
      Session *editor = make_highlight_editor(ruby_text(12000));
      EditorGuard guard{editor};
      ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
      std::vector<SpanKey> before = published_spans(editor);
      edit_editor(editor, 10, 0, "'");
      {
        HookGuard hook(editor, {step, 1, what, 0, ""});
        ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
        ASSERT_EQ(interrupt.calls, 1);
      }
      EXPECT_EQ(published_spans(editor), before);
      EXPECT_EQ(editor->buffer.colouring.redo.load(), what == Interrupt::CUT);
      running = true;
      EXPECT_TRUE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
      ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
      EXPECT_TRUE(fresh_now(editor));
    }
  }
}

// Past its budget a step gives the text up: no spans for it, so nothing
// stale shows, and no work until the text or the view moves; then it tries
// again.
TEST(SpanCollection, StepOverBudgetGivesTheTextUp) {
  BudgetGuard restore;
  for (CycleStep step : {CYCLE_PARSE, CYCLE_QUERY}) {
    SCOPED_TRACE(step == CYCLE_PARSE ? "parse" : "query");
    Session *editor = make_highlight_editor(ruby_text(20000));
    EditorGuard guard{editor};
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    ASSERT_FALSE(editor->buffer.colouring.spans.empty());
    edit_editor(editor, 0, 0, "x");
    (step == CYCLE_PARSE ? cycle_budget.parse_ms : cycle_budget.query_ms) = 0;
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    EXPECT_TRUE(editor->buffer.colouring.spans.empty());
    EXPECT_EQ(editor->buffer.colouring.spans_version, editor->buffer.text.version);
    EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
    cycle_budget = restore.saved;
    edit_editor(editor, 0, 1, "");
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    EXPECT_TRUE(fresh_now(editor));
  }
}

// Unclosed interpolations, "#{ over and over, parse to one flat run of
// tokens, each a match of its own, and each step of the query over them
// costs the run's length: the budget still ends the query there.
TEST(SpanCollection, QueryBudgetHoldsOverAFlatRunOfMatches) {
  BudgetGuard restore;
  std::string text;
  for (int i = 0; i < 10000; i++) text += "\"#{";
  Session *editor = make_highlight_editor(text + "\n");
  EditorGuard guard{editor};
  cycle_budget.query_ms = 0;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  ASSERT_NE(editor->buffer.colouring.tree, nullptr);
  EXPECT_GT(ts_node_child_count(ts_tree_root_node(editor->buffer.colouring.tree)), 10000u) << "not the flat run";
  EXPECT_TRUE(editor->buffer.colouring.spans.empty()) << "the query ran to its end past its budget";
  EXPECT_EQ(editor->buffer.colouring.spans_version, editor->buffer.text.version);
  EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
}

// A cycle colours the window in view: spans that lie wholly outside it are
// not published. A move of the view alone is work, answered without a parse.
TEST(SpanCollection, CycleColoursTheWindowInView) {
  std::string text = ruby_text(40000);
  Session *editor = make_highlight_editor(text);
  EditorGuard guard{editor};
  editor->view.size = ViewSize{10, 80};
  uint32_t middle = uint32_t(text.find('\n', 20000) + 1);
  record_view(editor->buffer.text, &editor->buffer.colouring, editor->view.size.rows, editor->view.size.cols, middle,
              middle + 300);
  ByteRange window = colouring_window(editor->buffer.colouring, uint32_t(text.size()));
  EXPECT_LT(window.start, middle);
  EXPECT_GT(window.end, middle + 300);
  EXPECT_LT(window.end - window.start, 10000u) << "ten lines above and below, not the whole text";
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  ASSERT_FALSE(editor->buffer.colouring.spans.empty());
  for (const Span &span : editor->buffer.colouring.spans)
    EXPECT_TRUE(span.end >= window.start && span.start <= window.end);
  EXPECT_EQ(drawn_styles(editor, window), fresh_styles(editor, text, window));

  record_view(editor->buffer.text, &editor->buffer.colouring, editor->view.size.rows, editor->view.size.cols, 100, 400);
  EXPECT_TRUE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  {
    HookGuard hook(editor, {CYCLE_PARSE, 1, Interrupt::CUT, 0, ""});
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    EXPECT_EQ(interrupt.calls, 0) << "the tree stands for the text already";
  }
  EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  window = colouring_window(editor->buffer.colouring, uint32_t(text.size()));
  EXPECT_EQ(window.start, 0u);
  EXPECT_EQ(drawn_styles(editor, window), fresh_styles(editor, text, window));
}

// Colouring follows the text's size: past the limit the spans, the tree and
// the copy go; back within it the next cycle parses afresh.
TEST(SpanCollection, ColouringLimitFollowsTheText) {
  std::string text = ruby_text(COLOURING_LIMIT - 10).substr(0, COLOURING_LIMIT - 10);
  Session *editor = make_highlight_editor(text);
  EditorGuard guard{editor};
  editor->view.size = ViewSize{24, 80};
  record_view(editor->buffer.text, &editor->buffer.colouring, editor->view.size.rows, editor->view.size.cols, 0, 2000);
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  ASSERT_FALSE(editor->buffer.colouring.spans.empty());

  edit_editor(editor, 0, 0, std::string(20, '#'));
  EXPECT_FALSE(editor->buffer.colouring.on.load());
  EXPECT_TRUE(drawn_styles(editor, ByteRange{0, 100}) == std::vector<const Highlight *>(100, nullptr));
  EXPECT_TRUE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_EQ(editor->buffer.colouring.tree, nullptr);
  EXPECT_TRUE(editor->buffer.colouring.spans.empty());
  EXPECT_EQ(editor->buffer.colouring.text, nullptr);
  EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  edit_editor(editor, 100, 0, "x"); // still past it: nothing to do
  EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));

  edit_editor(editor, 0, 21, "");
  EXPECT_TRUE(editor->buffer.colouring.on.load());
  EXPECT_TRUE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  ByteRange window = colouring_window(editor->buffer.colouring, COLOURING_LIMIT);
  EXPECT_EQ(drawn_styles(editor, window), fresh_styles(editor, editor_text(editor), window));
}

TEST(SpanCollection, LargeFileOpensWithoutColouring) {
  std::string path = "/tmp/knot_spans_big_XXXXXX";
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  std::string text = ruby_text(COLOURING_LIMIT + 1).substr(0, COLOURING_LIMIT + 1);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  Session *editor = new_editor(path.c_str(), CellPos{0, 0}, ViewSize{24, 80});
  unlink(path.c_str());
  ASSERT_NE(editor, nullptr);
  EditorGuard guard{editor};
  EXPECT_FALSE(editor->buffer.colouring.on.load());
  EXPECT_FALSE(worker_has_work(&editor->buffer.text, &editor->buffer.colouring));
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_EQ(editor->buffer.colouring.tree, nullptr);
  EXPECT_TRUE(editor->buffer.colouring.spans.empty());
}

// A parser without a language returns no tree: the cycle installs nothing new
// and keeps the edits for the next parse.
TEST(SpanCollection, ParseThatReturnsNullInstallsNothing) {
  Session *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  TSParser *working = editor->buffer.colouring.parser;
  TSParser *broken = ts_parser_new();
  editor->buffer.colouring.parser = broken;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_EQ(editor->buffer.colouring.tree, nullptr);
  EXPECT_TRUE(editor->buffer.colouring.spans.empty());

  editor->buffer.colouring.parser = working;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  std::vector<SpanKey> published = published_spans(editor);
  edit_editor(editor, 0, 0, "\"");
  editor->buffer.colouring.parser = broken;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_NE(editor->buffer.colouring.tree, nullptr);
  EXPECT_EQ(published_spans(editor), published);

  editor->buffer.colouring.parser = working;
  ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
  EXPECT_TRUE(fresh_now(editor));
  ts_parser_delete(broken);
}

// A large text's first cycle publishes the window's colours from a parse of
// the text up to a little past the window before the whole text is parsed:
// held back at the whole parse, the frame already has colours, and they are
// the ones a fresh parse of the whole text gives there (where the text parses
// the same up to the window's end); the whole parse then publishes its own.
TEST(SpanCollection, AFirstParseOfTheRowsInViewColoursThemFirst) {
  std::string text = ruby_text(600 * 1024);
  Session *editor = make_highlight_editor(text);
  EditorGuard guard{editor};
  Text &t = editor->buffer.text;
  Colouring &c = editor->buffer.colouring;
  record_view(t, &c, 24, 80, 0, line_to_byte(t.root, 24, nullptr));
  // The whole parse is the one that starts once spans are out.
  cycle_hook = [](Text *, Colouring *colouring, CycleStep step) {
    return step == CYCLE_PARSE && colouring->spans_published;
  };
  ts_collect_spans(&t, &c);
  cycle_hook = nullptr;
  ASSERT_TRUE(c.spans_published) << "no colours before the whole text was parsed";
  EXPECT_EQ(c.tree, nullptr) << "the whole parse was to be held back";
  ByteRange window = c.window;
  EXPECT_EQ(window.start, 0u);
  EXPECT_GT(window.end, 24u * 20);
  EXPECT_LT(window.end, text.size() / 2);
  std::vector<const Highlight *> first = drawn_styles(editor, window);
  EXPECT_EQ(first, fresh_styles(editor, text, window));
  ts_collect_spans(&t, &c);
  ASSERT_NE(c.tree, nullptr);
  EXPECT_EQ(drawn_styles(editor, c.window), fresh_styles(editor, text, c.window));
  EXPECT_FALSE(worker_has_work(&t, &c));
}
