// Placeholder until the terminal unit lands: plain reads, no drawing.
#include <poll.h>
#include <unistd.h>

#include "app.h"
#include "ui.h"

// Turns each input byte into one key event and keeps drawn cells in a row-major grid in memory.
// Until init_screen sizes that grid, rows and cols are 0 and update drops every cell.
Coord start_screen() { return Coord{24, 80}; }
void end_screen() {}
void render() {}

KeyEvent read_key() {
  KeyEvent event{};
  event.key_type = KEY_NONE;
  pollfd pfd{0, POLLIN, 0};
  // A timeout after 100 ms or a failed poll gives KEY_NONE and leaves running as it is.
  if (poll(&pfd, 1, 100) <= 0) return event;
  char c;
  // End of input reads 0 bytes, so it clears running just as a read error does.
  if (::read(0, &c, 1) != 1) {
    running = false;
    return event;
  }
  event.key_type = KEY_CHAR;
  event.c = c;
  return event;
}

uint32_t rows = 0;
uint32_t cols = 0;
std::vector<ScreenCell> screen;
std::vector<ScreenCell> old_screen;
static CursorPlace place{0, 0, 0};

void init_screen(uint32_t r, uint32_t c) {
  rows = r;
  cols = c;
  screen.assign(static_cast<size_t>(r) * c, ScreenCell{});
  old_screen = screen;
}

void update(uint32_t row, uint32_t col, const char *text, uint32_t fg, uint32_t bg, uint8_t flags) {
  if (row >= rows || col >= cols) return;
  // With 80 columns, row 2, column 5 is index 165; a null text is stored as empty.
  screen[static_cast<size_t>(row) * cols + col] = ScreenCell{text ? text : "", fg, bg, flags};
}

void set_cursor(int row, int col, int show) { place = CursorPlace{row, col, show}; }
CursorPlace cursor_place() { return place; }
