/* The width library's generated tables (width_tables.c), private to it. */
#ifndef KNOT_WIDTH_TABLES_H
#define KNOT_WIDTH_TABLES_H

#include <stdint.h>

/* Width class (0..3) of code point c: two bits of
 * WIDTH_LEAVES[leaf * 32 + ((c >> 2) & 31)], where
 * leaf = WIDTH_MIDDLE[WIDTH_ROOT[c >> 13] * 64 + ((c >> 7) & 63)]. */
extern const uint8_t WIDTH_ROOT[256];
extern const uint8_t WIDTH_MIDDLE[16 * 64];
extern const uint8_t WIDTH_LEAVES[158 * 32];

/* Emoji presentation starts: 7 rows of 1024 bits for the blocks U+0000,
 * U+2000, U+2400, U+2800, U+3000, U+1F000 and U+1F400. */
extern const uint8_t bitmap[7 * 128];

/* Emoji modifier bases of one high part (code point >> 8): count sorted,
 * disjoint ranges [lo[i], hi[i]] of the low byte. */
typedef struct {
  uint32_t high;
  const uint8_t *lo;
  const uint8_t *hi;
  uint8_t count;
} ModifierBasePage;

extern const ModifierBasePage MODIFIER_BASE_PAGES[8];

#endif
