// A pattern and an edit history decoded from the input: search over the rope
// must give what PCRE2 gives over the same text as one string, and beside
// invalid UTF-8 in Find's own mode what it gives with the text in one leaf.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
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

// Whether no valid UTF-8 character starts at text[at] (its lead byte wrong,
// a continuation missing, overlong, a surrogate or past U+10FFFF).
bool invalid_at(const std::string &text, size_t at) {
  if (at >= text.size()) return false;
  uint8_t b = static_cast<uint8_t>(text[at]);
  if (b < 0x80) return false;
  size_t need = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (need == 0 || at + need > text.size()) return true;
  uint32_t cp = b & (need == 2 ? 0x1F : need == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < need; i++) {
    uint8_t c = static_cast<uint8_t>(text[at + i]);
    if ((c & 0xC0) != 0x80) return true;
    cp = (cp << 6) | (c & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp < least[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF);
}

// Under PCRE2_MATCH_INVALID_UTF the rope matches the text up to an invalid
// character in a window that ends there, and PCRE2 takes a window's end for
// the subject's: \z, or an empty match, may match there where a window of
// the whole text sees the invalid byte that follows (and PCRE2 in a whole
// window may match an empty string inside an invalid run). Whether the first
// match the two lists do not share ends where an invalid character begins.
bool differ_where_an_invalid_character_begins(const SearchResult &got, const SearchResult &reference,
                                              const std::string &text) {
  size_t i = 0;
  while (i < got.matches.size() && i < reference.matches.size() && got.matches[i] == reference.matches[i]) i++;
  for (const SearchResult *side : {&got, &reference}) {
    if (i >= side->matches.size()) continue;
    const auto &[start, length] = side->matches[i];
    if (invalid_at(text, start + length)) return true;
    // The empty fragment at the text's end, after an invalid run: one leaf
    // and PCRE2 part there on an empty match (corpus: empty-at-the-end-after-a-run).
    if (length == 0 && start == text.size() && start > 0 && static_cast<uint8_t>(text[start - 1]) >= 0x80) return true;
  }
  return false;
}

// The text's bytes in hex, for failure messages.
std::string hex_of(const std::string &text) {
  std::string out;
  char byte[4];
  for (unsigned char c : text) {
    snprintf(byte, sizeof byte, "%02x ", c);
    out += byte;
  }
  return out;
}

// The rope's matches against the flat ones.
void compare(const SearchResult &got, const SearchResult &flat, const std::string &pattern, uint32_t options,
             const std::string &text, bool beside_invalid) {
  if (beside_invalid && got.error.code == flat.error.code && differ_where_an_invalid_character_begins(got, flat, text))
    return;
  if (is_limit(got.error.code) || is_limit(flat.error.code)) {
    // The windows' calls count their steps apart from the flat call's: both
    // may stop on a limit at different places, but what they found agrees.
    size_t common = std::min(got.matches.size(), flat.matches.size());
    for (size_t i = 0; i < common; i++)
      FUZZ_CHECK(got.matches[i] == flat.matches[i], "match %zu differs before a limit", i);
  } else {
    FUZZ_CHECK(got.error.code == flat.error.code, "/%s/ %x: error %d, flat %d", pattern.c_str(), options,
               got.error.code, flat.error.code);
    FUZZ_CHECK(got.matches == flat.matches, "/%s/ %x on %s: rope %s\nflat %s", pattern.c_str(), options,
               hex_of(text).c_str(), describe(got).c_str(), describe(flat).c_str());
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
  std::string fault = check_rope(rope);
  FUZZ_CHECK(fault.empty(), "%s", fault.c_str());
  SearchResult reference = flat_search(text, pattern.c_str(), options, true);
  // Beside invalid sequences under PCRE2_MATCH_INVALID_UTF whole-text PCRE2
  // is a reference only where its JIT and its interpreter agree: the windows
  // must find what the same text in one leaf gives, where every window is the
  // whole text, and that what PCRE2 gives when both engines agree.
  bool beside_invalid = (options & PCRE2_MATCH_INVALID_UTF) && !valid_utf8(text);
  if (beside_invalid) {
    Knot *one = load(text.data(), static_cast<uint32_t>(text.size()), 8192);
    FUZZ_CHECK(one != nullptr && one->depth == 0, "no rope of one leaf");
    SearchResult whole = search_rope_all(one, pattern.c_str(), options);
    free_rope(one);
    SearchResult interpreted = flat_search(text, pattern.c_str(), options, false);
    if (interpreted.matches == reference.matches && interpreted.error.code == reference.error.code)
      compare(whole, reference, pattern, options, text, true);
    reference = whole;
  }
  // Whole calls, and calls a stop ends between windows and attempts.
  for (bool stopping : {false, true}) {
    SearchResult got = stopping ? search_rope_stopping(rope, pattern.c_str(), options)
                                : search_rope_all(rope, pattern.c_str(), options);
    compare(got, reference, pattern, options, text, beside_invalid);
  }
  free_rope(rope);
  return 0;
}
