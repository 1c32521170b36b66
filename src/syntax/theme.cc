// The capture theme (grammar/theme.txt): its lines read, and a capture's
// style found by the longest dotted prefix of its name.
#include "theme.h"

#include <cstdio>

#include "ui.h"

namespace {

// A carriage return counts as a blank, so a line ending in CRLF splits into the same words as one
// ending in LF.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of line from *at on, moving *at past it.
std::string_view next_word(std::string_view line, size_t *at) {
  while (*at < line.size() && is_blank(line[*at])) ++*at;
  size_t start = *at;
  while (*at < line.size() && !is_blank(line[*at])) ++*at;
  // Empty once only blanks remain, which is how read_line notices a missing or a surplus word.
  return line.substr(start, *at - start);
}

bool read_colour(std::string_view word, uint32_t *colour) {
  if (word.size() != 7 || word[0] != '#') return false;
  uint32_t value = 0;
  for (char c : word.substr(1)) {
    // Setting bit 0x20 folds capitals to small letters, so 'C' and 'c' both give 12.
    int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  *colour = value;
  return true;
}

bool read_flag(std::string_view word, bool *flag) {
  if (word != "0" && word != "1") return false;
  *flag = word == "1";
  return true;
}

bool read_priority(std::string_view word, uint8_t *priority) {
  // At most three digits keeps value within 999, so the sum cannot overflow before the check
  // against 255.
  if (word.empty() || word.size() > 3) return false;
  unsigned value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return false;
  *priority = static_cast<uint8_t>(value);
  return true;
}

// The line's name and style; false for a line of another shape.
bool read_line(std::string_view line, std::string_view *name, Highlight *style) {
  size_t at = 0;
  *name = next_word(line, &at);
  bool bold = false, italic = false, underline = false;
  Highlight hl{};
  // The && chain runs left to right and each next_word moves at, so the order of these calls is
  // the order of the columns. The last call demands that nothing follows the priority. On failure
  // *style is untouched, though *name may already be set.
  if (name->empty() || !read_colour(next_word(line, &at), &hl.fg) || !read_colour(next_word(line, &at), &hl.bg) ||
      !read_flag(next_word(line, &at), &bold) || !read_flag(next_word(line, &at), &italic) ||
      !read_flag(next_word(line, &at), &underline) || !read_priority(next_word(line, &at), &hl.priority) ||
      !next_word(line, &at).empty())
    return false;
  hl.flags = (bold ? CF_BOLD : 0) | (italic ? CF_ITALIC : 0) | (underline ? CF_UNDERLINE : 0);
  *style = hl;
  return true;
}

const Highlight *exact_style(const CaptureTheme &theme, std::string_view name) {
  for (const ThemeLine &line : theme.lines)
    if (line.name == name) return &line.style;
  return nullptr;
}

} // namespace

// Adds to what theme already holds, so a second text overrides the first name by name.
void read_capture_theme(std::string_view text, CaptureTheme *theme) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    size_t first = 0;
    while (first < line.size() && is_blank(line[first])) first++;
    if (first == line.size() || line[first] == ';') continue;
    std::string_view name;
    Highlight style{};
    if (!read_line(line, &name, &style)) continue;
    // These two names go to their own slots, not into lines, so a capture lookup never finds them.
    if (name == "find.match" || name == "selection") {
      (name == "selection" ? theme->selection : theme->find_match) = style;
      continue;
    }
    bool replaced = false;
    // Replacing in place keeps one entry a name; exact_style returns the first hit, so a duplicate
    // added at the end would never show.
    for (ThemeLine &known : theme->lines)
      if (known.name == name) {
        known.style = style;
        replaced = true;
      }
    if (!replaced) theme->lines.push_back(ThemeLine{std::string(name), style});
  }
}

bool load_capture_theme(const char *path, CaptureTheme *theme) {
  FILE *file = fopen(path, "rb");
  if (!file) return false;
  bool ok = true;
  // Catching here lets fclose run when an allocation throws; lines stored before that stay in
  // theme.
  try {
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // fread returns 0 at the end and on an error alike; a partly read file is not parsed.
    ok = !ferror(file);
    if (ok) read_capture_theme(text, theme);
  } catch (...) {
    ok = false; // out of memory
  }
  fclose(file);
  return ok;
}

const Highlight *capture_theme_style(const CaptureTheme &theme, std::string_view capture) {
  for (;;) {
    if (const Highlight *style = exact_style(theme, capture)) return style;
    size_t dot = capture.rfind('.');
    if (dot == std::string_view::npos) return nullptr;
    // Cuts whole components: "function.builtin.static" with only a "function" line matches on the
    // third pass, while "functional" never does.
    capture = capture.substr(0, dot);
  }
}
