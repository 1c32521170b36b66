// Ctrl-/: the changes that comment lines with the language's line comment,
// or take it away again. They are gathered here; the key handler makes them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "editor.h"
#include "lines.h"
#include "ts.h"

namespace {

struct LineLook {
  uint32_t start;  // the line's first byte
  uint32_t indent; // its leading blanks
  bool blank;      // nothing but blanks
  bool commented;  // its text begins with the comment
  bool spaced;     // and a space follows it
};

LineLook look_at(Knot *root, uint32_t line, const char *comment) {
  LineExtent extent{};
  line_extent(root, line, &extent);
  LineLook look{extent.start, std::min(indent_bytes(root, extent.start), extent.len), true, false, false};
  size_t n = strlen(comment);
  uint32_t rest = extent.len - look.indent;
  look.blank = rest == 0;
  if (look.blank) return look;
  uint32_t take = static_cast<uint32_t>(std::min<size_t>(rest, n + 1));
  char *bytes = read(root, extent.start + look.indent, take);
  if (!bytes) return look;
  look.commented = take >= n && memcmp(bytes, comment, n) == 0;
  look.spaced = look.commented && take > n && bytes[n] == ' ';
  free(bytes);
  return look;
}

} // namespace

bool comment_changes(const Buffer &buffer, uint32_t first, uint32_t last, const char *with,
                     std::vector<TextChange> *out) {
  const char *comment = buffer.file_language->line_comment;
  Knot *root = buffer.text.root;
  out->clear();
  if (!comment || !*comment || !root) return false;
  std::vector<LineLook> lines;
  try {
    for (uint32_t line = first; line <= last && line <= root->line_count; line++)
      lines.push_back(look_at(root, line, comment));
  } catch (...) {
    return false;
  }
  // Every line with text commented: the comments go; else they come, all at
  // the smallest indentation among the lines, so they stand in one column.
  bool all = true;
  uint32_t column = UINT32_MAX;
  for (const LineLook &l : lines) {
    if (l.blank) continue;
    all = all && l.commented;
    column = std::min(column, l.indent);
  }
  if (column == UINT32_MAX) return false;
  uint32_t n = static_cast<uint32_t>(strlen(comment));
  try {
    for (const LineLook &l : lines) {
      if (l.blank) continue;
      if (all) out->push_back(TextChange{l.start + l.indent, n + (l.spaced ? 1u : 0u), nullptr, 0});
      else out->push_back(TextChange{l.start + column, 0, with, static_cast<uint32_t>(strlen(with))});
    }
  } catch (...) {
    out->clear();
    return false;
  }
  return true;
}
