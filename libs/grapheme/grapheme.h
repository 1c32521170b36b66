/* Extended grapheme clusters and UTF-8 decoding on top of utf8proc.
 *
 * Malformed UTF-8 follows one rule everywhere (this decoder serves the
 * screen's gate as well): each maximal ill-formed subpart, the longest run
 * of bytes that starts like a well-formed sequence but is cut off by a byte
 * that cannot follow, stands for one U+FFFD. A byte that can never start a
 * sequence (80 to C1, F5 to FF) is a subpart of its own: C0 80 is two
 * subparts, E2 82 41 is one (E2 82) before the A, ED A0 80 is three. */
#ifndef KNOT_GRAPHEME_H
#define KNOT_GRAPHEME_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Byte length of the extended grapheme cluster starting at str, reading at
 * most len bytes (SIZE_MAX: up to the terminating NUL). 0 only for empty
 * input; a NUL byte always starts a new cluster; a maximal ill-formed
 * subpart is a cluster of its own, as is a sequence cut short by len. */
size_t grapheme_next_character_break_utf8(const char *str, size_t len);

/* Decodes one code point into *cp and returns the bytes it used. Malformed
 * input gives U+FFFD and consumes its maximal ill-formed subpart (at least
 * 1 byte); a sequence cut short by len gives U+FFFD and returns the length it
 * would need (more than len), so that a caller reading through windows can
 * tell a cut from an error; len 0 returns 0 and stores U+FFFD. */
size_t grapheme_decode_utf8(const char *str, size_t len, uint_least32_t *cp);

/* A cluster being measured piece by piece, for clusters longer than any
 * window a caller wants to hold (a letter under a million accents). */
typedef struct {
  uint_least32_t prev; /* last code point taken */
  int32_t state;       /* utf8proc's break state */
} grapheme_cluster_t;

/* Starts a cluster at str: takes its first code point (a maximal ill-formed
 * subpart, or a sequence cut short by len, ends the cluster at once). Returns
 * the bytes taken, and sets *ended when the cluster ends there. len > 0. */
size_t grapheme_cluster_start(grapheme_cluster_t *c, const char *str, size_t len, int *ended);

/* Takes the code points of str[0, len) that continue the cluster; returns the
 * bytes taken and sets *ended once a code point starts the next cluster
 * (which is not taken). A sequence cut short by len is not taken: with final
 * nonzero it ends the cluster (len is the end of the text), otherwise the
 * caller continues from the returned offset with more bytes. */
size_t grapheme_cluster_continue(grapheme_cluster_t *c, const char *str, size_t len, int final, int *ended);

#ifdef __cplusplus
}
#endif

#endif
