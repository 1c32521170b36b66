// The highlight query of a language whose queries come from its grammar's
// package: the package's files joined and compiled, and the highlight table
// laid out pattern by pattern from the capture theme.
#include <cstdio>
#include <string>

#include "theme.h"

namespace {

// Appends the whole file at path to text; false when it cannot be read.
bool append_file(const std::string &path, std::string &text) {
  FILE *file = fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  bool ok = !ferror(file);
  fclose(file);
  return ok;
}

const char *error_kind(TSQueryError error) {
  switch (error) {
  case TSQueryErrorSyntax: return "a syntax error";
  case TSQueryErrorNodeType: return "an unknown node type";
  case TSQueryErrorField: return "an unknown field";
  case TSQueryErrorCapture: return "an unknown capture";
  case TSQueryErrorStructure: return "an impossible pattern";
  case TSQueryErrorLanguage: return "a grammar of another version";
  default: return "an error";
  }
}

// Where offset falls in the joined text: the file (of files, whose texts
// start at starts) and its line, as "FILE:LINE".
std::string place_of(const Language &language, const std::vector<uint32_t> &starts, const std::string &text,
                     uint32_t offset) {
  size_t file = 0;
  while (file + 1 < starts.size() && starts[file + 1] <= offset) file++;
  uint32_t line = 1;
  for (uint32_t i = starts[file]; i < offset && i < text.size(); i++)
    if (text[i] == '\n') line++;
  return std::string(language.highlight_queries[file]) + ":" + std::to_string(line);
}

// The table and reading for query: one entry a styled capture of each
// pattern, in pattern order.
void lay_out_by_pattern(const TSQuery *query, const CaptureTheme &theme, std::vector<Highlight> &table,
                        QueryReading &reading) {
  uint32_t captures = ts_query_capture_count(query), patterns = ts_query_pattern_count(query);
  std::vector<const Highlight *> styles(captures);
  for (uint32_t id = 0; id < captures; id++) {
    uint32_t length = 0;
    const char *name = ts_query_capture_name_for_id(query, id, &length);
    // Helper captures (a leading underscore) are for matching only.
    if (length > 0 && name[0] != '_') styles[id] = capture_theme_style(theme, std::string_view(name, length));
  }
  reading.by_pattern = true;
  reading.first.assign(1, 0);
  for (uint32_t pattern = 0; pattern < patterns; pattern++) {
    for (uint32_t id = 0; id < captures; id++) {
      if (!styles[id] || ts_query_capture_quantifier_for_id(query, pattern, id) == TSQuantifierZero) continue;
      reading.capture.push_back(id);
      table.push_back(*styles[id]);
    }
    reading.first.push_back(static_cast<uint32_t>(reading.capture.size()));
  }
  // The table never changes once laid out: spans point into it.
  table.shrink_to_fit();
}

} // namespace

Highlight *capture_style(std::vector<Highlight> &table, const QueryReading &reading, uint32_t pattern,
                         uint32_t capture_id) {
  if (!reading.by_pattern) return capture_id < table.size() ? &table[capture_id] : nullptr;
  if (pattern + 1 >= reading.first.size()) return nullptr;
  for (uint32_t k = reading.first[pattern]; k < reading.first[pattern + 1]; k++)
    if (reading.capture[k] == capture_id) return k < table.size() ? &table[k] : nullptr;
  return nullptr;
}

TSQuery *load_package_query(const TSLanguage *grammar, const Language &language, const std::string &grammar_dir,
                            const CaptureTheme &theme, std::vector<Highlight> &table, QueryReading &reading,
                            std::string *error) {
  table.clear();
  reading = QueryReading{};
  TSQuery *query = nullptr;
  try {
    std::string text;
    std::vector<uint32_t> starts;
    for (const char *file : language.highlight_queries) {
      starts.push_back(static_cast<uint32_t>(text.size()));
      if (!append_file(grammar_dir + "/" + file, text)) {
        if (error) *error = std::string("cannot read ") + file;
        return nullptr;
      }
      // A file may end in a comment without a newline.
      text += '\n';
    }
    uint32_t offset = 0;
    TSQueryError kind = TSQueryErrorNone;
    query = ts_query_new(grammar, text.data(), static_cast<uint32_t>(text.size()), &offset, &kind);
    if (!query) {
      if (error) *error = error_kind(kind) + std::string(" at ") + place_of(language, starts, text, offset);
      return nullptr;
    }
    lay_out_by_pattern(query, theme, table, reading);
  } catch (...) {
    if (query) ts_query_delete(query);
    table.clear();
    reading = QueryReading{};
    if (error) *error = "out of memory";
    return nullptr;
  }
  return query;
}
