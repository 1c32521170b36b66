/* Terminal display width of Unicode text, code point by code point, with the
 * context that emoji sequences and flags need. */
#ifndef KNOT_UNICODE_WIDTH_H
#define KNOT_UNICODE_WIDTH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  WIDTH_STATE_DEFAULT = 0,
  WIDTH_STATE_LINE_FEED = 1,
  WIDTH_STATE_EMOJI_MODIFIER = 2,
  WIDTH_STATE_REGIONAL_INDICATOR = 3,
  WIDTH_STATE_REGIONAL_INDICATOR_PAIR = 4,
  WIDTH_STATE_EMOJI = 5,
  WIDTH_STATE_ZWJ = 6,
  WIDTH_STATE_ZWJ_KEYCAP = 7,
  WIDTH_STATE_ZWJ_REGIONAL_INDICATOR = 8,
  WIDTH_STATE_ZWJ_TAG = 9,
  WIDTH_STATE_ZWJ_JOINED = 10
} width_state_t;

typedef struct {
  width_state_t state;
  uint_least32_t last_codepoint;
} unicode_width_state_t;

/* Both set the caller-owned state to DEFAULT with no previous code point. A
 * null state fails the assertion "state != NULL" and ends the program. */
void unicode_width_init(unicode_width_state_t *state);
void unicode_width_reset(unicode_width_state_t *state);
/* Columns this code point adds (0..3, adjusted by +1/-1 for variation
 * selectors), or -1 for a control character, which leaves the state as it
 * was. Values beyond U+10FFFF count 1. Asserts state != NULL like init. */
int unicode_width_process(unicode_width_state_t *state, uint_least32_t codepoint);
/* Columns of a control character's visible form (2 or 4), else -1. */
int unicode_width_control_char(uint_least32_t codepoint);

#ifdef __cplusplus
}
#endif

#endif
