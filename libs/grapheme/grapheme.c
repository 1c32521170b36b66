/* Extended grapheme clusters and UTF-8 decoding on top of utf8proc. */
#include "grapheme.h"

#include <utf8proc.h>

#define REPLACEMENT_CHARACTER 0xFFFDu

static int is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

/* Bytes a sequence with this lead byte takes, 0 for a byte that cannot lead.
 * C0, C1 and F5 to F7 lead sequences of their length; their values are then
 * refused as overlong or beyond U+10FFFF, so the whole sequence is consumed. */
static size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

size_t grapheme_decode_utf8(const char *str, size_t len, uint_least32_t *cp) {
  *cp = REPLACEMENT_CHARACTER;
  if (!str || len == 0) return 0;
  const unsigned char *s = (const unsigned char *)str;
  if (s[0] < 0x80) {
    *cp = s[0];
    return 1;
  }
  size_t need = sequence_length(s[0]);
  if (need == 0) return 1;
  /* Stop at the first byte that is not a continuation: the malformed prefix
   * ends there, and a terminating NUL is never read past. */
  for (size_t i = 1; i < need; i++) {
    if (i >= len) return need;
    if (!is_continuation(s[i])) return i;
  }
  /* The bytes are in place; utf8proc refuses overlong forms, surrogates and
   * values beyond U+10FFFF, which consume the whole sequence. */
  utf8proc_int32_t value = -1;
  if (utf8proc_iterate(s, (utf8proc_ssize_t)need, &value) == (utf8proc_ssize_t)need) *cp = (uint_least32_t)value;
  return need;
}

/* One well-formed code point at s into *cp and its length, or 0 when s starts
 * malformed or cut-short input (which the caller treats as a lone byte). */
static size_t decode_valid(const char *s, size_t len, uint_least32_t *cp) {
  size_t n = grapheme_decode_utf8(s, len, cp);
  if (n > len) return 0;
  /* U+FFFD written out (EF BF BD) is a character like any other. */
  if (*cp == REPLACEMENT_CHARACTER && !(n == 3 && (unsigned char)s[0] == 0xEF)) return 0;
  return n;
}

size_t grapheme_next_character_break_utf8(const char *str, size_t len) {
  if (!str || len == 0) return 0;
  const unsigned char *s = (const unsigned char *)str;
  int up_to_nul = len == SIZE_MAX;
  if (up_to_nul && s[0] == 0) return 0;
  /* Two ASCII characters always break apart, but for CR LF; a NUL ahead is
   * ASCII too, so this never looks past the terminator. */
  if (s[0] < 0x80 && (len == 1 || (s[1] < 0x80 && !(s[0] == '\r' && s[1] == '\n')))) return 1;

  uint_least32_t prev;
  size_t off = decode_valid(str, len, &prev);
  if (off == 0) return 1;
  /* A fresh state per cluster: the caller may start anywhere. */
  utf8proc_int32_t state = 0;
  while (off < len) {
    if (up_to_nul && s[off] == 0) break;
    uint_least32_t next;
    size_t n = decode_valid(str + off, len - off, &next);
    if (n == 0) break; /* a malformed byte is a cluster of its own */
    if (utf8proc_grapheme_break_stateful((utf8proc_int32_t)prev, (utf8proc_int32_t)next, &state)) break;
    prev = next;
    off += n;
  }
  return off;
}
