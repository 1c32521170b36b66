// Go to: Ctrl-G's prompt, "N" or "N:C", and the jump there.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "editor.h"
#include "grapheme.h"
#include "keys.h"
#include "lines.h"

namespace {

// A column is found among at most this many bytes of its line, so a number
// past the end of a line of megabytes costs no more than this.
constexpr uint32_t COLUMN_READ_LIMIT = 1 << 20;

// The clusters of the line before byte `byte` of it.
uint32_t clusters_before(Knot *root, const LineExtent &extent, uint32_t byte) {
  uint32_t len = std::min({byte, extent.len, COLUMN_READ_LIMIT});
  char *bytes = len ? read(root, extent.start, len) : nullptr;
  if (!bytes) return 0;
  uint32_t count = 0;
  for (size_t at = 0; at < len; count++) {
    size_t n = grapheme_next_character_break_utf8(bytes + at, len - at);
    at += n ? n : 1;
  }
  free(bytes);
  return count;
}

// The byte of the line where its cluster number `column` starts, or its end.
uint32_t byte_of_column(Knot *root, const LineExtent &extent, uint32_t column) {
  uint32_t len = std::min(extent.len, COLUMN_READ_LIMIT);
  char *bytes = len ? read(root, extent.start, len) : nullptr;
  if (!bytes) return 0;
  size_t at = 0;
  for (uint32_t i = 0; i < column && at < len; i++) {
    size_t n = grapheme_next_character_break_utf8(bytes + at, len - at);
    at += n ? n : 1;
  }
  free(bytes);
  return at >= len ? extent.len : static_cast<uint32_t>(at);
}

void show_prompt(Session *e) {
  View &view = e->view;
  Knot *root = e->buffer.text.root;
  TextPos head = view.selection.head;
  LineExtent extent;
  uint32_t column = view_line_extent(&view, head.line, &extent) ? clusters_before(root, extent, head.byte) : 0;
  std::string label;
  try {
    label = "Go to line (now " + std::to_string(head.line + 1) + " of " + std::to_string(root->line_count + 1) +
            ", column " + std::to_string(column + 1) + "): ";
    show_message(&e->message, label + e->go_to.line.text);
  } catch (...) {
    show_message(&e->message, "Go to line: ");
  }
  e->message.label = static_cast<uint32_t>(label.size());
  e->message.cursor = static_cast<int64_t>(label.size() + e->go_to.line.cursor);
}

bool parse_number(std::string_view text, size_t *at, uint32_t *out) {
  size_t start = *at;
  uint64_t value = 0;
  while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9') {
    // Past any line there is: the last line, as for any number past the end.
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[*at] - '0'), UINT32_MAX);
    ++*at;
  }
  *out = static_cast<uint32_t>(value);
  return *at > start;
}

void skip_blanks(std::string_view text, size_t *at) {
  while (*at < text.size() && (text[*at] == ' ' || text[*at] == '\t')) ++*at;
}

} // namespace

bool parse_go_to(std::string_view text, uint32_t *line, uint32_t *column) {
  size_t at = 0;
  uint32_t number = 0, col = 0;
  skip_blanks(text, &at);
  if (!parse_number(text, &at, &number)) return false;
  skip_blanks(text, &at);
  if (at < text.size() && text[at] == ':') {
    at++;
    skip_blanks(text, &at);
    if (!parse_number(text, &at, &col)) return false;
    skip_blanks(text, &at);
  }
  if (at != text.size()) return false;
  *line = number ? number - 1 : 0;
  *column = col ? col - 1 : 0;
  return true;
}

void go_to_place(Session *e, uint32_t line, uint32_t column) {
  Knot *root = e->buffer.text.root;
  if (!root) return;
  line = std::min(line, root->line_count);
  // The target shows: a fold holding it opens.
  if (fold_entry(&e->buffer, line) != FOLD_SHOWN) unfold(&e->buffer, line);
  LineExtent extent;
  if (!line_extent(root, line, &extent)) return;
  put_cursor(&e->view, TextPos{line, byte_of_column(root, extent, column)});
  bring_into_view(&e->view);
}

bool goto_key(Session *e, const KeyEvent &event) {
  GotoState &g = e->go_to;
  if (!g.prompting) {
    if (key_command(event, KEYS_TEXT) != CMD_GOTO) return false;
    g.prompting = true;
    prompt_line_clear(&g.line);
    show_prompt(e);
    return true;
  }
  KeyCommand command = key_command(event, KEYS_PROMPT);
  if (command == CMD_CANCEL) {
    g.prompting = false;
    clear_message(&e->message);
    return true;
  }
  if (command == CMD_ACCEPT) {
    uint32_t line = 0, column = 0;
    if (!parse_go_to(g.line.text, &line, &column)) {
      // The prompt stays, so the number can be put right.
      show_prompt(e);
      try {
        e->message.text += "  (a line, or line:column)";
      } catch (...) {
      }
      return true;
    }
    prompt_line_remember(&g.line);
    g.prompting = false;
    clear_message(&e->message);
    go_to_place(e, line, column);
    return true;
  }
  prompt_line_command(&g.line, command, key_text(event));
  show_prompt(e);
  return true;
}
