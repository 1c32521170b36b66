// Folds through edits: they move with their lines, open before anything in
// them changes (Backspace and Delete beside one only open it), and go when
// their text goes; and, against a model of lines that each carry their fold
// entry, random keys never change a line out of sight.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "editor.h"
#include "invariants.h"
#include "language.h"
#include "lines.h"
#include "view_fixture.h"

namespace {

struct FoldEditCase {
  const char *name;
  std::string before; // text with the cursor marked
  std::vector<Fold> folds;
  std::string keys;
  std::string after; // text with the cursor marked
  std::vector<Fold> folds_after;
};

const std::string L5 = "l0\nl1\nl2\nl3\nl4";

// One case a row. With folds {2, 3} in L5, l1 is the fold's visible first
// line, l2 its marker row, l3 hidden and l4 the line after it.
// clang-format off
const FoldEditCase CASES[] = {
    {"enter above moves it down", "l0|\nl1\nl2\nl3\nl4", {{2, 3}}, "<CR>", "l0\n|\nl1\nl2\nl3\nl4", {{3, 4}}},
    {"enter at the start of its first line", "l0\n|l1\nl2\nl3\nl4", {{2, 3}}, "<CR>", "l0\n\n|l1\nl2\nl3\nl4", {{3, 4}}},
    {"enter inside its first line", "l0\nl|1\nl2\nl3\nl4", {{2, 3}}, "<CR>", "l0\nl\n|1\nl2\nl3\nl4", {{3, 4}}},
    {"enter at the end of its first line", "l0\nl1|\nl2\nl3\nl4", {{2, 3}}, "<CR>", "l0\nl1\n|\nl2\nl3\nl4", {{3, 4}}},
    {"enter at the start of the line after it", "l0\nl1\nl2\nl3\n|l4", {{2, 3}}, "<CR>", "l0\nl1\nl2\nl3\n\n|l4", {{2, 3}}},
    {"enter below", L5 + "|", {{2, 3}}, "<CR>", L5 + "\n|", {{2, 3}}},
    {"backspace above moves it up", "l0\n|l1\nl2\nl3\nl4", {{2, 3}}, "<BS>", "l0|l1\nl2\nl3\nl4", {{1, 2}}},
    {"backspace after it opens it, nothing else", "l0\nl1\nl2\nl3\n|l4", {{2, 3}}, "<BS>", "l0\nl1\nl2\nl3\n|l4", {}},
    {"a second backspace then joins", "l0\nl1\nl2\nl3\n|l4", {{2, 3}}, "<BS><BS>", "l0\nl1\nl2\nl3|l4", {}},
    {"backspace after a fold at the top opens it", "l0\nl1\n|l2", {{0, 1}}, "<BS>", "l0\nl1\n|l2", {}},
    {"backspace below", L5 + "\n|l5", {{2, 3}}, "<BS>", L5 + "|l5", {{2, 3}}},
    {"delete at the end of its first line opens it, nothing else", "l0\nl1|\nl2\nl3\nl4", {{2, 3}}, "<Del>",
     "l0\nl1|\nl2\nl3\nl4", {}},
    {"delete at the end of the line after it", L5 + "|\nl5", {{2, 3}}, "<Del>", L5 + "|l5", {{2, 3}}},
    {"delete above joins and moves it up", "l0|\nl1\nl2\nl3\nl4", {{2, 3}}, "<Del>", "l0|l1\nl2\nl3\nl4", {{1, 2}}},
    {"typing on its first line", "l0\nl1|\nl2\nl3\nl4", {{2, 3}}, "xy", "l0\nl1xy|\nl2\nl3\nl4", {{2, 3}}},
    {"undo of a join above puts it back", "l0\n|l1\nl2\nl3\nl4", {{2, 3}}, "<BS><^U>", "l0\n|l1\nl2\nl3\nl4", {{2, 3}}},
    {"undo and redo of an enter above", "l0|\nl1\nl2\nl3\nl4", {{2, 3}}, "<CR><^U><^R>", "l0\n|\nl1\nl2\nl3\nl4",
     {{3, 4}}},
    // Without a tree Ctrl-T folds the deeper lines: here lines 1 and 2.
    {"undo of a change inside a fold opens it", "a\n  b|\n  c\nd", {}, "x<Up><^T><^U>", "a\n  b|\n  c\nd", {}},
    {"redo of a change inside a fold opens it", "a\n  b|\n  c\nd", {}, "x<^U><Up><^T><^R>", "a\n  bx|\n  c\nd", {}},
    {"undo that takes its text away takes it away", "a\n|z", {}, "<Paste>def f\n  1\n  2\nend\n</Paste><Up><Up><Up><Up><^T><^U>",
     "a\n|z", {}},
    {"undo of the only shown line above a fold opens it", "|  c", {}, "<Paste>x\n</Paste><Up><^T><^U>", "|  c", {}},
    {"paste at the end of its first line", "l0\nl1|\nl2\nl3\nl4", {{2, 3}}, "<Paste>p\nq</Paste>",
     "l0\nl1p\nq|\nl2\nl3\nl4", {{3, 4}}},
    {"paste at the start of the line after it", "l0\nl1\nl2\nl3\n|l4", {{2, 3}}, "<Paste>p\nq\n</Paste>",
     "l0\nl1\nl2\nl3\np\nq\n|l4", {{2, 3}}},
    {"two folds, an enter between them", "l0\nl1\nl2\n|l3\nl4\nl5", {{1, 2}, {4, 5}}, "<CR>",
     "l0\nl1\nl2\n\n|l3\nl4\nl5", {{1, 2}, {5, 6}}},
};
// clang-format on

void PrintTo(const FoldEditCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::pair<uint32_t, uint32_t>> pairs(const std::vector<FoldRange> &folds) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const FoldRange &f : folds) out.emplace_back(f.start, f.end);
  return out;
}

std::vector<std::pair<uint32_t, uint32_t>> pairs(const std::vector<Fold> &folds) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const Fold &f : folds) out.emplace_back(f.start, f.end);
  return out;
}

class FoldEdit : public testing::TestWithParam<FoldEditCase> {};

TEST_P(FoldEdit, TextFoldsAndCursor) {
  const FoldEditCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, {10, 40});
  for (const Fold &f : c.folds) ASSERT_TRUE(fold_in_view(&editor->view, f.start, f.end));
  for (KeyEvent &key : keys(c.keys)) {
    uint64_t version = editor->buffer.text.version;
    handle_editor_event(editor.get(), key);
    release_event(&key);
    Fault fault;
    ASSERT_TRUE(editor_invariants(editor.get(), version, &fault)) << fault.where << ": " << fault.what;
  }
  EXPECT_EQ(marked_text(editor.get()), c.after);
  EXPECT_EQ(pairs(editor->buffer.folds), pairs(c.folds_after));
}

INSTANTIATE_TEST_SUITE_P(Keys, FoldEdit, testing::ValuesIn(CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// --- against a model ---
//
// The model keeps the text as a list of lines, each carrying its own fold
// entry, so a fold moves with its lines by the list's own splicing. Before
// a change it opens every fold holding a line the change alters or removes,
// or between whose lines it puts new ones. Its text is ASCII without tabs in
// a view wide enough never to wrap, so a byte is a cluster and a cell.

struct ModelChange {
  uint32_t pos;
  std::string removed;
  std::string inserted;
};

struct ModelStep {
  std::vector<ModelChange> changes;
  uint32_t cursor_before = 0;
  uint32_t cursor_after = 0;
};

// A place in the model's text: its line and byte.
struct ModelPos {
  uint32_t row;
  uint32_t col;
};

struct Model {
  std::vector<std::string> lines{""};
  std::vector<int32_t> entry{FOLD_SHOWN};
  ModelPos cursor{0, 0};
  std::vector<ModelStep> done, undone;
  bool typing = false;

  std::string text() const {
    std::string t;
    for (size_t i = 0; i < lines.size(); i++) t += (i ? "\n" : "") + lines[i];
    return t;
  }
  uint32_t byte_of(ModelPos at) const {
    uint32_t pos = 0;
    for (uint32_t i = 0; i < at.row; i++) pos += static_cast<uint32_t>(lines[i].size()) + 1;
    return pos + at.col;
  }
  ModelPos point_of(uint32_t pos) const {
    uint32_t row = 0;
    while (pos > lines[row].size()) pos -= static_cast<uint32_t>(lines[row++].size()) + 1;
    return ModelPos{row, pos};
  }
  bool folded(uint32_t row) const { return row < entry.size() && entry[row] != FOLD_SHOWN; }
  // Opens the fold holding row: its head and the hidden lines after it.
  void open(uint32_t row) {
    if (!folded(row)) return;
    while (entry[row] == FOLD_HIDDEN) row--;
    entry[row] = FOLD_SHOWN;
    for (row++; row < entry.size() && entry[row] == FOLD_HIDDEN; row++) entry[row] = FOLD_SHOWN;
  }
  // The editor's rule for a cursor that would land on a folded line: the next
  // shown line's start, or else the end of the shown line before.
  void place(uint32_t pos) {
    ModelPos at = point_of(std::min<uint32_t>(pos, static_cast<uint32_t>(text().size())));
    if (folded(at.row)) {
      uint32_t row = at.row;
      while (row < lines.size() && folded(row)) row++;
      if (row < lines.size()) {
        at = ModelPos{row, 0};
      } else {
        row = at.row;
        while (row > 0 && folded(row)) row--;
        at = ModelPos{row, static_cast<uint32_t>(lines[row].size())};
      }
    }
    cursor = at;
  }
  void change(const ModelChange &c) {
    ModelPos from = point_of(c.pos);
    ModelPos to = point_of(c.pos + static_cast<uint32_t>(c.removed.size()));
    bool whole = from.col == 0 && to.col == 0 && (c.inserted.empty() || c.inserted.back() == '\n');
    // Lines altered or removed: from's line to to's, but a change of whole
    // lines leaves to's line as it was, and puts new lines in just before it.
    uint32_t last_altered = whole ? to.row : to.row + 1; // one past
    for (uint32_t row = from.row; row < last_altered; row++) open(row);
    if (whole && entry[to.row] == FOLD_HIDDEN) open(to.row);
    std::string joined = lines[from.row].substr(0, from.col) + c.inserted + lines[to.row].substr(to.col);
    std::vector<std::string> fresh;
    size_t at = 0;
    for (size_t nl; (nl = joined.find('\n', at)) != std::string::npos; at = nl + 1)
      fresh.push_back(joined.substr(at, nl - at));
    fresh.push_back(joined.substr(at));
    uint32_t gone_end = to.row + 1;
    if (whole) {
      fresh.pop_back(); // the empty rest before to's line, which stays
      gone_end = to.row;
    }
    lines.erase(lines.begin() + from.row, lines.begin() + gone_end);
    entry.erase(entry.begin() + from.row, entry.begin() + gone_end);
    lines.insert(lines.begin() + from.row, fresh.begin(), fresh.end());
    entry.insert(entry.begin() + from.row, fresh.size(), FOLD_SHOWN);
    // With no line left shown the cursor could stand nowhere: the fold
    // where the change ends opens.
    if (std::find(entry.begin(), entry.end(), FOLD_SHOWN) == entry.end())
      open(point_of(c.pos + static_cast<uint32_t>(c.inserted.size())).row);
    place(c.pos + static_cast<uint32_t>(c.inserted.size()));
  }
  void record(const ModelChange &c, bool typed, uint32_t before) {
    undone.clear();
    if (typed && typing && !done.empty()) {
      done.back().changes.push_back(c);
    } else {
      done.push_back(ModelStep{{c}, before, 0});
    }
    done.back().cursor_after = byte_of(cursor);
    typing = typed;
  }
  void edit(uint32_t pos, uint32_t removed, const std::string &inserted, bool typed) {
    std::string text_now = text();
    ModelChange c{pos, text_now.substr(pos, removed), inserted};
    uint32_t before = byte_of(cursor);
    change(c);
    record(c, typed, before);
  }
  void replay(bool backwards) {
    typing = false;
    std::vector<ModelStep> &from = backwards ? done : undone;
    std::vector<ModelStep> &to = backwards ? undone : done;
    if (from.empty()) return;
    ModelStep step = from.back();
    from.pop_back();
    if (backwards) {
      for (size_t i = step.changes.size(); i-- > 0;) {
        const ModelChange &c = step.changes[i];
        change(ModelChange{c.pos, c.inserted, c.removed});
      }
    } else {
      for (const ModelChange &c : step.changes) change(c);
    }
    place(backwards ? step.cursor_before : step.cursor_after);
    to.push_back(step);
  }
  // What fold() does, written line by line as fold() is described.
  void fold_lines(uint32_t start, uint32_t end) {
    if (start >= lines.size()) return;
    std::vector<int32_t> next = entry;
    for (uint32_t row = start; row <= end && row < lines.size(); row++) next[row] = FOLD_HIDDEN;
    next[start] = FOLD_HEAD;
    if (std::find(next.begin(), next.end(), FOLD_SHOWN) == next.end()) return;
    entry = next;
    if (folded(cursor.row)) place(byte_of(ModelPos{cursor.row, 0}));
  }
};

// The key as the model applies it; false for a key the model leaves to the
// editor (a motion), whose cursor it then takes.
bool model_key(Model &m, const std::string &key) {
  ModelPos c = m.cursor;
  uint32_t pos = m.byte_of(c);
  uint32_t len = static_cast<uint32_t>(m.lines[c.row].size());
  bool typed = key.size() == 1;
  if (!typed) m.typing = false;
  if (typed) {
    m.edit(pos, 0, key, true);
  } else if (key == "<Tab>") {
    m.edit(pos, 0, "  ", false);
  } else if (key == "<CR>") {
    // Enter keeps the blanks that begin the line before the cursor, and
    // goes a unit deeper after a line that opens a block.
    std::string before = m.lines[c.row].substr(0, c.col);
    std::string indent = before.substr(0, std::min(before.size(), before.find_first_not_of(" \t")));
    m.edit(pos, 0, "\n" + indent + (opens_block(*language_named("ruby"), before) ? "  " : ""), false);
  } else if (key == "<BS>") {
    if (c.col > 0) m.edit(pos - 1, 1, "", false);
    else if (c.row > 0 && m.folded(c.row - 1)) m.open(c.row - 1);
    else if (c.row > 0) m.edit(pos - 1, 1, "", false);
  } else if (key == "<Del>") {
    if (c.col < len) m.edit(pos, 1, "", false);
    else if (c.row + 1 < m.lines.size() && m.folded(c.row + 1)) m.open(c.row + 1);
    else if (c.row + 1 < m.lines.size()) m.edit(pos, 1, "", false);
  } else if (key.rfind("<Paste>", 0) == 0) {
    m.edit(pos, 0, key.substr(7, key.size() - 7 - 8), false);
  } else if (key == "<^U>" || key == "<^R>") {
    m.replay(key == "<^U>");
  } else if (key == "<^T>") {
    m.open(c.row + 1); // only pressed on a line whose next lines are folded
  } else {
    return false;
  }
  return true;
}

std::vector<int32_t> editor_entries(Session *editor) {
  std::vector<int32_t> out;
  for (uint32_t line = 0; line <= editor->buffer.text.root->line_count; line++)
    out.push_back(fold_entry(&editor->buffer, line));
  return out;
}

// The texts of each fold's lines, in order.
std::vector<std::vector<std::string>> folded_texts(const Model &m, const std::vector<FoldRange> &folds) {
  std::vector<std::vector<std::string>> out;
  for (const FoldRange &f : folds) out.emplace_back(m.lines.begin() + f.start, m.lines.begin() + f.end + 1);
  return out;
}

TEST(FoldEditModel, RandomKeysNeverChangeAHiddenLine) {
  static const char *const KEYS[] = {"a",
                                     "b",
                                     " ",
                                     "<Tab>",
                                     "<CR>",
                                     "<CR>",
                                     "<BS>",
                                     "<BS>",
                                     "<BS>",
                                     "<Del>",
                                     "<Del>",
                                     "<Left>",
                                     "<Right>",
                                     "<Up>",
                                     "<Up>",
                                     "<Down>",
                                     "<Down>",
                                     "<Home>",
                                     "<End>",
                                     "<C-Home>",
                                     "<C-End>",
                                     "<^U>",
                                     "<^U>",
                                     "<^R>",
                                     "<^T>",
                                     "<Paste>x\ny</Paste>",
                                     "<Paste>z\n</Paste>",
                                     "<Paste>\n\n</Paste>"};
  std::mt19937 rng(2024);
  for (int round = 0; round < 250; round++) {
    Model m;
    std::string text;
    uint32_t lines = 1 + rng() % 12;
    for (uint32_t i = 0; i < lines; i++)
      text += (i ? "\n" : "") + std::string(rng() % 4, static_cast<char>('c' + i % 20));
    EditorPtr editor = make_editor(text, {6, 200});
    m.lines.clear();
    m.entry.clear();
    for (size_t at = 0;;) {
      size_t nl = text.find('\n', at);
      m.lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
      m.entry.push_back(FOLD_SHOWN);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    for (int step = 0; step < 120; step++) {
      SCOPED_TRACE("round " + std::to_string(round) + " step " + std::to_string(step));
      if (rng() % 6 == 0) {
        uint32_t start = rng() % static_cast<uint32_t>(m.lines.size()), end = start + rng() % 4;
        fold_in_view(&editor->view, start, end);
        m.fold_lines(start, end);
        ensure_scroll(&editor->view);
      }
      std::string key = KEYS[rng() % (sizeof(KEYS) / sizeof(KEYS[0]))];
      if (key == "<^T>" && fold_entry(&editor->buffer, editor->view.selection.head.line + 1) != FOLD_HEAD) continue;
      std::vector<std::vector<std::string>> hidden_before = folded_texts(m, editor->buffer.folds);
      ASSERT_EQ(editor->view.selection.head.line, m.cursor.row);
      ASSERT_EQ(editor->view.selection.head.byte, m.cursor.col);
      std::vector<KeyEvent> events = keys(key);
      ASSERT_EQ(events.size(), 1u) << key;
      uint64_t version = editor->buffer.text.version;
      handle_editor_event(editor.get(), events[0]);
      release_event(&events[0]);
      if (!model_key(m, key)) {
        ASSERT_FALSE(m.folded(editor->view.selection.head.line)) << key << " left the cursor on a folded line";
        m.cursor = ModelPos{editor->view.selection.head.line, editor->view.selection.head.byte};
      }
      ASSERT_EQ(buffer_text(editor.get()), m.text()) << key;
      ASSERT_EQ(editor_entries(editor.get()), m.entry) << key;
      ASSERT_EQ(editor->view.selection.head.line, m.cursor.row) << key;
      ASSERT_EQ(editor->view.selection.head.byte, m.cursor.col) << key;
      // Every fold after the key holds lines exactly as some fold held them before.
      for (const std::vector<std::string> &texts : folded_texts(m, editor->buffer.folds))
        ASSERT_NE(std::find(hidden_before.begin(), hidden_before.end(), texts), hidden_before.end()) << key;
      Fault fault;
      ASSERT_TRUE(editor_invariants(editor.get(), version, &fault))
          << fault.where << ": " << fault.what << " after " << key << "\n"
          << marked_text(editor.get());
    }
  }
}

} // namespace
