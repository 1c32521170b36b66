// PCRE2 over one flat string, following PCRE2's own demonstration program.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "flat_search.h"

namespace {

// PCRE2's UTF-8 errors are negative and run downwards, from ERR1 at -3 to ERR21 at -23, so ERR1 is
// the upper bound and ERR21 the lower.
bool utf_error(int code) { return code <= PCRE2_ERROR_UTF8_ERR1 && code >= PCRE2_ERROR_UTF8_ERR21; }

void fill_error(SearchError *error, int code, uint64_t offset) {
  error->code = code;
  error->offset = offset;
  pcre2_get_error_message(code, reinterpret_cast<PCRE2_UCHAR *>(error->message), sizeof error->message);
}

// True for a byte of the form 10xxxxxx: 0xA9 masks to 0x80, while the lead byte 0xC3 masks to
// 0xC0. An offset at or past the end gives false, which is what ends the loops that step over
// continuation bytes.
bool continuation(const std::string &text, uint64_t at) {
  return at < text.size() && (static_cast<uint8_t>(text[at]) & 0xC0) == 0x80;
}

} // namespace

SearchResult flat_search(const std::string &text, const char *pattern, uint32_t compile_options, bool jit) {
  SearchResult result;
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code *re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, compile_options, &code,
                                 &offset, nullptr);
  // Nothing else has been allocated yet, so a pattern that does not compile can return without
  // cleaning up.
  if (!re) {
    fill_error(&result.error, code, offset);
    return result;
  }
  pcre2_match_context *context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(context, SEARCH_MATCH_LIMIT);
  pcre2_set_depth_limit(context, SEARCH_DEPTH_LIMIT);
  pcre2_set_heap_limit(context, SEARCH_HEAP_LIMIT_KIB);
  pcre2_jit_stack *stack = nullptr;
  uint32_t all = 0, newline = 0;
  pcre2_pattern_info(re, PCRE2_INFO_ALLOPTIONS, &all);
  // When JIT is refused the stack stays null and pcre2_match interprets the pattern instead;
  // pcre2_jit_stack_free takes the null at the end.
  if (jit && pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0) {
    stack = pcre2_jit_stack_create(32 * 1024, SEARCH_JIT_STACK_BYTES, nullptr);
    pcre2_jit_stack_assign(context, nullptr, stack);
  }
  pcre2_pattern_info(re, PCRE2_INFO_NEWLINE, &newline);
  // Read from the compiled pattern rather than from compile_options, so a pattern that turns UTF
  // on itself with (*UTF) is stepped by characters too.
  bool utf = all & PCRE2_UTF;
  bool crlf = newline == PCRE2_NEWLINE_CRLF || newline == PCRE2_NEWLINE_ANY || newline == PCRE2_NEWLINE_ANYCRLF;
  pcre2_match_data *md = pcre2_match_data_create_from_pattern(re, nullptr);
  PCRE2_SPTR subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const PCRE2_SIZE length = text.size();
  // Points into md, so every pcre2_match below overwrites it in place. The loop reads the last
  // match from it and also writes ov[1] to move the next start.
  PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);

  int rc = pcre2_match(re, subject, length, 0, 0, md, context);
  if (rc >= 0) {
    result.matches.emplace_back(ov[0], ov[1] - ov[0]);
    // The start of the last successful attempt: the demonstration program
    // reads pcre2_get_startchar after a failed retry too, where PCRE2 leaves
    // no defined value (with PCRE2_MATCH_INVALID_UTF it is an offset far on).
    PCRE2_SIZE startchar = pcre2_get_startchar(md);
    for (;;) {
      uint32_t options = 0;
      PCRE2_SIZE start = ov[1];
      // An empty match is retried at the same place for a non-empty one. With a* over "ba": (0,0)
      // is found, the retry at 0 fails and ov[1] becomes 1, the plain search from there gives
      // (1,1), then (2,0) at the end of the text stops the loop.
      if (ov[0] == ov[1]) {
        if (ov[0] == length) break;
        options = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
      } else {
        // With \K in a lookbehind, a match can end no later than the point its attempt began.
        // Searching from that end could find the same match forever, so the start moves one whole
        // character past the attempt.
        if (start <= startchar) {
          if (startchar >= length) break;
          start = startchar + 1;
          if (utf)
            while (continuation(text, start)) start++;
        }
      }
      rc = pcre2_match(re, subject, length, start, options, md, context);
      if (rc == PCRE2_ERROR_NOMATCH) {
        // A plain search that fails means no match is left anywhere; a failed anchored retry only
        // rules out this one place.
        if (options == 0) break;
        ov[1] = start + 1;
        // Steps over "\r\n" as one line end, so the next search does not begin between the two
        // bytes.
        if (crlf && start + 1 < length && text[start] == '\r' && text[start + 1] == '\n') {
          ov[1] += 1;
        } else if (utf) {
          while (continuation(text, ov[1])) ov[1] += 1;
        }
        continue;
      }
      // Matches found before the error stay in the result, so a comparison covers both the matches
      // and the error.
      if (rc < 0) {
        fill_error(&result.error, rc, utf_error(rc) ? pcre2_get_startchar(md) : 0);
        break;
      }
      result.matches.emplace_back(ov[0], ov[1] - ov[0]);
      startchar = pcre2_get_startchar(md);
    }
  } else if (rc != PCRE2_ERROR_NOMATCH) {
    fill_error(&result.error, rc, utf_error(rc) ? pcre2_get_startchar(md) : 0);
  }
  pcre2_match_data_free(md);
  pcre2_match_context_free(context);
  pcre2_jit_stack_free(stack);
  pcre2_code_free(re);
  return result;
}

std::string describe(const SearchResult &result) {
  std::string out;
  for (const auto &[start, len] : result.matches) out += "(" + std::to_string(start) + "," + std::to_string(len) + ") ";
  if (result.error.code != 0) out += "error " + std::to_string(result.error.code) + ": " + result.error.message;
  return out.empty() ? "no match" : out;
}

SearchResult search_rope_stopping(const Knot *rope, const char *pattern, uint32_t compile_options) {
  SearchResult result;
  RopeSearcher *searcher = searcher_create(pattern, compile_options, &result.error);
  if (!searcher) return result;
  int asked = 0;
  // The counter makes every second question answer "stop": the 1st lets the search go on, the 2nd
  // ends the call. It lives in this frame, which outlasts the searcher.
  searcher_set_stop(
      searcher, [](void *data) { return ++*static_cast<int *>(data) % 2 == 0; }, &asked);
  SearchLoop loop;
  SearchMatch match;
  for (;;) {
    SearchStatus status = search_loop_next(searcher, rope, &loop, 0, &match);
    // A stopped call has no match to record. The same loop object goes into the next call, which
    // is how the search resumes instead of starting over.
    if (status == SEARCH_MORE) continue;
    if (status == SEARCH_NONE) break;
    if (status == SEARCH_ERROR) {
      result.error = searcher_error(searcher);
      break;
    }
    result.matches.emplace_back(match.start, match.end - match.start);
  }
  searcher_free(searcher);
  return result;
}
