// The help screen F1 shows: the key table's help over the view, scrolled by
// its own keys; and the word on the message row for a key that does nothing.
#include <algorithm>
#include <string>
#include <vector>

#include "cells.h"
#include "editor.h"
#include "grapheme.h"
#include "keys.h"

namespace {

constexpr uint32_t HELP_FG = 0xD0D0D0;
constexpr uint32_t HELP_BG = 0x1C1C1C;
constexpr char HELP_FOOTER[] = "Help: Up / Down / PgUp / PgDn scroll; Esc goes back";

// The help's lines: the keys as `knot --help` shows them.
std::vector<std::string> help_lines() {
  std::vector<std::string> lines;
  try {
    std::string all = key_help();
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      lines.push_back(all.substr(start, end - start));
      start = end + 1;
    }
  } catch (...) {
    lines.clear();
  }
  return lines;
}

// Rows of the view the help's lines take: all but the last, its footer.
uint32_t text_rows(const View &view) { return view.size.rows > 1 ? view.size.rows - 1 : 0; }

uint32_t last_top(const View &view) {
  size_t count = help_lines().size();
  uint32_t rows = text_rows(view);
  return count > rows ? static_cast<uint32_t>(count - rows) : 0;
}

void scroll_help(Session *e, KeyCommand command) {
  HelpState &h = e->help;
  uint32_t page = std::max<uint32_t>(text_rows(e->view), 1);
  uint32_t last = last_top(e->view);
  switch (command) {
  case CMD_UP: h.top = h.top ? h.top - 1 : 0; break;
  case CMD_DOWN: h.top = std::min(h.top + 1, last); break;
  case CMD_PAGE_UP: h.top = h.top > page ? h.top - page : 0; break;
  case CMD_PAGE_DOWN: h.top = std::min(h.top + page, last); break;
  default: break;
  }
}

// Draws one line of text at view row y, cut at the view's width, the rest blank.
void draw_line(const View &view, uint32_t y, const std::string &text) {
  uint32_t width = view.size.cols;
  uint32_t c = 0;
  const char *s = text.data();
  size_t left = text.size();
  while (c < width && left > 0) {
    size_t n = grapheme_next_character_break_utf8(s, left);
    if (n == 0) break;
    CellText look;
    cell_text(s, static_cast<uint32_t>(std::min<size_t>(n, CELL_TEXT_MAX - 1)), &look);
    uint32_t cells = look.tab ? 1 : look.cells;
    if (c + cells > width) break;
    update_cells(view.position.row + y, view.position.col + c, look.text, look.len, static_cast<uint8_t>(cells),
                 look.disputed, HELP_FG, HELP_BG, 0);
    c += cells;
    s += n;
    left -= n;
  }
  if (c < width) update_blanks(view.position.row + y, view.position.col + c, width - c, HELP_FG, HELP_BG, 0);
}

// Whether the text mode leaves this key unused: a control byte or a
// special key no row takes (Esc alone is no mistake).
bool unused_key(const KeyEvent &event) {
  if (key_command(event, KEYS_TEXT) != CMD_NONE) return false;
  if (event.key_type == KEY_SPECIAL) return true;
  return event.key_type == KEY_CHAR && event.utf8_len <= 1 && static_cast<unsigned char>(event.c) < 0x20 &&
         event.c != BYTE_ESC;
}

} // namespace

bool help_key(Session *e, const KeyEvent &event) {
  HelpState &h = e->help;
  if (h.open) {
    KeyCommand command = key_command(event, KEYS_HELP);
    if (command == CMD_CANCEL) h.open = false;
    else scroll_help(e, command);
    return true;
  }
  KeyCommand command = key_command(event, KEYS_TEXT);
  if (command == CMD_HELP) {
    h.open = true;
    h.top = 0;
    clear_message(&e->message);
    return true;
  }
  if (!unused_key(event)) return false;
  clear_message(&e->message);
  show_message(&e->message, key_name(event) + " does nothing here; F1 shows the keys");
  return true;
}

void draw_help(Session *e) {
  const View &view = e->view;
  if (view.size.rows == 0 || view.size.cols == 0) return;
  {
    ScreenBatch batch;
    std::vector<std::string> lines = help_lines();
    e->help.top = std::min(e->help.top, last_top(view));
    uint32_t shown = text_rows(view);
    for (uint32_t y = 0; y < shown; y++) {
      size_t i = e->help.top + y;
      draw_line(view, y, i < lines.size() ? lines[i] : std::string());
    }
    MessageRow footer;
    footer.text = HELP_FOOTER;
    draw_message(footer, view.position, view.size, view.size.rows - 1, e->styles.message);
  }
  set_cursor(static_cast<int>(view.position.row), static_cast<int>(view.position.col), 0);
}
