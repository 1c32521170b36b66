// The injections of a language: its package's injection query, and a parser
// and highlight query of each language that query names.
#include <cstdio>
#include <string>
#include <string_view>

#include "theme.h"
#include "ts.h"

namespace {

// The bytes are appended to what text already holds. A read error partway returns false with the
// part read so far left in text.
bool read_whole(const std::string &path, std::string &text) {
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[16384];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

// The view points into memory the query owns, so it must not outlive the query.
std::string_view string_of(const TSQuery *query, const TSQueryPredicateStep &step) {
  uint32_t length = 0;
  const char *value = ts_query_string_value_for_id(query, step.value_id, &length);
  return std::string_view(value, length);
}

// The language pattern's (#set! injection.language "NAME") names; "" when none.
std::string_view injected_name(const TSQuery *query, uint32_t pattern) {
  uint32_t count = 0;
  const TSQueryPredicateStep *steps = ts_query_predicates_for_pattern(query, pattern, &count);
  // Steps lie in one flat array, each predicate closed by a Done step. Writing the bound as i + 2
  // < count keeps the three reads inside the array and holds for a count of 0, where count - 2
  // would wrap.
  for (uint32_t i = 0; i + 2 < count; i++) {
    // Only index 0 or the step after a Done starts a predicate; without this check, arguments in
    // the middle of another predicate could be taken for a #set!.
    if (i > 0 && steps[i - 1].type != TSQueryPredicateStepTypeDone) continue;
    if (steps[i].type == TSQueryPredicateStepTypeString && steps[i + 1].type == TSQueryPredicateStepTypeString &&
        steps[i + 2].type == TSQueryPredicateStepTypeString && string_of(query, steps[i]) == "set!" &&
        string_of(query, steps[i + 1]) == "injection.language")
      return string_of(query, steps[i + 2]);
  }
  return "";
}

// The index in injections.languages of the language named name, made with
// its parser and query the first time; -1, with why in *error, when it
// cannot be had.
int32_t injected_language(std::string_view name, const std::string &grammar_dir, const CaptureTheme &theme,
                          Colouring *colouring, std::string *error) {
  Injections &injections = colouring->injections;
  // Patterns that name the same language share one parser and query.
  for (size_t k = 0; k < injections.languages.size(); k++)
    if (name == injections.languages[k].name) return int32_t(k);
  const Language *language = language_named(name);
  if (!language || !language->grammar || language->query_has_theme) {
    *error = "no package query for the injected " + std::string(name);
    return -1;
  }
  InjectedLanguage injected;
  injected.name = language->name;
  injected.parser = ts_parser_new();
  if (!injected.parser || !ts_parser_set_language(injected.parser, language->grammar())) {
    ts_parser_delete(injected.parser);
    *error = std::string("no parser for the injected ") + language->name;
    return -1;
  }
  // A table of its own, because load_package_query clears the one it is given and would wipe the
  // host's styles.
  std::vector<Highlight> table;
  injected.query =
      load_package_query(language->grammar(), *language, grammar_dir, theme, table, injected.reading, error);
  if (!injected.query) {
    // Not yet in injections.languages, so release_injections would not reach this parser.
    ts_parser_delete(injected.parser);
    return -1;
  }
  // Its styles after those already in the table: its entries' places move
  // by what lies before them, and the entries before are none of its own.
  uint32_t offset = uint32_t(colouring->highlights.size());
  // With 40 styles already in the table, first {0, 2, 5} becomes {40, 42, 45}. The 40 fillers put
  // in front of capture keep both arrays in step, so capture_style finds pattern 1 at places 42 to
  // 44 of the shared table.
  for (uint32_t &first : injected.reading.first) first += offset;
  injected.reading.capture.insert(injected.reading.capture.begin(), offset, UINT32_MAX);
  colouring->highlights.insert(colouring->highlights.end(), table.begin(), table.end());
  injections.languages.push_back(std::move(injected));
  return int32_t(injections.languages.size() - 1);
}

} // namespace

// The host's highlights must be laid out before this call, since the injected styles go after
// them. error is written without a null check.
bool load_injections(const Language &language, const std::string &grammar_dir, const CaptureTheme &theme,
                     Colouring *colouring, std::string *error) {
  if (!language.injection_query) return true;
  Injections &injections = colouring->injections;
  // Kept so that a failure can cut the table back to the host's own styles.
  size_t host_styles = colouring->highlights.size();
  try {
    std::string text;
    if (!read_whole(grammar_dir + "/" + language.injection_query, text)) {
      *error = std::string("cannot read ") + language.injection_query;
      return false;
    }
    uint32_t offset = 0;
    TSQueryError kind = TSQueryErrorNone;
    injections.content_query = ts_query_new(colouring->language, text.data(), uint32_t(text.size()), &offset, &kind);
    if (!injections.content_query) {
      *error = std::string(language.injection_query) + " does not compile (at byte " + std::to_string(offset) + ")";
      return false;
    }
    for (uint32_t id = 0; id < ts_query_capture_count(injections.content_query); id++) {
      uint32_t length = 0;
      const char *name = ts_query_capture_name_for_id(injections.content_query, id, &length);
      if (std::string_view(name, length) == "injection.content") injections.content_capture = id;
    }
    for (uint32_t pattern = 0; pattern < ts_query_pattern_count(injections.content_query); pattern++) {
      std::string_view name = injected_name(injections.content_query, pattern);
      int32_t index = name.empty() ? -1 : injected_language(name, grammar_dir, theme, colouring, error);
      if (!name.empty() && index < 0) break;
      // One entry a pattern, -1 where the pattern names no language. A language that fails breaks
      // out before its push, so the size falls short of the pattern count, which is how the check
      // below tells failure from success.
      injections.by_pattern.push_back(index);
    }
    if (injections.by_pattern.size() == ts_query_pattern_count(injections.content_query)) {
      // The table never changes once laid out: spans point into it.
      colouring->highlights.shrink_to_fit();
      return true;
    }
  } catch (...) {
    *error = "out of memory";
  }
  // Reached after a failed language or an exception: languages already made are dropped too, so
  // injections load all together or not at all.
  release_injections(&injections);
  colouring->highlights.resize(host_styles);
  return false;
}

// The final reset drops the deleted pointers, so a later release cannot free them again.
void release_injections(Injections *injections) {
  if (injections->content_query) ts_query_delete(injections->content_query);
  for (InjectedLanguage &language : injections->languages) {
    ts_parser_delete(language.parser);
    if (language.query) ts_query_delete(language.query);
  }
  *injections = Injections{};
}
