// The undo history: steps of text changes within a byte budget.
#include "history.h"

uint64_t step_bytes(const HistoryStep &step) {
  uint64_t n = 0;
  for (const ChangeSet &set : step.sets) n += set.bytes.size() + set.removed_bytes.size();
  return n;
}

static void clear(EditHistory *history) {
  history->done.clear();
  history->undone.clear();
  history->bytes = 0;
  history->typing = false;
  // The text is known to no name now.
  history->base = history->next_id++;
}

// Drops the oldest steps while over the limit, keeping the newest one.
static void trim(EditHistory *history) {
  while (history->bytes > history->limit && !history->undone.empty()) {
    // The far end of the redo side is the furthest from the text as it is.
    history->bytes -= step_bytes(history->undone.front());
    history->undone.pop_front();
  }
  while (history->bytes > history->limit && history->done.size() > 1) {
    history->bytes -= step_bytes(history->done.front());
    history->base = history->done.front().id;
    history->done.pop_front();
  }
}

// Grows the run's set by one typed insertion, made at `at` in the text after
// the set: into the inserted bytes of a change it touches, or as a change of
// its own between them, placed in the text before the set.
static void grow_run(ChangeSet &run, uint32_t at, const char *text, uint32_t len) {
  int64_t delta = 0;
  for (size_t i = 0; i < run.changes.size(); i++) {
    Change &c = run.changes[i];
    int64_t from = c.start + delta;
    if (at < from) {
      run.changes.insert(run.changes.begin() + static_cast<std::ptrdiff_t>(i),
                         Change{static_cast<uint32_t>(at - delta), 0, static_cast<uint32_t>(run.bytes.size()), len});
      run.bytes.append(text, len);
      return;
    }
    if (at <= from + c.inserted) {
      uint32_t put = c.from + static_cast<uint32_t>(at - from);
      if (put == run.bytes.size()) run.bytes.append(text, len);
      else run.bytes.insert(put, text, len);
      for (Change &other : run.changes)
        if (&other != &c && other.from >= put) other.from += len;
      c.inserted += len;
      return;
    }
    delta += int64_t{c.inserted} - c.removed;
  }
  run.changes.push_back(Change{static_cast<uint32_t>(at - delta), 0, static_cast<uint32_t>(run.bytes.size()), len});
  run.bytes.append(text, len);
}

// Whether set is one insertion, as a typed character is.
static bool one_insertion(const ChangeSet &set) {
  return set.changes.size() == 1 && set.changes[0].removed == 0 && set.changes[0].inserted > 0;
}

void history_record(EditHistory *history, ChangeSet &&set, bool joins) {
  uint64_t added = set.bytes.size() + set.removed_bytes.size();
  try {
    for (const HistoryStep &step : history->undone) history->bytes -= step_bytes(step);
    history->undone.clear();
    if (joins && history->typing && !history->done.empty()) {
      std::vector<ChangeSet> &sets = history->done.back().sets;
      if (one_insertion(set)) {
        ChangeSet &run = sets.back();
        const Change &c = set.changes[0];
        grow_run(run, c.start, set.bytes.data() + c.from, c.inserted);
        run.after = set.after;
      } else {
        sets.push_back(std::move(set));
      }
    } else {
      HistoryStep step;
      step.id = history->next_id++;
      step.sets.push_back(std::move(set));
      history->done.push_back(std::move(step));
    }
  } catch (...) {
    clear(history);
    return;
  }
  history->typing = joins;
  history->bytes += added;
  trim(history);
}

void history_end_run(EditHistory *history) { history->typing = false; }

uint64_t history_state(const EditHistory *history) {
  return history->done.empty() ? history->base : history->done.back().id;
}

// Moves the back step of from to the back of to; the moved step, or null.
static const HistoryStep *move_back(std::deque<HistoryStep> &from, std::deque<HistoryStep> &to, EditHistory *history) {
  history->typing = false;
  if (from.empty()) return nullptr;
  try {
    to.push_back(std::move(from.back()));
  } catch (...) {
    clear(history);
    return nullptr;
  }
  from.pop_back();
  return &to.back();
}

const HistoryStep *history_undo(EditHistory *history) { return move_back(history->done, history->undone, history); }

const HistoryStep *history_redo(EditHistory *history) { return move_back(history->undone, history->done, history); }
