/* Extended grapheme clusters and UTF-8 decoding on top of utf8proc. */
#include "grapheme.h"

#include <utf8proc.h>

#define REPLACEMENT_CHARACTER 0xFFFDu

size_t grapheme_decode_utf8(const char *str, size_t len, uint_least32_t *cp) {
  *cp = REPLACEMENT_CHARACTER;
  if (!str || len == 0) return 0;
  const unsigned char *s = (const unsigned char *)str;
  unsigned char lead = s[0];
  if (lead < 0x80) {
    *cp = lead;
    return 1;
  }
  /* The bytes a lead needs and the range its second byte must lie in: the
   * narrowed ranges refuse overlong forms (E0, F0), surrogates (ED) and
   * values beyond U+10FFFF (F4) at the first byte that shows them. */
  size_t need;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1; /* never a lead: a subpart of its own */
  }
  uint_least32_t value = lead & (0x7Fu >> need);
  for (size_t i = 1; i < need; i++) {
    if (i >= len) return need;
    unsigned char b = s[i];
    /* A terminating NUL fails this test too, so it is never read past. */
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return i;
    value = (value << 6) | (b & 0x3Fu);
  }
  *cp = value;
  return need;
}

/* One code point at s: its length, or 0 with *cut set when len cut it short,
 * or 0 with *cut clear for a maximal ill-formed subpart (whose length is
 * then in *bad). */
static size_t decode_valid(const char *s, size_t len, uint_least32_t *cp, int *cut, size_t *bad) {
  size_t n = grapheme_decode_utf8(s, len, cp);
  *cut = n > len;
  *bad = n;
  if (*cut) return 0;
  /* U+FFFD written out (EF BF BD) is a character like any other. */
  if (*cp == REPLACEMENT_CHARACTER && !(n == 3 && (unsigned char)s[0] == 0xEF)) return 0;
  return n;
}

size_t grapheme_cluster_start(grapheme_cluster_t *c, const char *str, size_t len, int *ended) {
  uint_least32_t cp;
  int cut;
  size_t bad;
  size_t n = decode_valid(str, len, &cp, &cut, &bad);
  c->prev = cp;
  c->state = 0;
  if (n == 0) {
    *ended = 1;
    return cut ? len : bad;
  }
  *ended = 0;
  return n;
}

/* U+0300 to U+036F, the combining diacritical marks, at s: CC 80..BF or
 * CD 80..AF. */
static int is_diacritic_at(const unsigned char *s, size_t left) {
  return left >= 2 &&
         ((s[0] == 0xCC && s[1] >= 0x80 && s[1] <= 0xBF) || (s[0] == 0xCD && s[1] >= 0x80 && s[1] <= 0xAF));
}

size_t grapheme_cluster_continue(grapheme_cluster_t *c, const char *str, size_t len, int final, int *ended) {
  const unsigned char *s = (const unsigned char *)str;
  size_t off = 0;
  *ended = 0;
  while (off < len) {
    /* A diacritic after a diacritic never breaks and leaves the break state
     * as it was, so a long stack of them costs two byte tests each. */
    if (c->prev >= 0x300 && c->prev <= 0x36F) {
      while (is_diacritic_at(s + off, len - off)) off += 2;
      if (off >= len) break;
    }
    uint_least32_t next;
    int cut;
    size_t bad;
    size_t n = decode_valid(str + off, len - off, &next, &cut, &bad);
    if (n == 0) {
      /* A malformed subpart is a cluster of its own; a cut sequence waits
       * for more bytes unless the text ends there. */
      if (!cut || final) *ended = 1;
      return off;
    }
    if (utf8proc_grapheme_break_stateful((utf8proc_int32_t)c->prev, (utf8proc_int32_t)next, &c->state)) {
      *ended = 1;
      return off;
    }
    c->prev = next;
    off += n;
  }
  if (final) *ended = 1;
  return off;
}

size_t grapheme_next_character_break_utf8(const char *str, size_t len) {
  if (!str || len == 0) return 0;
  const unsigned char *s = (const unsigned char *)str;
  if (len == SIZE_MAX && s[0] == 0) return 0;
  /* Two ASCII characters always break apart, but for CR LF; a NUL ahead is
   * ASCII too, so this never looks past the terminator. */
  if (s[0] < 0x80 && (len == 1 || (s[1] < 0x80 && !(s[0] == '\r' && s[1] == '\n')))) return 1;
  /* A fresh state per cluster: the caller may start anywhere. A NUL always
   * breaks (it is a control), so the terminated form stops at it. */
  grapheme_cluster_t c;
  int ended;
  size_t off = grapheme_cluster_start(&c, str, len, &ended);
  if (ended) return off;
  return off + grapheme_cluster_continue(&c, str + off, len - off, 1, &ended);
}
