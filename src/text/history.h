// The undo history: the text changes made, grouped in steps the user undoes
// and redoes whole, kept in memory within a byte budget. Defined in
// history.cc. Main thread only; it never touches the rope itself.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// One replacement as it was made: at start, removed gave way to inserted.
struct HistoryChange {
  uint32_t start;
  std::string removed;
  std::string inserted;
};

// What one undo takes back: its changes in the order they were made, and
// the cursor's byte offset before the first and after the last.
struct HistoryStep {
  uint64_t id = 0; // names the text as this step leaves it
  std::vector<HistoryChange> changes;
  uint32_t cursor_before = 0;
  uint32_t cursor_after = 0;
  // The other end of the selection before and after (the cursor's own byte
  // for a plain cursor), so undo and redo bring the selection back.
  uint32_t anchor_before = 0;
  uint32_t anchor_after = 0;
};

struct EditHistory {
  std::deque<HistoryStep> done;   // oldest first; the back is undone next
  std::deque<HistoryStep> undone; // the back is redone next
  uint64_t bytes = 0;             // text held by both
  uint64_t limit = 64ull << 20;   // past it the oldest steps are dropped
  bool typing = false;            // the back of done is a run of typing that goes on
  uint64_t next_id = 1;           // the id the next step gets
  uint64_t base = 0;              // names the text before the front of done
  bool join_next = false;         // the next change joins the back step: one command of several changes
};

// The bytes a step holds: what its changes removed and inserted.
uint64_t step_bytes(const HistoryStep &step);

// Records a change that was just made. A typed character joins the run of
// typing before it (while history_end_run has not been called since); any
// other change is a step of its own, unless join_next is set: then it is
// one more change of the back step. A new change drops what was undone.
// The newest step is kept whatever its size; older ones are dropped, oldest
// first, while the history holds more than its limit. Out of memory empties
// the history rather than leave a gap in it.
void history_record(EditHistory *history, uint32_t start, const char *removed, uint32_t removed_len,
                    const char *inserted, uint32_t inserted_len, bool typed, uint32_t cursor_before,
                    uint32_t cursor_after);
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
