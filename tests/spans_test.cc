// The worker's cycle with the real grammar and query: spans equal those of a
// fresh parse after edits between cycles, edits during a parse, a stopped
// run and random editing; the read callback's chunks; the size bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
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
  Editor *editor;
  ~EditorGuard() { free_editor(editor); }
};

} // namespace

TEST(SpanCollection, FirstCycleGivesTheCapturesOfADirectWalk) {
  Editor *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  ASSERT_NE(editor->query, nullptr);
  ts_collect_spans(editor);
  ASSERT_NE(editor->tree, nullptr);
  std::vector<SpanKey> spans = published_spans(editor);
  EXPECT_GT(spans.size(), 80u);
  EXPECT_EQ(spans, fresh_spans(editor, sample));
  // Published sorted by start, every span styled from the table.
  for (size_t i = 1; i < editor->spans.size(); i++) EXPECT_LE(editor->spans[i - 1].start, editor->spans[i].start);
  EXPECT_EQ(editor->spans.reach.size(), editor->spans.size());
}

TEST(SpanCollection, ReadCallbackChunks) {
  struct ChunkCase {
    uint32_t offset;
    uint32_t expected;
  };
  const ChunkCase cases[] = {{0, 4096}, {4096, 4096}, {8000, 192}, {8192, 0}, {9000, 0}};
  std::string text = ruby_text(8192).substr(0, 8192);
  Editor *editor = make_highlight_editor(text);
  EditorGuard guard{editor};
  TSLoad load{editor, nullptr, editor->text_version};
  for (const ChunkCase &c : cases) {
    uint32_t got = 99;
    const char *bytes = read_ts(&load, c.offset, TSPoint{0, 0}, &got);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(got, c.expected) << c.offset;
    EXPECT_EQ(std::string(bytes, got), text.substr(std::min<size_t>(c.offset, text.size()), got));
  }
  free(load.prev);

  Editor *empty = make_highlight_editor("");
  EditorGuard empty_guard{empty};
  TSLoad empty_load{empty, nullptr, empty->text_version};
  uint32_t got = 99;
  EXPECT_NE(read_ts(&empty_load, 0, TSPoint{0, 0}, &got), nullptr);
  EXPECT_EQ(got, 0u);
  ts_collect_spans(empty);
  EXPECT_NE(empty->tree, nullptr);
  EXPECT_TRUE(empty->spans.empty());
}

TEST(SpanCollection, IdleCycleChangesNothing) {
  Editor *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  ts_collect_spans(editor);
  const TSTree *tree = editor->tree;
  const Span *spans = editor->spans.data();
  uint64_t version = editor->spans_version;
  ts_collect_spans(editor);
  ts_collect_spans(editor);
  EXPECT_EQ(editor->tree, tree);
  EXPECT_EQ(editor->spans.data(), spans);
  EXPECT_EQ(editor->spans_version, version);
  edit_editor(editor, 0, 0, "x");
  ts_collect_spans(editor);
  EXPECT_NE(editor->spans_version, version) << "an edit is news";
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, editor_text(editor)));
}

TEST(SpanCollection, SeveralEditsBetweenCycles) {
  Editor *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  ts_collect_spans(editor);
  edit_editor(editor, 0, 0, "x = \"open\n"); // opens a string over what follows
  edit_editor(editor, 5, 4, "");             // erases part of it
  edit_editor(editor, 20, 0, "# note\n");    // a comment in the middle
  ts_collect_spans(editor);
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, editor_text(editor)));
}

namespace {

// Makes one edit, or clears `running`, when the parse asks for chunk number
// at_call (counting from 1).
struct MidParseEdit {
  int at_call = 2;
  uint32_t pos = 0;
  std::string text;
  bool stop_running = false;
  int calls = 0;
};
MidParseEdit mid_parse;

void edit_mid_parse(Editor *editor, uint32_t byte_index) {
  (void)byte_index;
  if (++mid_parse.calls != mid_parse.at_call) return;
  if (mid_parse.stop_running) running = false;
  else edit_editor(editor, mid_parse.pos, 0, mid_parse.text);
}

struct HookGuard {
  explicit HookGuard(MidParseEdit setup) {
    mid_parse = setup;
    read_ts_hook = edit_mid_parse;
  }
  ~HookGuard() { read_ts_hook = nullptr; }
};

} // namespace

// An edit between two chunks of one parse: nothing is published for that
// cycle, and the next one gives exactly the spans of the final text.
TEST(SpanCollection, EditLandingBetweenTwoChunks) {
  std::string text = sample;
  while (text.size() < 12000) text += "total = total + 1\n";
  Editor *editor = make_highlight_editor(text);
  EditorGuard guard{editor};
  ts_collect_spans(editor);
  // An unclosed quote turns the rest of the text into one string, so the
  // reparse reads every chunk from here on.
  edit_editor(editor, uint32_t(strlen(sample)), 0, "\"");
  std::vector<SpanKey> before = published_spans(editor);
  {
    // A parse that went on reading after this edit would describe a text
    // that never existed.
    HookGuard hook({2, 30, "\"", false});
    ts_collect_spans(editor);
    EXPECT_GE(mid_parse.calls, 2);
  }
  EXPECT_EQ(published_spans(editor), before);
  ASSERT_NE(editor->tree, nullptr);
  ts_collect_spans(editor);
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, editor_text(editor)));
  edit_editor(editor, 30, 1, "");
  ts_collect_spans(editor);
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, editor_text(editor)));
}

// The first parse has no tree to take edit records, so an edit during it
// leaves the tree null.
TEST(SpanCollection, EditDuringTheFirstParse) {
  Editor *editor = make_highlight_editor(ruby_text(12000));
  EditorGuard guard{editor};
  {
    HookGuard hook({2, 30, "\"", false});
    ts_collect_spans(editor);
  }
  EXPECT_EQ(editor->tree, nullptr);
  EXPECT_TRUE(editor->spans.empty());
  ts_collect_spans(editor);
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, editor_text(editor)));
}

TEST(SpanCollection, RunningClearedMidParsePublishesNothing) {
  RunningGuard restore;
  Editor *editor = make_highlight_editor(ruby_text(12000));
  EditorGuard guard{editor};
  {
    HookGuard hook({2, 0, "", true});
    ts_collect_spans(editor);
  }
  EXPECT_EQ(editor->tree, nullptr);
  EXPECT_TRUE(editor->spans.empty());
  running = true;
  ts_collect_spans(editor);
  std::vector<SpanKey> published = published_spans(editor);
  EXPECT_EQ(published, fresh_spans(editor, editor_text(editor)));

  // With a tree: the cut-short parse is not installed either.
  edit_editor(editor, 10, 0, "'");
  {
    HookGuard hook({1, 0, "", true});
    ts_collect_spans(editor);
  }
  EXPECT_EQ(published_spans(editor), published);
  running = true;
  ts_collect_spans(editor);
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, editor_text(editor)));
}

TEST(SpanCollection, FileOverOneMebibyteNeverGetsATree) {
  for (size_t size : {1048576u, 1048577u}) {
    std::string path = "/tmp/knot_spans_big_XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    std::string text = ruby_text(size).substr(0, size);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    Editor *editor = new_editor(path.c_str(), Coord{0, 0}, Coord{24, 80});
    unlink(path.c_str());
    ASSERT_NE(editor, nullptr);
    EditorGuard guard{editor};
    EXPECT_EQ(editor->parser != nullptr, size == 1048576u);
    if (size > 1048576u) {
      ts_collect_spans(editor);
      EXPECT_EQ(editor->tree, nullptr);
      EXPECT_TRUE(editor->spans.empty());
    }
  }
}

// Random insertions and deletions of Ruby fragments, each batch followed by a
// cycle; after every cycle the spans are those of a fresh parse.
TEST(SpanCollection, RandomEditsMatchAFreshParse) {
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
  };
  std::mt19937 rng(20240611);
  Editor *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  ts_collect_spans(editor);
  std::string text = sample;
  for (int cycle = 0; cycle < 150; cycle++) {
    int edits = 1 + rng() % 3;
    for (int k = 0; k < edits; k++) {
      uint32_t pos = rng() % (text.size() + 1);
      if (rng() % 3 == 0 && !text.empty()) {
        uint32_t len = std::min<uint32_t>(1 + rng() % 12, text.size() - pos);
        edit_editor(editor, pos, len, "");
        text.erase(pos, len);
      } else {
        std::string fragment = fragments[rng() % (sizeof fragments / sizeof *fragments)];
        edit_editor(editor, pos, 0, fragment);
        text.insert(pos, fragment);
      }
    }
    ts_collect_spans(editor);
    ASSERT_EQ(editor_text(editor), text);
    ASSERT_EQ(published_spans(editor), fresh_spans(editor, text)) << "cycle " << cycle << "\n" << text;
  }
}

// A parser without a language returns no tree: the cycle installs nothing new
// and keeps the edits for the next parse.
TEST(SpanCollection, ParseThatReturnsNullInstallsNothing) {
  Editor *editor = make_highlight_editor(sample);
  EditorGuard guard{editor};
  TSParser *working = editor->parser;
  TSParser *broken = ts_parser_new();
  editor->parser = broken;
  ts_collect_spans(editor);
  EXPECT_EQ(editor->tree, nullptr);
  EXPECT_TRUE(editor->spans.empty());

  editor->parser = working;
  ts_collect_spans(editor);
  std::vector<SpanKey> published = published_spans(editor);
  edit_editor(editor, 0, 0, "\"");
  editor->parser = broken;
  ts_collect_spans(editor);
  EXPECT_NE(editor->tree, nullptr);
  EXPECT_EQ(published_spans(editor), published);

  editor->parser = working;
  ts_collect_spans(editor);
  EXPECT_EQ(published_spans(editor), fresh_spans(editor, editor_text(editor)));
  ts_parser_delete(broken);
}
