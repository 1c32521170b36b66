// Loading the highlight query: the theme from its annotation comments, then
// the query itself compiled against the Ruby grammar.
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include "ts.h"

// Capture names, and theme annotations of the form
// ";; #RRGGBB #RRGGBB bold italic underline priority".
static const std::regex *make_scm_regex() {
  try {
    static const std::regex re("(@[A-Za-z0-9_.]+)|(;; \\#[0-9a-fA-F]{6} \\#[0-9a-fA-F]{6} [01] [01] [01] \\d+)",
                               std::regex::ECMAScript);
    return &re;
  } catch (...) {
    return nullptr;
  }
}
static const std::regex *scm_regex = make_scm_regex();

static constexpr size_t TABLE_STEP = 20;

// The whole file at path into text; false when it cannot be read.
static bool read_file(const char *path, std::string &text) {
  FILE *file = fopen(path, "rb");
  if (!file) return false;
  bool ok = true;
  try {
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    ok = !ferror(file);
  } catch (...) {
    ok = false;
  }
  fclose(file);
  return ok;
}

static uint32_t hex_value(const std::string &s, size_t from, size_t count) {
  uint32_t value = 0;
  for (size_t i = from; i < from + count; i++) {
    char c = s[i];
    uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + digit;
  }
  return value;
}

// One annotation, already known to have the exact shape.
static Highlight parse_annotation(const std::string &a) {
  Highlight style{};
  style.fg = hex_value(a, 4, 6);
  style.bg = hex_value(a, 12, 6);
  if (a[19] == '1') style.flags |= CF_BOLD;
  if (a[21] == '1') style.flags |= CF_ITALIC;
  if (a[23] == '1') style.flags |= CF_UNDERLINE;
  // Only the low 8 bits are kept, so overlong digit runs reduce exactly.
  uint32_t priority = 0;
  for (size_t i = 25; i < a.size(); i++) priority = (priority * 10 + (a[i] - '0')) & 0xFF;
  style.priority = static_cast<uint8_t>(priority);
  return style;
}

// Fills table from the annotations of text: each styles the next capture
// name not seen before it. The table grows in steps of 20 entries.
static void load_theme(const std::string &text, std::vector<Highlight> &table) {
  if (!scm_regex) return;
  std::map<std::string, size_t> names;
  size_t next_index = 0;
  std::optional<Highlight> pending;
  for (std::sregex_iterator it(text.begin(), text.end(), *scm_regex), end; it != end; ++it) {
    std::string token = it->str();
    if (token[0] == ';') {
      pending = parse_annotation(token);
      continue;
    }
    if (names.count(token)) continue;
    if (pending) {
      while (table.size() <= next_index) table.resize(table.size() + TABLE_STEP, Highlight{});
      table[next_index] = *pending;
      pending.reset();
    }
    names.emplace(token, next_index++);
  }
}

TSQuery *load_query(const char *path, Editor *editor) {
  const TSLanguage *language = editor->language;
  std::string text;
  if (!read_file(path, text)) return nullptr;
  try {
    editor->highlights.assign(TABLE_STEP, Highlight{});
    load_theme(text, editor->highlights);
  } catch (...) {
    // std::regex or the containers gave up: keep the table as far as it got.
  }
  if (!language) return nullptr;
  uint32_t error_offset = 0;
  TSQueryError error_type = TSQueryErrorNone;
  return ts_query_new(language, text.data(), static_cast<uint32_t>(text.size()), &error_offset, &error_type);
}
