// Find: the "Find:" prompt on the message row, the cursor moved to the first
// match from where Find began at each key, Ctrl-N / Ctrl-P afterwards, the
// matches in view for the frame, and the count of all matches made a slice at
// a time between keys so that it never holds up typing.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <chrono>
#include <cstring>
#include <string>

#include "cells.h"
#include "editor.h"
#include "grapheme.h"
#include "lines.h"

static constexpr char PROMPT[] = "Find: ";
// How long one turn of the render loop spends counting matches.
static constexpr auto COUNT_SLICE = std::chrono::milliseconds(3);
// How far back Ctrl-P first looks for the match before the cursor.
static constexpr uint64_t BACK_STEP = 64 * 1024;

static uint64_t text_size(const Editor *e) { return e->root ? e->root->char_count : 0; }

// The searcher's memory of the text goes stale with every edit; a count
// under way starts again.
static void follow_text(Editor *e) {
  FindState &f = e->find;
  if (!f.searcher || f.text_version == e->text_version) return;
  f.text_version = e->text_version;
  searcher_text_changed(f.searcher);
  if (f.count_state != FIND_COUNT_NONE) {
    f.count_loop = SearchLoop{};
    f.count = 0;
    f.count_state = FIND_COUNT_RUNNING;
  }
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

static void drop_searcher(FindState &f) {
  searcher_free(f.searcher);
  f.searcher = nullptr;
  f.count_state = FIND_COUNT_NONE;
  f.count = 0;
}

// Compiles the pattern as typed; an invalid one keeps PCRE2's message.
static void compile_pattern(Editor *e) {
  FindState &f = e->find;
  drop_searcher(f);
  f.error.clear();
  if (f.pattern.empty()) return;
  uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | (has_capital(f.pattern) ? 0 : PCRE2_CASELESS);
  SearchError error;
  f.searcher = searcher_create(f.pattern.c_str(), options, &error);
  if (!f.searcher) {
    f.error = error.message;
    return;
  }
  f.text_version = e->text_version;
  f.count_loop = SearchLoop{};
  f.count = 0;
  f.count_state = FIND_COUNT_RUNNING;
}

// The first match at or after from that starts before limit; false when
// there is none or matching failed (the message then in f.error). The search
// stops once every start before limit is ruled out.
static bool match_from(Editor *e, uint64_t from, SearchMatch *match, uint64_t limit = UINT64_MAX) {
  FindState &f = e->find;
  if (!f.searcher || from > text_size(e)) return false;
  SearchCall call;
  call.start = from;
  SearchStatus status;
  do {
    status = search_call(f.searcher, e->root, &call, limit == UINT64_MAX ? 0 : 1 << 20, match);
  } while (status == SEARCH_MORE && call.resume < limit);
  if (status == SEARCH_ERROR) f.error = searcher_error(f.searcher).message;
  return status == SEARCH_FOUND && match->start < limit;
}

// One character on from pos (a UTF-8 lead byte and its continuation bytes).
static uint64_t next_char(const Editor *e, uint64_t pos) {
  uint64_t size = text_size(e);
  if (pos >= size) return size + 1;
  char *bytes = read(e->root, static_cast<uint32_t>(pos), 4);
  uint64_t step = 1;
  if (bytes) {
    while (step < 4 && (static_cast<unsigned char>(bytes[step]) & 0xC0) == 0x80) step++;
    free(bytes);
  }
  return pos + step;
}

static void go_to(Editor *e, const SearchMatch &match) {
  FindState &f = e->find;
  f.have_match = true;
  f.match_start = match.start;
  f.match_end = match.end;
  // A fold holding the match opens, so the match can be seen.
  unfold(e, byte_to_line(e->root, static_cast<uint32_t>(match.start)));
  place_cursor_at(e, static_cast<uint32_t>(match.start));
  ensure_scroll(e);
}

// The prompt line: the pattern, then what became of it.
static void show_prompt(Editor *e) {
  FindState &f = e->find;
  std::string text;
  try {
    text = std::string(PROMPT) + f.pattern;
    if (!f.error.empty()) {
      text += "  (" + f.error + ")";
    } else if (f.searcher) {
      if (!f.have_match) text += "  (no match)";
      else if (f.count_state == FIND_COUNT_DONE)
        text += "  (" + std::to_string(f.count) + (f.count == 1 ? " match)" : " matches)");
    }
  } catch (...) {
    text = PROMPT;
  }
  show_message(e, text);
  e->message.cursor =
      static_cast<int32_t>(text_cells(PROMPT, strlen(PROMPT)) + text_cells(f.pattern.data(), f.pattern.size()));
}

// After a change of the pattern: the first match from where Find began, or
// else the first from the start of the text; the cursor goes back to where
// Find began when there is none.
static void search_from_origin(Editor *e) {
  FindState &f = e->find;
  compile_pattern(e);
  f.have_match = false;
  SearchMatch match;
  // The second search only needs the text before where the first began.
  if (f.searcher && (match_from(e, f.origin, &match) || (f.error.empty() && match_from(e, 0, &match, f.origin)))) {
    go_to(e, match);
  } else {
    e->cursor = f.origin_cursor;
    e->scroll = f.origin_scroll;
  }
}

static void open_prompt(Editor *e) {
  FindState &f = e->find;
  drop_searcher(f);
  f.prompting = true;
  f.active = false;
  f.pattern.clear();
  f.error.clear();
  f.have_match = false;
  f.origin_cursor = e->cursor;
  f.origin_scroll = e->scroll;
  LineExtent extent;
  f.origin = line_extent(e->root, e->cursor.row, &extent) ? extent.start + e->cursor.col : text_size(e);
  show_prompt(e);
}

static void close_prompt(Editor *e, bool keep) {
  FindState &f = e->find;
  f.prompting = false;
  clear_message(e);
  if (keep && f.searcher) {
    f.active = true;
    return;
  }
  drop_searcher(f);
  f.active = false;
  f.have_match = false;
  if (!keep) {
    e->cursor = f.origin_cursor;
    e->scroll = f.origin_scroll;
  }
}

static void prompt_key(Editor *e, const KeyEvent &event) {
  FindState &f = e->find;
  if (event.key_type == KEY_PASTE) {
    f.pattern.append(event.paste, event.paste_len);
    search_from_origin(e);
  } else if (event.key_type == KEY_CHAR) {
    char c = event.c;
    unsigned char byte = static_cast<unsigned char>(c);
    if (c == BYTE_ESC) {
      close_prompt(e, false);
      return;
    }
    if (c == BYTE_CR || c == BYTE_LF) {
      close_prompt(e, true);
      return;
    }
    if (c == BYTE_BACKSPACE || c == BYTE_BS) {
      size_t at = f.pattern.size();
      while (at > 0 && (static_cast<unsigned char>(f.pattern[at - 1]) & 0xC0) == 0x80) at--;
      if (at > 0) at--;
      f.pattern.resize(at);
      search_from_origin(e);
    } else if (c == BYTE_CTRL_N || c == BYTE_CTRL_P) {
      find_next(e, c == BYTE_CTRL_N);
      return show_prompt(e);
    } else if (event.utf8_len > 1) {
      f.pattern.append(event.utf8, event.utf8_len);
      search_from_origin(e);
    } else if (byte >= 0x20 && byte <= 0x7E) {
      f.pattern += c;
      search_from_origin(e);
    }
  }
  // Other keys (arrows, mouse) leave the prompt as it is.
  show_prompt(e);
}

bool find_key(Editor *e, const KeyEvent &event) {
  if (!e || !e->root) return false;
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
  if (event.key_type != KEY_CHAR || event.utf8_len > 1) return false;
  if (event.c == BYTE_CTRL_F) {
    clear_message(e);
    open_prompt(e);
    return true;
  }
  if (event.c == BYTE_CTRL_N || event.c == BYTE_CTRL_P) {
    clear_message(e);
    find_next(e, event.c == BYTE_CTRL_N);
    return true;
  }
  return false;
}

// The last match starting before pos: windows before it, each twice as long
// as the last, are walked match by match (every start, so that overlapping
// matches count too) until one holds a match.
static bool match_before(Editor *e, uint64_t pos, SearchMatch *found) {
  uint64_t span = BACK_STEP;
  uint64_t upper = pos;
  while (upper > 0) {
    uint64_t lower = upper > span ? upper - span : 0;
    bool any = false;
    SearchMatch match;
    for (uint64_t from = lower; match_from(e, from, &match, upper); from = next_char(e, match.start)) {
      *found = match;
      any = true;
    }
    if (any) return true;
    if (!e->find.error.empty()) return false;
    upper = lower;
    span *= 2;
  }
  return false;
}

void find_next(Editor *e, bool forward) {
  FindState &f = e->find;
  if (!f.searcher) {
    show_message(e, "Nothing to find: Ctrl-F starts a search");
    return;
  }
  follow_text(e);
  f.error.clear();
  LineExtent extent;
  uint64_t here = line_extent(e->root, e->cursor.row, &extent) ? extent.start + e->cursor.col : text_size(e);
  SearchMatch match;
  bool found = forward ? match_from(e, next_char(e, here), &match) : match_before(e, here, &match);
  bool wrapped = false;
  if (!found && f.error.empty()) {
    wrapped = true;
    found = forward ? match_from(e, 0, &match, next_char(e, here)) : match_before(e, text_size(e) + 1, &match);
  }
  if (!f.error.empty()) {
    show_message(e, "Find: " + f.error);
    return;
  }
  if (!found) {
    f.have_match = false;
    show_message(e, "No match for " + f.pattern);
    return;
  }
  go_to(e, match);
  if (wrapped) show_message(e, forward ? "Search wrapped to the start" : "Search wrapped to the end");
}

bool find_work(Editor *e) {
  if (!e || !e->root) return false;
  FindState &f = e->find;
  follow_text(e);
  if (!f.searcher || f.count_state != FIND_COUNT_RUNNING) return false;
  auto until = std::chrono::steady_clock::now() + COUNT_SLICE;
  SearchMatch match;
  while (std::chrono::steady_clock::now() < until) {
    SearchStatus status = search_loop_next(f.searcher, e->root, &f.count_loop, 1 << 20, &match);
    if (status == SEARCH_FOUND) {
      f.count++;
    } else if (status == SEARCH_NONE || status == SEARCH_ERROR) {
      f.count_state = status == SEARCH_NONE ? FIND_COUNT_DONE : FIND_COUNT_NONE;
      if (f.prompting) show_prompt(e);
      return f.prompting;
    }
  }
  return false;
}

bool find_busy(const Editor *e) { return e && e->find.searcher && e->find.count_state == FIND_COUNT_RUNNING; }

void find_view_begin(Editor *e, FindView *view, uint64_t from) {
  *view = FindView{};
  FindState &f = e->find;
  follow_text(e);
  view->active = f.searcher && (f.prompting || f.active);
  view->loop.next_start = from;
}

bool find_view_at(Editor *e, FindView *view, uint64_t byte) {
  if (!view->active) return false;
  // Matches come in order; the search goes on only as far as the frame has
  // drawn, one window at a time, so a frame never searches past its view.
  while (!view->done && (!view->have || view->match.end <= byte)) {
    if (view->have && view->match.start > byte) return false;
    if (view->loop.in_call && view->loop.call.resume > byte) return false;
    SearchStatus status = search_loop_next(e->find.searcher, e->root, &view->loop, 1, &view->match);
    if (status == SEARCH_FOUND) {
      // An empty match stays the one in hand too: it colours no byte, and
      // one past byte ends the search for this byte, so a pattern that
      // matches empty everywhere does not walk the rest of the text.
      view->have = true;
    } else if (status != SEARCH_MORE) {
      view->done = true;
    }
  }
  return view->have && view->match.start <= byte && byte < view->match.end;
}

void find_release(Editor *e) {
  if (!e) return;
  drop_searcher(e->find);
}
