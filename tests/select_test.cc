// Selection and the commands on it, words and lines: for each run of keys,
// the text, the cursor ("|") and the selection's anchor ("«") after it; then
// undo, which must bring back the text and the selection as they were
// before, in one step.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "editor.h"
#include "view_fixture.h"

namespace {

struct SelectCase {
  const char *name;
  std::string before; // "|" the cursor, "«" the anchor
  std::string keys;
  std::string after;
};

// One case a row: the table reads across, not down.
// clang-format off
const SelectCase SELECT_CASES[] = {
    // Shift with every motion extends the selection from where it began.
    {"shift-right twice", "ab|cd", "<S-Right><S-Right>", "ab«cd|"},
    {"shift-left", "ab|cd", "<S-Left>", "a|b«cd"},
    {"shift-up keeps the cell", "ab\ncd|", "<S-Up>", "ab|\ncd«"},
    {"shift-down", "a|b\ncd", "<S-Down>", "a«b\nc|d"},
    {"shift-home", "ab c|d", "<S-Home>", "|ab c«d"},
    {"shift-end", "a|bcd", "<S-End>", "a«bcd|"},
    {"shift-ctrl-home", "ab\nc|d", "<S-C-Home>", "|ab\nc«d"},
    {"shift-ctrl-end", "a|b\ncd", "<S-C-End>", "a«b\ncd|"},
    {"shift-ctrl-right", "foo| bar baz", "<S-C-Right>", "foo« bar| baz"},
    {"shift-ctrl-left", "foo bar| baz", "<S-C-Left>", "foo |bar« baz"},
    {"shift-pgdn", "l0|\nl1\nl2\nl3\nl4", "<S-PgDn>", "l0«\nl1\nl2\nl3|\nl4"},
    {"shift-pgup", "l0\nl1\nl2\nl3|\nl4", "<S-PgUp>", "l0|\nl1\nl2\nl3«\nl4"},
    {"back over the anchor", "ab|cd", "<S-Right><S-Left><S-Left>", "a|b«cd"},
    {"a plain motion drops it", "ab|cd", "<S-Right><Right>", "abcd|"},
    {"esc drops it", "ab|cd", "<S-Right><Esc>", "abc|d"},
    // Ctrl-Space: motions select until Esc or an edit.
    {"mark then motions", "ab|cd", "<^@><Right><Right>", "ab«cd|"},
    {"mark then a word", "|ab cd", "<^@><C-Right>", "«ab| cd"},
    {"esc ends the mark", "ab|cd", "<^@><Right><Esc><Right>", "abcd|"},
    {"an edit ends the mark", "ab|cd", "<^@><Right>x<Right>", "abxd|"},
    {"select all", "ab\n|cd", "<^A>", "«ab\ncd|"},
    // Typing, a paste, Enter, Backspace and Delete replace the selection.
    {"typing replaces", "a«bc|d", "x", "ax|d"},
    {"typing over a backward selection", "a|bc«d", "x", "ax|d"},
    {"a paste replaces", "a«bc|d", "<Paste>X\nY</Paste>", "aX\nY|d"},
    {"enter replaces", "a«bc|d", "<CR>", "a\n|d"},
    {"backspace removes", "a«bc|d", "<BS>", "a|d"},
    {"delete removes", "a|bc«d", "<Del>", "a|d"},
    {"a word erase removes only the selection", "a«b c|d", "<A-BS>", "a|d"},
    // Tab and Shift-Tab indent and dedent the selected lines.
    {"tab indents the lines", "«a\nb\nc|", "<Tab>", "«  a\n  b\n  c|"},
    {"a selection ending at a line's start leaves it out", "«a\nb\n|c", "<Tab>", "«  a\n  b\n|c"},
    {"tab within one line indents it", "a«b|c", "<Tab>", "  a«b|c"},
    {"tab leaves empty lines alone", "«a\n\nb|", "<Tab>", "«  a\n\n  b|"},
    {"shift-tab dedents", "«  a\n b\nc|", "<S-Tab>", "«a\nb\nc|"},
    {"shift-tab takes one unit", "«     a|", "<S-Tab>", "«   a|"},
    {"shift-tab takes a tab", "«\t\ta|", "<S-Tab>", "«\ta|"},
    {"shift-tab with nothing selected", "  a|b", "<S-Tab>", "a|b"},
    // Cut, copy and paste, char-wise and line-wise.
    {"cut and paste", "a«bc|d", "<^X><End><^V>", "adbc|"},
    {"copy keeps the text and the selection", "a«bc|d", "<^C>", "a«bc|d"},
    {"copy then paste", "a«bc|d", "<^C><End><^V>", "abcdbc|"},
    {"paste over a selection", "«ab|cd", "<^X><S-Right><^V>", "ab|d"},
    {"ctrl-k cuts the line", "ab\nc|d\nef", "<^K>", "ab\n|ef"},
    {"a line clip goes in at the line's start", "ab\nc|d\nef", "<^K><Right><^V>", "ab\ncd\ne|f"},
    {"ctrl-x with nothing selected cuts the line", "a|b\ncd", "<^X><^V><^V>", "ab\nab\n|cd"},
    {"line cuts in a row gather", "|a\nb\nc\nd", "<^K><^K><Down><^V>", "c\na\nb\n|d"},
    {"a motion between line cuts starts a new clip", "|a\nb\nc", "<^K><Down><^K><^V>", "b\nc\n|"},
    {"the last line's cut ends its line", "a\n|b", "<^K><^V>", "a\nb\n|"},
    {"nothing to cut on an empty last line", "a\n|", "<^K>", "a\n|"},
    {"paste with an empty clip", "a|b", "<^V>", "a|b"},
    {"paste twice", "a«b|", "<^C><Right><^V><^V>", "abbb|"},
    // Word motion: letters, digits and underscore, or other punctuation.
    {"ctrl-right over ascii", "|foo.bar  baz", "<C-Right>", "foo|.bar  baz"},
    {"ctrl-right over punctuation", "foo|.bar  baz", "<C-Right>", "foo.|bar  baz"},
    {"ctrl-right over spaces then a word", "foo.bar|  baz", "<C-Right>", "foo.bar  baz|"},
    {"ctrl-right keeps underscores", "|foo_bar1 x", "<C-Right>", "foo_bar1| x"},
    {"ctrl-right over a run of operators", "a|+=b", "<C-Right>", "a+=|b"},
    {"ctrl-right at a line's end", "ab|\ncd", "<C-Right>", "ab\n|cd"},
    {"ctrl-left", "foo.bar  baz|", "<C-Left><C-Left>", "foo.|bar  baz"},
    {"ctrl-left to the start", "foo|.bar", "<C-Left><C-Left>", "|foo.bar"},
    {"ctrl-left at a line's start", "ab\n|cd", "<C-Left>", "ab|\ncd"},
    {"ctrl-right over cjk", "|日本語 テスト", "<C-Right>", "日本語| テスト"},
    {"ctrl-right between cjk and punctuation", "|漢字、かな", "<C-Right><C-Right>", "漢字、|かな"},
    {"ctrl-right over a combining mark", "|cafe\u0301 bar", "<C-Right>", "cafe\u0301| bar"},
    {"ctrl-left over a combining mark", "x cafe\u0301|", "<C-Left>", "x |cafe\u0301"},
    {"ctrl-right over digits and letters", "|abc123 d", "<C-Right>", "abc123| d"},
    // Word deletion.
    {"alt-backspace", "foo bar|", "<A-BS>", "foo |"},
    {"ctrl-backspace", "foo bar|", "<C-BS>", "foo |"},
    {"alt-backspace over spaces", "foo   |", "<A-BS>", "|"},
    {"ctrl-delete", "foo |bar baz", "<C-Del>", "foo | baz"},
    {"ctrl-delete before spaces", "foo|   bar", "<C-Del>", "foo|"},
    {"alt-backspace at a line's start joins", "a\n|b", "<A-BS>", "a|b"},
    {"ctrl-delete at a line's end joins", "a|\nb", "<C-Del>", "a|b"},
    // Duplicate.
    {"ctrl-d duplicates the line", "a|b\nc", "<^D>", "ab\na|b\nc"},
    {"ctrl-d on the last line", "a\nb|", "<^D>", "a\nb\nb|"},
    {"ctrl-d duplicates the selection", "a«bc|d", "<^D>", "abc«bc|d"},
    // Moving lines.
    {"alt-up", "a\nb|\nc", "<A-Up>", "b|\na\nc"},
    {"alt-down", "a|\nb\nc", "<A-Down>", "b\na|\nc"},
    {"alt-up onto the first line", "a\nb|", "<A-Up>", "b|\na"},
    {"alt-down onto the last line", "a|\nb", "<A-Down>", "b\na|"},
    {"alt-up at the top does nothing", "a|\nb", "<A-Up>", "a|\nb"},
    {"alt-down at the bottom does nothing", "a\nb|", "<A-Down>", "a\nb|"},
    {"alt-down moves the selected lines", "«a\nb|\nc\nd", "<A-Down>", "c\n«a\nb|\nd"},
    {"a selection ending at a line's start moves without it", "«a\n|b\nc", "<A-Down>", "b\n«a\n|c"},
    {"alt-up twice", "a\nb\nc|", "<A-Up><A-Up>", "c|\na\nb"},
};
// clang-format on

void PrintTo(const SelectCase &c, std::ostream *os) { *os << c.name; }

class Select : public testing::TestWithParam<SelectCase> {};

// Undo brings back the text and the selection of before the last key, in
// one step, for every key that changed the text.
TEST_P(Select, TextSelectionAndUndo) {
  const SelectCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, {3, 40});
  std::vector<KeyEvent> script = keys(c.keys);
  std::string before_last;
  for (size_t i = 0; i < script.size(); i++) {
    if (i + 1 == script.size()) before_last = marked_text(editor.get());
    handle_editor_event(editor.get(), script[i]);
    release_event(&script[i]);
  }
  std::string after = marked_text(editor.get());
  EXPECT_EQ(after, c.after);
  if (buffer_text(editor.get()) == buffer_text(make_marked_editor(before_last, {3, 40}).get())) return;
  press(editor.get(), "<^U>");
  EXPECT_EQ(marked_text(editor.get()), before_last) << "undo";
  press(editor.get(), "<^R>");
  EXPECT_EQ(buffer_text(editor.get()), buffer_text(make_marked_editor(c.after, {3, 40}).get())) << "redo";
}

INSTANTIATE_TEST_SUITE_P(Keys, Select, testing::ValuesIn(SELECT_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// Every cut and copy is offered to the system clipboard, but a clip over
// 1 MiB stays in the editor and the message row says so.
TEST(SelectClip, SystemClipboardUpToOneMiB) {
  for (size_t size : {size_t{10}, SYSTEM_CLIP_LIMIT, SYSTEM_CLIP_LIMIT + 1}) {
    SCOPED_TRACE(size);
    EditorPtr editor = make_marked_editor("|" + std::string(size, 'x') + "\nend", {5, 40});
    press(editor.get(), "<S-End><^C>");
    EXPECT_EQ(editor->clip.text.size(), size);
    EXPECT_EQ(editor->clip.to_system, size <= SYSTEM_CLIP_LIMIT);
    EXPECT_EQ(editor->message.text.find("1 MiB") != std::string::npos, size > SYSTEM_CLIP_LIMIT);
    editor->clip.to_system = false;
    press(editor.get(), "<^X>");
    EXPECT_EQ(buffer_text(editor.get()), "\nend");
    EXPECT_EQ(editor->clip.to_system, size <= SYSTEM_CLIP_LIMIT);
    press(editor.get(), "<^V>");
    EXPECT_EQ(buffer_text(editor.get()), std::string(size, 'x') + "\nend");
  }
}

// Ctrl-C as a key interrupts only with nothing to copy, or in the prompt.
TEST(SelectClip, CtrlCInterruptsOnlyWithNothingSelected) {
  EditorPtr editor = make_marked_editor("a«bc|d", {5, 40});
  KeyEvent ctrl_c = key_char(3);
  EXPECT_FALSE(key_interrupts(editor.get(), ctrl_c));
  EXPECT_TRUE(interrupt_copies(editor.get()));
  EXPECT_EQ(editor->clip.text, "bc");
  press(editor.get(), "<Esc>");
  EXPECT_TRUE(key_interrupts(editor.get(), ctrl_c));
  EXPECT_FALSE(interrupt_copies(editor.get()));
  EXPECT_FALSE(key_interrupts(editor.get(), key_char('c')));
}

// The mouse: a drag selects from the press, a double click a word, a triple
// click the line; a drag on the bottom row scrolls.
TEST(SelectMouse, DragDoubleAndTripleClick) {
  struct Case {
    const char *name;
    const char *before;
    const char *keys;
    const char *after;
  };
  const Case cases[] = {
      {"drag", "|abcdef\nxy", "<Click:1,0><Drag:3,0>", "a«bc|def\nxy"},
      {"drag back", "|abcdef\nxy", "<Click:4,0><Drag:1,0>", "a|bcd«ef\nxy"},
      {"drag onto the next line", "|abcdef\nxy", "<Click:4,0><Drag:1,1>", "abcd«ef\nx|y"},
      {"double click", "|foo bar.baz", "<Click:5,0><Click:5,0>", "foo «bar|.baz"},
      {"triple click", "|foo bar\nbaz", "<Click:5,0><Click:5,0><Click:5,0>", "«foo bar\n|baz"},
      {"a fourth click starts over", "|foo bar\nbaz", "<Click:5,0><Click:5,0><Click:5,0><Click:5,0>", "foo b|ar\nbaz"},
      {"a click elsewhere is a single click", "|foo bar", "<Click:5,0><Click:1,0>", "f|oo bar"},
      {"the wheel keeps the selection", "a«b|c", "<WheelDown>", "a«b|c"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EditorPtr editor = make_marked_editor(c.before, {5, 40});
    press(editor.get(), c.keys);
    EXPECT_EQ(marked_text(editor.get()), c.after);
  }
  std::string lines;
  for (int i = 0; i < 10; i++) lines += "line" + std::to_string(i) + "\n";
  EditorPtr editor = make_marked_editor("|" + lines, {3, 40});
  press(editor.get(), "<Click:0,0><Drag:2,2><Drag:2,2>");
  EXPECT_EQ(editor->view.scroll.line, 2u) << "two rows scrolled";
  EXPECT_EQ(editor->view.selection.head.line, 4u);
  press(editor.get(), "<Drag:2,0>");
  EXPECT_EQ(editor->view.scroll.line, 1u);
  EXPECT_EQ(editor->view.selection.head.line, 1u);
  EXPECT_EQ(editor->view.selection.anchor.line, 0u);
}

// Alt-Up and Alt-Down carry the folds among the lines they move, and step
// over a fold beside them whole.
TEST(SelectMoveLines, FoldsMoveWithTheirLines) {
  EditorPtr editor = make_marked_editor("a|\nb\nc\nd\ne", {10, 40});
  fold_in_view(&editor->view, 2, 3); // c shows as the marker, d hidden
  press(editor.get(), "<A-Down><A-Down>");
  EXPECT_EQ(buffer_text(editor.get()), "b\nc\nd\na\ne");
  ASSERT_EQ(editor->buffer.folds.size(), 1u);
  EXPECT_EQ(editor->buffer.folds[0].start, 1u) << "the fold moved up past a, whole";
  EXPECT_EQ(editor->buffer.folds[0].end, 2u);
  EXPECT_EQ(editor->view.selection.head.line, 3u);
  // The fold's head line moves with its hidden lines.
  put_cursor(&editor->view, TextPos{1, 0});
  press(editor.get(), "<A-Down>");
  EXPECT_EQ(buffer_text(editor.get()), "b\na\nc\nd\ne");
  ASSERT_EQ(editor->buffer.folds.size(), 1u);
  EXPECT_EQ(editor->buffer.folds[0].start, 2u);
  EXPECT_EQ(editor->buffer.folds[0].end, 3u);
}

// The selection is drawn on the theme's selection background, the text's
// own foreground kept; a selected line break shows as one cell.
TEST(SelectFrame, DrawnOverTheText) {
  EditorPtr editor = make_marked_editor("a«bc\nd|e", {3, 10});
  reset_screen(3, 10);
  render_editor(editor.get());
  uint32_t bg = editor->styles.selection.bg;
  auto cell_bg = [](uint32_t r, uint32_t c) { return screen[r * cols + c].bg; };
  EXPECT_NE(cell_bg(0, 0), bg);
  EXPECT_EQ(cell_bg(0, 1), bg);
  EXPECT_EQ(cell_bg(0, 2), bg);
  EXPECT_EQ(cell_bg(0, 3), bg) << "the selected line break";
  EXPECT_NE(cell_bg(0, 4), bg);
  EXPECT_EQ(cell_bg(1, 0), bg);
  EXPECT_NE(cell_bg(1, 1), bg);
  press(editor.get(), "<Esc>");
  render_editor(editor.get());
  for (uint32_t c = 0; c < 4; c++) EXPECT_NE(cell_bg(0, c), bg);
}

// --- random keys against a model ---

// The text as a string, the selection as two byte offsets, the clip: what
// the keys should do to a short ASCII text in a view too wide to wrap it.
struct Model {
  std::string text;
  size_t anchor = 0;
  size_t head = 0;
  std::string clip;
  bool lines = false;
  bool line_run = false;

  bool selected() const { return anchor != head; }
  size_t lo() const { return std::min(anchor, head); }
  size_t hi() const { return std::max(anchor, head); }
  size_t line_start(size_t at) const {
    size_t nl = at ? text.rfind('\n', at - 1) : std::string::npos;
    return nl == std::string::npos ? 0 : nl + 1;
  }
  size_t line_end(size_t at) const {
    size_t nl = text.find('\n', at);
    return nl == std::string::npos ? text.size() : nl;
  }
  void replace(size_t at, size_t n, const std::string &with) {
    text.replace(at, n, with);
    anchor = head = at + with.size();
  }
  void insert(const std::string &s) {
    if (selected()) replace(lo(), hi() - lo(), s);
    else replace(head, 0, s);
  }
  void move(size_t to, bool shift) {
    head = to;
    if (!shift) anchor = head;
  }
  void vertical(bool down, bool shift) {
    size_t start = line_start(head), col = head - start;
    // At the first or last line the cursor stays, but the motion still
    // drops the selection.
    if (!shift) anchor = head;
    if (down) {
      size_t end = line_end(head);
      if (end == text.size()) return;
      size_t next = end + 1;
      move(next + std::min(col, line_end(next) - next), shift);
    } else {
      if (start == 0) return;
      size_t prev = line_start(start - 1);
      move(prev + std::min(col, start - 1 - prev), shift);
    }
  }
  void cut() {
    if (selected()) {
      clip = text.substr(lo(), hi() - lo());
      lines = false;
      replace(lo(), hi() - lo(), "");
      return;
    }
    size_t start = line_start(head), end = line_end(head);
    size_t full = end - start + (end < text.size() ? 1 : 0);
    bool run = line_run && lines;
    if (full == 0) return;
    std::string piece = text.substr(start, full);
    if (piece.back() != '\n') piece += '\n';
    clip = run ? clip + piece : piece;
    lines = true;
    replace(start, full, "");
    line_run = true;
  }
  void paste() {
    if (clip.empty()) return;
    if (selected()) replace(lo(), hi() - lo(), clip);
    else if (lines) {
      size_t at = head + clip.size();
      text.insert(line_start(head), clip);
      anchor = head = at;
    } else replace(head, 0, clip);
  }
  void indent() {
    size_t first = line_start(lo()), last_at = hi();
    if (hi() > lo() && last_at == line_start(last_at)) last_at--;
    std::vector<size_t> starts;
    for (size_t at = first;; at = line_end(at) + 1) {
      if (line_end(at) > at) starts.push_back(at);
      if (line_end(at) >= last_at || line_end(at) == text.size()) break;
    }
    auto mapped = [&](size_t pos) {
      size_t shift = 0;
      for (size_t at : starts)
        if (at < pos) shift += 2;
      return pos + shift;
    };
    size_t a = mapped(anchor), h = mapped(head);
    for (size_t k = starts.size(); k-- > 0;) text.insert(starts[k], "  ");
    anchor = a;
    head = h;
  }
  std::string marked() const {
    std::string out = text;
    if (anchor == head) return out.insert(head, "|");
    if (anchor > head) return out.insert(anchor, ANCHOR_MARK).insert(head, "|");
    return out.insert(head, "|").insert(anchor, ANCHOR_MARK);
  }

  void key(const std::string &k) {
    bool keeps_run = k == "<^X>";
    if (k == "a" || k == "b") insert(k);
    else if (k == "<CR>") {
      // Enter keeps the blanks that begin the line, up to where it breaks it
      // (no line of a's and b's opens a block).
      size_t start = line_start(lo()), end = start;
      while (end < lo() && (text[end] == ' ' || text[end] == '\t')) end++;
      insert("\n" + text.substr(start, end - start));
    } else if (k == "<Tab>") selected() ? indent() : insert("  ");
    else if (k == "<BS>") {
      if (selected()) replace(lo(), hi() - lo(), "");
      else if (head > 0) replace(head - 1, 1, "");
    } else if (k == "<Del>") {
      if (selected()) replace(lo(), hi() - lo(), "");
      else if (head < text.size()) replace(head, 1, "");
    } else {
      bool shift = k.compare(0, 3, "<S-") == 0;
      std::string name = shift ? "<" + k.substr(3) : k;
      if (name == "<Left>") move(head ? head - 1 : 0, shift);
      else if (name == "<Right>") move(head < text.size() ? head + 1 : head, shift);
      else if (name == "<Home>") move(line_start(head), shift);
      else if (name == "<End>") move(line_end(head), shift);
      else if (name == "<Up>") vertical(false, shift);
      else if (name == "<Down>") vertical(true, shift);
      else if (k == "<^A>") {
        anchor = 0;
        head = text.size();
      } else if (k == "<Esc>") anchor = head;
      else if (k == "<^C>" && selected()) {
        clip = text.substr(lo(), hi() - lo());
        lines = false;
      } else if (k == "<^X>") cut();
      else if (k == "<^V>") paste();
    }
    if (!keeps_run) line_run = false;
  }
};

// Random keys, selections among them, on random ASCII lines: the editor's
// text, cursor and anchor match the model's after every key.
TEST(SelectModel, RandomKeysMatchTheModel) {
  static const char *const KEYS[] = {"a",       "b",        "<CR>",     "<BS>",    "<Del>", "<Tab>",    "<Left>",
                                     "<Right>", "<Up>",     "<Down>",   "<Home>",  "<End>", "<S-Left>", "<S-Right>",
                                     "<S-Up>",  "<S-Down>", "<S-Home>", "<S-End>", "<^X>",  "<^X>",     "<^C>",
                                     "<^V>",    "<^V>",     "<^A>",     "<Esc>"};
  std::mt19937 rng(29);
  for (int round = 0; round < 200; round++) {
    Model m;
    for (uint32_t n = rng() % 40; n > 0; n--) m.text += "ab\n"[rng() % 3];
    m.anchor = m.head = rng() % (m.text.size() + 1);
    EditorPtr editor = make_marked_editor(m.marked(), {5, 400});
    std::string script;
    for (int step = 0; step < 60; step++) {
      std::string k = KEYS[rng() % std::size(KEYS)];
      script += k;
      press(editor.get(), k);
      m.key(k);
      ASSERT_EQ(marked_text(editor.get()), m.marked()) << "round " << round << " after " << script;
    }
  }
}

} // namespace
