// Arbitrary cells and wide clusters through update, update_cells and render:
// every byte that reaches the terminal is either one of the renderer's own
// sequences or printable, well-formed UTF-8, no half of a wide cluster is
// left alone in the grid, and the diff leaves the terminal's copy equal to
// the frame. Where every cell holds a cluster whose width terminals agree on,
// the bytes written also go through a model of the terminal, whose cells and
// colours must be the frame's.
#include <cstring>
#include <string>
#include <sys/types.h>

#include "fuzz_input.h"
#include "term_model.h"
#include "ui.h"

namespace {

std::string written;
// 0: whole writes; otherwise at most this many bytes per write.
size_t write_limit = 0;
bool drop_next = false;

ssize_t capture_write(int, const void *buf, size_t len) {
  if (drop_next) {
    drop_next = false;
    return 0;
  }
  if (write_limit && len > write_limit) len = write_limit;
  written.append(static_cast<const char *>(buf), len);
  return static_cast<ssize_t>(len);
}

// Decimal number at s[i..], advancing i; -1 when there is none.
long number_at(const std::string &s, size_t &i) {
  size_t start = i;
  long value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 10) value = value * 10 + (s[i++] - '0');
  return i == start ? -1 : value;
}

// Length of the renderer sequence at out[at] (an ESC), or 0 if it is none of them.
size_t renderer_sequence(const std::string &out, size_t at) {
  static const char *fixed[] = {"\x1b[s",   "\x1b[u",   "\x1b[?25l", "\x1b[?25h",   "\x1b[2J",    "\x1b[H",
                                "\x1b[0m",  "\x1b[39m", "\x1b[49m",  "\x1b[3m",     "\x1b[23m",   "\x1b[1m",
                                "\x1b[22m", "\x1b[4m",  "\x1b[24m",  "\x1b[?2026h", "\x1b[?2026l"};
  for (const char *seq : fixed)
    if (out.compare(at, strlen(seq), seq) == 0) return strlen(seq);
  if (out.compare(at, 2, "\x1b[") != 0) return 0;
  size_t i = at + 2;
  long first = number_at(out, i);
  if (first < 0 || i >= out.size() || out[i] != ';') return 0;
  i++;
  // Cursor position, inside the window.
  size_t j = i;
  long col = number_at(out, j);
  if (col >= 1 && j < out.size() && out[j] == 'H') return first >= 1 && first <= rows && col <= cols ? j + 1 - at : 0;
  // A 24-bit colour: 38;2;r;g;b m or 48;2;r;g;b m.
  if ((first != 38 && first != 48) || number_at(out, i) != 2) return 0;
  for (int k = 0; k < 3; k++) {
    if (i >= out.size() || out[i] != ';') return 0;
    i++;
    long c = number_at(out, i);
    if (c < 0 || c > 255) return 0;
  }
  return i < out.size() && out[i] == 'm' ? i + 1 - at : 0;
}

// Length of the well-formed UTF-8 character at s[at], 0 if malformed.
size_t utf8_char(const std::string &s, size_t at, uint32_t *cp) {
  unsigned char b = static_cast<unsigned char>(s[at]);
  size_t need = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (need == 0 || at + need > s.size()) return 0;
  uint32_t value = need == 1 ? b : b & (0xFF >> (need + 1));
  for (size_t k = 1; k < need; k++) {
    unsigned char c = static_cast<unsigned char>(s[at + k]);
    if ((c & 0xC0) != 0x80) return 0;
    value = (value << 6) | (c & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < least[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return need;
}

void check_output(const std::string &out) {
  for (size_t i = 0; i < out.size();) {
    if (out[i] == '\x1b') {
      size_t n = renderer_sequence(out, i);
      FUZZ_CHECK(n > 0, "foreign escape sequence at byte %zu", i);
      i += n;
      continue;
    }
    uint32_t cp = 0;
    size_t n = utf8_char(out, i, &cp);
    FUZZ_CHECK(n > 0, "malformed UTF-8 at byte %zu", i);
    FUZZ_CHECK(cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp <= 0x9F), "control U+%04X at byte %zu",
               static_cast<unsigned>(cp), i);
    i += n;
  }
}

void check_recorded() {
  for (size_t k = 0; k < screen.size(); k++) {
    const ScreenCell &a = screen[k], &b = old_screen[k];
    FUZZ_CHECK(a.utf8 == b.utf8 && a.fg == b.fg && a.bg == b.bg && (a.flags & 7) == (b.flags & 7) &&
                   a.width == b.width && a.disputed == b.disputed,
               "cell %zu not recorded as sent", k);
  }
}

// Every continuation belongs to the wide cluster just before it: no half of
// a cluster is ever left on its own.
void check_clusters() {
  for (uint32_t r = 0; r < rows; r++) {
    uint32_t covered = 0; // cells of the current cluster still to come
    for (uint32_t c = 0; c < cols; c++) {
      const ScreenCell &cell = screen[static_cast<size_t>(r) * cols + c];
      if (cell.width == 0) {
        FUZZ_CHECK(covered > 0, "continuation without its cluster at %u,%u", r, c);
        covered--;
      } else {
        FUZZ_CHECK(covered == 0, "cluster cut short at %u,%u", r, c);
        FUZZ_CHECK(c + cell.width <= cols, "cluster past the edge at %u,%u", r, c);
        covered = cell.width - 1u;
      }
    }
    FUZZ_CHECK(covered == 0, "cluster cut short at the end of row %u", r);
  }
}

// Clusters whose widths the terminal model (the system's wcwidth) and the
// grid agree on: blanks, letters, a precomposed and a combined accent, and
// wide CJK, Hangul, fullwidth and emoji.
const char *const NARROW[] = {"", " ", "a", "Z", "~", "\u00e9", "e\u0301", "\u0436"};
const char *const WIDE[] = {"\u65e5", "\ud55c", "\uff26", "\U0001F600"};

std::string faithful_text(FuzzInput &in, uint8_t width) { return width == 2 ? WIDE[in.u8() % 4] : NARROW[in.u8() % 8]; }

TermModel terminal;
// Whether terminal holds every byte sent since its last clear (a dropped
// write leaves it behind until a frame repaints everything).
bool terminal_whole = false;

// The terminal model, fed what the renderer wrote, shows the frame: each
// cluster in its cell and colour, a wide one's right half covered.
void check_terminal() {
  for (uint32_t r = 0; r < rows; r++) {
    for (uint32_t c = 0; c < cols; c++) {
      size_t k = static_cast<size_t>(r) * cols + c;
      const ScreenCell &cell = screen[k];
      if (cell.width == 0) {
        FUZZ_CHECK(terminal.continuation[k], "cell %u,%u not covered by the cluster before it", r, c);
        continue;
      }
      const std::string &want = cell.utf8.empty() ? std::string(" ") : cell.utf8;
      const std::string &shown = terminal.cells[k].empty() ? std::string(" ") : terminal.cells[k];
      FUZZ_CHECK(!terminal.continuation[k] && shown == want, "cell %u,%u shows \"%s\", not \"%s\"", r, c, shown.c_str(),
                 want.c_str());
      FUZZ_CHECK(terminal.fg[k] == cell.fg, "cell %u,%u in %06x, not %06x", r, c, terminal.fg[k], cell.fg);
    }
  }
}

uint32_t colour(FuzzInput &in) {
  uint8_t pick = in.u8();
  // Mostly a few colours, so that runs of equal attributes occur.
  if (pick < 200) return (pick % 4) * 0x404040u;
  return (static_cast<uint32_t>(in.u8()) << 16) | (static_cast<uint32_t>(in.u8()) << 8) | in.u8();
}

void render_and_check(bool dropped, bool faithful) {
  written.clear();
  render();
  check_output(written);
  terminal.feed(written);
  if (written.find("\x1b[2J") != std::string::npos) terminal_whole = true;
  if (dropped) terminal_whole = false;
  if (dropped) return;
  check_recorded();
  if (faithful && terminal_whole) check_terminal();
  // Nothing changed since: the next frame sends no cell.
  written.clear();
  write_limit = 0;
  render();
  FUZZ_CHECK(written == "\x1b[?2026h\x1b[s\x1b[?25l\x1b[u\x1b[0m\x1b[?2026l", "an unchanged frame sent %zu bytes",
             written.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in{data, size};
  set_terminal_write(capture_write);
  uint8_t height = in.u8();
  // Half the inputs keep to clusters the terminal model measures as the
  // grid does; the others send any bytes at all.
  bool faithful = height & 0x80;
  init_screen(1 + height % 8, 1 + in.u8() % 16);
  terminal = TermModel();
  terminal.resize(rows, cols);
  terminal.alternate = true; // the model draws on the alternate screen only
  terminal_whole = false;
  write_limit = 0;
  drop_next = false;
  for (int step = 0; step < 512 && !in.empty(); step++) {
    uint8_t op = in.u8();
    if (op % 8 != 7) {
      // Rows and columns a little past the window: ignored.
      uint32_t row = in.below_or(rows + 1), col = in.below_or(cols + 1);
      std::string text = faithful ? faithful_text(in, op % 8 < 4 ? 1 : 1 + (op >> 6) % 2) : in.bytes(16);
      uint32_t fg = colour(in), bg = colour(in);
      if (op % 8 < 4) {
        update(row, col, op & 0x80 ? nullptr : text.c_str(), fg, bg, in.u8());
      } else {
        // A cluster of several cells, as the layout stores wide ones.
        uint8_t shape = in.u8();
        uint8_t width = faithful ? static_cast<uint8_t>(1 + (op >> 6) % 2) : static_cast<uint8_t>(shape % 5);
        update_cells(row, col, text.data(), text.size(), width, shape & 0x80, fg, bg, in.u8());
      }
      check_clusters();
      continue;
    }
    uint8_t how = in.u8();
    write_limit = how % 4 == 1 ? 1 + how / 4 : 0;
    drop_next = how % 8 == 2;
    bool dropped = drop_next;
    render_and_check(dropped, faithful);
    drop_next = false;
  }
  write_limit = 0;
  render_and_check(false, faithful);
  return 0;
}
