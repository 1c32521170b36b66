// Placeholder until the terminal unit lands: plain reads, no drawing.
#include <poll.h>
#include <unistd.h>

#include "app.h"
#include "ui.h"

Coord start_screen() { return Coord{24, 80}; }
void end_screen() {}
void render() {}

KeyEvent read_key() {
  KeyEvent event{};
  event.key_type = KEY_NONE;
  pollfd pfd{0, POLLIN, 0};
  if (poll(&pfd, 1, 100) <= 0) return event;
  char c;
  if (::read(0, &c, 1) != 1) {
    running = false;
    return event;
  }
  event.key_type = KEY_CHAR;
  event.c = c;
  return event;
}
