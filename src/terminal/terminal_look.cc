// The terminal's colours as knot learns them: TERM and COLORFGBG at start,
// then the answers to the questions it asks, each read from its sequence.
#include "terminal_look.h"

#include <cstdlib>
#include <cstring>

static constexpr char ASK_BACKGROUND[] = "\x1b]11;?\x1b\\";
// XTGETTCAP for RGB and for Tc, asked apart so that a terminal that knows
// one name but not the other answers both.
static constexpr char ASK_RGB[] = "\x1bP+q524742\x1b\\";
static constexpr char ASK_TC[] = "\x1bP+q5463\x1b\\";
static constexpr char ASK_ATTRIBUTES[] = "\x1b[c";

// COLORFGBG's background: -1 when unset or unreadable, else whether the
// palette entry it names is one of the two whites (7, 15), as the
// terminals that set it mean.
static int8_t colorfgbg_light(const char *value) {
  if (!value || !*value) return -1;
  const char *last = strrchr(value, ';');
  const char *field = last ? last + 1 : value;
  char *end = nullptr;
  long index = strtol(field, &end, 10);
  if (end == field || *end != '\0' || index < 0 || index > 15) return -1;
  return index == 7 || index == 15 ? 1 : 0;
}

// The Linux console and the vt terminals take an OSC string's text for text.
static bool reads_osc(const char *term) {
  if (!term) return true;
  bool vt = term[0] == 'v' && term[1] == 't' && term[2] >= '0' && term[2] <= '9';
  return !vt && strncmp(term, "linux", 5) != 0;
}

TerminalLook look_from_environment(const char *term, const char *colorfgbg, ThemeChoice theme, bool by_hand,
                                   ColourDepth depth) {
  TerminalLook look;
  look.theme = theme;
  look.depth_by_hand = by_hand;
  look.depth = by_hand ? depth : depth_for_term(term);
  look.env_light = colorfgbg_light(colorfgbg);
  look.ask_background = theme == THEME_AUTO && reads_osc(term);
  look.ask_direct = !by_hand && look.depth == CD_DIRECT;
  return look;
}

std::string look_questions(const TerminalLook &look) {
  std::string out;
  if (look.ask_background) out += ASK_BACKGROUND;
  if (look.ask_direct) {
    out += ASK_RGB;
    out += ASK_TC;
  }
  if (!out.empty()) out += ASK_ATTRIBUTES;
  return out;
}

bool look_follow(TerminalLook *look, const KeyEvent &event) {
  if (event.key_type != KEY_REPORT) return false;
  ColourDepth depth = look_depth(*look);
  bool light = look_light(*look);
  switch (event.report) {
  case TR_BACKGROUND:
    look->background_known = true;
    look->background = event.report_colour;
    break;
  case TR_DIRECT_COLOUR: look->direct_yes = true; break;
  case TR_NO_DIRECT_COLOUR: look->direct_no = true; break;
  case TR_ATTRIBUTES: look->answered = true; break;
  default: break;
  }
  return depth != look_depth(*look) || light != look_light(*look);
}

bool look_settled(const TerminalLook &look) {
  if (look.answered) return true;
  bool background = !look.ask_background || look.background_known;
  bool direct = !look.ask_direct || look.direct_yes || look.direct_no;
  return background && direct;
}

ColourDepth look_depth(const TerminalLook &look) {
  if (look.depth_by_hand || look.depth != CD_DIRECT) return look.depth;
  return look.direct_no && !look.direct_yes ? CD_256 : CD_DIRECT;
}

bool look_light(const TerminalLook &look) {
  if (look.theme != THEME_AUTO) return look.theme == THEME_LIGHT;
  if (look.background_known) return is_light_background(look.background);
  return look.env_light == 1;
}

uint32_t look_background(const TerminalLook &look) { return look.background_known ? look.background : 0; }

// --- the answers ---

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// One channel of an X colour spec, 1 to 4 hex digits scaled to 8 bits,
// ended by `end`; advances *s past it. -1 when malformed.
static int channel(const char **s, const char *limit, char end) {
  int digits = 0;
  long value = 0;
  const char *p = *s;
  for (; p < limit && *p != end; p++) {
    int d = hex_digit(*p);
    if (d < 0 || ++digits > 4) return -1;
    value = value * 16 + d;
  }
  if (digits == 0 || (end && (p >= limit || *p != end))) return -1;
  long most = (1L << (4 * digits)) - 1;
  *s = end ? p + 1 : p;
  return static_cast<int>((value * 255 + most / 2) / most);
}

static KeyEvent report_event(uint8_t report) {
  KeyEvent e{};
  e.key_type = KEY_REPORT;
  e.report = report;
  return e;
}

// The body of an OSC string between its introducer and its end.
static bool osc_background(const char *body, const char *limit, KeyEvent *event) {
  static const char *const forms[] = {"11;rgb:", "11;rgba:"};
  for (const char *form : forms) {
    size_t len = strlen(form);
    if (static_cast<size_t>(limit - body) <= len || memcmp(body, form, len) != 0) continue;
    const char *p = body + len;
    int r = channel(&p, limit, '/');
    int g = r < 0 ? -1 : channel(&p, limit, '/');
    int b = g < 0 ? -1 : channel(&p, limit, len == 8 ? '/' : '\0');
    if (b < 0) return false;
    *event = report_event(TR_BACKGROUND);
    event->report_colour = static_cast<uint32_t>(r) << 16 | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b);
    return true;
  }
  return false;
}

static bool same_hex(const char *a, size_t n, const char *b) {
  if (n != strlen(b)) return false;
  for (size_t i = 0; i < n; i++)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

// DCS 1 + r NAME = VALUE or DCS 0 + r NAME: only the names asked count.
static bool capability_answer(const char *body, const char *limit, KeyEvent *event) {
  if (limit - body < 3 || body[1] != '+' || body[2] != 'r' || (body[0] != '0' && body[0] != '1')) return false;
  const char *name = body + 3;
  const char *name_end = static_cast<const char *>(memchr(name, '=', static_cast<size_t>(limit - name)));
  size_t n = static_cast<size_t>((name_end ? name_end : limit) - name);
  bool ours = same_hex(name, n, "524742") || same_hex(name, n, "5463");
  // Some terminals leave the name out of a no.
  if (!ours && !(body[0] == '0' && n == 0)) return false;
  *event = report_event(body[0] == '1' ? TR_DIRECT_COLOUR : TR_NO_DIRECT_COLOUR);
  return true;
}

bool decode_report(const char *s, size_t n, KeyEvent *event) {
  if (n < 3 || s[0] != '\x1b') return false;
  if (s[1] == '[') {
    if (n == 3 && (s[2] == 'I' || s[2] == 'O')) {
      *event = report_event(s[2] == 'I' ? TR_FOCUS_IN : TR_FOCUS_OUT);
      return true;
    }
    if (s[2] == '?' && s[n - 1] == 'c') {
      *event = report_event(TR_ATTRIBUTES);
      return true;
    }
    return false;
  }
  if (s[1] != ']' && s[1] != 'P') return false;
  // The string ends with BEL or ST (ESC \).
  const char *limit = s + n;
  if (s[n - 1] == '\a') limit -= 1;
  else if (n >= 4 && s[n - 2] == '\x1b' && s[n - 1] == '\\') limit -= 2;
  else return false;
  return s[1] == ']' ? osc_background(s + 2, limit, event) : capability_answer(s + 2, limit, event);
}
