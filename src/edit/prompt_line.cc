// Editing a prompt's line by grapheme cluster, and its history.
#include "prompt_line.h"

#include "grapheme.h"

namespace {

size_t next_boundary(const std::string &text, size_t at) {
  if (at >= text.size()) return text.size();
  size_t n = grapheme_next_character_break_utf8(text.data() + at, text.size() - at);
  return at + (n ? n : 1);
}

// The start of the cluster holding byte at (at itself on a boundary). A
// prompt's line is short: walking it from its start costs nothing.
size_t boundary_at_or_before(const std::string &text, size_t at) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = next_boundary(text, start);
    if (next > at) break;
    start = next;
  }
  return start;
}

size_t boundary_before(const std::string &text, size_t at) { return at == 0 ? 0 : boundary_at_or_before(text, at - 1); }

// Shows the entry before (older) or after the one shown, the draft after
// the newest. What may run out of memory comes before any change.
PromptEdit recall(PromptLine *line, bool older) {
  size_t newest = line->history.size();
  if (older ? line->recalled == 0 : line->recalled >= newest) return PROMPT_UNCHANGED;
  if (older && line->recalled == newest) line->draft = line->text;
  size_t next = older ? line->recalled - 1 : line->recalled + 1;
  line->text = next == newest ? line->draft : line->history[next];
  line->recalled = next;
  line->cursor = line->text.size();
  return PROMPT_CHANGED;
}

PromptEdit erase(PromptLine *line, size_t from, size_t to) {
  if (from == to) return PROMPT_UNCHANGED;
  line->text.erase(from, to - from);
  line->cursor = from;
  return PROMPT_CHANGED;
}

PromptEdit insert(PromptLine *line, std::string_view bytes) {
  if (bytes.empty()) return PROMPT_UNCHANGED;
  line->text.insert(line->cursor, bytes);
  // As in the text: a join (a letter before a combining mark) leaves the
  // cursor at the start of the cluster it made.
  line->cursor = boundary_at_or_before(line->text, line->cursor + bytes.size());
  return PROMPT_CHANGED;
}

PromptEdit move_to(PromptLine *line, size_t at) {
  if (at == line->cursor) return PROMPT_UNCHANGED;
  line->cursor = at;
  return PROMPT_MOVED;
}

PromptEdit run(PromptLine *line, KeyCommand command, std::string_view bytes) {
  const std::string &text = line->text;
  switch (command) {
  case CMD_LEFT: return move_to(line, boundary_before(text, line->cursor));
  case CMD_RIGHT: return move_to(line, next_boundary(text, line->cursor));
  case CMD_LINE_START: return move_to(line, 0);
  case CMD_LINE_END: return move_to(line, text.size());
  case CMD_UP: return recall(line, true);
  case CMD_DOWN: return recall(line, false);
  case CMD_ERASE_BACK: return erase(line, boundary_before(text, line->cursor), line->cursor);
  case CMD_ERASE_FORWARD: return erase(line, line->cursor, next_boundary(text, line->cursor));
  case CMD_INSERT:
  case CMD_PASTE: return insert(line, bytes);
  default: return PROMPT_UNCHANGED;
  }
}

} // namespace

PromptEdit prompt_line_command(PromptLine *line, KeyCommand command, std::string_view bytes) {
  try {
    PromptEdit edit = run(line, command, bytes);
    // Typing over a recalled entry makes it the line being typed.
    if (edit == PROMPT_CHANGED && command != CMD_UP && command != CMD_DOWN) line->recalled = line->history.size();
    return edit;
  } catch (...) {
    // Out of memory: each step that allocates changes nothing when it fails.
    return PROMPT_UNCHANGED;
  }
}

void prompt_line_clear(PromptLine *line) {
  line->text.clear();
  line->cursor = 0;
  line->draft.clear();
  line->recalled = line->history.size();
}

void prompt_line_remember(PromptLine *line) {
  if (line->text.empty() || (!line->history.empty() && line->history.back() == line->text)) return;
  try {
    if (line->history.size() >= PROMPT_HISTORY_LIMIT) line->history.erase(line->history.begin());
    line->history.push_back(line->text);
  } catch (...) {
  }
  line->recalled = line->history.size();
}
