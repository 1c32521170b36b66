// The cell grid the view draws into, and the frame diff that sends only the
// changed run of each row to the terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unistd.h>

#include "cells.h"
#include "palette.h"
#include "ui.h"

uint32_t rows = 0;
uint32_t cols = 0;
std::vector<ScreenCell> screen;
std::vector<ScreenCell> old_screen;
static std::mutex screen_mutex;
// Whether this thread holds screen_mutex through a ScreenBatch.
static thread_local bool batched = false;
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

// How theme colours are drawn; null draws them as 24-bit colours.
static ColourMap *frame_map = nullptr;
// The window title frames should leave, and the one last written (none
// while unknown: at start, after a resume or a failed frame).
static std::string title_wanted;
static std::string title_sent;
static bool title_known = false;

static TerminalWrite terminal_write = write;
// What a failed frame write calls; none set, the frame is repainted later.
static WriteFailure write_failure = nullptr;

static constexpr uint8_t ATTRIBUTE_BITS = CF_ITALIC | CF_BOLD | CF_UNDERLINE;

void set_terminal_write(TerminalWrite fn) { terminal_write = fn ? fn : write; }

void set_write_failure(WriteFailure fn) { write_failure = fn; }

ScreenBatch::ScreenBatch() {
  screen_mutex.lock();
  batched = true;
}

ScreenBatch::~ScreenBatch() {
  batched = false;
  screen_mutex.unlock();
}

// The grid lock for one update, unless a batch holds it already.
class CellLock {
public:
  CellLock() : held_(!batched) {
    if (held_) screen_mutex.lock();
  }
  ~CellLock() {
    if (held_) screen_mutex.unlock();
  }
  CellLock(const CellLock &) = delete;
  CellLock &operator=(const CellLock &) = delete;

private:
  bool held_;
};

void init_screen(uint32_t r, uint32_t c) {
  CellLock lock;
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

static bool same_style(const ScreenCell &cell, uint32_t fg, uint32_t bg, uint8_t flags) {
  return cell.fg == fg && cell.bg == bg && cell.flags == flags;
}

// Sets a cell; false when it already held exactly that.
static bool set_cell(ScreenCell &cell, const char *text, size_t len, uint8_t width, bool disputed, uint32_t fg,
                     uint32_t bg, uint8_t flags) {
  if (same_style(cell, fg, bg, flags) && cell.width == width && cell.disputed == disputed && cell.utf8.size() == len &&
      memcmp(cell.utf8.data(), text, len) == 0)
    return false;
  try {
    cell.utf8.assign(text, len);
  } catch (const std::bad_alloc &) {
    cell.utf8.clear();
  }
  cell.fg = fg;
  cell.bg = bg;
  cell.flags = flags;
  cell.width = width;
  cell.disputed = disputed;
  return true;
}

// Blanks the cells of the cluster around [col, end) that a new cluster there
// leaves in part: a lead before col whose continuations reach into it, and
// the continuations after end of a lead inside it.
// Returns whether it blanked any.
static bool break_overlapped(size_t base, uint32_t col, uint32_t end) {
  bool blanked = false;
  if (screen[base + col].width == 0) {
    uint32_t lead = col;
    while (lead > 0 && screen[base + lead].width == 0) lead--;
    for (uint32_t k = lead; k < col; k++) {
      ScreenCell &cell = screen[base + k];
      blanked |= set_cell(cell, " ", 1, 1, false, cell.fg, cell.bg, cell.flags);
    }
  }
  for (uint32_t k = end; k < cols && screen[base + k].width == 0; k++) {
    ScreenCell &cell = screen[base + k];
    blanked |= set_cell(cell, " ", 1, 1, false, cell.fg, cell.bg, cell.flags);
  }
  return blanked;
}

// Stores a cluster; the grid lock is held.
static void put_cells(uint32_t row, uint32_t col, const char *text, size_t len, uint8_t width, bool disputed,
                      uint32_t fg, uint32_t bg, uint8_t flags) {
  if (width == 0) width = 1;
  if (col + width > cols) {
    text = REPLACEMENT;
    len = sizeof(REPLACEMENT) - 1;
    width = 1;
    disputed = false;
  }
  size_t base = static_cast<size_t>(row) * cols;
  ScreenCell &lead = screen[base + col];
  // The common case: the same one-cell text as in the last composition.
  if (width == 1 && lead.width == 1 && (col + 1 == cols || screen[base + col + 1].width != 0)) {
    if (set_cell(lead, text, len, 1, disputed, fg, bg, flags)) row_changed[row] = 1;
    return;
  }
  bool changed = break_overlapped(base, col, col + width);
  changed |= set_cell(lead, text, len, width, disputed, fg, bg, flags);
  for (uint32_t k = 1; k < width; k++) changed |= set_cell(screen[base + col + k], "", 0, 0, false, fg, bg, flags);
  if (changed) row_changed[row] = 1;
}

void update(uint32_t row, uint32_t col, const char *text, uint32_t fg, uint32_t bg, uint8_t flags) {
  if (row >= rows || col >= cols) return;
  const char *t = text ? text : "";
  CellLock lock;
  put_cells(row, col, t, strlen(t), 1, false, fg, bg, flags);
}

void update_blanks(uint32_t row, uint32_t col, uint32_t count, uint32_t fg, uint32_t bg, uint8_t flags) {
  if (row >= rows || col >= cols) return;
  uint32_t end = count < cols - col ? col + count : cols;
  CellLock lock;
  size_t base = static_cast<size_t>(row) * cols;
  // A cluster whose continuations the run starts in is broken; after that,
  // each cell is a one-cell blank.
  bool changed = screen[base + col].width == 0 && break_overlapped(base, col, col + 1);
  for (uint32_t c = col; c < end; c++) changed |= set_cell(screen[base + c], " ", 1, 1, false, fg, bg, flags);
  changed |= end < cols && break_overlapped(base, end - 1, end);
  if (changed) row_changed[row] = 1;
}

void update_cells(uint32_t row, uint32_t col, const char *text, size_t len, uint8_t width, bool disputed, uint32_t fg,
                  uint32_t bg, uint8_t flags) {
  if (row >= rows || col >= cols) return;
  CellLock lock;
  put_cells(row, col, text ? text : "", text ? len : 0, width, disputed, fg, bg, flags);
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

static bool cells_differ(const ScreenCell &a, const ScreenCell &b) {
  return a.fg != b.fg || a.bg != b.bg || ((a.flags ^ b.flags) & ATTRIBUTE_BITS) || a.width != b.width ||
         a.disputed != b.disputed || a.utf8 != b.utf8;
}

// What the terminal was last told within this frame.
struct Attributes {
  uint32_t fg;
  uint32_t bg;
  uint8_t flags;
};

static void append_colour(std::string &out, bool foreground, uint32_t colour) {
  if (frame_map) {
    append_colour_sgr(out, frame_map, colour, foreground);
    return;
  }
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

static void append_position(std::string &out, uint32_t r, uint32_t c) {
  char buf[32];
  int n = snprintf(buf, sizeof(buf), "\x1b[%u;%uH", r + 1, c + 1);
  out.append(buf, static_cast<size_t>(n));
}

static void append_attributes(std::string &out, Attributes &now, const ScreenCell &cell) {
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
}

static void append_text(std::string &out, const std::string &text) {
  if (text.empty()) {
    out += ' ';
  } else if (text.size() == 1 && text[0] >= 0x20 && text[0] < 0x7F) {
    out += text[0];
  } else {
    append_safe(out, text.data(), text.size());
  }
}

// Appends the cell at column k of row r (a cluster's first cell) and returns
// the cells it covers.
static uint32_t append_cell(std::string &out, Attributes &now, uint32_t r, uint32_t k, const ScreenCell &cell) {
  append_attributes(out, now, cell);
  // A continuation without its cluster cannot come from update; shown blank.
  uint32_t width = cell.width ? cell.width : 1;
  if (!cell.width) {
    out += ' ';
  } else if (cell.disputed) {
    // Blanks first, so a terminal that draws it narrower leaves no stale
    // cells; then the cluster; then the cursor where the grid goes on.
    out.append(width, ' ');
    append_position(out, r, k);
    append_text(out, cell.utf8);
    if (k + width < cols) append_position(out, r, k + width);
  } else {
    append_text(out, cell.utf8);
  }
  return width;
}

// Appends row r's changed run (all of it when repainting) and records it in
// old_screen. A run never starts or ends inside a cluster, in the frame or
// on the terminal.
static void append_row(std::string &out, Attributes &now, uint32_t r, bool everything) {
  size_t base = static_cast<size_t>(r) * cols;
  uint32_t first = 0, last = cols - 1;
  if (!everything && !row_changed[r]) return;
  row_changed[r] = 0;
  if (!everything) {
    while (first < cols && !cells_differ(screen[base + first], old_screen[base + first])) first++;
    if (first == cols) return;
    while (!cells_differ(screen[base + last], old_screen[base + last])) last--;
    while (first > 0 && (screen[base + first].width == 0 || old_screen[base + first].width == 0)) first--;
    while (last + 1 < cols && (screen[base + last + 1].width == 0 || old_screen[base + last + 1].width == 0)) last++;
  }
  append_position(out, r, first);
  for (uint32_t k = first; k <= last;) {
    uint32_t width = append_cell(out, now, r, k, screen[base + k]);
    for (uint32_t i = 0; i < width && k + i < cols; i++) old_screen[base + k + i] = screen[base + k + i];
    k += width;
  }
}

// OSC 2 with the wanted title when the terminal may show another; the
// title's bytes pass the same gate as the cells'.
static void append_title(std::string &out) {
  if (title_known && title_sent == title_wanted) return;
  if (title_wanted.empty()) return;
  out += "\x1b]2;";
  append_safe(out, title_wanted.data(), title_wanted.size());
  out += "\x1b\\";
  title_sent = title_wanted;
  title_known = true;
}

static void build_frame(std::string &out) {
  out.clear();
  out.reserve((static_cast<size_t>(rows) * cols + 64) * 4);
  // Synchronized output: a terminal that knows mode 2026 shows the frame
  // whole, never half drawn; others ignore it.
  out += "\x1b[?2026h\x1b[s\x1b[?25l";
  if (first_render) {
    // Erasing paints the current background: reset whatever is left on first.
    out += "\x1b[0m\x1b[2J\x1b[H";
    first_render = false;
  }
  append_title(out);
  bool everything = repaint_all;
  // A frame cut short may have left attributes on.
  if (everything) out += "\x1b[0m";
  repaint_all = false;
  Attributes now{0, 0, 0};
  if (cols > 0) {
    for (uint32_t r = 0; r < rows; r++) append_row(out, now, r, everything);
  }
  // Restoring the cursor restores the attributes saved with it too, which
  // may be whatever other output left on; every frame starts from none.
  out += "\x1b[u\x1b[0m";
  if (place.show) out += "\x1b[?25h";
  out += "\x1b[?2026l";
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
      title_known = false;
      return;
    } else if (errno != EINTR) {
      repaint_all = true;
      title_known = false;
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

void set_colour_map(ColourMap *map) {
  std::lock_guard<std::mutex> lock(screen_mutex);
  ColourMap *next = map && !colour_map_is_identity(*map) ? map : nullptr;
  // 24-bit colours before and after: the cells on the terminal stand.
  if (!next && !frame_map) return;
  frame_map = next;
  repaint_all = true;
}

void set_title(const std::string &title) {
  // The frame's composition sets it, inside its batch.
  CellLock lock;
  if (title == title_wanted) return;
  try {
    title_wanted = title;
  } catch (const std::bad_alloc &) {
    title_wanted.clear();
  }
}

void forget_title() {
  std::lock_guard<std::mutex> lock(screen_mutex);
  title_known = false;
}
