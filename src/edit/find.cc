// Find: the "Find:" prompt on the message row, the cursor moved to the first
// match from where Find began at each key, Ctrl-N / Ctrl-P afterwards, the
// matches in view for the frame, and the count of all matches. Every search
// runs in slices of a few milliseconds: a key runs one, the render loop one a
// turn between keys (find_work), and a frame one of its own, so no pattern
// holds up the editor; a key abandons what it makes stale.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cells.h"
#include "editor.h"
#include "grapheme.h"
#include "keys.h"
#include "lines.h"

using Clock = std::chrono::steady_clock;

static constexpr char PROMPT[] = "Find: ";
// How long one slice of search runs: a frame's, and a key's or a render-loop
// turn's, shorter since keys that come meanwhile wait for them (a burst of
// keys runs one slice each before its frame).
static constexpr auto FIND_SLICE = std::chrono::milliseconds(3);
static constexpr auto WORK_SLICE = std::chrono::milliseconds(1);
// Bytes one search_call goes through before the seek looks at its limit.
static constexpr uint64_t CALL_STEP = 64 * 1024;
// How far back Ctrl-P first looks for the match before the cursor.
static constexpr uint64_t BACK_STEP = 64 * 1024;

static uint64_t text_size(const Session *e) { return e->buffer.text.root ? e->buffer.text.root->char_count : 0; }

static bool past_deadline(void *deadline) { return Clock::now() >= *static_cast<Clock::time_point *>(deadline); }

static void start_slice(FindState &f, Clock::duration length = FIND_SLICE) {
  f.deadline = f.least_slices ? Clock::time_point::min() : Clock::now() + length;
}

// The place of the cursor's match among all is counted afresh from the start.
static void restart_rank(FindState &f) {
  f.rank_loop = SearchLoop{};
  f.rank = 0;
  f.rank_held = false;
  f.rank_state = FIND_COUNT_RUNNING;
}

// The searcher's memory of the text goes stale with every edit; a count
// under way starts again, and the frames' matches are searched afresh.
static void follow_text(Session *e) {
  FindState &f = e->find;
  if (!f.searcher || f.text_version == e->buffer.text.version) return;
  f.text_version = e->buffer.text.version;
  searcher_text_changed(f.searcher);
  f.view.valid = false;
  f.view.pending = false;
  f.seek = FindSeek{};
  if (f.count_state != FIND_COUNT_NONE) {
    f.count_loop = SearchLoop{};
    f.count = 0;
    f.count_state = FIND_COUNT_RUNNING;
  }
  if (f.rank_state != FIND_COUNT_NONE) restart_rank(f);
}

// Caseless unless the pattern holds a capital letter (one not right after a
// backslash, where letters name escapes such as \S).
static bool has_capital(const std::string &pattern) {
  const uint8_t *p = reinterpret_cast<const uint8_t *>(pattern.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(pattern.size());
  bool escaped = false;
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) n = 1, cp = -1;
    if (!escaped && cp >= 0 && utf8proc_isupper(cp)) return true;
    escaped = !escaped && cp == '\\';
    p += n;
    left -= n;
  }
  return false;
}

uint32_t find_options(const std::string &pattern) {
  // ^ and $ are a line's start and end, as in every editor's search; \A
  // and \z stay the text's.
  return PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE | (has_capital(pattern) ? 0 : PCRE2_CASELESS);
}

static void drop_searcher(FindState &f) {
  searcher_free(f.searcher);
  f.searcher = nullptr;
  f.count_state = FIND_COUNT_NONE;
  f.count = 0;
  f.rank_state = FIND_COUNT_NONE;
  f.seek = FindSeek{};
  f.view.valid = false;
  f.view.pending = false;
}

// Compiles the pattern as typed; an invalid one keeps PCRE2's message.
static void compile_pattern(Session *e) {
  FindState &f = e->find;
  drop_searcher(f);
  f.error.clear();
  if (f.pattern.text.empty()) return;
  SearchError error;
  f.searcher = searcher_create(f.pattern.text.c_str(), find_options(f.pattern.text), &error);
  if (!f.searcher) {
    f.error = error.message;
    return;
  }
  searcher_set_limits(f.searcher, FIND_MATCH_LIMIT, FIND_MAX_WINDOW);
  searcher_set_stop(f.searcher, past_deadline, &f.deadline);
  f.text_version = e->buffer.text.version;
  f.count_loop = SearchLoop{};
  f.count = 0;
  f.count_state = FIND_COUNT_RUNNING;
}

// One character on from pos (a UTF-8 lead byte and its continuation bytes).
static uint64_t next_char(const Session *e, uint64_t pos) {
  uint64_t size = text_size(e);
  if (pos >= size) return size + 1;
  char *bytes = read(e->buffer.text.root, static_cast<uint32_t>(pos), 4);
  uint64_t step = 1;
  if (bytes) {
    while (step < 4 && (static_cast<unsigned char>(bytes[step]) & 0xC0) == 0x80) step++;
    free(bytes);
  }
  return pos + step;
}

// The cursor's byte in the text.
static uint64_t cursor_byte(Session *e) {
  LineExtent extent;
  return line_extent(e->buffer.text.root, e->view.selection.head.line, &extent)
             ? extent.start + e->view.selection.head.byte
             : text_size(e);
}

static void go_to(Session *e, const SearchMatch &match) {
  FindState &f = e->find;
  f.have_match = true;
  f.match_start = match.start;
  f.match_end = match.end;
  // A fold holding the match opens, so the match can be seen.
  unfold(&e->buffer, byte_to_line(e->buffer.text.root, static_cast<uint32_t>(match.start)));
  place_cursor_at(&e->view, static_cast<uint32_t>(match.start));
  bring_into_view(&e->view);
  // A later match goes on counting from the one before; an earlier one
  // counts from the start again.
  if (f.rank_state == FIND_COUNT_NONE || match.start < f.rank_target) restart_rank(f);
  else if (f.rank_state == FIND_COUNT_DONE) f.rank_state = FIND_COUNT_RUNNING;
  f.rank_target = match.start;
}

// "3 of 17" once both are counted, else "".
static std::string place_text(const FindState &f) {
  if (!f.have_match || f.count_state != FIND_COUNT_DONE || f.rank_state != FIND_COUNT_DONE) return "";
  return std::to_string(std::max<uint64_t>(f.rank, 1)) + " of " + std::to_string(f.count);
}

// The prompt line: the pattern, then what became of it.
static void show_prompt(Session *e) {
  FindState &f = e->find;
  std::string text;
  try {
    text = std::string(PROMPT) + f.pattern.text;
    if (!f.error.empty()) {
      text += "  (" + f.error + ")";
    } else if (f.searcher) {
      if (f.seek.kind != SEEK_NONE) text += "  (searching...)";
      else if (!f.have_match) text += "  (no match)";
      else if (!place_text(f).empty()) text += "  (" + place_text(f) + ")";
      else if (f.count_state == FIND_COUNT_DONE)
        text += "  (" + std::to_string(f.count) + (f.count == 1 ? " match)" : " matches)");
    }
  } catch (...) {
    text = PROMPT;
  }
  show_message(&e->message, text);
  e->message.cursor = static_cast<int64_t>(std::min(text.size(), strlen(PROMPT) + f.pattern.cursor));
  e->message.label = static_cast<uint32_t>(strlen(PROMPT));
}

// After Ctrl-N / Ctrl-P: the wrap, if any, and the match's place once known.
static void show_report(Session *e) {
  FindState &f = e->find;
  std::string place = place_text(f);
  std::string text = f.report.empty() ? "Match " + place : place.empty() ? f.report : f.report + ": " + place;
  if (f.report.empty() && place.empty()) text.clear();
  if (text.empty()) clear_message(&e->message);
  else show_message(&e->message, text);
}

// --- the search for the match to go to ---

// The next call of the seek: the first match from `from` that starts before
// limit; none to make when no match can start in [from, limit).
static void begin_call(Session *e, uint64_t from, uint64_t limit) {
  FindSeek &k = e->find.seek;
  k.call = SearchCall{};
  k.call.start = from;
  k.limit = limit;
  k.in_call = from <= text_size(e) && from < limit;
}

// Goes on with the seek's call until it is decided or the slice ends.
static SearchStatus call_step(Session *e, SearchMatch *match) {
  FindState &f = e->find;
  FindSeek &k = f.seek;
  while (k.in_call) {
    SearchStatus status = search_call(f.searcher, e->buffer.text.root, &k.call, CALL_STEP, match);
    if (status == SEARCH_MORE) {
      // Every attempt before resume failed: nothing starts before limit.
      if (k.call.resume >= k.limit) break;
      if (Clock::now() >= f.deadline) return SEARCH_MORE;
      continue;
    }
    k.in_call = false;
    if (status == SEARCH_FOUND && match->start >= k.limit) return SEARCH_NONE;
    return status;
  }
  k.in_call = false;
  return SEARCH_NONE;
}

// Backwards from upper: windows before it, each twice as long as the last,
// are walked match by match (every start, so that overlapping matches count
// too) until one holds a match.
static void begin_back(Session *e, uint64_t upper) {
  FindSeek &k = e->find.seek;
  k.upper = upper;
  k.span = BACK_STEP;
  k.lower = upper > k.span ? upper - k.span : 0;
  k.any = false;
  begin_call(e, k.lower, k.upper);
}

static SearchStatus back_step(Session *e, SearchMatch *match) {
  FindSeek &k = e->find.seek;
  for (;;) {
    SearchStatus status = call_step(e, match);
    if (status == SEARCH_MORE || status == SEARCH_ERROR) return status;
    if (status == SEARCH_FOUND) {
      k.best = *match;
      k.any = true;
      begin_call(e, next_char(e, match->start), k.upper);
      continue;
    }
    if (k.any) {
      *match = k.best;
      return SEARCH_FOUND;
    }
    if (k.lower == 0) return SEARCH_NONE;
    k.upper = k.lower;
    k.span *= 2;
    k.lower = k.upper > k.span ? k.upper - k.span : 0;
    begin_call(e, k.lower, k.upper);
  }
}

// A pass of the seek: its first from `here` on (or back), its second from the
// other end of the text up to `here`.
static void begin_pass(Session *e) {
  FindSeek &k = e->find.seek;
  if (k.kind == SEEK_PREV) {
    begin_back(e, k.wrapped ? text_size(e) + 1 : k.here);
  } else {
    uint64_t from = k.kind == SEEK_NEXT ? next_char(e, k.here) : k.here;
    if (k.wrapped) begin_call(e, 0, from);
    else begin_call(e, from, UINT64_MAX);
  }
}

// The seek's end: the cursor to the match, or back where Find began for a
// pattern that has none, and what came of it on the prompt or the message row.
static void end_seek(Session *e, SearchStatus status, const SearchMatch &match) {
  FindState &f = e->find;
  FindSeekKind kind = f.seek.kind;
  bool wrapped = f.seek.wrapped;
  f.seek = FindSeek{};
  if (status == SEARCH_ERROR) f.error = searcher_error(f.searcher).message;
  if (status == SEARCH_FOUND) {
    go_to(e, match);
  } else {
    f.have_match = false;
    if (kind == SEEK_PATTERN) {
      e->view.selection = f.origin_cursor;
      e->view.scroll = f.origin_scroll;
    }
  }
  if (f.prompting) return show_prompt(e);
  f.reporting = false;
  if (status == SEARCH_ERROR) return show_message(&e->message, "Find: " + f.error);
  if (status == SEARCH_NONE) return show_message(&e->message, "No match for " + f.pattern.text);
  f.report.clear();
  if (wrapped && kind != SEEK_PATTERN)
    f.report = kind == SEEK_NEXT ? "Search wrapped to the start" : "Search wrapped to the end";
  f.reporting = kind != SEEK_PATTERN;
  show_report(e);
}

// One slice of the seek; true when it ended.
static bool seek_step(Session *e) {
  FindSeek &k = e->find.seek;
  SearchMatch match;
  for (;;) {
    SearchStatus status = k.kind == SEEK_PREV ? back_step(e, &match) : call_step(e, &match);
    if (status == SEARCH_MORE) return false;
    if (status == SEARCH_NONE && !k.wrapped) {
      k.wrapped = true;
      begin_pass(e);
      continue;
    }
    end_seek(e, status, match);
    return true;
  }
}

// Starts a seek and runs its first slice, which finds most matches at once.
static void start_seek(Session *e, FindSeekKind kind, uint64_t here) {
  FindState &f = e->find;
  f.seek = FindSeek{};
  f.seek.kind = kind;
  f.seek.here = here;
  begin_pass(e);
  start_slice(f, WORK_SLICE);
  seek_step(e);
}

// After a change of the pattern: the first match from where Find began, or
// else the first from the start of the text; the cursor goes back to where
// Find began when there is none. Until the search ends the cursor stays.
static void search_from_origin(Session *e) {
  FindState &f = e->find;
  compile_pattern(e);
  f.have_match = false;
  if (f.searcher) {
    start_seek(e, SEEK_PATTERN, f.origin);
  } else {
    e->view.selection = f.origin_cursor;
    e->view.scroll = f.origin_scroll;
  }
}

// The byte of a place in the text.
static uint64_t byte_of_place(Session *e, TextPos at) {
  LineExtent extent;
  return line_extent(e->buffer.text.root, at.line, &extent) ? extent.start + at.byte : text_size(e);
}

// The longest selection Ctrl-F takes as its pattern.
static constexpr uint64_t SELECTION_PATTERN_MAX = 4096;

// text as a pattern that matches it and nothing else: each character
// PCRE2 gives a meaning to behind a backslash.
static std::string quoted(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (strchr("\\^$.|?*+()[]{}#", c) && c) out += '\\';
    out += c;
  }
  return out;
}

static void open_prompt(Session *e) {
  FindState &f = e->find;
  drop_searcher(f);
  f.prompting = true;
  f.active = false;
  prompt_line_clear(&f.pattern);
  f.error.clear();
  f.have_match = false;
  f.origin_cursor = e->view.selection;
  f.origin_scroll = e->view.scroll;
  f.origin = cursor_byte(e);
  // A selection is what to find: quoted, it matches itself, from its start.
  uint64_t anchor = byte_of_place(e, e->view.selection.anchor);
  uint64_t lo = std::min(anchor, f.origin), hi = std::max(anchor, f.origin);
  if (hi > lo && hi - lo <= SELECTION_PATTERN_MAX) {
    char *bytes = read(e->buffer.text.root, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi - lo));
    if (bytes) {
      try {
        f.pattern.text = quoted(std::string(bytes, hi - lo));
        f.pattern.cursor = f.pattern.text.size();
      } catch (...) {
        prompt_line_clear(&f.pattern);
      }
      free(bytes);
    }
    f.origin = lo;
    if (!f.pattern.text.empty()) search_from_origin(e);
  }
  show_prompt(e);
}

// Enter keeps the pattern (and a search for its first match goes on); Esc
// drops it and puts the cursor back. The count was the prompt's alone.
static void close_prompt(Session *e, bool keep) {
  FindState &f = e->find;
  f.prompting = false;
  clear_message(&e->message);
  if (keep && f.searcher) {
    f.active = true;
    if (f.seek.kind != SEEK_NONE) show_message(&e->message, "Searching for " + f.pattern.text);
    return;
  }
  drop_searcher(f);
  f.active = false;
  f.have_match = false;
  if (!keep) {
    e->view.selection = f.origin_cursor;
    e->view.scroll = f.origin_scroll;
  }
}

static void prompt_key(Session *e, const KeyEvent &event) {
  FindState &f = e->find;
  KeyCommand command = key_command(event, KEYS_PROMPT);
  switch (command) {
  case CMD_CANCEL: close_prompt(e, false); return;
  case CMD_ACCEPT:
    prompt_line_remember(&f.pattern);
    close_prompt(e, true);
    return;
  case CMD_FIND_NEXT: find_next(e, true); break;
  case CMD_FIND_PREV: find_next(e, false); break;
  default:
    // Only a change of the pattern searches again; a move of its cursor
    // only shows it. Other keys (mouse, Ctrl-S) leave the prompt as it is.
    if (prompt_line_command(&f.pattern, command, key_text(event)) == PROMPT_CHANGED) search_from_origin(e);
    break;
  }
  show_prompt(e);
}

bool find_key(Session *e, const KeyEvent &event) {
  if (!e || !e->buffer.text.root) return false;
  FindState &f = e->find;
  follow_text(e);
  if (f.prompting) {
    try {
      prompt_key(e, event);
    } catch (...) {
      close_prompt(e, false); // out of memory for the pattern
    }
    return true;
  }
  KeyCommand command = key_command(event, KEYS_TEXT);
  if (command == CMD_FIND) {
    clear_message(&e->message);
    open_prompt(e);
    return true;
  }
  if (command == CMD_FIND_NEXT || command == CMD_FIND_PREV) {
    clear_message(&e->message);
    find_next(e, command == CMD_FIND_NEXT);
    return true;
  }
  // Any other key moves on from a search still looking for its match, and
  // takes the row from Find's report.
  f.seek = FindSeek{};
  f.reporting = false;
  return false;
}

void find_next(Session *e, bool forward) {
  FindState &f = e->find;
  if (!f.searcher) {
    show_message(&e->message, "Nothing to find: Ctrl-F starts a search");
    return;
  }
  follow_text(e);
  f.error.clear();
  start_seek(e, forward ? SEEK_NEXT : SEEK_PREV, cursor_byte(e));
  if (f.seek.kind != SEEK_NONE && !f.prompting) show_message(&e->message, "Searching for " + f.pattern.text);
}

// --- the matches a frame draws ---

static bool view_active(const FindState &f) { return f.searcher && (f.prompting || f.active); }

// Whether the memo tells if byte lies in a match: the loop ended, or the last
// match found ends past byte (holding it or lying beyond it), or every
// attempt at or before byte has failed.
static bool view_decided(const FindViewMemo &m, uint64_t byte) {
  if (m.loop.done || (m.have && m.match.end > byte)) return true;
  return m.loop.in_call && m.loop.call.begun && m.loop.call.resume > byte;
}

static void add_run(FindViewMemo &m, uint64_t start, uint64_t end) {
  try {
    if (!m.runs.empty() && m.runs.back().second >= start) m.runs.back().second = std::max(m.runs.back().second, end);
    else m.runs.emplace_back(start, end);
  } catch (...) {
    m.loop.done = true; // out of memory: the matches after stay undrawn
  }
}

// Searches on, a window at a time, until byte is decided or the slice ends
// (false); a window is searched whatever the clock says, so every slice gets
// on. A matching error ends the loop: nothing after it is drawn.
static bool decide_view(Session *e, uint64_t byte) {
  FindState &f = e->find;
  FindViewMemo &m = f.view;
  for (bool first = true; !view_decided(m, byte); first = false) {
    if (!first && Clock::now() >= f.deadline) return false;
    SearchMatch match;
    SearchStatus status = search_loop_next(f.searcher, e->buffer.text.root, &m.loop, 1, &match);
    if (status == SEARCH_FOUND) {
      // An empty match stays the one in hand too: it colours no byte, and
      // one past byte ends the search for this byte, so a pattern that
      // matches empty everywhere does not walk the rest of the text.
      m.have = true;
      m.match = match;
      if (match.end > match.start) add_run(m, match.start, match.end);
    }
  }
  return true;
}

void find_view_begin(Session *e, FindView *view, uint64_t from) {
  *view = FindView{};
  FindState &f = e->find;
  follow_text(e);
  view->active = view_active(f);
  if (!view->active) return;
  FindViewMemo &m = f.view;
  // An edit (follow_text) or a new pattern (drop_searcher) has already made
  // the memo invalid; a move of the top line does here.
  if (!m.valid || m.from != from) {
    m = FindViewMemo{};
    m.valid = true;
    m.from = from;
    m.loop.next_start = from;
  }
  m.wanted = 0;
  m.pending = false;
  start_slice(f);
}

bool find_view_at(Session *e, FindView *view, uint64_t byte) {
  if (!view->active) return false;
  FindViewMemo &m = e->find.view;
  m.wanted = std::max(m.wanted, byte + 1);
  if (!view->out_of_time && !decide_view(e, byte)) {
    view->out_of_time = true;
    m.pending = true;
  }
  while (view->run < m.runs.size() && m.runs[view->run].second <= byte) view->run++;
  return view->run < m.runs.size() && m.runs[view->run].first <= byte;
}

// --- between keys ---

// Counts on until the slice ends; true when the count ended.
static bool count_step(Session *e) {
  FindState &f = e->find;
  SearchMatch match;
  do {
    SearchStatus status = search_loop_next(f.searcher, e->buffer.text.root, &f.count_loop, 0, &match);
    if (status == SEARCH_FOUND) {
      f.count++;
    } else if (status == SEARCH_NONE || status == SEARCH_ERROR) {
      f.count_state = status == SEARCH_NONE ? FIND_COUNT_DONE : FIND_COUNT_NONE;
      // A limit the count met is told as the search's own would be.
      if (status == SEARCH_ERROR) f.error = searcher_error(f.searcher).message;
      return true;
    }
  } while (Clock::now() < f.deadline);
  return false;
}

// Counts the matches up to the cursor's until the slice ends; true when
// its place is known.
static bool rank_step(Session *e) {
  FindState &f = e->find;
  do {
    if (!f.rank_held) {
      SearchStatus status = search_loop_next(f.searcher, e->buffer.text.root, &f.rank_loop, 0, &f.rank_next);
      if (status == SEARCH_MORE) continue;
      if (status != SEARCH_FOUND) {
        f.rank_state = status == SEARCH_NONE ? FIND_COUNT_DONE : FIND_COUNT_NONE;
        return true;
      }
      f.rank_held = true;
    }
    if (f.rank_next.start > f.rank_target) {
      f.rank_state = FIND_COUNT_DONE;
      return true;
    }
    f.rank++;
    f.rank_held = false;
  } while (Clock::now() < f.deadline);
  return false;
}

// Shows what a finished count tells, where Find has the row; true when it did.
static bool shown_place(Session *e) {
  FindState &f = e->find;
  if (f.prompting) show_prompt(e);
  else if (f.reporting && f.seek.kind == SEEK_NONE) show_report(e);
  else return false;
  return true;
}

bool find_work(Session *e) {
  if (!e || !e->buffer.text.root) return false;
  FindState &f = e->find;
  follow_text(e);
  if (!f.searcher) return false;
  start_slice(f, WORK_SLICE);
  bool changed = false;
  if (f.seek.kind != SEEK_NONE) {
    if (!seek_step(e)) return false;
    changed = true;
  }
  // What the last frame could not decide in its own slice, then a repaint.
  FindViewMemo &m = f.view;
  if (m.pending && view_active(f) && m.valid && m.wanted > 0) {
    if (!decide_view(e, m.wanted - 1)) return changed;
    m.pending = false;
    changed = true;
  }
  if (f.count_state == FIND_COUNT_RUNNING && count_step(e)) changed = shown_place(e) || changed;
  if (f.count_state != FIND_COUNT_RUNNING && f.rank_state == FIND_COUNT_RUNNING && f.have_match && rank_step(e))
    changed = shown_place(e) || changed;
  return changed;
}

bool find_busy(const Session *e) {
  if (!e || !e->find.searcher) return false;
  const FindState &f = e->find;
  return f.seek.kind != SEEK_NONE || (f.view.pending && view_active(f)) || f.count_state == FIND_COUNT_RUNNING ||
         (f.rank_state == FIND_COUNT_RUNNING && f.have_match);
}

void find_release(FindState *find) {
  if (!find) return;
  drop_searcher(*find);
}
