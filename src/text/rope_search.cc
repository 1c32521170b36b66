// Regular-expression search over the rope with the results of PCRE2 over the
// text as one string. A call is matched window by window: in place inside a
// leaf where the bytes lookbehind needs are in the same leaf, else in a small
// copy reaching across the boundary. Each window but the last is matched with
// PCRE2_PARTIAL_HARD, so an attempt that needs bytes past the window reports a
// partial match instead of a guess, and the window is widened (doubling) from
// that attempt's start until it is decided. Attempts before a partial one were
// decided without looking past the window, so they need no second run.
// The pattern is compiled with a callout of its own, which PCRE2 calls in
// every attempt that gets anywhere: there a caller's stop can end a call
// between two attempts, so no call runs on for much longer than one attempt
// takes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "rope.h"
#include "rope_bytes.h"

struct RopeSearcher {
  pcre2_code *code = nullptr;
  // The pattern again with PCRE2_ALT_CIRCUMFLEX, for windows that end before
  // the text does (null when the pattern has no ^): at such a window's end a
  // multiline ^ after a newline fails without a partial match, where in the
  // whole text more follows and it holds.
  pcre2_code *inner_code = nullptr;
  pcre2_match_data *match_data = nullptr;
  pcre2_match_context *context = nullptr;
  pcre2_jit_stack *jit_stack = nullptr;
  bool utf = false;                  // characters are UTF-8 sequences
  bool check_utf = false;            // invalid UTF-8 is an error (not PCRE2_MATCH_INVALID_UTF)
  bool crlf_newline = false;         // CR LF is one newline: an empty match never stops between them
  bool anchored = false;             // only the start offset is tried
  bool offset_sensitive = false;     // \G or (*NOTEMPTY_ATSTART): the start offset itself matters
  bool may_commit = false;           // (*COMMIT) can end a whole call at one attempt
  uint32_t keep_before = 0;          // bytes before an attempt that matching may look at
  bool no_lookbehind = false;        // nothing looks before an attempt but ^ under (?m)
  const Knot *cached_rope = nullptr; // the leaf the last window was in, to skip a descent
  const Knot *cached_leaf = nullptr;
  uint64_t cached_start = 0;
  uint8_t required[2] = {0, 0}; // a byte every match holds (both cases of a letter)
  int required_count = 0;
  bool last_required_known = false;
  int64_t last_required = -1; // where the required byte last occurs, -1 if nowhere
  bool utf_known = false;
  uint64_t utf_asked_from = 0; // invalid characters from here to utf_checked_from were skipped
  uint64_t utf_checked_from = 0;
  uint64_t utf_scanned_to = 0;          // [utf_checked_from, this) was checked
  uint64_t utf_invalid_at = UINT64_MAX; // first invalid character in it, if any
  bool invalid_utf_allowed = false;     // PCRE2_MATCH_INVALID_UTF: invalid sequences split the text
  uint64_t min_span = 0;                // the shortest reach of a window past resume
  char *buffer = nullptr;               // the window copied across leaf boundaries
  size_t capacity = 0;
  SearchError error;
  SearchStop stop = nullptr; // asked between windows and attempts; null: never stop
  void *stop_data = nullptr;
  uint64_t max_window = 0; // the longest window an attempt may need; 0: any
  // The callout at the start of each attempt: the offset PCRE2 reports for it
  // (that of the item after it; a callout of the pattern's own is elsewhere),
  // and what the call under way tells it.
  bool has_callout = false;
  size_t callout_at = 0;
  uint64_t callout_base = 0;  // text offset of the subject's first byte
  uint64_t callout_after = 0; // an attempt starting at or before this runs whatever stop says
  bool stopped = false;       // the call ended at stopped_at, an attempt not yet made
  uint32_t unasked = 0;       // attempts begun since the stop was last asked
  uint64_t stopped_at = 0;
  // The subject and pattern the match data last came from, for a
  // substitution of that match.
  const char *last_subject = nullptr;
  uint64_t last_subject_len = 0;
  const pcre2_code *last_code = nullptr;
};

namespace {

// A window that is not the rope's last starts with this many bytes past the
// earliest undecided attempt, so crossing a leaf boundary costs one short copy.
const uint64_t MIN_SPAN = 256;

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

uint64_t text_size(const Knot *rope) { return rope ? rope->char_count : 0; }

// The leaf holding pos (the last leaf for pos at the end), with its first offset.
const Knot *leaf_of(const Knot *node, uint64_t pos, uint64_t *leaf_start) {
  uint64_t base = 0;
  while (!knot_is_leaf(node)) {
    uint64_t left_size = node->left->char_count;
    if (pos < base + left_size || node->right->char_count == 0) {
      node = node->left;
    } else {
      base += left_size;
      node = node->right;
    }
  }
  *leaf_start = base;
  return node;
}

uint8_t byte_at(const Knot *rope, uint64_t pos) {
  uint64_t start;
  const Knot *leaf = leaf_of(rope, pos, &start);
  return static_cast<uint8_t>(knot_data(leaf)[pos - start]);
}

void copy_out(const Knot *rope, uint64_t pos, uint64_t len, char *dst) {
  while (len > 0) {
    uint64_t start;
    const Knot *leaf = leaf_of(rope, pos, &start);
    uint64_t take = std::min<uint64_t>(len, start + leaf->char_count - pos);
    memcpy(dst, knot_data(leaf) + (pos - start), take);
    dst += take;
    pos += take;
    len -= take;
  }
}

// The last offset holding one of the bytes, or -1.
int64_t last_of(const Knot *rope, const uint8_t *bytes, int count) {
  uint64_t end = text_size(rope);
  while (end > 0) {
    uint64_t start;
    const Knot *leaf = leaf_of(rope, end - 1, &start);
    const char *data = knot_data(leaf);
    int64_t best = -1;
    for (int i = 0; i < count; i++) {
      const void *hit = memrchr(data, bytes[i], end - start);
      if (hit) best = std::max<int64_t>(best, static_cast<const char *>(hit) - data);
    }
    if (best >= 0) return static_cast<int64_t>(start) + best;
    end = start;
  }
  return -1;
}

// Bytes a UTF-8 lead byte announces (1 for ASCII and for bytes that lead nothing).
uint64_t lead_length(uint8_t byte) { return byte >= 0xF0 && byte < 0xF8 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1; }

// The start of the character pos is inside, or pos itself when it starts one
// (or is a stray continuation byte), so that no window begins or ends inside a
// character.
uint64_t char_start(const Knot *rope, uint64_t pos) {
  if (pos >= text_size(rope) || !is_continuation(byte_at(rope, pos))) return pos;
  for (uint64_t back = 1; back <= 3 && back <= pos; back++) {
    uint8_t byte = byte_at(rope, pos - back);
    if (!is_continuation(byte)) return lead_length(byte) > back ? pos - back : pos;
  }
  return pos;
}

// The end of the character pos is inside, or pos.
uint64_t char_end(const Knot *rope, uint64_t pos) {
  uint64_t start = char_start(rope, pos);
  if (start == pos) return pos;
  return std::min(text_size(rope), start + lead_length(byte_at(rope, start)));
}

// Checks characters from pos while they start before stop: the first invalid
// one's start, or where the check ended.
uint64_t first_invalid_from(const Knot *rope, uint64_t pos, uint64_t stop, uint64_t size) {
  while (pos < stop) {
    uint64_t start;
    const Knot *leaf = leaf_of(rope, pos, &start);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(knot_data(leaf));
    uint64_t end = start + leaf->char_count;
    uint64_t until = std::min(end, stop);
    while (pos < until) {
      // Most text is ASCII: eight bytes at a time while none has its top bit.
      while (until - pos >= 8) {
        uint64_t word;
        memcpy(&word, data + (pos - start), 8);
        if (word & 0x8080808080808080u) break;
        pos += 8;
      }
      if (pos >= until) break;
      uint8_t c = data[pos - start];
      if (c < 0x80) {
        pos++;
        continue;
      }
      int n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
      if (n == 0 || pos + n > size) return pos;
      uint8_t b[4] = {c, 0, 0, 0};
      for (int i = 1; i < n; i++) b[i] = pos + i < end ? data[pos + i - start] : byte_at(rope, pos + i);
      for (int i = 1; i < n; i++)
        if (!is_continuation(b[i])) return pos;
      if ((c == 0xE0 && b[1] < 0xA0) || (c == 0xED && b[1] > 0x9F) || (c == 0xF0 && b[1] < 0x90) ||
          (c == 0xF4 && b[1] > 0x8F))
        return pos;
      pos += n;
      if (pos > end) break; // the character ran into the next leaf
    }
  }
  return pos;
}

// The start of the first invalid UTF-8 character from pos (a character start)
// among those starting before stop, or UINT64_MAX; by the rules PCRE2 checks
// (no overlongs, surrogates, or code points past U+10FFFF). *reached, when
// given, is where the check ended: the invalid character, or a character
// start at or past stop (or the text's end).
uint64_t first_invalid_utf(const Knot *rope, uint64_t pos, uint64_t stop = UINT64_MAX, uint64_t *reached = nullptr) {
  uint64_t size = text_size(rope);
  uint64_t found = first_invalid_from(rope, pos, std::min(stop, size), size);
  if (reached) *reached = found;
  return found < stop && found < size ? found : UINT64_MAX;
}

// Under PCRE2_MATCH_INVALID_UTF the text is matched as fragments of valid
// UTF-8 between invalid sequences, each fragment's end acting as the end of the
// subject (except for $). Partial matching treats such an inner end as a dead
// end instead, so no partial window may hold one: this is the first invalid
// character after pos, where a window must end and be matched as complete.
// The text is checked only as far as limit (and on in steps from there), so
// a window's call costs in proportion to the window, not to the rest of the
// text; UINT64_MAX when no invalid character starts at or before limit.
uint64_t fragment_end(RopeSearcher *s, const Knot *rope, uint64_t pos, uint64_t limit) {
  const uint64_t size = text_size(rope);
  // From an invalid character on, the fragment is the one after it: the
  // invalid run skipped belongs to the check too, so a call resumed there
  // goes on with it instead of starting it again.
  bool inside = s->utf_known && pos >= s->utf_asked_from &&
                (pos <= s->utf_checked_from ||
                 (s->utf_invalid_at == UINT64_MAX ? pos < s->utf_scanned_to : pos < s->utf_invalid_at));
  if (!inside) {
    s->utf_asked_from = pos;
    while (first_invalid_utf(rope, pos, pos + 1) == pos) pos++;
    s->utf_checked_from = pos;
    s->utf_scanned_to = pos;
    s->utf_invalid_at = UINT64_MAX;
    s->utf_known = true;
  }
  while (s->utf_invalid_at == UINT64_MAX && s->utf_scanned_to <= limit && s->utf_scanned_to < size) {
    uint64_t stop = std::max(limit == UINT64_MAX ? limit : limit + 1, s->utf_scanned_to + 64 * 1024);
    s->utf_invalid_at = first_invalid_utf(rope, s->utf_scanned_to, stop, &s->utf_scanned_to);
  }
  return s->utf_invalid_at <= limit ? s->utf_invalid_at : UINT64_MAX;
}

// How far an anchored call looks for the next fragment of valid UTF-8 before
// it asks its budget and stop again (about half a millisecond).
const uint64_t FRAGMENT_STEP = 1 << 20;

// Bytes a call matches between two questions to its stop: reading the clock
// at every leaf costs a tenth of a search, and this much takes well under a
// millisecond.
const uint64_t STOP_STEP = 256 * 1024;

// The number of the callout put before the pattern.
const uint32_t ATTEMPT_CALLOUT = 255;

// How many callouts pass between two questions to the stop: a stop that
// reads a clock at every attempt makes a pattern with no first byte to look
// for several times slower, while an attempt is bounded by the match limit.
const uint32_t CALLOUTS_PER_ASK = 8;

// PCRE2's call at the callout (an attempt's start, or just past its first
// item): ends the call there, to be resumed at that attempt, when the
// caller's stop says so. The first undecided attempt always runs, so every
// call gets on.
int at_attempt(pcre2_callout_block *block, void *data) {
  RopeSearcher *s = static_cast<RopeSearcher *>(data);
  if (!s->stop || block->callout_number != ATTEMPT_CALLOUT || block->pattern_position != s->callout_at) return 0;
  uint64_t start = s->callout_base + block->start_match;
  if (start <= s->callout_after || ++s->unasked < CALLOUTS_PER_ASK) return 0;
  s->unasked = 0;
  if (!s->stop(s->stop_data)) return 0;
  s->stopped = true;
  s->stopped_at = start;
  return PCRE2_ERROR_CALLOUT;
}

// The length of the options that must open a pattern ((*UTF), (*CRLF),
// (*LIMIT_MATCH=n) ...): the callout goes after them.
size_t leading_options(const char *pattern) {
  size_t at = 0;
  while (pattern[at] == '(' && pattern[at + 1] == '*') {
    size_t end = at + 2;
    while (isupper(static_cast<unsigned char>(pattern[end])) || isdigit(static_cast<unsigned char>(pattern[end])) ||
           pattern[end] == '_' || pattern[end] == '=')
      end++;
    if (end == at + 2 || pattern[end] != ')') break;
    at = end + 1;
  }
  return at;
}

// The end of a quantifier at pattern[at] ("*", "+", "?", "{n}", "{n,}",
// "{n,m}", each perhaps followed by "+" or "?"), or at when there is none.
size_t quantifier_end(const char *pattern, size_t at) {
  size_t end = at;
  if (pattern[at] == '*' || pattern[at] == '+' || pattern[at] == '?') {
    end = at + 1;
  } else if (pattern[at] == '{' && isdigit(static_cast<unsigned char>(pattern[at + 1]))) {
    end = at + 1;
    while (isdigit(static_cast<unsigned char>(pattern[end]))) end++;
    if (pattern[end] == ',')
      for (end++; isdigit(static_cast<unsigned char>(pattern[end]));) end++;
    if (pattern[end] != '}') return at;
    end++;
  } else {
    return at;
  }
  return pattern[end] == '+' || pattern[end] == '?' ? end + 1 : end;
}

// The end of one simple item at pattern[at]: a letter, digit, space or
// underscore, a whole UTF-8 character, ".", an escaped punctuation mark or
// one of \w \W \d \D \s \S \h \H \v \V, or a class with no "[" inside;
// at when it is none of these.
size_t simple_item_end(const char *pattern, size_t at) {
  unsigned char c = static_cast<unsigned char>(pattern[at]);
  if (isalnum(c) || c == ' ' || c == '_' || c == '.') return at + 1;
  if (c >= 0xC0) {
    size_t end = at + 1;
    while ((static_cast<unsigned char>(pattern[end]) & 0xC0) == 0x80) end++;
    return end;
  }
  if (c == '\\') {
    unsigned char e = static_cast<unsigned char>(pattern[at + 1]);
    return e && (strchr("wWdDsShHvV", e) || (e < 0x80 && ispunct(e))) ? at + 2 : at;
  }
  if (c != '[') return at;
  size_t end = at + 1;
  if (pattern[end] == '^') end++;
  if (pattern[end] == ']') end++;
  for (; pattern[end] && pattern[end] != ']'; end++) {
    if (pattern[end] == '[') return at;
    if (pattern[end] == '\\' && pattern[end + 1]) end++;
  }
  return pattern[end] == ']' ? end + 1 : at;
}

// Where the callout goes after the options at from: at the pattern's start,
// so that every attempt meets it, except in a pattern with no group and no
// alternative (so it holds no second start) that begins with a repeated
// simple item: there it goes after that item, where each attempt that gets
// anywhere meets it, and the JIT still skips over a failed run of the item
// (before it, [a-z]+Q over long runs of letters turns quadratic).
size_t callout_place(const char *pattern, size_t from, uint32_t compile_options) {
  if (compile_options & (PCRE2_EXTENDED | PCRE2_EXTENDED_MORE)) return from;
  if (strpbrk(pattern + from, "(|") || strstr(pattern + from, "\\Q")) return from;
  size_t item = simple_item_end(pattern, from);
  if (item == from) return from;
  size_t end = quantifier_end(pattern, item);
  return end == item ? from : end;
}

// The pattern with the callout put at place, compiled; *matched is its text.
// Null when it does not compile or there is no memory for it.
pcre2_code *compile_with_callout(RopeSearcher *s, const char *pattern, size_t place, uint32_t compile_options,
                                 std::string *matched) {
  try {
    matched->assign(pattern, place);
    *matched += "(?C" + std::to_string(ATTEMPT_CALLOUT) + ")";
    s->callout_at = matched->size();
    *matched += pattern + place;
  } catch (...) {
    return nullptr;
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(matched->c_str()), PCRE2_ZERO_TERMINATED, compile_options, &code,
                       &offset, nullptr);
}

void set_error(RopeSearcher *s, int code, uint64_t offset) {
  s->error.code = code;
  s->error.offset = offset;
  if (pcre2_get_error_message(code, reinterpret_cast<PCRE2_UCHAR *>(s->error.message), sizeof s->error.message) < 0)
    snprintf(s->error.message, sizeof s->error.message, "error %d", code);
}

// What PCRE2 reports for the invalid character at pos: its own check run over
// the few bytes from there.
void set_utf_error(RopeSearcher *s, const Knot *rope, uint64_t pos) {
  char bytes[8];
  uint64_t len = std::min<uint64_t>(sizeof bytes, text_size(rope) - pos);
  copy_out(rope, pos, len, bytes);
  s->callout_after = UINT64_MAX;
  int rc = pcre2_match(s->code, reinterpret_cast<PCRE2_SPTR>(bytes), len, 0, 0, s->match_data, s->context);
  set_error(s, rc < PCRE2_ERROR_NOMATCH ? rc : PCRE2_ERROR_UTF8_ERR20, pos);
}

// The checks PCRE2 makes before a call when invalid UTF-8 is an error: the
// start offset on a character start, and valid UTF-8 from lookbehind's reach
// before it to the end. False, with the error set, when one fails.
bool utf_checks_pass(RopeSearcher *s, const Knot *rope, uint64_t start) {
  uint64_t size = text_size(rope);
  if (start > 0 && start < size && is_continuation(byte_at(rope, start))) {
    set_error(s, PCRE2_ERROR_BADUTFOFFSET, 0);
    return false;
  }
  uint32_t lookbehind = 0;
  pcre2_pattern_info(s->code, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
  uint64_t from = start;
  if (start > 0) {
    for (uint32_t i = 0; i < lookbehind && from > 0; i++) {
      from--;
      while (from > 0 && is_continuation(byte_at(rope, from))) from--;
    }
  }
  // A scan from an earlier character start agrees with one from here up to
  // its first invalid character, so one scan serves every later call.
  if (!s->utf_known || from < s->utf_checked_from || s->utf_invalid_at < from) {
    s->utf_asked_from = from;
    s->utf_checked_from = from;
    s->utf_invalid_at = first_invalid_utf(rope, from);
    s->utf_scanned_to = s->utf_invalid_at == UINT64_MAX ? text_size(rope) : s->utf_invalid_at;
    s->utf_known = true;
  }
  if (s->utf_invalid_at == UINT64_MAX) return true;
  set_utf_error(s, rope, s->utf_invalid_at);
  return false;
}

bool reserve(RopeSearcher *s, uint64_t len) {
  if (len <= s->capacity) return true;
  size_t want = std::max<size_t>(len, 2 * s->capacity);
  char *grown = static_cast<char *>(realloc(s->buffer, want));
  if (!grown) return false;
  s->buffer = grown;
  s->capacity = want;
  return true;
}

// A window reaching past resume by twice as far as the last one did.
uint64_t wider(uint64_t window_end, uint64_t resume) {
  return std::max<uint64_t>(MIN_SPAN, 2 * (window_end > resume ? window_end - resume : 1));
}

// pos + 1, moved over a CR LF newline or a whole UTF-8 character as PCRE2's
// demonstration loop does after an empty match it cannot extend.
uint64_t step_past(const RopeSearcher *s, const Knot *rope, uint64_t pos) {
  uint64_t size = text_size(rope);
  uint64_t next = pos + 1;
  if (s->crlf_newline && pos + 1 < size && byte_at(rope, pos) == '\r' && byte_at(rope, pos + 1) == '\n')
    return next + 1;
  if (s->utf)
    while (next < size && is_continuation(byte_at(rope, next))) next++;
  return next;
}

void read_pattern_info(RopeSearcher *s, const char *pattern) {
  uint32_t options = 0, newline = 0, lookbehind = 0, has_last = 0, last = 0;
  pcre2_pattern_info(s->code, PCRE2_INFO_ALLOPTIONS, &options);
  pcre2_pattern_info(s->code, PCRE2_INFO_NEWLINE, &newline);
  pcre2_pattern_info(s->code, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
  pcre2_pattern_info(s->code, PCRE2_INFO_LASTCODETYPE, &has_last);
  pcre2_pattern_info(s->code, PCRE2_INFO_LASTCODEUNIT, &last);
  s->utf = (options & PCRE2_UTF) != 0;
  s->check_utf = s->utf && (options & PCRE2_MATCH_INVALID_UTF) == 0;
  s->anchored = (options & PCRE2_ANCHORED) != 0;
  s->crlf_newline = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANY || newline == PCRE2_NEWLINE_ANYCRLF;
  s->invalid_utf_allowed = s->utf && !s->check_utf;
  // The longest lookbehind, in characters, bounds how far back one assertion
  // moves, but assertions nest ((?<=(?<!b)a) looks two back): each further
  // group or escape in the pattern may add one more such move. A character is
  // up to four bytes, and a newline before an attempt (for ^ under (?m) and
  // .*'s start-of-line shortcut) up to three.
  uint64_t nesting = 1;
  for (const char *c = pattern; *c; c++) nesting += *c == '(' || *c == '\\';
  uint64_t reach = lookbehind * nesting;
  s->keep_before = static_cast<uint32_t>(std::min<uint64_t>(s->utf ? 4 * reach + 4 : reach + 2, UINT32_MAX));
  s->min_span = std::max<uint64_t>(MIN_SPAN, s->keep_before);
  s->no_lookbehind = lookbehind == 0;
  // Spotted in the pattern's text, which may name them in a comment or a
  // literal: that only costs memory, never a wrong answer.
  s->offset_sensitive = strstr(pattern, "\\G") || strstr(pattern, "NOTEMPTY_ATSTART");
  s->may_commit = strstr(pattern, "(*COMMIT") != nullptr;
  // The required byte is looked for in both cases of a letter; k and s also
  // match non-ASCII letters caselessly under Unicode rules, so they are left out.
  bool unicode_case = s->utf || (options & PCRE2_UCP);
  if (has_last == 1 && last < 0x80 && !(unicode_case && strchr("kKsS", static_cast<int>(last)))) {
    s->required[s->required_count++] = static_cast<uint8_t>(last);
    uint8_t other = static_cast<uint8_t>(last ^ 0x20);
    if (((last | 0x20) >= 'a' && (last | 0x20) <= 'z')) s->required[s->required_count++] = other;
  } else if (has_last == 1 && last >= 0x80 && !s->utf && !unicode_case) {
    s->required[s->required_count++] = static_cast<uint8_t>(last);
  }
}

} // namespace

RopeSearcher *searcher_create(const char *pattern, uint32_t compile_options, SearchError *error) {
  *error = SearchError{};
  RopeSearcher *s = new (std::nothrow) RopeSearcher;
  if (!s) {
    error->code = PCRE2_ERROR_NOMEMORY;
    snprintf(error->message, sizeof error->message, "out of memory");
    return nullptr;
  }
  if (!pattern) pattern = "";
  int code = 0;
  PCRE2_SIZE offset = 0;
  s->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, compile_options, &code, &offset,
                          nullptr);
  if (!s->code) {
    set_error(s, code, offset);
    *error = s->error;
    searcher_free(s);
    return nullptr;
  }
  // The pattern as matched: the callout in it, after the options that must
  // come first (callout_place, else at the start should that not compile).
  // It matches what the pattern matches (the callout consumes nothing) and
  // PCRE2 finds the same first bytes and anchors in it; without it (no
  // memory, or a literal pattern) only the windows' ends can stop a call.
  std::string matched;
  if (!(compile_options & PCRE2_LITERAL)) {
    size_t start = leading_options(pattern);
    size_t place = callout_place(pattern, start, compile_options);
    for (;;) {
      pcre2_code *with_callout = compile_with_callout(s, pattern, place, compile_options, &matched);
      if (with_callout) {
        pcre2_code_free(s->code);
        s->code = with_callout;
        s->has_callout = true;
        break;
      }
      matched.clear();
      if (place == start) break;
      place = start;
    }
  }
  const char *compiled = matched.empty() ? pattern : matched.c_str();
  s->match_data = pcre2_match_data_create_from_pattern(s->code, nullptr);
  s->context = pcre2_match_context_create(nullptr);
  if (!s->match_data || !s->context) {
    set_error(s, PCRE2_ERROR_NOMEMORY, 0);
    *error = s->error;
    searcher_free(s);
    return nullptr;
  }
  pcre2_set_match_limit(s->context, SEARCH_MATCH_LIMIT);
  pcre2_set_depth_limit(s->context, SEARCH_DEPTH_LIMIT);
  pcre2_set_heap_limit(s->context, SEARCH_HEAP_LIMIT_KIB);
  if (strchr(pattern, '^')) {
    s->inner_code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(compiled), PCRE2_ZERO_TERMINATED,
                                  compile_options | PCRE2_ALT_CIRCUMFLEX, &code, &offset, nullptr);
    if (!s->inner_code) {
      set_error(s, PCRE2_ERROR_NOMEMORY, 0);
      *error = s->error;
      searcher_free(s);
      return nullptr;
    }
    pcre2_jit_compile(s->inner_code, PCRE2_JIT_PARTIAL_HARD);
  }
  // Without JIT support the interpreter gives the same answers, only slower.
  if (pcre2_jit_compile(s->code, PCRE2_JIT_COMPLETE | PCRE2_JIT_PARTIAL_HARD) == 0) {
    s->jit_stack = pcre2_jit_stack_create(32 * 1024, SEARCH_JIT_STACK_BYTES, nullptr);
    if (s->jit_stack) pcre2_jit_stack_assign(s->context, nullptr, s->jit_stack);
  }
  read_pattern_info(s, pattern);
  return s;
}

void searcher_free(RopeSearcher *s) {
  if (!s) return;
  pcre2_match_data_free(s->match_data);
  pcre2_match_context_free(s->context);
  pcre2_jit_stack_free(s->jit_stack);
  pcre2_code_free(s->code);
  pcre2_code_free(s->inner_code);
  free(s->buffer);
  delete s;
}

void searcher_set_stop(RopeSearcher *s, SearchStop stop, void *data) {
  s->stop = stop;
  s->stop_data = data;
  // With no callout function PCRE2 passes over the callout at once.
  if (s->has_callout) pcre2_set_callout(s->context, stop ? at_attempt : nullptr, s);
}

void searcher_set_limits(RopeSearcher *s, uint32_t match_limit, uint64_t max_window) {
  pcre2_set_match_limit(s->context, match_limit);
  s->max_window = max_window;
}

void searcher_text_changed(RopeSearcher *s) {
  s->cached_rope = nullptr;
  s->last_required_known = false;
  s->utf_known = false;
}

const SearchError &searcher_error(const RopeSearcher *s) { return s->error; }

bool searcher_substitute(RopeSearcher *s, const char *replacement, size_t len, std::string *out) {
  if (!s->last_code || !s->last_subject) {
    set_error(s, PCRE2_ERROR_NOMATCH, 0);
    return false;
  }
  // The match data and its subject are those of the match just found: the
  // substitution reads its groups from them and matches nothing again.
  const uint32_t options = PCRE2_SUBSTITUTE_MATCHED | PCRE2_SUBSTITUTE_REPLACEMENT_ONLY |
                           PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY;
  try {
    out->resize(std::max<size_t>(len * 2, 64));
    for (int round = 0; round < 2; round++) {
      PCRE2_SIZE size = out->size();
      int rc = pcre2_substitute(s->last_code, reinterpret_cast<PCRE2_SPTR>(s->last_subject), s->last_subject_len, 0,
                                options, s->match_data, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement), len,
                                reinterpret_cast<PCRE2_UCHAR *>(out->data()), &size);
      if (rc >= 0) {
        out->resize(size);
        return true;
      }
      if (rc != PCRE2_ERROR_NOMEMORY || round > 0) {
        set_error(s, rc, 0);
        return false;
      }
      out->resize(size); // the length it needs, its terminator included
    }
  } catch (...) {
  }
  set_error(s, PCRE2_ERROR_NOMEMORY, 0);
  return false;
}

SearchStatus search_call(RopeSearcher *s, const Knot *rope, SearchCall *call, uint64_t budget, SearchMatch *match) {
  const uint64_t size = text_size(rope);
  if (!call->begun) {
    call->begun = true;
    call->resume = call->start;
    call->span = 0;
    if (call->start > size) {
      set_error(s, PCRE2_ERROR_BADOFFSET, 0);
      return SEARCH_ERROR;
    }
    if (s->check_utf && !utf_checks_pass(s, rope, call->start)) return SEARCH_ERROR;
  }
  const bool anchored = s->anchored || (call->options & PCRE2_ANCHORED);
  uint64_t scanned = 0;
  uint64_t ask_at = 0; // scanned past this, the stop is asked again
  bool matched_once = false;
  for (;;) {
    if (budget && scanned >= budget) return SEARCH_MORE;
    if (matched_once && s->stop && scanned >= ask_at) {
      if (s->stop(s->stop_data)) return SEARCH_MORE;
      ask_at = scanned + STOP_STEP;
    }
    const uint64_t resume = call->resume;
    // Partial matching turns off PCRE2's shortcut of failing at once when a
    // byte every match needs is missing from the rest of the subject; without
    // it, patterns like a*a*a*a*a*c backtrack over the whole text.
    if (s->required_count > 0) {
      if (!s->last_required_known) {
        s->last_required = last_of(rope, s->required, s->required_count);
        s->last_required_known = true;
      }
      if (s->last_required < static_cast<int64_t>(resume)) return SEARCH_NONE;
    }
    // Where attempts begin: \G and (*NOTEMPTY_ATSTART) refer to the call's own
    // start offset, so for them it stays the call's start and the window holds it.
    const bool keep_start = s->offset_sensitive && resume != call->start;
    const uint64_t from = keep_start ? call->start : resume;

    const char *subject = "";
    uint64_t window_start = 0, window_end = 0;
    if (rope) {
      uint64_t leaf_start = s->cached_start;
      const Knot *leaf = s->cached_leaf;
      if (s->cached_rope != rope || resume < leaf_start || resume >= leaf_start + leaf->char_count) {
        leaf = leaf_of(rope, resume, &leaf_start);
        s->cached_rope = rope;
        s->cached_leaf = leaf;
        s->cached_start = leaf_start;
      }
      uint64_t leaf_end = leaf_start + leaf->char_count;
      // In place when what matching looks at before the attempt is in the
      // leaf too; at a leaf's start that holds for patterns that look back at
      // nothing, as long as the byte before is no newline (^ under (?m) looks
      // at it; PCRE2_NOTBOL below keeps ^ from matching at the leaf's start).
      bool context_in_leaf = resume - leaf_start >= s->keep_before;
      if (!context_in_leaf && s->no_lookbehind && resume == leaf_start) {
        uint8_t before = leaf_start > 0 ? byte_at(rope, leaf_start - 1) : 'a';
        context_in_leaf = before < 0x80 && before != '\n' && before != '\r' && before != '\v' && before != '\f';
      }
      if (call->span == 0 && !keep_start && context_in_leaf && leaf_end > resume) {
        // After an ASCII byte the next leaf starts a character (or holds a
        // stray continuation byte, a character of its own).
        bool ends_ascii = static_cast<uint8_t>(knot_data(leaf)[leaf->char_count - 1]) < 0x80;
        window_end = s->utf && leaf_end < size && !ends_ascii ? char_start(rope, leaf_end) : leaf_end;
        if (window_end > resume) {
          window_start = leaf_start;
          subject = knot_data(leaf);
        }
      }
      if (subject != knot_data(leaf)) {
        window_start = from > s->keep_before ? from - s->keep_before : 0;
        if (s->utf) window_start = char_start(rope, window_start);
        uint64_t reach = std::max(call->span, s->min_span);
        if (keep_start) reach = std::max(reach, resume - call->start);
        window_end = std::min(size, resume + reach);
        if (s->utf && window_end < size) {
          uint64_t back = char_start(rope, window_end);
          window_end = back > resume ? back : char_end(rope, window_end);
        }
        if (s->max_window && window_end - window_start > s->max_window) {
          s->error.code = PCRE2_ERROR_MATCHLIMIT;
          s->error.offset = 0;
          snprintf(s->error.message, sizeof s->error.message,
                   "match limit exceeded (a match needs over %llu %s of text)",
                   static_cast<unsigned long long>(s->max_window >= (1 << 20) ? s->max_window >> 20 : s->max_window),
                   s->max_window >= (1 << 20) ? "MiB" : "bytes");
          return SEARCH_ERROR;
        }
        if (!reserve(s, window_end - window_start)) {
          set_error(s, PCRE2_ERROR_NOMEMORY, 0);
          return SEARCH_ERROR;
        }
        copy_out(rope, window_start, window_end - window_start, s->buffer);
        subject = s->buffer ? s->buffer : "";
      }
    }
    bool last_window = window_end >= size;
    uint32_t options = call->options | (window_start > 0 ? PCRE2_NOTBOL : 0);
    // The call's start is the one place an empty match is refused; an
    // anchored call that went on to a later fragment has left it.
    if (from != call->start) options &= ~static_cast<uint32_t>(PCRE2_NOTEMPTY_ATSTART);
    bool fragment_window = false;
    if (!last_window && s->invalid_utf_allowed) {
      uint64_t end = fragment_end(s, rope, resume, window_end);
      fragment_window = end <= window_end;
      if (fragment_window) {
        window_end = end;
        options |= PCRE2_NOTEOL;
      }
    }
    if (!last_window && !fragment_window) options |= PCRE2_PARTIAL_HARD;
    const pcre2_code *code = last_window || fragment_window || !s->inner_code ? s->code : s->inner_code;
    s->stopped = false;
    s->callout_base = window_start;
    s->callout_after = resume;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), window_end - window_start, from - window_start,
                         options, s->match_data, s->context);
    s->last_subject = subject;
    s->last_subject_len = window_end - window_start;
    s->last_code = code;
    scanned += window_end - resume;
    matched_once = true;
    if (s->stopped) {
      // Every attempt before the one the stop came at failed.
      call->resume = std::max(resume, s->stopped_at);
      call->span = 0;
      return SEARCH_MORE;
    }
    const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(s->match_data);
    if (rc >= 0) {
      SearchMatch found{window_start + ovector[0], window_start + ovector[1],
                        window_start + pcre2_get_startchar(s->match_data)};
      // A match reaching the window's end might have gone on past it.
      if (!last_window && !fragment_window && found.end >= window_end) {
        call->resume = std::max(resume, found.attempt);
        call->span = wider(window_end, call->resume);
        continue;
      }
      *match = found;
      return SEARCH_FOUND;
    }
    if (rc == PCRE2_ERROR_PARTIAL) {
      // ovector[0] is the earliest byte the undecided attempt looked at.
      call->resume = std::max<uint64_t>(resume, window_start + ovector[0]);
      call->span = wider(window_end, call->resume);
      continue;
    }
    if (rc == PCRE2_ERROR_NOMATCH) {
      if (last_window) return SEARCH_NONE;
      if (anchored) {
        // Under PCRE2_MATCH_INVALID_UTF an anchored call goes on at the start
        // of each later fragment of valid text, so it does here too. The next
        // one is looked for a step at a time, between which a budget or a stop
        // ends the call, to match this window again and look on.
        // The scan goes on from where the last one ended (the searcher keeps
        // it), so a call resumed after a budget or a stop gets further each
        // time instead of asking again about the same window.
        if (!s->invalid_utf_allowed) return SEARCH_NONE;
        // From an invalid character PCRE2 goes on at the fragment after its
        // run: a window that ends with the run never showed that fragment.
        uint64_t run_end = resume;
        while (run_end < window_end && first_invalid_utf(rope, run_end, run_end + 1) == run_end) run_end++;
        if (run_end > resume && run_end >= window_end) {
          call->span = wider(window_end, resume);
          continue;
        }
        uint64_t end = fragment_end(s, rope, resume, window_end);
        while (end == UINT64_MAX && s->utf_scanned_to < size) {
          end = fragment_end(s, rope, resume, s->utf_scanned_to + FRAGMENT_STEP);
          scanned += FRAGMENT_STEP;
          if (end == UINT64_MAX && ((budget && scanned >= budget) || (s->stop && s->stop(s->stop_data))))
            return SEARCH_MORE;
        }
        if (end >= size) return SEARCH_NONE;
        // But not to the empty fragment at the text's end, from a call that
        // started in valid text.
        if (first_invalid_utf(rope, call->start, call->start + 1) != call->start) {
          uint64_t after = end;
          while (after < size && first_invalid_utf(rope, after, after + 1) == after) after++;
          if (after >= size) return SEARCH_NONE;
        }
        call->resume = end;
        call->span = 0;
        continue;
      }
      if (s->may_commit && !fragment_window) {
        // The failure may have been a (*COMMIT) ending the whole call: decide
        // it over a wider window instead of going on after this one.
        call->span = wider(window_end, resume);
        continue;
      }
      call->resume = window_end;
      call->span = 0;
      continue;
    }
    set_error(s, rc, 0);
    return SEARCH_ERROR;
  }
}

SearchStatus search_loop_next(RopeSearcher *s, const Knot *rope, SearchLoop *loop, uint64_t budget,
                              SearchMatch *match) {
  const uint64_t size = text_size(rope);
  for (;;) {
    if (loop->done) return SEARCH_NONE;
    if (!loop->in_call) {
      loop->call = SearchCall{};
      loop->call.start = loop->next_start;
      loop->call.options = loop->next_options;
      loop->in_call = true;
    }
    SearchStatus status = search_call(s, rope, &loop->call, budget, match);
    if (status == SEARCH_MORE) return status;
    loop->in_call = false;
    if (status == SEARCH_ERROR) {
      loop->done = true;
      return status;
    }
    if (status == SEARCH_NONE) {
      // A failed retry after an empty match moves one character on; a plain
      // call that fails ends the loop.
      if (loop->call.options == 0) {
        loop->done = true;
        return SEARCH_NONE;
      }
      loop->next_start = step_past(s, rope, loop->call.start);
      loop->next_options = 0;
      continue;
    }
    if (match->start > match->end) {
      // \K in a lookaround (allowed only by an extra compile option) can put
      // the start after the end; the demonstration loop gives up there too.
      loop->done = true;
      s->error.code = PCRE2_ERROR_BADOPTION;
      s->error.offset = 0;
      snprintf(s->error.message, sizeof s->error.message, "\\K set the match start after its end");
      return SEARCH_ERROR;
    }
    loop->next_start = match->end;
    loop->next_options = 0;
    if (match->start == match->end) {
      if (match->end == size) loop->done = true;
      loop->next_options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    } else if (match->end <= match->attempt) {
      if (match->attempt >= size) loop->done = true;
      loop->next_start = step_past(s, rope, match->attempt);
    }
    return SEARCH_FOUND;
  }
}

SearchResult search_rope_all(const Knot *rope, const char *pattern, uint32_t compile_options) {
  SearchResult result;
  RopeSearcher *s = searcher_create(pattern, compile_options, &result.error);
  if (!s) return result;
  SearchLoop loop;
  SearchMatch match;
  for (;;) {
    SearchStatus status = search_loop_next(s, rope, &loop, 0, &match);
    if (status == SEARCH_NONE) break;
    if (status == SEARCH_ERROR) {
      result.error = s->error;
      break;
    }
    try {
      result.matches.emplace_back(match.start, match.end - match.start);
    } catch (const std::bad_alloc &) {
      set_error(s, PCRE2_ERROR_NOMEMORY, 0);
      result.error = s->error;
      break;
    }
  }
  searcher_free(s);
  return result;
}

std::vector<std::pair<uint64_t, uint64_t>> search_rope(Knot *rope, const char *pattern) {
  SearchResult result = search_rope_all(rope, pattern, 0);
  if (result.error.code > 0) fprintf(stderr, "PCRE2 compile error: %d\n", result.error.code);
  return std::move(result.matches);
}
