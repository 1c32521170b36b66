// The text predicates of the highlight query, evaluated against the captured
// nodes' text, read from the text the tree was parsed from: for ruby.scm one
// #match? or #not-match? a pattern, a whole-text match; for the grammars'
// packages' queries every predicate of a pattern, their regular expressions
// searched for anywhere in the text, as those queries are written. Regular
// expressions are PCRE2's.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ts.h"

// Predicates are not evaluated on texts above this size.
static constexpr uint32_t PREDICATE_TEXT_LIMIT = 65535;
// Bounds backtracking, so a pathological pattern fails instead of hanging.
static constexpr uint32_t MATCH_LIMIT = 1000000;

// Compiled predicate patterns by rule and pattern text; a pattern that did not compile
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
// (\u, \x, unset back references) as ECMAScript does; under the whole-match
// rule the anchors make the match a whole-text match.
static pcre2_code *compiled(const std::string &pattern, PredicateRules rules) {
  try {
    std::string key = (rules == PREDICATES_WHOLE_MATCH ? "w" : "s") + pattern;
    auto found = regex_cache.codes.find(key);
    if (found != regex_cache.codes.end()) return found->second;
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    uint32_t options = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF;
    if (rules == PREDICATES_WHOLE_MATCH) options |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
    pcre2_code *code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error,
                                     &error_offset, nullptr);
    try {
      regex_cache.codes.emplace(key, code);
    } catch (...) {
      pcre2_code_free(code);
      return nullptr;
    }
    return code;
  } catch (...) {
    return nullptr;
  }
}

// Whether text[0, length) matches pattern (as a whole, or anywhere in it, by
// rules); false for a pattern that does not compile, and when the match limit
// is hit.
static bool regex_match(const std::string &pattern, const char *text, size_t length, PredicateRules rules) {
  pcre2_code *code = compiled(pattern, rules);
  if (!code) return false;
  if (!regex_cache.match_data) regex_cache.match_data = pcre2_match_data_create(1, nullptr);
  if (!regex_cache.context) {
    regex_cache.context = pcre2_match_context_create(nullptr);
    if (regex_cache.context) pcre2_set_match_limit(regex_cache.context, MATCH_LIMIT);
  }
  if (!regex_cache.match_data || !regex_cache.context) return false;
  int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text), length, 0, 0, regex_cache.match_data, regex_cache.context);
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

// ruby.scm's rule: a pattern with one two-argument predicate, #match? or
// #not-match?, judged on the whole text of the node.
static bool whole_match_predicate(TSQuery *query, const TSQueryMatch &match, const char *text, uint32_t length) {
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
  std::string node_bytes = node_text(*node, text, length);
  return regex_match(pattern, node_bytes.data(), node_bytes.size(), PREDICATES_WHOLE_MATCH) != negate;
}

namespace {

// One predicate of a pattern: its steps after the name, up to its Done.
struct PredicateCall {
  std::string_view name;
  const TSQueryPredicateStep *args;
  uint32_t count;
};

// A captured node's bytes within the text, cut at its end.
struct NodeBytes {
  const char *bytes;
  size_t length;
};

NodeBytes bytes_of(const TSNode &node, const char *text, uint32_t length) {
  uint32_t start = ts_node_start_byte(node), end = ts_node_end_byte(node);
  if (end > length) end = length;
  if (start >= end) return NodeBytes{text, 0};
  return NodeBytes{text + start, end - start};
}

std::string_view string_value(TSQuery *query, const TSQueryPredicateStep &step) {
  uint32_t length = 0;
  const char *value = ts_query_string_value_for_id(query, step.value_id, &length);
  return std::string_view(value, length);
}

bool same_bytes(NodeBytes node, std::string_view value) {
  return node.length == value.size() && (node.length == 0 || memcmp(node.bytes, value.data(), node.length) == 0);
}

// What one predicate asks of each node of its capture, and how the answers
// of several nodes (a quantified capture) combine.
struct NodeTest {
  bool negate = false; // the not- forms
  bool any = false;    // the any- forms: one node is enough; otherwise every node must pass
  bool holds(bool answer) const { return answer != negate; }
};

// Parses the name of an #eq? / #match? form into its test, the base name
// ("eq?", "match?") left in *base.
NodeTest test_of(std::string_view name, std::string_view *base) {
  NodeTest test;
  if (name.starts_with("any-")) {
    test.any = true;
    name.remove_prefix(4);
  }
  if (name.starts_with("not-")) {
    test.negate = true;
    name.remove_prefix(4);
  }
  *base = name;
  return test;
}

// Whether the nodes of capture_id in match pass `passes` as test combines
// them. A capture with no node in the match (an optional part left out) passes.
template <typename Passes>
bool over_nodes(const TSQueryMatch &match, uint32_t capture_id, const NodeTest &test, Passes passes) {
  bool seen = false, any_passed = false;
  for (uint16_t i = 0; i < match.capture_count; i++) {
    if (match.captures[i].index != capture_id) continue;
    seen = true;
    bool passed = test.holds(passes(match.captures[i].node));
    if (test.any && passed) return true;
    if (!test.any && !passed) return false;
    any_passed = any_passed || passed;
  }
  return !seen || !test.any || any_passed;
}

// The i-th node of capture_id in match, or null.
const TSNode *nth_node(const TSQueryMatch &match, uint32_t capture_id, uint32_t n) {
  for (uint16_t i = 0; i < match.capture_count; i++)
    if (match.captures[i].index == capture_id && n-- == 0) return &match.captures[i].node;
  return nullptr;
}

bool judge(TSQuery *query, const TSQueryMatch &match, const char *text, uint32_t length, const PredicateCall &call) {
  // Directives (#set!, #offset!, #select-adjacent! ...) say something of the
  // match to other readers; they never drop it.
  if (call.name.ends_with("!")) return true;
  const TSQueryPredicateStep *args = call.args;
  bool first_is_capture = call.count > 0 && args[0].type == TSQueryPredicateStepTypeCapture;
  // Properties (#is? local, #is-not? local) are of the local-variable
  // tracking knot does not do: no node is a local.
  if (call.name == "is?") return false;
  if (call.name == "is-not?") return true;
  if (call.name == "any-of?" || call.name == "not-any-of?") {
    if (!first_is_capture) return false;
    NodeTest test;
    test.negate = call.name == "not-any-of?";
    return over_nodes(match, args[0].value_id, test, [&](const TSNode &node) {
      NodeBytes bytes = bytes_of(node, text, length);
      for (uint32_t k = 1; k < call.count; k++)
        if (args[k].type == TSQueryPredicateStepTypeString && same_bytes(bytes, string_value(query, args[k])))
          return true;
      return false;
    });
  }
  std::string_view base;
  NodeTest test = test_of(call.name, &base);
  if (!first_is_capture || call.count != 2) return false;
  uint32_t capture_id = args[0].value_id;
  if (base == "eq?" && args[1].type == TSQueryPredicateStepTypeString) {
    std::string_view value = string_value(query, args[1]);
    return over_nodes(match, capture_id, test,
                      [&](const TSNode &node) { return same_bytes(bytes_of(node, text, length), value); });
  }
  if (base == "eq?") {
    // Two captures: their nodes compared in pairs, as far as both go.
    uint32_t n = 0;
    return over_nodes(match, capture_id, test, [&](const TSNode &node) {
      const TSNode *other = nth_node(match, args[1].value_id, n++);
      if (!other) other = nth_node(match, args[1].value_id, 0);
      if (!other) return true;
      NodeBytes a = bytes_of(node, text, length), b = bytes_of(*other, text, length);
      return same_bytes(a, std::string_view(b.bytes, b.length));
    });
  }
  if (base == "match?" && args[1].type == TSQueryPredicateStepTypeString) {
    std::string pattern;
    try {
      pattern.assign(string_value(query, args[1]));
    } catch (...) {
      return false;
    }
    return over_nodes(match, capture_id, test, [&](const TSNode &node) {
      NodeBytes bytes = bytes_of(node, text, length);
      return regex_match(pattern, bytes.bytes, bytes.length, PREDICATES_SEARCH);
    });
  }
  // A predicate knot does not know: what it asks cannot be told, so the
  // match is not drawn.
  return false;
}

// Every predicate of the match's pattern.
bool every_predicate(TSQuery *query, const TSQueryMatch &match, const char *text, uint32_t length) {
  uint32_t step_count = 0;
  const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern(query, match.pattern_index, &step_count);
  for (uint32_t at = 0; at < step_count;) {
    uint32_t end = at;
    while (end < step_count && steps[end].type != TSQueryPredicateStepTypeDone) end++;
    if (end > at && steps[at].type == TSQueryPredicateStepTypeString) {
      PredicateCall call{string_value(query, steps[at]), steps + at + 1, end - at - 1};
      if (!judge(query, match, text, length, call)) return false;
    }
    at = end + 1;
  }
  return true;
}

} // namespace

bool ts_predicate(TSQuery *query, const TSQueryMatch &match, const char *text, uint32_t length, PredicateRules rules) {
  if (rules == PREDICATES_WHOLE_MATCH) return whole_match_predicate(query, match, text, length);
  return every_predicate(query, match, text, length);
}
