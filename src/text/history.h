// The undo history: the text changes made, grouped in steps the user undoes
// and redoes whole, kept in memory within a byte budget. Defined in
// history.cc. Main thread only; it never touches the rope itself.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "change_set.h"

// What one undo takes back: a change set as it was made, with the bytes its
// changes removed and the selection before and after it; or, for a step
// grown by changes that are no typed insertions (the changes recovered from
// a journal), such sets in the order they were made.
struct HistoryStep {
  uint64_t id = 0;             // names the text as this step leaves it
  std::vector<ChangeSet> sets; // never empty
};

struct EditHistory {
  std::deque<HistoryStep> done;   // oldest first; the back is undone next
  std::deque<HistoryStep> undone; // the back is redone next
  uint64_t bytes = 0;             // text held by both
  uint64_t limit = 64ull << 20;   // past it the oldest steps are dropped
  bool typing = false;            // the back of done is a run of typing that goes on
  uint64_t next_id = 1;           // the id the next step gets
  uint64_t base = 0;              // names the text before the front of done
};

// The bytes a step holds: what its changes removed and inserted.
uint64_t step_bytes(const HistoryStep &step);

// Records a change set that was just made (its removed_bytes and selections
// filled). A set made with joins set (a typed character; a recovered change)
// joins the run before it while history_end_run has not been called since:
// one insertion grows the run's last set, so a run of typing stays one set of
// the text before it; any other set follows it in the step. Any other set is
// a step of its own. A new change drops what was undone. The newest step is
// kept whatever its size; older ones are dropped, oldest first, while the
// history holds more than its limit. Out of memory empties the history
// rather than leave a gap in it.
void history_record(EditHistory *history, ChangeSet &&set, bool joins);
// Ends the run of typing: the next typed character starts a new step.
void history_end_run(EditHistory *history);
// Names the text as the history has it now: undo and redo that come back to
// a text give its name again; every other change gives a new one (so does a
// step the run of typing grows, once history_end_run has been called after
// the name was taken).
uint64_t history_state(const EditHistory *history);
// The step the next undo takes back (moved to the redo side), or null when
// there is none. Valid until the history next changes.
const HistoryStep *history_undo(EditHistory *history);
// The step the next redo makes again (moved back to the undo side), or null.
const HistoryStep *history_redo(EditHistory *history);
