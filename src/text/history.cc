// The undo history: steps of text changes within a byte budget.
#include "history.h"

uint64_t step_bytes(const HistoryStep &step) {
  uint64_t n = 0;
  for (const HistoryChange &c : step.changes) n += c.removed.size() + c.inserted.size();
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

// Whether a typed character at start continues the last change of the run.
static bool continues_run(const EditHistory *history, uint32_t start, uint32_t removed_len) {
  if (!history->typing || history->done.empty() || removed_len) return false;
  const HistoryChange &last = history->done.back().changes.back();
  return last.removed.empty() && start == last.start + last.inserted.size();
}

void history_record(EditHistory *history, uint32_t start, const char *removed, uint32_t removed_len,
                    const char *inserted, uint32_t inserted_len, bool typed, uint32_t cursor_before,
                    uint32_t cursor_after) {
  try {
    for (const HistoryStep &step : history->undone) history->bytes -= step_bytes(step);
    history->undone.clear();
    if (history->join_next && !history->done.empty()) {
      HistoryStep &step = history->done.back();
      step.changes.push_back(
          HistoryChange{start, std::string(removed, removed_len), std::string(inserted, inserted_len)});
      step.cursor_after = cursor_after;
      step.anchor_after = cursor_after;
    } else if (typed && history->typing && !history->done.empty()) {
      HistoryStep &step = history->done.back();
      if (continues_run(history, start, removed_len)) {
        step.changes.back().inserted.append(inserted, inserted_len);
      } else {
        step.changes.push_back(
            HistoryChange{start, std::string(removed, removed_len), std::string(inserted, inserted_len)});
      }
      step.cursor_after = cursor_after;
      step.anchor_after = cursor_after;
    } else {
      HistoryStep step;
      step.id = history->next_id++;
      step.changes.push_back(
          HistoryChange{start, std::string(removed, removed_len), std::string(inserted, inserted_len)});
      step.cursor_before = cursor_before;
      step.cursor_after = cursor_after;
      step.anchor_before = cursor_before;
      step.anchor_after = cursor_after;
      history->done.push_back(std::move(step));
    }
  } catch (...) {
    clear(history);
    return;
  }
  history->typing = typed;
  history->bytes += static_cast<uint64_t>(removed_len) + inserted_len;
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
