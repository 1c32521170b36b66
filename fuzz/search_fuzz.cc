// A pattern and an edit history decoded from the input: search over the rope
// must give what PCRE2 gives over the same text as one string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "flat_search.h"
#include "fuzz_input.h"
#include "rope.h"
#include "rope_check.h"

namespace {

bool is_limit(int code) {
  return code == PCRE2_ERROR_MATCHLIMIT || code == PCRE2_ERROR_DEPTHLIMIT || code == PCRE2_ERROR_HEAPLIMIT ||
         code == PCRE2_ERROR_JIT_STACKLIMIT;
}

// Compile options a byte picks from: caseless, multiline, dotall, UTF-8 with
// invalid sequences an error or allowed, Unicode properties.
uint32_t options_of(uint8_t bits) {
  uint32_t options = 0;
  if (bits & 1) options |= PCRE2_CASELESS;
  if (bits & 2) options |= PCRE2_MULTILINE;
  if (bits & 4) options |= PCRE2_DOTALL;
  if (bits & 8) options |= PCRE2_UTF;
  if ((bits & 24) == 24) options |= PCRE2_MATCH_INVALID_UTF;
  if ((bits & 40) == 40) options |= PCRE2_UCP;
  return options;
}

// Whether text is valid UTF-8, by PCRE2's own check.
bool valid_utf8(const std::string &text) { return flat_search(text, "", PCRE2_UTF).error.code == 0; }

// The rope's matches against the flat ones.
void compare(const SearchResult &got, const SearchResult &flat, const std::string &pattern, uint32_t options) {
  if (is_limit(got.error.code) || is_limit(flat.error.code)) {
    // The windows' calls count their steps apart from the flat call's: both
    // may stop on a limit at different places, but what they found agrees.
    size_t common = std::min(got.matches.size(), flat.matches.size());
    for (size_t i = 0; i < common; i++)
      FUZZ_CHECK(got.matches[i] == flat.matches[i], "match %zu differs before a limit", i);
  } else {
    FUZZ_CHECK(got.error.code == flat.error.code, "/%s/ %x: error %d, flat %d", pattern.c_str(), options,
               got.error.code, flat.error.code);
    FUZZ_CHECK(got.matches == flat.matches, "/%s/ %x: rope %s\nflat %s", pattern.c_str(), options,
               describe(got).c_str(), describe(flat).c_str());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in{data, size};
  // Capacities from 1 to 64: boundaries everywhere.
  uint32_t capacity = in.u8() % 64 + 1;
  uint32_t options = options_of(in.u8());
  std::string pattern = in.bytes(24);
  if (pattern.find('\0') != std::string::npos) return 0;
  std::string text = in.bytes(200);
  Knot *rope = load(text.data(), static_cast<uint32_t>(text.size()), capacity);
  FUZZ_CHECK(rope != nullptr, "load failed");
  for (int edit = 0; edit < 32 && !in.empty(); edit++) {
    uint32_t pos = in.below_or(static_cast<uint32_t>(text.size()) + 1);
    if (in.u8() % 3 == 0) {
      uint32_t len = in.u8() % 8 + 1;
      rope = erase(rope, pos, len);
      if (pos < text.size()) text.erase(pos, len);
    } else {
      std::string piece = in.bytes(12);
      rope = insert(rope, pos, piece.data(), static_cast<uint32_t>(piece.size()));
      text.insert(pos < text.size() ? pos : text.size(), piece);
    }
  }
  // Matches beside invalid sequences under PCRE2_MATCH_INVALID_UTF are where
  // the windows may still differ (PCRE2's own two engines disagree there).
  if ((options & PCRE2_MATCH_INVALID_UTF) && !valid_utf8(text)) {
    free_rope(rope);
    return 0;
  }
  std::string fault = check_rope(rope);
  FUZZ_CHECK(fault.empty(), "%s", fault.c_str());
  SearchResult flat = flat_search(text, pattern.c_str(), options, true);
  // Whole calls, and calls a stop ends between windows and attempts.
  for (bool stopping : {false, true}) {
    SearchResult got = stopping ? search_rope_stopping(rope, pattern.c_str(), options)
                                : search_rope_all(rope, pattern.c_str(), options);
    compare(got, flat, pattern, options);
  }
  free_rope(rope);
  return 0;
}
