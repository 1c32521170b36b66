// The text predicates of the highlight query, #match? and #not-match?,
// evaluated with PCRE2 against the captured node's text, read from the text
// the tree was parsed from.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ts.h"

// Predicates are not evaluated on texts above this size.
static constexpr uint32_t PREDICATE_TEXT_LIMIT = 65535;
// Bounds backtracking, so a pathological pattern fails instead of hanging.
static constexpr uint32_t MATCH_LIMIT = 1000000;

// Compiled predicate patterns by pattern text; a pattern that did not compile
// is kept as null so it is not tried again. Only the worker thread uses it.
struct RegexCache {
  std::unordered_map<std::string, pcre2_code *> codes;
  pcre2_match_data *match_data = nullptr;
  pcre2_match_context *context = nullptr;

  ~RegexCache() {
    for (auto &entry : codes) pcre2_code_free(entry.second);
    pcre2_match_data_free(match_data);
    pcre2_match_context_free(context);
  }
};
static RegexCache regex_cache;

// The compiled pattern, or null when it does not compile (or memory ran out).
// ALT_BSUX and MATCH_UNSET_BACKREF make PCRE2 read the ECMAScript forms
// (\u, \x, unset back references) as ECMAScript does; the anchors make the
// match a whole-text match.
static pcre2_code *compiled(const std::string &pattern) {
  try {
    auto found = regex_cache.codes.find(pattern);
    if (found != regex_cache.codes.end()) return found->second;
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_ANCHORED | PCRE2_ENDANCHORED,
                                     &error, &error_offset, nullptr);
    try {
      regex_cache.codes.emplace(pattern, code);
    } catch (...) {
      pcre2_code_free(code);
      return nullptr;
    }
    return code;
  } catch (...) {
    return nullptr;
  }
}

// Whether text matches pattern as a whole; false for a pattern that does not
// compile, and when the match limit is hit.
static bool whole_match(const std::string &pattern, const std::string &text) {
  pcre2_code *code = compiled(pattern);
  if (!code) return false;
  if (!regex_cache.match_data) regex_cache.match_data = pcre2_match_data_create(1, nullptr);
  if (!regex_cache.context) {
    regex_cache.context = pcre2_match_context_create(nullptr);
    if (regex_cache.context) pcre2_set_match_limit(regex_cache.context, MATCH_LIMIT);
  }
  if (!regex_cache.match_data || !regex_cache.context) return false;
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, regex_cache.match_data,
                       regex_cache.context);
  return rc >= 0;
}

const TSNode *find_capture_node(const TSQueryMatch &match, uint32_t capture_id) {
  for (uint16_t i = 0; i < match.capture_count; i++)
    if (match.captures[i].index == capture_id) return &match.captures[i].node;
  return nullptr;
}

std::string node_text(const TSNode &node, const char *text, uint32_t length) {
  uint32_t start = ts_node_start_byte(node);
  uint32_t end = ts_node_end_byte(node);
  if (end > length) end = length;
  if (start >= end) return std::string();
  try {
    return std::string(text + start, end - start);
  } catch (...) {
    return std::string();
  }
}

bool ts_predicate(TSQuery *query, const TSQueryMatch &match, const char *text, uint32_t length) {
  uint32_t step_count = 0;
  const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern(query, match.pattern_index, &step_count);
  if (!steps || step_count != 4) return true;
  if (length > PREDICATE_TEXT_LIMIT) return false;
  std::string name, pattern;
  bool has_capture = false;
  uint32_t capture_id = 0;
  for (uint32_t i = 0; i < step_count && steps[i].type != TSQueryPredicateStepTypeDone; i++) {
    if (steps[i].type == TSQueryPredicateStepTypeCapture) {
      has_capture = true;
      capture_id = steps[i].value_id;
      continue;
    }
    uint32_t value_length = 0;
    const char *value = ts_query_string_value_for_id(query, steps[i].value_id, &value_length);
    try {
      (i == 0 ? name : pattern).assign(value, value_length);
    } catch (...) {
      return true;
    }
  }
  bool negate = name == "not-match?";
  if (!negate && name != "match?") return false;
  // A capture in an optional part that did not match: nothing to judge.
  const TSNode *node = has_capture ? find_capture_node(match, capture_id) : nullptr;
  if (!node) return true;
  return whole_match(pattern, node_text(*node, text, length)) != negate;
}
