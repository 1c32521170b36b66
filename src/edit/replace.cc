// Replace: Ctrl-E's two prompts, then each match from the cursor on shown
// and asked about, its replacement from PCRE2's substitution of that match.
// The search runs in slices like Find's; `a` gathers all the rest and makes
// them in one pass; every replacement of one Ctrl-E is one undo step.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

#include "editor.h"
#include "keys.h"
#include "lines.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr char PATTERN_PROMPT[] = "Replace: ";
constexpr char WITH_PROMPT[] = "With: ";
constexpr char QUESTION[] = "Replace this match? y: yes, n: no, a: all the rest, Esc or q: stop";
constexpr auto SLICE = std::chrono::milliseconds(3);

bool past_deadline(void *deadline) { return Clock::now() >= *static_cast<Clock::time_point *>(deadline); }

void start_slice(ReplaceState &r) { r.deadline = r.least_slices ? Clock::time_point::min() : Clock::now() + SLICE; }

void drop_searcher(ReplaceState &r) {
  searcher_free(r.searcher);
  r.searcher = nullptr;
}

void drop_rest(ReplaceState &r) {
  if (!r.rest) return;
  change_build_abandon(r.rest);
  delete r.rest;
  r.rest = nullptr;
}

void show_prompt(Session *e, const char *label, const PromptLine &line, const std::string &note = "") {
  try {
    show_message(&e->message, label + line.text + note);
  } catch (...) {
    show_message(&e->message, label);
  }
  e->message.label = static_cast<uint32_t>(strlen(label));
  e->message.cursor = static_cast<int64_t>(strlen(label) + line.cursor);
}

// The end of a Replace: what it came to, or why it stopped.
void finish(Session *e, const std::string &why = "") {
  ReplaceState &r = e->replace;
  // What comes next is a step of its own.
  history_end_run(&e->buffer.history);
  r.stage = REPLACE_OFF;
  drop_searcher(r);
  drop_rest(r);
  try {
    show_message(&e->message,
                 why.empty() ? "Replaced " + std::to_string(r.replaced) + " of " + std::to_string(r.seen) : why);
  } catch (...) {
    clear_message(&e->message);
  }
}

uint64_t text_size(const Session *e) { return e->buffer.text.root->char_count; }

// The loop from byte from on, with options for its first call (an
// anchored, non-empty attempt after an empty match that was replaced).
void restart_loop(ReplaceState &r, uint64_t from, uint32_t options, uint64_t size) {
  r.loop = SearchLoop{};
  r.loop.next_start = from;
  r.loop.next_options = options;
  r.loop.done = from > size || (options && from >= size);
}

// Makes the replacements gathered by `a`, all at once.
void make_the_rest(Session *e) {
  ReplaceState &r = e->replace;
  if (!r.rest) return finish(e);
  ChangeBuild &build = *r.rest;
  uint64_t count = build.count;
  // The cursor after the last replacement, where it stands in the new text.
  uint32_t after = static_cast<uint32_t>(build.copied + build.shift);
  if (!change_build_finish(e, &build, after)) return finish(e, "Not replaced: out of memory");
  r.replaced += count;
  ensure_scroll(&e->view);
  finish(e);
}

// Adds the match in hand to all the rest; false, the Replace ended, when
// that cannot be.
bool gather(Session *e) {
  ReplaceState &r = e->replace;
  TextChange change{static_cast<uint32_t>(r.match.start), static_cast<uint32_t>(r.match.end - r.match.start),
                    r.replacement.data(), static_cast<uint32_t>(r.replacement.size())};
  if (r.rest && change_build_add(r.rest, e->buffer.text.root, change)) return true;
  bool too_large = r.rest && r.rest->too_large;
  finish(e, too_large ? TEXT_TOO_LARGE_MESSAGE : "Not replaced: out of memory");
  return false;
}

// The replacement of the match just found, into r.replacement; false, the
// Replace ended with PCRE2's message, when it is refused.
bool substitute(Session *e) {
  ReplaceState &r = e->replace;
  if (searcher_substitute(r.searcher, r.with.text.data(), r.with.text.size(), &r.replacement)) return true;
  finish(e, std::string("Replace: ") + searcher_error(r.searcher).message);
  return false;
}

// Searches on until a match is asked about, all the rest are gathered, or
// the slice ends. True when what shows changed.
bool seek(Session *e) {
  ReplaceState &r = e->replace;
  for (;;) {
    SearchMatch match;
    SearchStatus status = search_loop_next(r.searcher, e->buffer.text.root, &r.loop, 0, &match);
    if (status == SEARCH_MORE) return false;
    if (status == SEARCH_ERROR) {
      finish(e, std::string("Replace: ") + searcher_error(r.searcher).message);
      return true;
    }
    if (status == SEARCH_NONE || match.end > r.upper) {
      if (r.stage == REPLACE_ALL) make_the_rest(e);
      else finish(e);
      return true;
    }
    if (!substitute(e)) return true;
    r.seen++;
    r.match = match;
    if (r.stage == REPLACE_ALL) {
      if (!gather(e)) return true;
      if (Clock::now() >= r.deadline) return false;
      continue;
    }
    r.stage = REPLACE_ASKING;
    place_cursor_at(&e->view, static_cast<uint32_t>(match.start));
    bring_into_view(&e->view);
    show_message(&e->message, QUESTION);
    return true;
  }
}

// Enter in the "With:" prompt: the search from the cursor (or the selection's
// start) on, its first slice at once.
void begin(Session *e) {
  ReplaceState &r = e->replace;
  View &view = e->view;
  uint64_t from = cursor_byte(&view);
  r.upper = UINT64_MAX;
  if (view.selection.anchor.line != view.selection.head.line ||
      view.selection.anchor.byte != view.selection.head.byte) {
    Knot *root = e->buffer.text.root;
    uint64_t anchor = line_to_byte(root, view.selection.anchor.line, nullptr) + view.selection.anchor.byte;
    r.upper = std::max(from, anchor);
    from = std::min(from, anchor);
  }
  r.replaced = 0;
  r.seen = 0;
  restart_loop(r, from, 0, text_size(e));
  // The replacements are one step, joined by EDIT_JOINED, after whatever
  // came before.
  history_end_run(&e->buffer.history);
  r.stage = REPLACE_SEEKING;
  show_message(&e->message, "Replace: searching...");
  start_slice(r);
  seek(e);
}

// After y's change was made: the search goes on after the replacement.
void replaced_this(Session *e) {
  ReplaceState &r = e->replace;
  uint64_t start = r.match.start, removed = r.match.end - r.match.start;
  r.replaced++;
  searcher_text_changed(r.searcher);
  if (r.upper != UINT64_MAX) r.upper = r.upper - removed + r.replacement.size();
  // As PCRE2's own loop: after an empty match, a non-empty one at the same
  // place is tried before moving on.
  restart_loop(r, start + r.replacement.size(), removed == 0 ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0,
               text_size(e));
}

// The question answered: the next match is looked for.
void search_on(Session *e) {
  ReplaceState &r = e->replace;
  show_message(&e->message, "Replace: searching...");
  start_slice(r);
  seek(e);
}

bool compile(Session *e) {
  ReplaceState &r = e->replace;
  drop_searcher(r);
  SearchError error;
  r.searcher = searcher_create(r.pattern.text.c_str(), find_options(r.pattern.text), &error);
  if (!r.searcher) {
    show_prompt(e, PATTERN_PROMPT, r.pattern, std::string("  (") + error.message + ")");
    return false;
  }
  searcher_set_limits(r.searcher, FIND_MATCH_LIMIT, FIND_MAX_WINDOW);
  searcher_set_stop(r.searcher, past_deadline, &r.deadline);
  return true;
}

void prompt_key(Session *e, const KeyEvent &event) {
  ReplaceState &r = e->replace;
  bool pattern = r.stage == REPLACE_PATTERN;
  PromptLine &line = pattern ? r.pattern : r.with;
  KeyCommand command = key_command(event, KEYS_PROMPT);
  if (command == CMD_CANCEL) {
    r.stage = REPLACE_OFF;
    drop_searcher(r);
    clear_message(&e->message);
    return;
  }
  if (command == CMD_ACCEPT) {
    if (pattern) {
      if (r.pattern.text.empty() || !compile(e)) return;
      prompt_line_remember(&r.pattern);
      r.stage = REPLACE_WITH;
      prompt_line_clear(&r.with);
      return show_prompt(e, WITH_PROMPT, r.with);
    }
    prompt_line_remember(&r.with);
    return begin(e);
  }
  prompt_line_command(&line, command, key_text(event));
  show_prompt(e, pattern ? PATTERN_PROMPT : WITH_PROMPT, line);
}

void answer_key(Session *e, const KeyEvent &event, PendingEdit *edit) {
  ReplaceState &r = e->replace;
  KeyCommand command = key_command(event, KEYS_CONFIRM);
  if (command == CMD_CANCEL) {
    if (r.stage == REPLACE_ALL) return make_the_rest(e);
    return finish(e);
  }
  // While the next match is looked for, only stopping is heard.
  if (r.stage != REPLACE_ASKING) return;
  switch (command) {
  case CMD_YES:
    // The key handler makes the change; replace_edit_made goes on from it.
    edit->wanted = true;
    edit->change = TextChange{static_cast<uint32_t>(r.match.start), static_cast<uint32_t>(r.match.end - r.match.start),
                              r.replacement.data(), static_cast<uint32_t>(r.replacement.size())};
    return;
  case CMD_NO: r.stage = REPLACE_SEEKING; break;
  case CMD_ALL:
    r.stage = REPLACE_ALL;
    r.rest = new (std::nothrow) ChangeBuild;
    if (!r.rest || !change_build_begin(r.rest, e->buffer.text.root, EDIT_JOINED)) {
      delete r.rest;
      r.rest = nullptr;
      return finish(e, "Not replaced: out of memory");
    }
    if (!gather(e)) return;
    break;
  default: return;
  }
  search_on(e);
}

} // namespace

bool replace_key(Session *e, const KeyEvent &event, PendingEdit *edit) {
  *edit = PendingEdit{};
  if (!e || !e->buffer.text.root) return false;
  ReplaceState &r = e->replace;
  if (r.stage == REPLACE_OFF) {
    if (key_command(event, KEYS_TEXT) != CMD_REPLACE) return false;
    r.stage = REPLACE_PATTERN;
    prompt_line_clear(&r.pattern);
    show_prompt(e, PATTERN_PROMPT, r.pattern);
    return true;
  }
  try {
    if (r.stage == REPLACE_PATTERN || r.stage == REPLACE_WITH) prompt_key(e, event);
    else answer_key(e, event, edit);
  } catch (...) {
    finish(e, "Not replaced: out of memory");
  }
  return true;
}

void replace_edit_made(Session *e, bool made) {
  ReplaceState &r = e->replace;
  if (r.stage != REPLACE_ASKING) return;
  if (!made) return finish(e, "Not replaced: out of memory");
  replaced_this(e);
  r.stage = REPLACE_SEEKING;
  search_on(e);
}

bool replace_work(Session *e) {
  if (!e || !e->buffer.text.root || !replace_busy(e)) return false;
  start_slice(e->replace);
  return seek(e);
}

bool replace_busy(const Session *e) {
  return e && (e->replace.stage == REPLACE_SEEKING || e->replace.stage == REPLACE_ALL);
}

bool replace_marks(const Session *e, uint64_t byte) {
  const ReplaceState &r = e->replace;
  return r.stage == REPLACE_ASKING && byte >= r.match.start && byte < r.match.end;
}

void replace_release(ReplaceState *replace) {
  if (!replace) return;
  drop_searcher(*replace);
  drop_rest(*replace);
}
