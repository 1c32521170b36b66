// Loading the highlight query: the theme from its annotation comments, tied
// to the capture names that follow them, then the query itself compiled
// against the file's grammar and the theme laid out by its capture ids.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ts.h"
#include "ui.h"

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

static bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
static bool is_digit(char c) { return c >= '0' && c <= '9'; }

static uint32_t hex_value(const std::string &s, size_t from, size_t count) {
  uint32_t value = 0;
  for (size_t i = from; i < from + count; i++) {
    char c = s[i];
    uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + digit;
  }
  return value;
}

// The annotation ";; #RRGGBB #RRGGBB B I U PRIORITY" starting at s[at], or
// nothing when the text there has another shape.
static std::optional<Highlight> annotation_at(const std::string &s, size_t at) {
  static const char shape[] = ";; #hhhhhh #hhhhhh f f f d";
  size_t n = sizeof shape - 1;
  if (s.size() - at < n) return std::nullopt;
  for (size_t i = 0; i < n; i++) {
    char want = shape[i], c = s[at + i];
    bool ok = want == 'h' ? is_hex(c) : want == 'f' ? (c == '0' || c == '1') : want == 'd' ? is_digit(c) : c == want;
    if (!ok) return std::nullopt;
  }
  Highlight style{};
  style.fg = hex_value(s, at + 4, 6);
  style.bg = hex_value(s, at + 12, 6);
  if (s[at + 19] == '1') style.flags |= CF_BOLD;
  if (s[at + 21] == '1') style.flags |= CF_ITALIC;
  if (s[at + 23] == '1') style.flags |= CF_UNDERLINE;
  // Only the low 8 bits are kept, so overlong digit runs reduce exactly.
  uint32_t priority = 0;
  for (size_t i = at + 25; i < s.size() && is_digit(s[i]); i++) priority = (priority * 10 + (s[i] - '0')) & 0xFF;
  style.priority = static_cast<uint8_t>(priority);
  return style;
}

// The last annotation within the comment s[from, to), if any.
static std::optional<Highlight> last_annotation(const std::string &s, size_t from, size_t to) {
  std::optional<Highlight> found;
  for (size_t at = s.find(";; #", from); at != std::string::npos && at < to; at = s.find(";; #", at + 1))
    if (std::optional<Highlight> style = annotation_at(s, at)) found = style;
  return found;
}

// The query parser's characters of a capture name.
static bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' || c == '.' ||
         c == '?' || c == '!';
}

// The theme of a query source: capture names in order of first appearance
// in its patterns, each with the style of the last annotation comment before
// it and after the previous new name. Comments and string literals are read
// as such, so a capture-like word inside them is no capture.
struct Theme {
  std::vector<std::string> names;
  std::map<std::string, Highlight> styles;
  std::map<std::string, Highlight> ui; // the editor's parts named by UI_PARTS comments, with their styles
};

// Comment lines naming a style of the editor's own parts: the annotation
// before one styles that part. Being comments, they are no captures.
static const char *const UI_PARTS[] = {"; text", "; find.match", "; selection", "; fold.marker", "; message.row"};

// Which of UI_PARTS the comment text[from, end) is, or null.
static const char *ui_part(const std::string &text, size_t from, size_t end) {
  for (const char *part : UI_PARTS)
    if (text.compare(from, end - from, part) == 0) return part;
  return nullptr;
}

static void read_theme(const std::string &text, Theme &theme) {
  std::optional<Highlight> pending;
  size_t i = 0, n = text.size();
  while (i < n) {
    char c = text[i];
    if (c == ';') {
      size_t end = text.find('\n', i);
      if (end == std::string::npos) end = n;
      if (const char *part = ui_part(text, i, end)) {
        if (pending) theme.ui[part] = *pending;
        pending.reset();
      } else if (std::optional<Highlight> style = last_annotation(text, i, end)) {
        pending = style;
      }
      i = end;
    } else if (c == '"') {
      for (i++; i < n && text[i] != '"'; i++)
        if (text[i] == '\\') i++;
      i++;
    } else if (c == '@') {
      size_t end = i + 1;
      while (end < n && is_name_char(text[end])) end++;
      std::string name = text.substr(i + 1, end - i - 1);
      if (!name.empty() && !theme.styles.count(name)) {
        theme.names.push_back(name);
        theme.styles.emplace(name, pending.value_or(Highlight{}));
        pending.reset();
      }
      i = end;
    } else {
      i++;
    }
  }
}

// table[k] is the style of capture id k: by the compiled query's own names,
// or, when the text did not compile, by the order the names first appear.
static void lay_out(const Theme &theme, TSQuery *query, std::vector<Highlight> &table) {
  size_t count = query ? ts_query_capture_count(query) : theme.names.size();
  table.assign((count + TABLE_STEP - 1) / TABLE_STEP * TABLE_STEP, Highlight{});
  if (table.empty()) table.assign(TABLE_STEP, Highlight{});
  for (size_t id = 0; id < count; id++) {
    std::string name;
    if (query) {
      uint32_t length = 0;
      const char *chars = ts_query_capture_name_for_id(query, static_cast<uint32_t>(id), &length);
      name.assign(chars, length);
    } else {
      name = theme.names[id];
    }
    auto found = theme.styles.find(name);
    if (found != theme.styles.end()) table[id] = found->second;
  }
}

static bool is_quantifier(char c) { return c == '*' || c == '+' || c == '?'; }

// Whether a node's suffixes (its quantifiers and captures, in any order)
// hold more than one quantifier: `(identifier)*+*`, `(comment)* @a +`. Such
// a pattern means nothing, and the query compiler loops for ever on some of
// them, so it is refused before it gets there. Comments and strings are
// passed over.
static bool has_stacked_quantifiers(const std::string &text) {
  size_t n = text.size();
  bool after_quantifier = false;
  for (size_t i = 0; i < n; i++) {
    char c = text[i];
    if (c == ';') {
      while (i < n && text[i] != '\n') i++;
    } else if (c == '"') {
      for (i++; i < n && text[i] != '"'; i++)
        if (text[i] == '\\') i++;
      after_quantifier = false;
    } else if (c == '@' || c == '#') {
      // A capture stays among the suffixes; a predicate ends them.
      while (i + 1 < n && is_name_char(text[i + 1])) i++;
      if (c == '#') after_quantifier = false;
    } else if (is_quantifier(c)) {
      if (after_quantifier) return true;
      after_quantifier = true;
    } else if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
      after_quantifier = false;
    }
  }
  return false;
}

TSQuery *load_query(const char *path, Colouring *colouring, UiStyles *styles) {
  const TSLanguage *language = colouring->language;
  std::string text;
  if (!read_file(path, text)) return nullptr;
  Theme theme;
  TSQuery *query = nullptr;
  if (language && !has_stacked_quantifiers(text)) {
    uint32_t error_offset = 0;
    TSQueryError error_type = TSQueryErrorNone;
    query = ts_query_new(language, text.data(), static_cast<uint32_t>(text.size()), &error_offset, &error_type);
  }
  try {
    read_theme(text, theme);
    lay_out(theme, query, colouring->highlights);
    if (styles) {
      auto named = [&](const char *part, Highlight *out) {
        auto it = theme.ui.find(part);
        if (it != theme.ui.end()) *out = it->second;
      };
      named("; text", &styles->text);
      named("; find.match", &styles->find_match);
      named("; selection", &styles->selection);
      named("; fold.marker", &styles->fold_marker);
      named("; message.row", &styles->message);
    }
  } catch (...) {
    // Out of memory: a query without its theme would colour nothing right.
    if (query) ts_query_delete(query);
    colouring->highlights.clear();
    return nullptr;
  }
  return query;
}

bool is_helper_capture(const TSQuery *query, uint32_t capture_id) {
  uint32_t length = 0;
  const char *name = ts_query_capture_name_for_id(query, capture_id, &length);
  return length > 0 && name[0] == '_';
}
