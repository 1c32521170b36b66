// A change of the text as a value: replacements of the text as it was before
// them, in order and apart, with the selection before and after; applied to
// the rope at once, and turned round to take it back. Defined in
// change_set.cc; pure, main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lines.h"
#include "rope.h"
#include "text.h"

// One replacement: `removed` bytes at `start` of the text before the set give
// way to the `inserted` bytes of the set's bytes from `from`.
struct Change {
  uint32_t start;
  uint32_t removed;
  uint32_t from;
  uint32_t inserted;
};

// A selection by the bytes of its ends.
struct ByteSelection {
  uint32_t anchor = 0;
  uint32_t head = 0;
};

struct ChangeSet {
  // By start; each starts at or after the end of the one before (two may
  // meet), so that all of them are places in the one text before the set.
  std::vector<Change> changes;
  std::string bytes; // what the changes insert
  // What the changes removed, each one's after the last's: filled when the
  // set is applied and kept (the history's steps), to take it back.
  std::string removed_bytes;
  ByteSelection before; // the selection before the set was applied
  ByteSelection after;  // and after
};

// Appends a change of removed bytes at start giving way to text[0, len) (one
// that neither removes nor inserts is left out); false, the set unchanged,
// when it starts before the last change's end or memory runs out.
bool add_change(ChangeSet *set, uint32_t start, uint32_t removed, const char *text, uint32_t len);
// Bytes the set's changes insert, less those they remove.
int64_t size_change(const ChangeSet &set);
// Where the set's change i starts in the text after the set.
uint32_t start_after(const ChangeSet &set, size_t i);
// The changes that take back set, applied: each change's inserted bytes, at
// its place in the text after set, give way to what it removed, read from
// set.removed_bytes (their `from` points there).
std::vector<Change> inverse_changes(const ChangeSet &set);

// Where one change of a set lies, line and byte, as the tree's edit record
// and the folds want it: in the text with the changes before it made (start,
// old_end) and after it is made too (new_end).
// The same places in the text before the set are pre_start_at and
// pre_old_end_at.
struct ChangeAt {
  uint32_t start;   // bytes, in the text with the changes before this one made
  uint32_t old_end; // start + removed
  uint32_t new_end; // start + inserted
  TextPos start_at;
  TextPos old_end_at;
  TextPos new_end_at;
  TextPos pre_start_at;
  TextPos pre_old_end_at;
};

// Sets from this many changes on are made by building the rope anew, in one
// pass over the old one that finds where each change lies too, rather than
// by an insert and an erase each.
constexpr size_t REBUILD_CHANGES = 64;

// Where each of fewer than REBUILD_CHANGES changes (inserting from bytes) of
// text lies, found through memo (its line is mostly the cursor's). False
// when memory runs out.
bool locate_changes(LineMemo *memo, const Text &text, const std::vector<Change> &changes, const std::string &bytes,
                    std::vector<ChangeAt> *at);

// Makes every change (inserting from bytes) in the rope *root (which then
// names the result).
// Fewer than REBUILD_CHANGES are made in place, *at already holding where
// they lie (locate_changes): every insert first, behind the bytes that go,
// then the erases, which never allocate. More are made by a new rope built
// front to back, the old one freed, and that pass fills *at. What the
// changes remove goes to *removed (unless it is null), each change's after
// the last's. False when memory runs out, with *root holding the old text.
// The changes lie within the text and the result below 4 GiB: the caller
// checks.
bool apply_to_rope(Knot **root, const std::vector<Change> &changes, const std::string &bytes, std::vector<ChangeAt> *at,
                   std::string *removed);
