// The invariant checkers: each broken invariant is named, and random editing
// with folds keeps every invariant after every event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "invariants.h"
#include "rope_check.h"
#include "rope_random.h"
#include "view_fixture.h"

namespace {

// Inner nodes over leaves, each new one over the tree so far and one leaf:
// a tree no operation builds beyond three leaves.
Knot *chain_of_leaves(uint32_t leaves) {
  Knot *root = load("a\n", 2, 64);
  for (uint32_t i = 1; i < leaves; i++) {
    Knot *node = static_cast<Knot *>(malloc(sizeof(Knot)));
    *node =
        Knot{root, load("b", 1, 64), static_cast<uint8_t>(root->depth + 1), 64, root->line_count, root->char_count + 1};
    root = node;
  }
  return root;
}

struct RopeBreak {
  const char *what;                     // the fault expected
  const char *where;                    // and the node it names
  std::function<void(Knot *)> breakage; // applied to a rope of two leaves under the root
  std::function<void(Knot *)> repair;   // undone before the rope is freed
};

TEST(RopeInvariants, NameEachBrokenInvariant) {
  // Two leaves under the root, of capacity 64.
  const std::string text = "aaaaaaaaa\naaaaaaaaa\naaaaaaaaa\nbbbbbbbbb\nbbbbbbbbb\nbbbbbbbbb\nb";
  Knot *saved = nullptr;
  const RopeBreak breaks[] = {
      {"leaf with a nonzero depth", "L", [](Knot *r) { r->left->depth = 1; }, [](Knot *r) { r->left->depth = 0; }},
      {"leaf holds more bytes than its capacity", "R", [](Knot *r) { r->right->chunk_size = r->right->char_count - 1; },
       [](Knot *r) { r->right->chunk_size = 64; }},
      {"leaf's line_count is not its newline count", "L",
       [](Knot *r) {
         r->left->line_count++;
         r->line_count++;
       },
       [](Knot *r) {
         r->left->line_count--;
         r->line_count--;
       }},
      {"empty leaf in a text that has bytes", "R", [](Knot *r) { r->right->char_count = 0; },
       [](Knot *r) { r->right->char_count = 1; }},
      {"inner node with one child", "root",
       [&](Knot *r) {
         saved = r->right;
         r->right = nullptr;
       },
       [&](Knot *r) { r->right = saved; }},
      {"char_count is not the children's sum", "root", [](Knot *r) { r->char_count++; },
       [](Knot *r) { r->char_count--; }},
      {"line_count is not the children's sum", "root", [](Knot *r) { r->line_count--; },
       [](Knot *r) { r->line_count++; }},
      {"depth is not 1 + the deeper child's", "root", [](Knot *r) { r->depth = 3; }, [](Knot *r) { r->depth = 1; }},
      {"chunk_size differs from the left child's", "root", [](Knot *r) { r->chunk_size = 128; },
       [](Knot *r) { r->chunk_size = 64; }},
  };
  for (const RopeBreak &b : breaks) {
    Owned rope(load_string(text, 64));
    ASSERT_EQ(rope.root->depth, 1);
    ASSERT_EQ(check_rope(rope.root), "");
    b.breakage(rope.root);
    Fault fault;
    EXPECT_FALSE(rope_invariants(rope.root, &fault)) << b.what;
    EXPECT_STREQ(fault.what, b.what);
    EXPECT_STREQ(fault.where, b.where) << b.what;
    b.repair(rope.root);
    EXPECT_TRUE(rope_invariants(rope.root, &fault)) << "repaired: " << b.what;
  }

  // Newline counts of the leaves are read only when asked for.
  Owned rope(load_string(text, 64));
  rope.root->left->line_count++;
  rope.root->line_count++;
  Fault fault;
  EXPECT_TRUE(rope_invariants(rope.root, &fault, false));

  // Inner nodes over leaves without balancing: three leaves still balance,
  // four lean too far.
  Owned three(chain_of_leaves(3));
  EXPECT_TRUE(rope_invariants(three.root, &fault)) << fault.what;
  Owned four(chain_of_leaves(4));
  EXPECT_FALSE(rope_invariants(four.root, &fault));
  EXPECT_STREQ(fault.what, "children's depths differ by more than 1");
  EXPECT_STREQ(fault.where, "root");
  EXPECT_TRUE(rope_invariants(nullptr, &fault));
}

constexpr char CTRL_U = 21, CTRL_R = 18, CTRL_F = 6, CTRL_N = 14, CTRL_P = 16, ESC = 27;

void type(Session *editor, char c) {
  KeyEvent event{};
  event.key_type = KEY_CHAR;
  event.c = c;
  handle_editor_event(editor, event);
}

struct EditorBreak {
  const char *what;
  const char *where;
  std::string marked;      // the text with the cursor marked, before the breakage
  ViewSize size;           // the view
  std::vector<Fold> folds; // made with fold() first
  std::function<void(Session *)> breakage;
};

TEST(EditorInvariants, NameEachBrokenInvariant) {
  const std::string lines = "l0\nl1\nl2\nl3\nl4\nl5\nl6\nl7\n";
  const EditorBreak breaks[] = {
      {"line past the text",
       "cursor.row",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) { e->view.selection.head.line = 9; }},
      {"past the end of its line",
       "cursor.col",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) { e->view.selection.head.byte = 3; }},
      // e + U+0301 is one cluster: byte 2 lies inside it.
      {"inside a grapheme cluster",
       "cursor.col",
       "|xe\xcc\x81y\n",
       {5, 10},
       {},
       [](Session *e) { e->view.selection.head.byte = 2; }},
      {"between the CR and LF of its line end",
       "cursor.col",
       "|ab\r\ncd",
       {5, 10},
       {},
       [](Session *e) { e->view.selection.head.byte = 3; }},
      {"before the byte order mark",
       "cursor.col",
       "\xEF\xBB\xBF|ab",
       {5, 10},
       {},
       [](Session *e) { e->view.selection.head.byte = 0; }},
      {"on a line hidden in a fold",
       "cursor.row",
       "|" + lines,
       {5, 10},
       {{2, 4}},
       [](Session *e) { e->view.selection.head.line = 3; }},
      {"not a multiple of the view width",
       "scroll.col",
       "|" + std::string(25, 'x'),
       {5, 10},
       {},
       [](Session *e) { e->view.scroll.cells = 5; }},
      {"line past the text", "scroll.row", "|" + lines, {5, 10}, {}, [](Session *e) { e->view.scroll.line = 20; }},
      {"on a hidden line", "scroll.row", lines + "|", {5, 10}, {{2, 4}}, [](Session *e) { e->view.scroll.line = 3; }},
      {"inside a fold head's one row",
       "scroll.col",
       lines + "|",
       {5, 10},
       {{2, 4}},
       [](Session *e) {
         e->view.scroll = ScrollPos{2, 10};
       }},
      {"past the rows of its line",
       "scroll.col",
       std::string(25, 'x') + "\n|",
       {5, 10},
       {},
       [](Session *e) {
         e->view.scroll = ScrollPos{0, 30};
       }},
      {"the cursor is above the view", "scroll", "|" + lines, {5, 10}, {}, [](Session *e) { e->view.scroll.line = 2; }},
      {"the cursor is above the view",
       "scroll",
       std::string(25, 'x') + "|",
       {5, 10},
       {},
       [](Session *e) {
         e->view.selection.head.byte = 3; // row 0 of the line, with the view starting at row 1
         e->view.scroll.cells = 10;
       }},
      // Rows 0-4 are in view: line 5 is the sixth row.
      {"the cursor is below the view",
       "scroll",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) { e->view.selection.head.line = 5; }},
      {"the cursor is below the view",
       "scroll",
       "|" + std::string(55, 'x'),
       {5, 10},
       {},
       [](Session *e) { e->view.selection.head.byte = 50; }},
      {"on a line hidden in a fold",
       "cursor.row",
       "|" + lines,
       {5, 10},
       {{2, 4}},
       [](Session *e) { e->view.selection.head.line = 2; }},
      {"a fold ends before it starts",
       "folds",
       "|" + lines,
       {5, 10},
       {{2, 4}},
       [](Session *e) { e->buffer.folds[0].end = 1; }},
      {"folds out of order or overlapping",
       "folds",
       "|" + lines,
       {5, 10},
       {{2, 3}, {5, 6}},
       [](Session *e) { e->buffer.folds[1].start = 3; }},
      {"folds out of order or overlapping",
       "folds",
       "|" + lines,
       {5, 10},
       {{2, 3}, {5, 6}},
       [](Session *e) { std::swap(e->buffer.folds[0], e->buffer.folds[1]); }},
      {"a fold past the last line",
       "folds",
       "|" + lines,
       {5, 10},
       {{5, 6}},
       [](Session *e) { e->buffer.folds[0].end = 9; }},
      {"past the end of its line",
       "selection.anchor",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) {
         e->view.selection.anchor = TextPos{1, 99};
       }},
      {"shows another buffer than the session's",
       "view.buffer",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) {
         static Buffer other;
         other.text.root = e->buffer.text.root;
         e->view.buffer = &other;
       }},
      {"went back", "text_version", "|" + lines, {5, 10}, {}, [](Session *e) { e->buffer.text.version = 3; }},
      {"ahead of the text",
       "spans_version",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) { e->buffer.colouring.spans_version = 99; }},
      {"remembers another extent than its line's",
       "line_memo",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) { e->view.line_memo = LineMemo{e->buffer.text.root, e->buffer.text.version, 2, 6, 3, 3}; }},
      {"the newest change done is not in the text",
       "history",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) {
         type(e, 'x');
         e->buffer.history.done.back().sets.back().bytes.back() = 'y';
       }},
      {"what the next redo removes is not in the text",
       "history",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) {
         type(e, 'x');
         type(e, CTRL_U);
         ChangeSet &set = e->buffer.history.undone.back().sets.front();
         set.changes.front().removed = 2;
         set.removed_bytes = "zz";
       }},
      {"a step without changes",
       "history",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) { e->buffer.history.done.push_back(HistoryStep{}); }},
      {"bytes is not its steps' sum",
       "history",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) {
         type(e, 'x');
         e->buffer.history.bytes++;
       }},
      {"over its limit",
       "history",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) {
         type(e, 'x');
         type(e, '\t'); // a step of its own
         e->buffer.history.limit = 1;
       }},
      {"marks out of order",
       "row_marks",
       "|" + lines,
       {5, 10},
       {},
       [](Session *e) {
         e->view.row_marks.marks = {{100, 10}, {90, 20}};
       }},
  };
  for (const EditorBreak &b : breaks) {
    SCOPED_TRACE(std::string(b.where) + ": " + b.what);
    EditorPtr editor = make_marked_editor(b.marked, b.size);
    for (const Fold &f : b.folds) fold_in_view(&editor->view, f.start, f.end);
    ensure_scroll(&editor->view);
    editor->buffer.text.version = 10;
    Fault fault;
    ASSERT_TRUE(editor_invariants(editor.get(), 5, &fault)) << fault.where << ": " << fault.what;
    b.breakage(editor.get());
    EXPECT_FALSE(editor_invariants(editor.get(), 5, &fault));
    EXPECT_STREQ(fault.what, b.what);
    EXPECT_STREQ(fault.where, b.where);
  }
}

// Texts mixing what the cursor and the view must step over whole: combining
// marks, wide characters, emoji sequences, CR LF, control bytes.
std::string random_text(std::mt19937 &rng) {
  static const char *const pieces[] = {"a",
                                       "b",
                                       " ",
                                       "\n",
                                       "\n",
                                       "e\xcc\x81",
                                       "\xe4\xb8\xad",
                                       "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd",
                                       "\r\n",
                                       "\t",
                                       "\x01",
                                       "xyzxyzxyzxyzxyzxyz"};
  // Some texts start with a byte order mark, which the cursor never passes.
  std::string text = rng() % 4 == 0 ? "\xEF\xBB\xBF" : "";
  uint32_t n = rng() % 120;
  for (uint32_t i = 0; i < n; i++) text += pieces[rng() % (sizeof(pieces) / sizeof(pieces[0]))];
  return text;
}

KeyEvent random_key(std::mt19937 &rng) {
  KeyEvent event{};
  uint32_t pick = rng() % 10;
  if (pick < 5) {
    // With Shift they select, with Alt Up and Down move lines, with Ctrl
    // Left and Right move by word; Shift-Tab dedents, Alt-Backspace and
    // Ctrl-Delete erase words; Home and End go to a line's first and last
    // places (past a byte order mark, before a CR LF).
    static const uint8_t arrows[] = {SK_UP,  SK_DOWN,    SK_LEFT,      SK_RIGHT, SK_HOME,
                                     SK_END, SK_BACKTAB, SK_BACKSPACE, SK_DELETE};
    static const uint8_t mods[] = {MOD_NONE, MOD_NONE, MOD_SHIFT, MOD_SHIFT, MOD_ALT, MOD_CTRL, MOD_CTRL | MOD_SHIFT};
    event.key_type = KEY_SPECIAL;
    event.special_key = arrows[rng() % std::size(arrows)];
    event.special_modifier = mods[rng() % std::size(mods)];
    return event;
  }
  // Find too: Ctrl-F opens its prompt, the letters make the pattern, Enter
  // or Esc closes it, Ctrl-N and Ctrl-P go from match to match; and Ctrl-T,
  // which folds and unfolds.
  // The clip's keys, Ctrl-A, Ctrl-D and Ctrl-Space too.
  static const char chars[] = {'x', ' ',         '\t', '\r', 127, 127, CTRL_U, CTRL_R, CTRL_F, CTRL_N, CTRL_P,
                               ESC, BYTE_CTRL_T, 24,   11,   3,   22,  22,     1,      4,      0};
  event.key_type = KEY_CHAR;
  event.c = chars[rng() % sizeof(chars)];
  return event;
}

// Whatever keys come, with folds made between them (Ctrl-T among the keys),
// every invariant holds after every event, in every build.
TEST(EditorInvariants, HoldAfterRandomEventsAndFolds) {
  std::mt19937 rng(17);
  for (int round = 0; round < 300; round++) {
    ViewSize size{1 + static_cast<uint32_t>(rng() % 6), 1 + static_cast<uint32_t>(rng() % 12)};
    EditorPtr editor = make_editor(random_text(rng), size);
    for (int step = 0; step < 80; step++) {
      if (rng() % 12 == 0) {
        uint32_t last = editor->buffer.text.root->line_count;
        uint32_t start = rng() % (last + 1), end = start + rng() % 4;
        // A fold over the cursor moves it to a line that stays shown; none is
        // made while Find prompts, as no key could make one then.
        if (!editor->find.prompting) fold_in_view(&editor->view, start, end);
      }
      KeyEvent event = random_key(rng);
      uint64_t before = editor->buffer.text.version;
      handle_editor_event(editor.get(), event);
      Fault fault;
      ASSERT_TRUE(editor_invariants(editor.get(), before, &fault))
          << "round " << round << " step " << step << ": " << fault.where << ": " << fault.what << "\n"
          << marked_text(editor.get());
    }
  }
}

#ifdef KNOT_CHECKS
// Debug and sanitizer builds stop at the first event that leaves a fault.
TEST(EditorInvariantsDeathTest, CheckedAfterEveryEvent) {
  EditorPtr editor = make_marked_editor("ab|c\nd\n", ViewSize{5, 10});
  editor->view.row_marks.marks = {{100, 10}, {90, 20}};
  KeyEvent right{};
  right.key_type = KEY_SPECIAL;
  right.special_key = SK_RIGHT;
  EXPECT_DEATH(handle_editor_event(editor.get(), right), "row_marks: marks out of order");
}
#endif

} // namespace
