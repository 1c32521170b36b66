// The message row: what the editor has to tell the user (a save, a failure,
// a prompt), kept apart from how the frame draws it.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "cells.h"
#include "editor.h"
#include "grapheme.h"

void show_message(MessageRow *message, const std::string &text) {
  try {
    message->text = text;
  } catch (...) {
    message->text.clear();
  }
  message->cursor = -1;
  message->label = 0;
}

void clear_message(MessageRow *message) {
  message->text.clear();
  message->cursor = -1;
  message->label = 0;
}

uint32_t message_row(ViewSize size, int64_t cursor_row, uint32_t count) {
  count = std::max<uint32_t>(1, std::min(count, size.rows));
  uint32_t first = size.rows >= count ? size.rows - count : 0;
  return cursor_row >= static_cast<int64_t>(first) ? 0 : first;
}

// The cells one cluster takes on the row.
static uint32_t cluster_cells(const char *s, size_t n, CellText *look) {
  cell_text(s, static_cast<uint32_t>(n < CELL_TEXT_MAX ? n : CELL_TEXT_MAX), look);
  return look->tab ? 1 : look->cells;
}

// Draws text[0, left) from cell c of row y on: each cluster in the cells the
// terminal gives it, its text made safe (control bytes as pictures, malformed
// UTF-8 as U+FFFD), so a path or a system message can never act on the
// terminal; what does not fit in the row is left out whole. Returns the cell
// after the last cluster drawn.
// Where the row is drawn, the view's left column and width, and in what
// style (the theme's: dark on a light bar by default, so the row reads as
// the editor's, not the file's).
struct RowPlace {
  uint32_t col;
  uint32_t width;
  const Highlight *style;
};

static uint32_t draw_text(RowPlace place, uint32_t y, uint32_t c, const char *s, size_t left) {
  while (c < place.width && left > 0) {
    size_t n = grapheme_next_character_break_utf8(s, left);
    if (n == 0) break;
    CellText look;
    uint32_t cells = cluster_cells(s, n, &look);
    if (c + cells > place.width) break;
    update_cells(y, place.col + c, look.text, look.len, static_cast<uint8_t>(cells), look.disputed, place.style->fg,
                 place.style->bg, static_cast<uint8_t>(place.style->flags));
    c += cells;
    s += n;
    left -= n;
  }
  return c;
}

// Marks where a prompt's input is cut at its start.
static constexpr char CUT_MARK[] = "\u2026";

// The cells of text[0, len), counted only until they pass cap, so a prompt
// holding a pasted megabyte costs a frame no more than its row.
static uint32_t capped_cells(const char *text, size_t len, uint32_t cap) {
  uint32_t cells = 0;
  CellText look;
  while (len > 0 && cells <= cap) {
    size_t n = grapheme_next_character_break_utf8(text, len);
    if (n == 0) break;
    cells += cluster_cells(text, n, &look);
    text += n;
    len -= n;
  }
  return cells;
}

// The cells a prompt keeps in view from its cursor on: the status after the
// input (the cursor stands on its first cell) unless it would take more than
// half the row, and at least the cursor's own cell.
static uint32_t kept_after(const MessageRow &m, size_t cursor, uint32_t width) {
  uint32_t tail = text_cells(m.text.data() + cursor, m.text.size() - cursor);
  return tail == 0 || tail > width / 2 ? 1 : tail;
}

// A prompt whose input does not leave room for what follows its cursor shows
// the end of its input, as a line editor scrolls: the label, the cut mark,
// then as many of the input's last clusters as leave that room. Returns the
// cell after them, where the cursor stands.
static uint32_t draw_scrolled_prompt(const MessageRow &m, RowPlace place, uint32_t y, size_t cursor) {
  const char *text = m.text.data();
  uint32_t width = place.width;
  uint32_t kept = kept_after(m, cursor, width);
  size_t label = m.label < cursor ? m.label : cursor;
  uint32_t label_cells = text_cells(text, label);
  // The label stays where it leaves room for the mark and a cell of input.
  bool keep_label = label_cells + 2 + kept <= width;
  size_t from = keep_label ? label : 0;
  uint32_t lead = (keep_label ? label_cells : 0) + 1;
  uint32_t room = width > lead + kept ? width - lead - kept : 0;
  // Only the input's end can show: its clusters are read from a little
  // before it (on a character's start), whatever the input's length.
  size_t window = static_cast<size_t>(room) * 32 + 4;
  if (cursor - from > window) {
    from = cursor - window;
    while (from < cursor && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) from++;
  }
  uint32_t rest = text_cells(text + from, cursor - from);
  CellText look;
  while (from < cursor && rest > room) {
    size_t n = grapheme_next_character_break_utf8(text + from, cursor - from);
    if (n == 0) break;
    uint32_t cells = cluster_cells(text + from, n, &look);
    rest = rest > cells ? rest - cells : 0;
    from += n;
  }
  uint32_t c = keep_label ? draw_text(place, y, 0, text, label) : 0;
  c = draw_text(place, y, c, CUT_MARK, strlen(CUT_MARK));
  uint32_t at = draw_text(place, y, c, text + from, cursor - from);
  uint32_t end = draw_text(place, y, at, text + cursor, m.text.size() - cursor);
  if (end < width)
    update_blanks(y, place.col + end, width - end, place.style->fg, place.style->bg,
                  static_cast<uint8_t>(place.style->flags));
  return at;
}

// The bytes of text's first clusters that fit in width cells.
static size_t fitting_bytes(const char *text, size_t len, uint32_t width) {
  size_t at = 0;
  uint32_t cells = 0;
  CellText look;
  while (at < len) {
    size_t n = grapheme_next_character_break_utf8(text + at, len - at);
    if (n == 0) break;
    uint32_t c = cluster_cells(text + at, n, &look);
    if (cells + c > width) break;
    cells += c;
    at += n;
  }
  return at;
}

// Where text's last clusters that fit in width cells begin.
static size_t tail_start(const char *text, size_t len, uint32_t width) {
  std::vector<std::pair<size_t, uint32_t>> clusters; // start, cells
  CellText look;
  for (size_t at = 0; at < len;) {
    size_t n = grapheme_next_character_break_utf8(text + at, len - at);
    if (n == 0) break;
    clusters.emplace_back(at, cluster_cells(text + at, n, &look));
    at += n;
  }
  size_t start = len;
  uint32_t cells = 0;
  for (size_t i = clusters.size(); i-- > 0;) {
    if (cells + clusters[i].second > width) break;
    cells += clusters[i].second;
    start = clusters[i].first;
  }
  return start;
}

uint32_t message_rows(const MessageRow &m, ViewSize size) {
  if (m.cursor >= 0 || size.rows < 2 || size.cols == 0) return 1;
  return capped_cells(m.text.data(), m.text.size(), size.cols) > size.cols ? 2 : 1;
}

// Blanks the row's cells from c to its end in the message's style.
static void blank_rest(RowPlace place, uint32_t y, uint32_t c) {
  if (c < place.width)
    update_blanks(y, place.col + c, place.width - c, place.style->fg, place.style->bg,
                  static_cast<uint8_t>(place.style->flags));
}

// A message too long for its row goes on in the next; one too long for two
// keeps its start and its end, where the instruction stands, and cuts the
// middle (a path, as a rule) with the cut mark.
static void draw_two_rows(const MessageRow &m, RowPlace place, uint32_t y) {
  const char *text = m.text.data();
  size_t len = m.text.size();
  size_t first = fitting_bytes(text, len, place.width);
  uint32_t c = draw_text(place, y, 0, text, first);
  blank_rest(place, y, c);
  const char *rest = text + first;
  size_t rest_len = len - first;
  c = 0;
  if (capped_cells(rest, rest_len, place.width) > place.width) {
    c = draw_text(place, y + 1, 0, CUT_MARK, strlen(CUT_MARK));
    size_t from = tail_start(rest, rest_len, place.width - c);
    c = draw_text(place, y + 1, c, rest + from, rest_len - from);
  } else {
    c = draw_text(place, y + 1, 0, rest, rest_len);
  }
  blank_rest(place, y + 1, c);
}

void draw_message(const MessageRow &m, CellPos position, ViewSize size, uint32_t row, const Highlight &style) {
  if ((m.text.empty() && m.cursor < 0) || size.rows == 0 || size.cols == 0) return;
  uint32_t y = position.row + row;
  uint32_t width = size.cols;
  RowPlace place{position.col, width, &style};
  if (message_rows(m, size) == 2 && row + 1 < size.rows) {
    try {
      draw_two_rows(m, place, y);
      return;
    } catch (...) {
      // Out of memory: the first row alone, as it always was.
    }
  }
  size_t cursor = m.cursor < 0 ? 0 : std::min(static_cast<size_t>(m.cursor), m.text.size());
  uint32_t at = 0;
  uint32_t before = m.cursor >= 0 ? capped_cells(m.text.data(), cursor, width) : 0;
  if (m.cursor >= 0 && before + kept_after(m, cursor, width) > width) {
    at = draw_scrolled_prompt(m, place, y, cursor);
  } else {
    at = before;
    uint32_t c = draw_text(place, y, 0, m.text.data(), m.text.size());
    if (c < width) update_blanks(y, position.col + c, width - c, style.fg, style.bg, static_cast<uint8_t>(style.flags));
  }
  if (m.cursor >= 0) set_cursor(static_cast<int>(y), static_cast<int>(position.col + std::min(at, width - 1)), 1);
}
