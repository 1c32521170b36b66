/* Placeholder until the cluster functions land: one byte per cluster. */
#include "grapheme.h"

size_t grapheme_next_character_break_utf8(const char *str, size_t len) {
  return (len == 0 || !str) ? 0 : 1;
}

size_t grapheme_decode_utf8(const char *str, size_t len, uint_least32_t *cp) {
  if (len == 0 || !str) {
    *cp = 0xFFFD;
    return 0;
  }
  *cp = (unsigned char)str[0];
  return 1;
}
