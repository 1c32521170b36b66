// Turns the bytes arriving on standard input into key and mouse events, one
// sequence per event, waiting for input instead of spinning.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

#include "run_flags.h"
#include "ui.h"
#include "wake.h"

static constexpr unsigned char ESC = 27;
// How long the rest of an escape sequence may take to arrive; a lone ESC is
// only known to be one once this has passed.
static constexpr int ESC_WAIT_MS = 25;
static constexpr size_t MOUSE_REPORT_LEN = 6;

// Bytes read but not yet handed out: the rest of a burst, or a sequence still
// arriving. The input thread is the only one that reads standard input.
static constexpr size_t PENDING_CAPACITY = 64;
static unsigned char pending[PENDING_CAPACITY];
static size_t pending_len = 0;

static int end_of_input() {
  stop_run();
  return -1;
}

// Waits up to timeout_ms (-1: until something comes) for bytes on standard
// input, or for the end of the run to wake this thread, and appends what has
// arrived to pending. Returns the count added (0 when woken or timed out),
// or -1 when input has ended (end of file, hang-up, a closed descriptor),
// which also ends the run.
static int fill(int timeout_ms) {
  if (pending_len == PENDING_CAPACITY) return 0;
  if (!(wait_woken(WAKE_INPUT, STDIN_FILENO, timeout_ms) & WAKE_READY)) return 0;
  // Ready: bytes, or an end that read reports (0, or an error for a hang-up
  // or a descriptor that is not open).
  ssize_t n = read(STDIN_FILENO, pending + pending_len, PENDING_CAPACITY - pending_len);
  if (n > 0) {
    pending_len += static_cast<size_t>(n);
    return static_cast<int>(n);
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
  // Ready but nothing to read: end of file, or the terminal hung up.
  return end_of_input();
}

// Length of the whole sequence at the front of s, or 0 while it may still
// be arriving.
static size_t sequence_length(const unsigned char *s, size_t n) {
  if (n == 0) return 0;
  if (s[0] != ESC) return 1;
  if (n < 2) return 0;
  // Esc pressed just before another key: the second ESC starts its own.
  if (s[1] == ESC) return 1;
  if (s[1] == 'O') {
    if (n < 3) return 0;
    return s[2] < 0x20 ? 2 : 3;
  }
  if (s[1] != '[') return 2;
  if (n < 3) return 0;
  if (s[2] == 'M') return n >= MOUSE_REPORT_LEN ? MOUSE_REPORT_LEN : 0;
  for (size_t i = 2; i < n; i++) {
    if (s[i] >= 0x40 && s[i] <= 0x7E) return i + 1; // final byte
    // Not a parameter or intermediate byte: the sequence was broken off.
    if (s[i] < 0x20 || s[i] > 0x7E) return i;
  }
  // Longer than anything we decode: hand it out as it is.
  return n == PENDING_CAPACITY ? n : 0;
}

// The wait for the rest has run out. Returns how much of pending to hand
// out as one event, or 0 to drop it all (a mouse report with bytes missing
// would be decoded from bytes that never came).
static size_t settle_incomplete(const unsigned char *s, size_t n) {
  if (n >= 3 && s[1] == '[' && s[2] == 'M') return 0;
  return n;
}

// Moves the next sequence out of pending into buf. Returns its length, or -1
// when there is none; *whole is false for a sequence the wait cut short.
static int next_sequence(char *buf, size_t buf_len, bool *whole) {
  *whole = true;
  if (buf_len < 2) return -1;
  size_t len = sequence_length(pending, pending_len);
  if (len == 0 && fill(0) > 0) len = sequence_length(pending, pending_len);
  if (pending_len == 0) return -1;
  if (len == 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ESC_WAIT_MS);
    while (len == 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      if (fill(static_cast<int>(left.count())) < 0) break;
      len = sequence_length(pending, pending_len);
    }
  }
  if (len == 0) {
    *whole = false;
    len = settle_incomplete(pending, pending_len);
    if (len == 0) {
      pending_len = 0;
      return -1;
    }
  }
  size_t copied = len < buf_len - 1 ? len : buf_len - 1;
  memcpy(buf, pending, copied);
  buf[copied] = '\0';
  memmove(pending, pending + len, pending_len - len);
  pending_len -= len;
  return static_cast<int>(copied);
}

int read_input(char *buf, size_t buf_len) {
  bool whole;
  return next_sequence(buf, buf_len, &whole);
}

static uint8_t decode_modifier(char digit) {
  switch (digit) {
  case '3': return MOD_ALT;
  case '5': return MOD_CTRL;
  case '7': return MOD_CTRL_ALT;
  case '2': return MOD_SHIFT;
  default: return MOD_NONE;
  }
}

static uint8_t decode_special(char key) {
  switch (key) {
  case 'A': return SK_UP;
  case 'B': return SK_DOWN;
  case 'D': return SK_LEFT;
  case 'C': return SK_RIGHT;
  case '3': return SK_DELETE;
  default: return SK_OTHER;
  }
}

void capture_mouse(char *buf, KeyEvent *event) {
  uint8_t b = static_cast<uint8_t>(buf[3]);
  event->key_type = KEY_MOUSE;
  event->mouse_modifier = static_cast<uint8_t>((b >> 3) & 3);
  event->mouse_x = static_cast<uint8_t>(static_cast<uint8_t>(buf[4]) - 33);
  event->mouse_y = static_cast<uint8_t>(static_cast<uint8_t>(buf[5]) - 33);
  event->mouse_direction = SD_NONE;
  uint8_t group = (b >> 5) & 3, n = b & 3;
  event->mouse_state = MS_RELEASE;
  event->mouse_button = MB_NONE;
  if (group == 1 && n != 3) {
    event->mouse_state = MS_PRESS;
    event->mouse_button = n;
  } else if (group == 2) {
    event->mouse_state = MS_DRAG;
    event->mouse_button = n;
  } else if (group == 3) {
    event->mouse_state = MS_SCROLL;
    event->mouse_button = MB_SCROLL;
    event->mouse_direction = n;
  }
}

KeyEvent read_key_nonblock() {
  // Zeroed: positions past the sequence read as 0 in the tests below.
  char buf[16] = {};
  bool whole;
  int count = next_sequence(buf, sizeof(buf), &whole);
  KeyEvent event{};
  if (count <= 0) {
    event.key_type = KEY_NONE;
    return event;
  }
  if (count == 1) {
    event.key_type = KEY_CHAR;
    event.c = buf[0];
    return event;
  }
  if (buf[1] == '[' && buf[2] == 'M') {
    capture_mouse(buf, &event);
    return event;
  }
  event.key_type = KEY_SPECIAL;
  event.special_key = SK_OTHER;
  event.special_modifier = MOD_NONE;
  // A sequence cut short by the wait is no key we know.
  if (buf[1] != '[' || !whole) return event;
  if (buf[3] == ';') {
    event.special_modifier = decode_modifier(buf[4]);
    event.special_key = decode_special(buf[5]);
  } else {
    event.special_key = decode_special(buf[2]);
  }
  return event;
}

KeyEvent read_key() {
  while (running) {
    KeyEvent event = read_key_nonblock();
    if (event.key_type != KEY_NONE) return event;
    if (running && pending_len == 0) fill(-1);
  }
  KeyEvent none{};
  none.key_type = KEY_NONE;
  return none;
}
