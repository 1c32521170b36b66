/* Extended grapheme clusters and UTF-8 decoding on top of utf8proc. */
#ifndef KNOT_GRAPHEME_H
#define KNOT_GRAPHEME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Byte length of the extended grapheme cluster starting at str, reading at
 * most len bytes (SIZE_MAX: up to the terminating NUL). 0 only for empty
 * input; a NUL byte always starts a new cluster; a malformed byte is a
 * cluster of its own. */
size_t grapheme_next_character_break_utf8(const char *str, size_t len);

/* Decodes one code point into *cp and returns the bytes it used. Malformed
 * input gives U+FFFD and consumes the malformed prefix (at least 1 byte); a
 * sequence cut short by len gives U+FFFD and returns the length it would
 * need; len 0 returns 0 and stores U+FFFD. */
size_t grapheme_decode_utf8(const char *str, size_t len, uint_least32_t *cp);

#ifdef __cplusplus
}
#endif

#endif
