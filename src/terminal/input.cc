// Turns the bytes arriving on standard input into key, mouse and paste
// events, one sequence per event, waiting for input instead of spinning.
// Escape sequences are split by their grammar (CSI and SS3: parameters,
// intermediates, a final byte; OSC, DCS, APC, PM, SOS: a string ended by
// ST or BEL), so no byte of one is ever typed as text.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "run_flags.h"
#include "terminal_look.h"
#include "ui.h"
#include "wake.h"

static constexpr unsigned char ESC = 27;
static constexpr unsigned char BEL = 7;
static constexpr unsigned char CR = 13;
static constexpr unsigned char LF = 10;
// How long the rest of an escape sequence may take to arrive after its ESC;
// a lone ESC is only known to be one once this has passed.
static constexpr int ESC_WAIT_MS = 25;
// Once a sequence (or a UTF-8 character) has begun, its tail may come much
// later (a slow link, a busy terminal) and must still not be typed.
static constexpr int TAIL_WAIT_MS = 1000;
// A paste whose end marker never comes ends after this long without a byte.
static constexpr int PASTE_WAIT_MS = 1000;
static constexpr size_t MOUSE_REPORT_LEN = 6;
static constexpr char PASTE_END[] = "\x1b[201~";
static constexpr size_t PASTE_END_LEN = sizeof(PASTE_END) - 1;

// Bytes read but not yet handed out: the rest of a burst, or a sequence still
// arriving. The input thread is the only one that reads standard input.
static constexpr size_t PENDING_CAPACITY = 16384;
static unsigned char pending[PENDING_CAPACITY];
static size_t pending_len = 0;

// A sequence longer than pending holds is handed out in pieces; until its
// end the bytes that follow still belong to it.
enum Overflow : uint8_t { OVERFLOW_NONE, OVERFLOW_CSI, OVERFLOW_STRING };
static Overflow overflow = OVERFLOW_NONE;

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

// Drops the first n bytes of pending.
static void consume(size_t n) {
  memmove(pending, pending + n, pending_len - n);
  pending_len -= n;
}

using Clock = std::chrono::steady_clock;

static int ms_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// --- splitting the bytes into sequences ---

// Bytes of a UTF-8 character led by b; 1 for ASCII and for a byte that
// leads nothing (it stands alone, and is dropped as malformed).
static size_t utf8_need(unsigned char b) {
  if (b < 0xC2 || b > 0xF4) return 1;
  return b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// Length of the UTF-8 character at s: its whole length when valid, the
// malformed prefix when a byte breaks it off, 0 while it may still arrive.
static size_t utf8_length(const unsigned char *s, size_t n) {
  size_t need = utf8_need(s[0]);
  // The second byte's range excludes overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char lo = s[0] == 0xE0 ? 0xA0 : s[0] == 0xF0 ? 0x90 : 0x80;
  unsigned char hi = s[0] == 0xED ? 0x9F : s[0] == 0xF4 ? 0x8F : 0xBF;
  for (size_t i = 1; i < need; i++) {
    if (i >= n) return 0;
    if (s[i] < (i == 1 ? lo : 0x80) || s[i] > (i == 1 ? hi : 0xBF)) return i;
  }
  return need;
}

static bool utf8_whole(const unsigned char *s, size_t n) {
  return n > 1 && n == utf8_need(s[0]) && utf8_length(s, n) == n;
}

// CSI and SS3 from s[from]: parameter and intermediate bytes up to a final
// byte. Any other byte breaks the sequence off before it.
static size_t control_length(const unsigned char *s, size_t n, size_t from) {
  for (size_t i = from; i < n; i++) {
    if (s[i] >= 0x40 && s[i] <= 0x7E) return i + 1;
    if (s[i] < 0x20 || s[i] > 0x7E) return i;
  }
  return 0;
}

// A string from s[from] up to BEL or ST (ESC \); an ESC followed by
// anything else starts the next sequence and breaks the string off.
static size_t string_length(const unsigned char *s, size_t n, size_t from) {
  for (size_t i = from; i < n; i++) {
    if (s[i] == BEL) return i + 1;
    if (s[i] == ESC) {
      if (i + 1 >= n) return 0;
      return s[i + 1] == '\\' ? i + 2 : i;
    }
  }
  return 0;
}

static bool string_introducer(unsigned char b) { return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X'; }

// Length of the whole sequence at the front of s, or 0 while it may still
// be arriving.
static size_t sequence_length(const unsigned char *s, size_t n) {
  if (n == 0) return 0;
  if (s[0] != ESC) return utf8_length(s, n);
  if (n < 2) return 0;
  unsigned char b = s[1];
  // Esc pressed just before another key: the second ESC starts its own.
  if (b == ESC) return 1;
  if (b == '[') {
    if (n < 3) return 0;
    // X10 mouse: three raw bytes after the M, whatever their values.
    if (s[2] == 'M') return n >= MOUSE_REPORT_LEN ? MOUSE_REPORT_LEN : 0;
    // The Linux console's function keys: ESC [ [ A to ESC [ [ E.
    if (s[2] == '[') return n >= 4 ? 4 : 0;
    return control_length(s, n, 2);
  }
  if (b == 'O') return control_length(s, n, 2);
  if (string_introducer(b)) return string_length(s, n, 2);
  // Alt with a key: the ESC and that key's character.
  if (b >= 0x80) {
    size_t u = utf8_length(s + 1, n - 1);
    return u ? 1 + u : 0;
  }
  return 2;
}

// Length of the sequence at the front of pending, 0 while it is arriving.
// The rest of an overflowing sequence is taken up to its end (a full
// pending without it goes out as the next piece); a byte that cannot
// continue it ends it and decoding starts afresh there.
static size_t front_length() {
  if (overflow == OVERFLOW_NONE || pending_len == 0) return sequence_length(pending, pending_len);
  unsigned char first = pending[0];
  bool broken =
      overflow == OVERFLOW_CSI ? first < 0x20 || first > 0x7E : first == ESC && pending_len >= 2 && pending[1] != '\\';
  if (broken) {
    overflow = OVERFLOW_NONE;
    return sequence_length(pending, pending_len);
  }
  size_t len =
      overflow == OVERFLOW_CSI ? control_length(pending, pending_len, 0) : string_length(pending, pending_len, 0);
  if (len == 0) return pending_len == PENDING_CAPACITY ? pending_len : 0;
  overflow = OVERFLOW_NONE;
  return len;
}

// Moves the next sequence out of pending into buf. Returns the bytes taken,
// or -1 when there are none; *cut is set for a sequence the wait or the end
// of input cut short, and for each piece of one too long for pending.
static int next_sequence(char *buf, size_t buf_len, bool *cut) {
  *cut = false;
  if (buf_len < 2) return -1;
  bool continuing = overflow != OVERFLOW_NONE;
  size_t len = front_length();
  if (len == 0 && fill(0) > 0) len = front_length();
  if (pending_len == 0) {
    // Once the input has ended and every byte is out, nothing goes on.
    if (!running) overflow = OVERFLOW_NONE;
    return -1;
  }
  // An ESC alone, or with SS3's O or a string's introducer after it, may
  // be a key (Esc, Alt with a letter): it is one if nothing follows soon.
  // Once more has come, the sequence has begun and its tail is waited for.
  auto brief = [continuing] {
    return !continuing && pending_len <= 2 && pending[0] == ESC &&
           (pending_len == 1 || pending[1] == 'O' || string_introducer(pending[1]));
  };
  if (len == 0 && pending_len < PENDING_CAPACITY) {
    auto start = Clock::now();
    while (len == 0 && running && pending_len < PENDING_CAPACITY) {
      int left = ms_left(start + std::chrono::milliseconds(brief() ? ESC_WAIT_MS : TAIL_WAIT_MS));
      if (left == 0 || fill(left) < 0) break;
      len = front_length();
    }
  }
  if (len == 0) {
    // Cut short: all of pending belongs to the one sequence. One that does
    // not fit goes on in the bytes to come; one the wait cut is over.
    bool key = brief();
    len = pending_len;
    if (!key) *cut = true;
    if (pending_len < PENDING_CAPACITY) overflow = OVERFLOW_NONE;
    else if (overflow == OVERFLOW_NONE)
      overflow = pending[0] == ESC && string_introducer(pending[1]) ? OVERFLOW_STRING : OVERFLOW_CSI;
  }
  if (continuing) *cut = true;
  size_t copied = len < buf_len - 1 ? len : buf_len - 1;
  memcpy(buf, pending, copied);
  buf[copied] = '\0';
  consume(len);
  return static_cast<int>(len);
}

int read_input(char *buf, size_t buf_len, bool *cut) {
  bool ignored;
  return next_sequence(buf, buf_len, cut ? cut : &ignored);
}

// --- decoding a sequence ---

// The modifier of an xterm or CSI u key parameter: 1 + the bits Shift 1,
// Alt 2, Ctrl 4 (Super, Meta and the lock keys above them are left out).
static uint8_t decode_modifier(uint32_t parameter) {
  if (parameter < 2) return MOD_NONE;
  uint32_t bits = parameter - 1;
  return static_cast<uint8_t>(((bits & 1) ? MOD_SHIFT : 0) | ((bits & 2) ? MOD_ALT : 0) | ((bits & 4) ? MOD_CTRL : 0));
}

// Ctrl-H is Ctrl-Backspace unless the terminal erases with it.
static std::atomic<bool> ctrl_h_backspace{true};
void set_ctrl_h_is_ctrl_backspace(bool yes) { ctrl_h_backspace.store(yes); }

static std::atomic<bool> protocol_answered{false};
bool keyboard_protocol_answered() { return protocol_answered.load(); }

// A CSI or SS3 sequence taken apart: numeric parameters (missing ones 0),
// the private marker that replies carry, whether it has intermediates, and
// its final byte.
struct Control {
  uint32_t params[4] = {};
  uint32_t count = 0;
  char marker = 0;
  bool intermediates = false;
  char final = 0;
};

static Control parse_control(const char *s, size_t n) {
  Control c;
  size_t i = 0;
  if (i < n && s[i] >= 0x3C && s[i] <= 0x3F) c.marker = s[i++];
  bool any = false;
  for (; i + 1 < n; i++) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= '0' && b <= '9') {
      any = true;
      if (c.count < 4) {
        uint64_t v = static_cast<uint64_t>(c.params[c.count]) * 10 + (b - '0');
        c.params[c.count] = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
      }
    } else if (b == ';' || b == ':') {
      c.count++;
      any = true;
    } else if (b >= 0x20 && b <= 0x2F) {
      c.intermediates = true;
    } else {
      // A marker byte past the start: no key is written so.
      c.marker = c.marker ? c.marker : static_cast<char>(b);
    }
  }
  if (any) c.count++;
  if (c.count > 4) c.count = 4;
  c.final = n ? s[n - 1] : 0;
  return c;
}

static KeyEvent special_event(uint8_t key, uint8_t modifier) {
  KeyEvent e{};
  e.key_type = KEY_SPECIAL;
  e.special_key = key;
  e.special_modifier = modifier;
  return e;
}

// Keys named by a final byte: the arrows, Home and End, Shift-Tab, and F1 to
// F4 (SS3 P to S, and xterm's modified forms, CSI 1;2P).
static uint8_t letter_key(char final) {
  switch (final) {
  case 'A': return SK_UP;
  case 'B': return SK_DOWN;
  case 'C': return SK_RIGHT;
  case 'D': return SK_LEFT;
  case 'H': return SK_HOME;
  case 'F': return SK_END;
  case 'Z': return SK_BACKTAB;
  case 'P':
  case 'Q':
  case 'R':
  case 'S': return static_cast<uint8_t>(SK_F1 + (final - 'P'));
  default: return SK_OTHER;
  }
}

static KeyEvent byte_event(char byte) {
  KeyEvent e{};
  e.key_type = KEY_CHAR;
  e.c = byte;
  e.utf8_len = 1;
  e.utf8[0] = byte;
  return e;
}

// The fields of CSI code[:alternates] ; modifiers[:event] ; text u, each
// the number before its first colon (a missing one 0), at most three.
struct KeyFields {
  uint32_t code = 0;
  uint32_t modifiers = 0;
};

static bool csi_u_fields(const char *s, size_t n, KeyFields *out) {
  uint32_t field = 0, values[2] = {0, 0};
  bool in_sub = false;
  for (size_t i = 0; i + 1 < n; i++) {
    char b = s[i];
    if (b == ';') {
      field++;
      in_sub = false;
    } else if (b == ':') {
      in_sub = true;
    } else if (b >= '0' && b <= '9') {
      if (in_sub || field >= 2) continue;
      uint64_t v = static_cast<uint64_t>(values[field]) * 10 + static_cast<uint32_t>(b - '0');
      values[field] = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    } else {
      return false;
    }
  }
  out->code = values[0];
  out->modifiers = values[1];
  return true;
}

// The keyboard protocol's CSI u form: a key as its code point and its
// modifiers. Keys that have a legacy byte come out as that byte (Ctrl with a
// letter as its control byte, Enter, Tab, Esc, Backspace), so the rest of
// the editor sees one form whichever the terminal sent; Alt with a
// character, and the protocol's own keys (keypad, media), name nothing here.
static KeyEvent csi_u_key(uint32_t code, uint8_t modifier) {
  bool ctrl = modifier & MOD_CTRL, alt = modifier & MOD_ALT, shift = modifier & MOD_SHIFT;
  switch (code) {
  case 9:
    return shift && !ctrl && !alt ? special_event(SK_BACKTAB, MOD_NONE)
           : ctrl || alt          ? special_event(SK_OTHER, MOD_NONE)
                                  : byte_event(9);
  case 13: return ctrl || alt ? special_event(SK_OTHER, MOD_NONE) : byte_event(13);
  case 27: return ctrl || alt ? special_event(SK_OTHER, MOD_NONE) : byte_event(27);
  case 127:
  case 8: return modifier & (MOD_CTRL | MOD_ALT) ? special_event(SK_BACKSPACE, modifier) : byte_event(127);
  default: break;
  }
  if (ctrl && !alt) {
    // The control byte of the key: Ctrl-Space NUL, Ctrl-/ as Ctrl-_.
    if (code == ' ' || code == '@' || code == '2') return byte_event(0);
    if (code == '/') return byte_event(0x1F);
    if (code >= 'a' && code <= 'z') return byte_event(static_cast<char>(code - 'a' + 1));
    if (code >= '[' && code <= '_') return byte_event(static_cast<char>(code & 0x1F));
    return special_event(SK_OTHER, MOD_NONE);
  }
  if (alt || code < 0x20 || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF || (code >= 0xE000 && code < 0xF900))
    return special_event(SK_OTHER, MOD_NONE);
  // A plain character the protocol chose to report (kitty does not at the
  // first level, but nothing forbids it): typed as itself.
  KeyEvent e{};
  e.key_type = KEY_CHAR;
  char *out = e.utf8;
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    e.utf8_len = 1;
  } else if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    e.utf8_len = 2;
  } else if (code < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (code >> 12));
    out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (code & 0x3F));
    e.utf8_len = 3;
  } else {
    out[0] = static_cast<char>(0xF0 | (code >> 18));
    out[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code & 0x3F));
    e.utf8_len = 4;
  }
  e.c = out[0];
  return e;
}

// rxvt's forms: SS3 a-d Ctrl with an arrow, CSI a-d Shift with one.
static uint8_t rxvt_arrow(char final) {
  return final >= 'a' && final <= 'd' ? letter_key(static_cast<char>(final - 'a' + 'A'))
                                      : static_cast<uint8_t>(SK_OTHER);
}

// Keys named by the number before a tilde (vt220 and rxvt forms).
static uint8_t tilde_key(uint32_t number) {
  switch (number) {
  case 1:
  case 7: return SK_HOME;
  case 3: return SK_DELETE;
  case 4:
  case 8: return SK_END;
  case 5: return SK_PAGE_UP;
  case 6: return SK_PAGE_DOWN;
  default: break;
  }
  // F1 to F12: 11 to 15, 17 to 21, 23 and 24 (the gaps are the vt220's).
  if (number >= 11 && number <= 15) return static_cast<uint8_t>(SK_F1 + number - 11);
  if (number >= 17 && number <= 21) return static_cast<uint8_t>(SK_F1 + 5 + number - 17);
  if (number == 23 || number == 24) return static_cast<uint8_t>(SK_F1 + 10 + number - 23);
  return SK_OTHER;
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

// ESC [ < b ; x ; y M (press, motion, wheel) or m (release). The button
// code has no offset and the cell is 1-based. False for the extra buttons.
static bool sgr_mouse(const Control &c, KeyEvent *event) {
  if (c.count != 3 || c.params[0] >= 128) return false;
  uint32_t b = c.params[0], n = b & 3;
  event->key_type = KEY_MOUSE;
  event->mouse_modifier = static_cast<uint8_t>((b >> 3) & 3);
  event->mouse_x = c.params[1] ? c.params[1] - 1 : 0;
  event->mouse_y = c.params[2] ? c.params[2] - 1 : 0;
  event->mouse_direction = SD_NONE;
  if (b & 64) {
    event->mouse_state = MS_SCROLL;
    event->mouse_button = MB_SCROLL;
    event->mouse_direction = static_cast<uint8_t>(n);
  } else if (b & 32) {
    event->mouse_state = MS_DRAG;
    event->mouse_button = static_cast<uint8_t>(n);
  } else if (c.final == 'm') {
    event->mouse_state = MS_RELEASE;
    event->mouse_button = static_cast<uint8_t>(n);
  } else {
    event->mouse_state = n == 3 ? MS_RELEASE : MS_PRESS;
    event->mouse_button = n == 3 ? static_cast<uint8_t>(MB_NONE) : static_cast<uint8_t>(n);
  }
  return true;
}

// --- pastes ---

// The bytes of a paste as they are gathered, CR and CR LF made LF.
struct Paste {
  char *data = nullptr;
  size_t len = 0;
  size_t capacity = 0;
  bool after_cr = false; // the last byte taken was a CR (now an LF)
  bool full = false;     // memory ran out: the rest is read and dropped
};

static void paste_append(Paste *p, const unsigned char *s, size_t n) {
  if (p->full || n == 0) return;
  if (p->len + n > p->capacity) {
    size_t want = p->capacity ? p->capacity : 4096;
    while (want < p->len + n) want *= 2;
    // Offsets are 32-bit: a paste stops short of 4 GiB.
    if (want > UINT32_MAX) want = UINT32_MAX;
    char *grown = want >= p->len + n ? static_cast<char *>(realloc(p->data, want)) : nullptr;
    if (!grown) {
      p->full = true;
      return;
    }
    p->data = grown;
    p->capacity = want;
  }
  for (size_t i = 0; i < n; i++) {
    unsigned char b = s[i];
    if (b == LF && p->after_cr) {
      p->after_cr = false;
      continue;
    }
    p->after_cr = b == CR;
    p->data[p->len++] = static_cast<char>(b == CR ? LF : b);
  }
}

// Bytes at the end of pending that could be the start of the end marker.
static size_t marker_prefix_at_end() {
  size_t most = pending_len < PASTE_END_LEN - 1 ? pending_len : PASTE_END_LEN - 1;
  for (size_t k = most; k > 0; k--)
    if (memcmp(pending + pending_len - k, PASTE_END, k) == 0) return k;
  return 0;
}

// Gathers a paste whose start marker was just taken, up to its end marker,
// or for as long as bytes keep coming when the marker never does. False
// for an empty paste.
static bool gather_paste(KeyEvent *event) {
  Paste p;
  auto deadline = Clock::now() + std::chrono::milliseconds(PASTE_WAIT_MS);
  for (;;) {
    const void *hit = memmem(pending, pending_len, PASTE_END, PASTE_END_LEN);
    size_t take = hit ? static_cast<size_t>(static_cast<const unsigned char *>(hit) - pending)
                      : pending_len - marker_prefix_at_end();
    paste_append(&p, pending, take);
    consume(hit ? take + PASTE_END_LEN : take);
    if (hit || !running) break;
    int left = ms_left(deadline);
    if (left == 0) break;
    int got = fill(left);
    if (got < 0) break;
    if (got > 0) deadline = Clock::now() + std::chrono::milliseconds(PASTE_WAIT_MS);
  }
  if (p.len == 0) {
    free(p.data);
    return false;
  }
  *event = KeyEvent{};
  event->key_type = KEY_PASTE;
  event->paste = p.data;
  event->paste_len = static_cast<uint32_t>(p.len);
  return true;
}

void release_event(KeyEvent *event) {
  if (event->key_type != KEY_PASTE) return;
  free(event->paste);
  event->paste = nullptr;
  event->paste_len = 0;
}

// The event of one whole sequence of n bytes (buf holds them, or their first
// buf_len - 1 when longer); false for one that stands for nothing: malformed
// UTF-8, terminal replies and strings other than the reports knot reads,
// unknown or stray sequences.
static bool decode(const char *buf, size_t n, size_t stored, KeyEvent *event) {
  const unsigned char *s = reinterpret_cast<const unsigned char *>(buf);
  *event = KeyEvent{};
  if (n > stored) return false; // longer than any key
  if (s[0] != ESC || n == 1) {
    if (n == 1 && s[0] >= 0x80) return false;
    if (n == 1 && s[0] == 8 && ctrl_h_backspace.load()) {
      *event = special_event(SK_BACKSPACE, MOD_CTRL);
      return true;
    }
    if (n > 1 && !utf8_whole(s, n)) return false;
    event->key_type = KEY_CHAR;
    event->c = buf[0];
    event->utf8_len = static_cast<uint8_t>(n);
    memcpy(event->utf8, buf, n);
    return true;
  }
  if (s[1] == '[' && n == MOUSE_REPORT_LEN && s[2] == 'M') {
    char report[MOUSE_REPORT_LEN];
    memcpy(report, buf, MOUSE_REPORT_LEN);
    capture_mouse(report, event);
    return true;
  }
  // Alt with a key (O and a string's introducer too, when nothing came after
  // them), and ESC before a control byte.
  if (n == 2 && s[1] != '[') {
    // Alt-Backspace: ESC before the byte Backspace sends.
    *event = s[1] == 127 ? special_event(SK_BACKSPACE, MOD_ALT) : special_event(SK_OTHER, MOD_NONE);
    return true;
  }
  if (s[1] == '[' && n == 4 && s[2] == '[') {
    // The Linux console's F1 to F5.
    bool function = s[3] >= 'A' && s[3] <= 'E';
    *event =
        special_event(function ? static_cast<uint8_t>(SK_F1 + (s[3] - 'A')) : static_cast<uint8_t>(SK_OTHER), MOD_NONE);
    return true;
  }
  if (s[1] == '[' || s[1] == 'O') {
    // Broken off before a final byte: no key.
    if (n < 3 || s[n - 1] < 0x40 || s[n - 1] > 0x7E) return false;
    Control c = parse_control(buf + 2, n - 2);
    if (c.marker == '<' && (c.final == 'M' || c.final == 'm')) return sgr_mouse(c, event);
    // The keyboard protocol's answer to its query (CSI ? flags u).
    if (s[1] == '[' && c.marker == '?' && c.final == 'u' && !c.intermediates) {
      protocol_answered.store(true);
      wake_render();
      return false;
    }
    if (s[1] == '[' && c.final == 'u' && !c.marker && !c.intermediates) {
      KeyFields fields;
      if (!csi_u_fields(buf + 2, n - 2, &fields)) return false;
      *event = csi_u_key(fields.code, decode_modifier(fields.modifiers));
      return true;
    }
    // Answers knot asked for and focus reports go to the program; other
    // replies (private markers) are dropped. Nothing of them is typed.
    if (decode_report(buf, n, event)) return true;
    if (c.marker || c.intermediates || (s[1] == '[' && (c.final == 'I' || c.final == 'O'))) return false;
    uint8_t modifier = c.count >= 2 ? decode_modifier(c.params[1]) : static_cast<uint8_t>(MOD_NONE);
    if (c.final == '~') {
      // Terminals write the paste markers in this one form only.
      if (n == 6 && memcmp(buf, "\x1b[200~", 6) == 0) return gather_paste(event);
      if (c.params[0] == 201) return false; // the end of a paste already taken as ended
      *event = special_event(tilde_key(c.params[0]), modifier);
      return true;
    }
    // SS3: the arrows, Home and End of terminals in their application
    // mode, some with a modifier (SS3 1;5 C or SS3 5 C), rxvt's Ctrl forms.
    if (s[1] == 'O') {
      if (c.count == 1) modifier = decode_modifier(c.params[0]);
      uint8_t key = letter_key(c.final);
      if (key == SK_OTHER && (key = rxvt_arrow(c.final)) != SK_OTHER) modifier = MOD_CTRL;
      *event = special_event(key == SK_BACKTAB ? static_cast<uint8_t>(SK_OTHER) : key,
                             key == SK_OTHER ? static_cast<uint8_t>(MOD_NONE) : modifier);
      return true;
    }
    uint8_t key = letter_key(c.final);
    if (key == SK_OTHER && (key = rxvt_arrow(c.final)) != SK_OTHER) modifier = MOD_SHIFT;
    *event = special_event(key, key == SK_OTHER ? static_cast<uint8_t>(MOD_NONE) : modifier);
    return true;
  }
  if (string_introducer(s[1])) return decode_report(buf, n, event);
  // Alt with a multi-byte character.
  *event = special_event(SK_OTHER, MOD_NONE);
  return true;
}

KeyEvent read_key_nonblock() {
  char buf[64];
  KeyEvent event{};
  for (;;) {
    bool cut = false;
    int count = next_sequence(buf, sizeof(buf), &cut);
    if (count <= 0) break;
    size_t n = static_cast<size_t>(count);
    if (!cut && decode(buf, n, n < sizeof(buf) ? n : sizeof(buf) - 1, &event)) return event;
  }
  event = KeyEvent{};
  event.key_type = KEY_NONE;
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
