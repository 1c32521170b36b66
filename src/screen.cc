// The cell grid the view draws into, and the frame diff that sends only the
// changed run of each row to the terminal.
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <new>
#include <unistd.h>

#include "ui.h"

uint32_t rows = 0;
uint32_t cols = 0;
std::vector<ScreenCell> screen;
std::vector<ScreenCell> old_screen;
static std::mutex screen_mutex;
// Rows that update changed since the last frame: the others cannot differ
// from old_screen, so an idle frame scans nothing.
static std::vector<uint8_t> row_changed;

// Main thread only, like set_cursor and render.
static CursorPlace place{0, 0, 0};
static bool first_render = true;
// The terminal may show anything: a frame was cut short or dropped.
static bool repaint_all = false;
// Reused from frame to frame, so a frame normally allocates nothing.
static std::string frame;

static TerminalWrite terminal_write = write;
// What a failed frame write calls; none set, the frame is repainted later.
static WriteFailure write_failure = nullptr;

static constexpr uint8_t ATTRIBUTE_BITS = CF_ITALIC | CF_BOLD | CF_UNDERLINE;
static constexpr char TEXT_PRESENTATION[] = "\xef\xb8\x8e";
static constexpr char REPLACEMENT[] = "\xef\xbf\xbd";

void set_terminal_write(TerminalWrite fn) { terminal_write = fn ? fn : write; }

void set_write_failure(WriteFailure fn) { write_failure = fn; }

void init_screen(uint32_t r, uint32_t c) {
  std::lock_guard<std::mutex> lock(screen_mutex);
  try {
    screen.assign(static_cast<size_t>(r) * c, ScreenCell{});
    old_screen.assign(static_cast<size_t>(r) * c, ScreenCell{});
    row_changed.assign(r, 0);
    rows = r;
    cols = c;
  } catch (const std::bad_alloc &) {
    screen.clear();
    old_screen.clear();
    row_changed.clear();
    rows = 0;
    cols = 0;
  }
  first_render = true;
  repaint_all = false;
}

void update(uint32_t row, uint32_t col, const char *text, uint32_t fg, uint32_t bg, uint8_t flags) {
  if (row >= rows || col >= cols) return;
  std::lock_guard<std::mutex> lock(screen_mutex);
  ScreenCell &cell = screen[static_cast<size_t>(row) * cols + col];
  const char *new_text = text ? text : "";
  if (cell.fg == fg && cell.bg == bg && cell.flags == flags && cell.utf8 == new_text) return;
  row_changed[row] = 1;
  try {
    cell.utf8.assign(new_text);
  } catch (const std::bad_alloc &) {
    cell.utf8.clear();
  }
  cell.fg = fg;
  cell.bg = bg;
  cell.flags = flags;
}

bool ends_with(const std::string &s) {
  size_t n = s.size();
  return n > 2 && static_cast<unsigned char>(s[n - 3]) == VS16_BYTE_A &&
         static_cast<unsigned char>(s[n - 2]) == VS16_BYTE_B && static_cast<unsigned char>(s[n - 1]) == VS16_BYTE_C;
}

CursorPlace cursor_place() { return place; }

void set_cursor(int row, int col, int show) {
  char buf[32];
  int n = snprintf(buf, sizeof(buf), "\x1b[%d;%dH\x1b[5 q", row + 1, col + 1);
  place = CursorPlace{row, col, show};
  if (n <= 0) return;
  size_t len = static_cast<size_t>(n) < sizeof(buf) ? static_cast<size_t>(n) : sizeof(buf) - 1;
  ssize_t ignored = terminal_write(STDOUT_FILENO, buf, len);
  (void)ignored;
}

// Length of the well-formed UTF-8 sequence at s, or, negated, the length of
// its longest ill-formed prefix, which one U+FFFD stands for (so a cut-off
// sequence costs one replacement, not one per byte).
static int utf8_sequence(const unsigned char *s, size_t n, uint32_t *code_point) {
  unsigned char lead = s[0];
  int need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;  // overlong
    if (lead == 0xED) high = 0x9F; // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;  // overlong
    if (lead == 0xF4) high = 0x8F; // above U+10FFFF
  } else {
    return -1;
  }
  uint32_t value = lead & (0x7F >> need);
  for (int i = 1; i < need; i++) {
    if (static_cast<size_t>(i) >= n) return -i;
    unsigned char b = s[i];
    unsigned char lo = i == 1 ? low : 0x80, hi = i == 1 ? high : 0xBF;
    if (b < lo || b > hi) return -i;
    value = (value << 6) | (b & 0x3F);
  }
  *code_point = value;
  return need;
}

// The last gate before the terminal: text from the file must not act as a
// terminal control. C0 bytes and DEL show as their control pictures, C1 code
// points and malformed UTF-8 as U+FFFD; a tab (taken care of by the caller
// when it leads a cell) as one space.
static void append_safe(std::string &out, const char *text, size_t len) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  size_t i = 0;
  while (i < len) {
    unsigned char b = s[i];
    if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
      i++;
    } else if (b == '\t') {
      out += ' ';
      i++;
    } else if (b < 0x20) {
      // U+2400 + b: E2 90 80+b
      out += "\xe2\x90";
      out += static_cast<char>(0x80 + b);
      i++;
    } else if (b == 0x7F) {
      out += "\xe2\x90\xa1"; // U+2421
      i++;
    } else {
      uint32_t code_point = 0;
      int n = utf8_sequence(s + i, len - i, &code_point);
      if (n < 0 || (code_point >= 0x80 && code_point <= 0x9F)) {
        out += REPLACEMENT;
        i += static_cast<size_t>(n < 0 ? -n : n);
      } else {
        out.append(text + i, static_cast<size_t>(n));
        i += static_cast<size_t>(n);
      }
    }
  }
}

// Every cell advances the terminal by one column as far as we can tell: a
// tab cell is one space, a multi-byte cell asks for text presentation.
static void append_cell_text(std::string &out, const std::string &text) {
  if (text.empty() || text[0] == '\t') {
    out += ' ';
  } else if (text.size() == 1) {
    append_safe(out, text.data(), 1);
  } else {
    append_safe(out, text.data(), ends_with(text) ? text.size() - 3 : text.size());
    out += TEXT_PRESENTATION;
  }
}

static bool cells_differ(const ScreenCell &a, const ScreenCell &b) {
  return a.fg != b.fg || a.bg != b.bg || ((a.flags ^ b.flags) & ATTRIBUTE_BITS) || a.utf8 != b.utf8;
}

// What the terminal was last told within this frame.
struct Attributes {
  uint32_t fg;
  uint32_t bg;
  uint8_t flags;
};

static void append_colour(std::string &out, bool foreground, uint32_t colour) {
  char buf[32];
  int n;
  if (colour == 0) {
    n = snprintf(buf, sizeof(buf), foreground ? "\x1b[39m" : "\x1b[49m");
  } else {
    n = snprintf(buf, sizeof(buf), foreground ? "\x1b[38;2;%d;%d;%dm" : "\x1b[48;2;%d;%d;%dm",
                 static_cast<int>((colour >> 16) & 0xFF), static_cast<int>((colour >> 8) & 0xFF),
                 static_cast<int>(colour & 0xFF));
  }
  out.append(buf, static_cast<size_t>(n));
}

static void append_flag(std::string &out, Attributes &now, uint8_t flags, uint8_t bit, const char *on,
                        const char *off) {
  if ((now.flags & bit) == (flags & bit)) return;
  out += (flags & bit) ? on : off;
  now.flags = static_cast<uint8_t>((now.flags & ~bit) | (flags & bit));
}

static void append_cell(std::string &out, Attributes &now, const ScreenCell &cell) {
  if (cell.fg != now.fg) {
    append_colour(out, true, cell.fg);
    now.fg = cell.fg;
  }
  if (cell.bg != now.bg) {
    append_colour(out, false, cell.bg);
    now.bg = cell.bg;
  }
  append_flag(out, now, cell.flags, CF_ITALIC, "\x1b[3m", "\x1b[23m");
  append_flag(out, now, cell.flags, CF_BOLD, "\x1b[1m", "\x1b[22m");
  append_flag(out, now, cell.flags, CF_UNDERLINE, "\x1b[4m", "\x1b[24m");
  append_cell_text(out, cell.utf8);
}

// Appends row r's changed run (all of it when repainting) and records it in
// old_screen.
static void append_row(std::string &out, Attributes &now, uint32_t r, bool everything) {
  size_t base = static_cast<size_t>(r) * cols;
  uint32_t first = 0, last = cols - 1;
  if (!everything && !row_changed[r]) return;
  row_changed[r] = 0;
  if (!everything) {
    while (first < cols && !cells_differ(screen[base + first], old_screen[base + first])) first++;
    if (first == cols) return;
    while (!cells_differ(screen[base + last], old_screen[base + last])) last--;
  }
  char buf[32];
  int n = snprintf(buf, sizeof(buf), "\x1b[%u;%uH", r + 1, first + 1);
  out.append(buf, static_cast<size_t>(n));
  for (uint32_t k = first; k <= last; k++) {
    append_cell(out, now, screen[base + k]);
    old_screen[base + k] = screen[base + k];
  }
}

static void build_frame(std::string &out) {
  out.clear();
  out.reserve((static_cast<size_t>(rows) * cols + 64) * 4);
  out += "\x1b[s\x1b[?25l";
  if (first_render) {
    out += "\x1b[2J\x1b[H";
    first_render = false;
  }
  bool everything = repaint_all;
  // A frame cut short may have left attributes on.
  if (everything) out += "\x1b[0m";
  repaint_all = false;
  Attributes now{0, 0, 0};
  if (cols > 0) {
    for (uint32_t r = 0; r < rows; r++) append_row(out, now, r, everything);
  }
  out += "\x1b[0m\x1b[u";
  if (place.show) out += "\x1b[?25h";
}

// Writes the whole frame; a write of 0 bytes drops the rest.
static void write_frame(const std::string &out) {
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = terminal_write(STDOUT_FILENO, out.data() + done, out.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n == 0) {
      repaint_all = true;
      return;
    } else if (errno != EINTR) {
      repaint_all = true;
      if (write_failure) write_failure("write failed");
      return;
    }
  }
}

void render() {
  std::lock_guard<std::mutex> lock(screen_mutex);
  try {
    build_frame(frame);
  } catch (const std::bad_alloc &) {
    // Some cells may already count as sent: show everything next time.
    repaint_all = true;
    return;
  }
  write_frame(frame);
}
