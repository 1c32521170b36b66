// A change set made at once against the same changes made one at a time:
// the text of a plain string, one new version, the tree's edit records at the
// places each change lies, the folds an editor keeps when the changes come
// one by one, row marks that still name row starts, and one undo step.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "change_set.h"
#include "editor.h"
#include "invariants.h"
#include "layout.h"
#include "view_fixture.h"

namespace {

// Line and byte of pos in text.
TextPos pos_in(const std::string &text, uint32_t pos) {
  uint32_t line = 0, start = 0;
  for (uint32_t i = 0; i < pos; i++)
    if (text[i] == '\n') line++, start = i + 1;
  return TextPos{line, pos - start};
}

bool same_point(TSPoint point, TextPos pos) { return point.row == pos.line && point.column == pos.byte; }

std::string random_text(std::mt19937 &rng, size_t lines) {
  static const char *const pieces[] = {"a", "b", " ", "xy", "\xc3\xa9", "\xe4\xb8\xad", "\t", "e\xcc\x81"};
  std::string text;
  for (size_t l = 0; l < lines; l++) {
    size_t len = rng() % 4 == 0 ? 40 + rng() % 60 : rng() % 12;
    for (size_t k = 0; k < len; k++) text += pieces[rng() % 8];
    if (l + 1 < lines) text += '\n';
  }
  return text;
}

// Random changes in order over text, each on a character boundary, some
// meeting the one before; their inserted bytes hold line breaks now and then.
ChangeSet random_set(std::mt19937 &rng, const std::string &text, size_t count) {
  std::vector<uint32_t> bounds;
  for (uint32_t i = 0; i <= text.size(); i++)
    if (i == text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) bounds.push_back(i);
  static const char *const inserts[] = {"", "z", "\n", "q\nr", "\xc3\xa9\n\n", "  ", "\xcc\x81"};
  ChangeSet set;
  size_t at = 0;
  for (size_t k = 0; k < count && at < bounds.size(); k++) {
    size_t gap = rng() % 3 == 0 ? 0 : rng() % (2 + bounds.size() / count);
    size_t from = std::min(bounds.size() - 1, at + gap);
    // Often at a line's start, where whole lines go in before a fold.
    if (rng() % 3 == 0)
      while (from + 1 < bounds.size() && bounds[from] > 0 && text[bounds[from] - 1] != '\n') from++;
    size_t to = std::min(bounds.size() - 1, from + (rng() % 3 == 0 ? rng() % 4 : 0));
    const char *insert = inserts[rng() % 7];
    if (!add_change(&set, bounds[from], bounds[to] - bounds[from], insert, static_cast<uint32_t>(strlen(insert))))
      break;
    at = to;
  }
  if (set.changes.empty()) add_change(&set, 0, 0, "z", 1);
  return set;
}

std::vector<TSInputEdit> take_records(Session *editor) {
  std::vector<TSInputEdit> records;
  TSInputEdit record;
  while (editor->buffer.text.pending.pop(record)) records.push_back(record);
  return records;
}

// Every row mark the view keeps for the current text is a row start of its line.
void expect_marks_are_row_starts(Session *editor) {
  View *view = &editor->view;
  const RowMarks &m = view->row_marks;
  if (m.root != editor->buffer.text.root || m.version != editor->buffer.text.version) return;
  LineExtent extent;
  ASSERT_TRUE(line_extent(editor->buffer.text.root, m.line, &extent));
  for (const auto &[byte, row] : m.marks) {
    uint32_t start = 0;
    EXPECT_TRUE(row_start(view, m.line, extent, row, &start) && start == byte) << "mark " << byte << ", row " << row;
  }
}

struct SetCase {
  const char *name;
  size_t lines;
  size_t changes; // at most; from REBUILD_CHANGES on, the rope is built anew
  bool coloured;
  int rounds;
};

// clang-format off
const SetCase SET_CASES[] = {
    {"one change", 12, 1, true, 60},
    {"a few changes", 20, 5, true, 60},
    {"a few changes on few lines", 3, 6, true, 60},
    {"many changes, the rope built anew", 60, 90, true, 20},
    {"hundreds of changes without colouring", 120, 400, false, 10},
};
// clang-format on

class SetAtOnce : public testing::TestWithParam<SetCase> {};

TEST_P(SetAtOnce, MatchesTheChangesOneAtATime) {
  const SetCase &c = GetParam();
  std::mt19937 rng(91);
  for (int round = 0; round < c.rounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string before = random_text(rng, c.lines);
    ChangeSet set = random_set(rng, before, 1 + rng() % c.changes);
    EditorPtr at_once = make_editor(before, {6, 9});
    EditorPtr one_by_one = make_editor(before, {6, 9});
    // Short lines carry marks too, so edits meet them.
    at_once->view.row_marks.spacing = one_by_one->view.row_marks.spacing = 8;
    if (c.coloured) give_tree(at_once.get());
    for (int f = 0; f < 3; f++) {
      uint32_t start = static_cast<uint32_t>(rng() % (c.lines + 1)), end = start + rng() % 3;
      fold_in_view(&at_once->view, start, end);
      fold_in_view(&one_by_one->view, start, end);
    }
    // Marks along a line, and the memo on another, before the changes.
    uint32_t marked = static_cast<uint32_t>(rng() % c.lines);
    LineExtent extent;
    if (!is_folded(&at_once->buffer, marked) && line_extent(at_once->buffer.text.root, marked, &extent))
      place_of(&at_once->view, marked, extent, extent.len);
    view_line_extent(&at_once->view, static_cast<uint32_t>(rng() % c.lines), &extent);
    take_records(at_once.get());

    // The model: the changes one at a time, each where the ones before left it.
    std::string text = before;
    std::vector<std::string> stages{text};
    int64_t delta = 0;
    for (const Change &ch : set.changes) {
      uint32_t start = static_cast<uint32_t>(ch.start + delta);
      std::string inserted = set.bytes.substr(ch.from, ch.inserted);
      text.replace(start, ch.removed, inserted);
      stages.push_back(text);
      ASSERT_TRUE(apply_edit(one_by_one.get(), TextChange{start, ch.removed, inserted.data(), ch.inserted}, EDIT_KEY));
      delta += int64_t{ch.inserted} - ch.removed;
    }
    ChangeSet kept = set;
    uint64_t version = at_once->buffer.text.version;
    ASSERT_TRUE(apply_change_set(at_once.get(), &set, EDIT_PASTE));
    EXPECT_EQ(buffer_text(at_once.get()), text);
    EXPECT_EQ(buffer_text(one_by_one.get()), text);
    EXPECT_EQ(at_once->buffer.text.version, version + 1) << "one version for the set";

    // The tree's records: one a change at the places it lies as the changes
    // come one by one, or one over them all.
    std::vector<TSInputEdit> records = c.coloured ? take_records(at_once.get()) : std::vector<TSInputEdit>{};
    if (c.coloured && kept.changes.size() < REBUILD_CHANGES) {
      ASSERT_EQ(records.size(), kept.changes.size());
      int64_t moved = 0;
      for (size_t i = 0; i < records.size(); i++) {
        const Change &ch = kept.changes[i];
        const TSInputEdit &r = records[i];
        uint32_t start = static_cast<uint32_t>(ch.start + moved);
        EXPECT_EQ(r.start_byte, start);
        EXPECT_EQ(r.old_end_byte, start + ch.removed);
        EXPECT_EQ(r.new_end_byte, start + ch.inserted);
        EXPECT_TRUE(same_point(r.start_point, pos_in(stages[i], start))) << "change " << i;
        EXPECT_TRUE(same_point(r.old_end_point, pos_in(stages[i], start + ch.removed))) << "change " << i;
        EXPECT_TRUE(same_point(r.new_end_point, pos_in(stages[i + 1], start + ch.inserted))) << "change " << i;
        moved += int64_t{ch.inserted} - ch.removed;
      }
    } else if (c.coloured) {
      ASSERT_EQ(records.size(), 1u);
      const TSInputEdit &r = records[0];
      const Change &first = kept.changes.front(), &last = kept.changes.back();
      uint32_t new_end = static_cast<uint32_t>(last.start + last.removed + size_change(kept));
      EXPECT_EQ(r.start_byte, first.start);
      EXPECT_EQ(r.old_end_byte, last.start + last.removed);
      EXPECT_EQ(r.new_end_byte, new_end);
      EXPECT_TRUE(same_point(r.start_point, pos_in(before, first.start)));
      EXPECT_TRUE(same_point(r.old_end_point, pos_in(before, last.start + last.removed)));
      EXPECT_TRUE(same_point(r.new_end_point, pos_in(text, new_end)));
    }

    // The folds, as one change after another leaves them.
    const std::vector<FoldRange> &got = at_once->buffer.folds, &want = one_by_one->buffer.folds;
    auto show = [](const std::vector<FoldRange> &f) {
      std::string out;
      for (const FoldRange &r : f) out += std::to_string(r.start) + ".." + std::to_string(r.end) + " ";
      return out;
    };
    std::string changes;
    for (const Change &ch : kept.changes)
      changes += std::to_string(ch.start) + "-" + std::to_string(ch.removed) + "+" +
                 testing::PrintToString(kept.bytes.substr(ch.from, ch.inserted)) + " ";
    ASSERT_EQ(got.size(), want.size()) << show(got) << " / " << show(want) << " after " << changes << " on "
                                       << testing::PrintToString(before);
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].start, want[i].start) << "fold " << i;
      EXPECT_EQ(got[i].end, want[i].end) << "fold " << i;
    }
    expect_marks_are_row_starts(at_once.get());
    Fault fault;
    ensure_scroll(&at_once->view);
    EXPECT_TRUE(editor_invariants(at_once.get(), version, &fault)) << fault.where << ": " << fault.what;

    // One undo takes the set back whole, one redo makes it again.
    ASSERT_TRUE(undo(at_once.get()));
    EXPECT_EQ(buffer_text(at_once.get()), before);
    EXPECT_FALSE(undo(at_once.get())) << "one step";
    ASSERT_TRUE(redo(at_once.get()));
    EXPECT_EQ(buffer_text(at_once.get()), text);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(ChangeSet, SetAtOnce, testing::ValuesIn(SET_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

// Sets that cannot be made change nothing: a change past the end, one that
// starts inside the one before, and a text that would pass 4 GiB.
TEST(ChangeSet, RefusedSetsLeaveEverythingAsItWas) {
  EditorPtr editor = make_marked_editor("ab|c\nde", {4, 10});
  ChangeSet past;
  ASSERT_TRUE(add_change(&past, 1, 0, "x", 1));
  ASSERT_TRUE(add_change(&past, 7, 1, nullptr, 0));
  ChangeSet overlapping;
  ASSERT_TRUE(add_change(&overlapping, 0, 3, "x", 1));
  EXPECT_FALSE(add_change(&overlapping, 2, 1, "y", 1)) << "starts inside the last";
  overlapping.changes.push_back(Change{2, 1, 0, 1});
  uint64_t version = editor->buffer.text.version;
  EXPECT_FALSE(apply_change_set(editor.get(), &past, EDIT_KEY));
  EXPECT_FALSE(apply_change_set(editor.get(), &overlapping, EDIT_KEY));
  EXPECT_EQ(marked_text(editor.get()), "ab|c\nde");
  EXPECT_EQ(editor->buffer.text.version, version);
  EXPECT_FALSE(undo(editor.get()));
}

// A million changes are one set: made in one pass, one version, one record
// for the worker, one undo step.
TEST(ChangeSet, AMillionChangesAreOneStep) {
  std::string line(999, 'a');
  std::string text;
  for (int i = 0; i < 1000; i++) text += line + "\n";
  EditorPtr editor = make_editor(text, {24, 80});
  give_tree(editor.get());
  take_records(editor.get());
  ChangeSet set;
  bool added = true;
  for (uint32_t pos = 0; pos < text.size(); pos++)
    if (text[pos] == 'a') added = added && add_change(&set, pos, 1, "b", 1);
  ASSERT_TRUE(added);
  ASSERT_EQ(set.changes.size(), 999000u);
  uint64_t version = editor->buffer.text.version;
  ASSERT_TRUE(apply_change_set(editor.get(), &set, EDIT_PASTE));
  EXPECT_EQ(editor->buffer.text.version, version + 1);
  EXPECT_EQ(take_records(editor.get()).size(), 1u);
  std::string want;
  for (int i = 0; i < 1000; i++) want += std::string(999, 'b') + "\n";
  EXPECT_EQ(buffer_text(editor.get()), want);
  Fault fault;
  EXPECT_TRUE(rope_invariants(editor->buffer.text.root, &fault)) << fault.where << ": " << fault.what;
  ASSERT_TRUE(undo(editor.get()));
  EXPECT_EQ(buffer_text(editor.get()), text);
  EXPECT_FALSE(undo(editor.get()));
}

} // namespace
