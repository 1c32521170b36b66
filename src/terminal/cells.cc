// What the terminal shows for a grapheme cluster: the cells it takes, after
// the system's wcwidth as tmux and xterm use it, and the text sent for it.
#include "cells.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <mutex>
#include <utf8proc.h>
#include <wchar.h>

#include "grapheme.h"
#include "unicode_width.h"

static constexpr char DOTTED_CIRCLE[] = "\xe2\x97\x8c";
static constexpr char ZWJ_BYTES[] = "\xe2\x80\x8d";
static constexpr uint32_t ZWJ = 0x200D;
static constexpr uint32_t PLANE = 0x10000;
static constexpr uint32_t PLANES = 17;

// A UTF-8 LC_CTYPE of its own, whatever the process's locale is: wcwidth
// answers only for the characters of the locale in force.
static locale_t utf8_locale() {
  static const locale_t locale = [] {
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
      if (l) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return locale;
}

// The Unicode 16 width (controls -1), for code points the system cannot
// measure and for a system without a UTF-8 locale.
static int table_width(uint32_t cp) {
  unicode_width_state_t state;
  unicode_width_init(&state);
  return unicode_width_process(&state, cp);
}

// Widths of one plane, filled on first use (the first question about a plane
// costs 65,536 wcwidth calls, later ones a load). Published once whole.
static std::atomic<int8_t *> planes[PLANES];
static std::mutex planes_filling;

static int8_t *fill_plane(uint32_t plane) {
  std::lock_guard<std::mutex> lock(planes_filling);
  if (int8_t *done = planes[plane].load(std::memory_order_acquire)) return done;
  int8_t *widths = static_cast<int8_t *>(malloc(PLANE));
  if (!widths) return nullptr; // out of memory: each question asks the system itself
  locale_t locale = utf8_locale();
  locale_t old = locale ? uselocale(locale) : static_cast<locale_t>(nullptr);
  for (uint32_t low = 0; low < PLANE; low++) {
    uint32_t cp = plane * PLANE + low;
    int w = locale ? wcwidth(static_cast<wchar_t>(cp)) : table_width(cp);
    widths[low] = static_cast<int8_t>(w < -1 || w > 2 ? -1 : w);
  }
  if (locale) uselocale(old);
  planes[plane].store(widths, std::memory_order_release);
  return widths;
}

// Cells a code point takes as the system's wcwidth in a UTF-8 locale gives
// them (what tmux and xterm draw): 0, 1 or 2; -1 for a control or a code
// point the system does not know. Falls back to the Unicode 16 tables of
// libs/unicode_width when no UTF-8 locale exists.
static int codepoint_width(uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return 1;
  if (cp >= PLANES * PLANE) return -1;
  int8_t *widths = planes[cp / PLANE].load(std::memory_order_acquire);
  if (!widths) widths = fill_plane(cp / PLANE);
  if (widths) return widths[cp % PLANE];
  locale_t locale = utf8_locale();
  if (!locale) return table_width(cp);
  locale_t old = uselocale(locale);
  int w = wcwidth(static_cast<wchar_t>(cp));
  uselocale(old);
  return w;
}

// The UTF-8 of U+2400 + byte (U+2421 for DEL) into buf[0..3): the control
// picture of a C0 byte or DEL.
static void control_picture(unsigned char byte, char *buf) {
  uint32_t picture = byte == 0x7F ? 0x2421 : 0x2400 + byte;
  buf[0] = static_cast<char>(0xE0 | (picture >> 12));
  buf[1] = static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
  buf[2] = static_cast<char>(0x80 | (picture & 0x3F));
}

static bool is_mark(uint32_t cp) {
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_MC || category == UTF8PROC_CATEGORY_ME;
}

static void set_text(CellText *out, const char *text, uint32_t len, uint32_t cells) {
  memcpy(out->text, text, len);
  out->text[len] = '\0';
  out->len = len;
  out->cells = cells;
}

// One code point of a cluster as the cell shows it: its bytes, or a picture
// or U+FFFD in its place, and its width on its own.
struct Piece {
  const char *bytes;
  uint32_t len;
  uint32_t consumed; // bytes of the cluster it stands for
  int width;
  uint32_t cp;
};

static Piece piece_at(const char *bytes, uint32_t left, char (&picture)[3], bool *disputed) {
  uint_least32_t cp;
  size_t n = grapheme_decode_utf8(bytes, left, &cp);
  if (n > left) return Piece{REPLACEMENT, 3, left, 1, 0xFFFD}; // cut short: one subpart
  uint32_t k = static_cast<uint32_t>(n);
  bool written_out = k == 3 && static_cast<unsigned char>(bytes[0]) == 0xEF;
  if ((cp == 0xFFFD && !written_out) || (cp >= 0x80 && cp <= 0x9F)) return Piece{REPLACEMENT, 3, k, 1, 0xFFFD};
  if (cp < 0x20 || cp == 0x7F) {
    control_picture(static_cast<unsigned char>(cp), picture);
    return Piece{picture, 3, k, 1, cp};
  }
  int w = codepoint_width(cp);
  if (w < 0) {
    int table = table_width(cp);
    w = table > 0 ? table : 0;
    *disputed = true;
  }
  // Terminals differ on selectors and joined sequences.
  if (cp == 0xFE0E || cp == 0xFE0F || cp == ZWJ) *disputed = true;
  return Piece{bytes, k, k, w, cp};
}

void cell_text(const char *bytes, uint32_t len, CellText *out) {
  out->disputed = false;
  out->tab = false;
  if (len == 0) return set_text(out, " ", 1, 1);
  unsigned char lead = static_cast<unsigned char>(bytes[0]);
  if (len == 1 && lead < 0x80) {
    if (lead == '\t') {
      out->tab = true;
      return set_text(out, " ", 1, 1);
    }
    if (lead < 0x20 || lead == 0x7F) {
      char picture[3];
      control_picture(lead, picture);
      return set_text(out, picture, 3, 1);
    }
    return set_text(out, bytes, 1, 1);
  }
  uint32_t n = 0, cells = 0, widths = 0, first = 0;
  bool after_zwj = false;
  for (uint32_t pos = 0; pos < len;) {
    char picture[3];
    Piece p = piece_at(bytes + pos, len - pos, picture, &out->disputed);
    // Room is kept for the circle a cluster without cells gets.
    if (n + p.len > CELL_TEXT_MAX - 1 - 3) break;
    int w = after_zwj ? 0 : p.width;
    if (pos == 0) first = p.cp;
    if (w > 0 && ++widths > 1) out->disputed = true;
    memcpy(out->text + n, p.bytes, p.len);
    n += p.len;
    cells += static_cast<uint32_t>(w);
    after_zwj = p.cp == ZWJ;
    pos += p.consumed;
  }
  while (n >= 3 && memcmp(out->text + n - 3, ZWJ_BYTES, 3) == 0) n -= 3;
  if (cells == 0) {
    // Nothing the terminal would give a cell of its own: a mark goes on a
    // dotted circle, an invisible character shows as the circle alone.
    if (is_mark(first)) {
      memmove(out->text + 3, out->text, n);
      memcpy(out->text, DOTTED_CIRCLE, 3);
      n += 3;
    } else {
      memcpy(out->text, DOTTED_CIRCLE, 3);
      n = 3;
    }
    cells = 1;
  }
  out->text[n] = '\0';
  out->len = n;
  out->cells = cells;
}

uint32_t text_cells(const char *text, size_t len) {
  uint32_t cells = 0;
  CellText look;
  for (size_t at = 0; at < len;) {
    size_t n = grapheme_next_character_break_utf8(text + at, len - at);
    if (n == 0) break;
    cell_text(text + at, static_cast<uint32_t>(n < CELL_TEXT_MAX ? n : CELL_TEXT_MAX), &look);
    cells += look.tab ? 1 : look.cells;
    at += n;
  }
  return cells;
}

void append_safe(std::string &out, const char *text, size_t len) {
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
    } else if (b < 0x80) {
      char picture[3];
      control_picture(b, picture);
      out.append(picture, 3);
      i++;
    } else {
      uint_least32_t cp;
      size_t n = grapheme_decode_utf8(text + i, len - i, &cp);
      if (n > len - i) {
        out += REPLACEMENT; // cut short by the end of the text: one subpart
        i = len;
      } else if ((cp == 0xFFFD && !(n == 3 && b == 0xEF)) || (cp >= 0x80 && cp <= 0x9F)) {
        out += REPLACEMENT;
        i += n;
      } else {
        out.append(text + i, n);
        i += n;
      }
    }
  }
}
