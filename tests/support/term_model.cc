// A small model of the terminal knot draws on: what tmux would show after
// the bytes it is given.
#include "term_model.h"

#include <algorithm>
#include <cstdio>
#include <locale.h>
#include <wchar.h>

namespace {

// Cells a code point takes, as the system's wcwidth gives them in a UTF-8
// locale (what tmux and xterm draw): -1 for what it does not know.
int system_width(uint32_t cp) {
  static const locale_t utf8 = [] {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (l) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  if (!utf8) return cp < 0x7F ? 1 : -1;
  locale_t old = uselocale(utf8);
  int w = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return w;
}

// Length of the UTF-8 character at s[i], 0 while it may still be arriving,
// -1 when malformed.
int utf8_length(const std::string &s, size_t i, uint32_t *cp) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  int need = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : -1;
  if (need < 0) return -1;
  uint32_t value = need == 1 ? b : b & (0xFF >> (need + 1));
  for (int k = 1; k < need; k++) {
    if (i + k >= s.size()) return 0;
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return -1;
    value = (value << 6) | (c & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  *cp = value;
  return need;
}

bool is_colour(const std::string &params) {
  unsigned kind, r, g, b;
  char tail;
  if (sscanf(params.c_str(), "%u;2;%u;%u;%u%c", &kind, &r, &g, &b, &tail) == 4)
    return (kind == 38 || kind == 48) && r < 256 && g < 256 && b < 256;
  if (sscanf(params.c_str(), "%u;5;%u%c", &kind, &r, &tail) == 2) return (kind == 38 || kind == 48) && r < 256;
  // The sixteen colours.
  return sscanf(params.c_str(), "%u%c", &kind, &tail) == 1 &&
         ((kind >= 30 && kind <= 37) || (kind >= 40 && kind <= 47) || (kind >= 90 && kind <= 97) ||
          (kind >= 100 && kind <= 107));
}

// xterm's colour of a palette entry: its sixteen, the 6x6x6 cube, the greys.
uint32_t xterm_colour(unsigned index) {
  static const uint32_t basic[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5,
                                     0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00, 0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
  if (index < 16) return basic[index];
  if (index >= 232) {
    uint32_t level = 8 + 10 * (index - 232);
    return level << 16 | level << 8 | level;
  }
  static const uint32_t levels[6] = {0, 95, 135, 175, 215, 255};
  unsigned cube = index - 16;
  return levels[cube / 36] << 16 | levels[cube / 6 % 6] << 8 | levels[cube % 6];
}

} // namespace

void TermModel::resize(uint32_t h, uint32_t w) {
  height = h;
  width = w;
  cells.assign(static_cast<size_t>(h) * w, "");
  fg.assign(static_cast<size_t>(h) * w, 0);
  continuation.assign(static_cast<size_t>(h) * w, 0);
  row = col = 0;
  after_joiner = false;
}

// Clears the cell at k and, when it is half of a wide character, the other
// half too, as terminals do when either half is written over.
void TermModel::clear_cell(size_t k) {
  size_t row_start = k - k % width;
  size_t lead = k;
  while (lead > row_start && continuation[lead]) lead--;
  cells[lead].clear();
  for (size_t c = lead + 1; c < row_start + width && continuation[c]; c++) {
    continuation[c] = 0;
    cells[c].clear();
  }
  continuation[k] = 0;
  cells[k].clear();
}

void TermModel::put(const std::string &bytes, uint32_t cp) {
  if (alternate && !synchronized) unsynchronized++;
  if (!alternate) return; // the summary and messages on the normal screen
  int w = system_width(cp);
  // A character the system cannot measure is dropped, as tmux does.
  if (w < 0) return;
  // Zero-width characters, and a wide one after a zero width joiner, go
  // into the cell written last.
  if (w == 0 || (w == 2 && after_joiner)) {
    if (has_last) cells[last] += bytes;
    after_joiner = cp == 0x200D;
    return;
  }
  after_joiner = false;
  if (row < height && col + static_cast<uint32_t>(w) <= width) {
    size_t k = static_cast<size_t>(row) * width + col;
    for (int i = 0; i < w; i++) clear_cell(k + static_cast<size_t>(i));
    cells[k] = bytes;
    fg[k] = current_fg;
    for (int i = 1; i < w; i++) continuation[k + static_cast<size_t>(i)] = 1;
    last = k;
    has_last = true;
  }
  col += static_cast<uint32_t>(w);
}

// The sequences knot writes: set-up and restore, frames, the cursor.
void TermModel::sequence(const std::string &params, char final) {
  if (final == 'H') {
    unsigned r = 1, c = 1;
    if (!params.empty() && sscanf(params.c_str(), "%u;%u", &r, &c) != 2) {
      foreign.push_back("CSI " + params + "H");
      return;
    }
    row = r - 1;
    col = c - 1;
    after_joiner = false;
  } else if (final == 'J' && params == "2") {
    for (std::string &cell : cells) cell.clear();
    std::fill(continuation.begin(), continuation.end(), 0);
  } else if (final == 'm') {
    static const char *known[] = {"0", "39", "49", "3", "23", "1", "22", "4", "24"};
    bool ok = is_colour(params);
    for (const char *k : known) ok = ok || params == k;
    if (!ok) foreign.push_back("SGR " + params);
    unsigned r, g, b;
    unsigned index;
    if (sscanf(params.c_str(), "38;2;%u;%u;%u", &r, &g, &b) == 3) current_fg = (r << 16) | (g << 8) | b;
    else if (sscanf(params.c_str(), "38;5;%u", &index) == 1) current_fg = xterm_colour(index & 0xFF);
    else if (sscanf(params.c_str(), "%u", &index) == 1 && index >= 30 && index <= 37)
      current_fg = xterm_colour(index - 30);
    else if (sscanf(params.c_str(), "%u", &index) == 1 && index >= 90 && index <= 97)
      current_fg = xterm_colour(index - 90 + 8);
    if (params == "0" || params == "39") current_fg = 0;
  } else if (final == 's' && params.empty()) {
    saved_row = row;
    saved_col = col;
  } else if (final == 'u' && params.empty()) {
    row = saved_row;
    col = saved_col;
  } else if (final == 'q' && (params == "0 " || params == "2 " || params == "5 ")) {
  } else if (final == 'u' && (params == "?" || params == ">1" || params == "<")) {
    // The keyboard protocol's query, push and pop: the input side's too.
  } else if ((final == 'h' || final == 'l') && params == "?1006") {
    // SGR mouse reports: a mode of the input side.
  } else if ((final == 'h' || final == 'l') && (params == "?2004" || params == "?1004" || params == "?2026")) {
    bool on = final == 'h';
    if (params == "?2004") paste = on;
    else if (params == "?1004") focus = on;
    else {
      if (on) synchronized_frames++;
      synchronized = on;
    }
  } else if (final == 't' && (params == "22;0" || params == "23;0")) {
    (params == "22;0" ? title_saves : title_restores)++;
  } else if (final == 'c' && params.empty()) {
    questions.push_back("attributes");
  } else if ((final == 'h' || final == 'l') && (params == "?1049" || params == "?1002" || params == "?25")) {
    bool on = final == 'h';
    if (params == "?1049") {
      if (on && !alternate) entered++;
      if (!on && alternate) left++;
      alternate = on;
      if (on) {
        for (std::string &cell : cells) cell.clear();
        std::fill(continuation.begin(), continuation.end(), 0);
      }
    } else if (params == "?1002") {
      mouse = on;
    } else {
      cursor_shown = on;
    }
  } else {
    foreign.push_back("CSI " + params + final);
  }
}

void TermModel::string_sequence(char introducer, const std::string &body) {
  if (introducer == ']' && body.rfind("2;", 0) == 0) {
    title = body.substr(2);
    titles.push_back(title);
  } else if (introducer == ']' && body == "11;?") {
    questions.push_back("background");
  } else if (introducer == 'P' && (body == "+q524742" || body == "+q5463")) {
    questions.push_back(body == "+q524742" ? "RGB" : "Tc");
  } else {
    foreign.push_back(std::string(introducer == ']' ? "OSC " : "DCS ") + body);
  }
}

void TermModel::feed(const std::string &bytes) {
  pending += bytes;
  size_t i = 0;
  while (i < pending.size()) {
    unsigned char b = static_cast<unsigned char>(pending[i]);
    if (b == 0x1b) {
      if (i + 1 >= pending.size()) break;
      if (pending[i + 1] == ']' || pending[i + 1] == 'P') {
        // A string up to ST (or BEL for OSC).
        size_t end = i + 2;
        while (end < pending.size() && pending[end] != '\x1b' && pending[end] != '\a') end++;
        if (end >= pending.size() || (pending[end] == '\x1b' && end + 1 >= pending.size())) break;
        bool st = pending[end] == '\x1b' && pending[end + 1] == '\\';
        if (!st && !(pending[end] == '\a' && pending[i + 1] == ']')) {
          foreign.push_back("broken string");
          i = end;
          continue;
        }
        string_sequence(pending[i + 1], pending.substr(i + 2, end - i - 2));
        i = end + (st ? 2 : 1);
        continue;
      }
      if (pending[i + 1] != '[') {
        foreign.push_back(std::string("ESC ") + pending[i + 1]);
        i += 2;
        continue;
      }
      size_t k = i + 2;
      while (k < pending.size() && static_cast<unsigned char>(pending[k]) >= 0x20 &&
             static_cast<unsigned char>(pending[k]) < 0x40)
        k++;
      if (k >= pending.size()) break;
      char final = pending[k];
      if (final < 0x40 || final > 0x7e) {
        foreign.push_back("broken CSI");
        i = k;
        continue;
      }
      sequence(pending.substr(i + 2, k - i - 2), final);
      i = k + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7f) {
      // Line ends only on the normal screen: the summary after the restore.
      if (alternate || (b != '\r' && b != '\n')) foreign.push_back("control " + std::to_string(b));
      i++;
      continue;
    }
    uint32_t cp = 0;
    int n = utf8_length(pending, i, &cp);
    if (n == 0) break;
    if (n < 0) {
      foreign.push_back("malformed UTF-8");
      i++;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9f) foreign.push_back("C1 control");
    else put(pending.substr(i, static_cast<size_t>(n)), cp);
    i += static_cast<size_t>(n);
  }
  pending.erase(0, i);
}

std::string TermModel::line(uint32_t r) const {
  std::string out;
  if (r >= height) return out;
  for (uint32_t c = 0; c < width; c++) {
    size_t k = static_cast<size_t>(r) * width + c;
    if (continuation[k]) continue; // the wide character before covers it
    out += cells[k].empty() ? " " : cells[k];
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

uint32_t TermModel::filled(uint32_t r) const {
  uint32_t n = 0;
  for (uint32_t c = 0; r < height && c < width; c++) {
    size_t k = static_cast<size_t>(r) * width + c;
    n += continuation[k] || !cells[k].empty();
  }
  return n;
}

std::string TermModel::text(uint32_t count) const {
  std::string out;
  for (uint32_t r = 0; r < count && r < height; r++) out += (r ? "\n" : "") + line(r);
  return out;
}
