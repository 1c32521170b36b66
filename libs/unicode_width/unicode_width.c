/* Placeholder until the width tables land. */
#include "unicode_width.h"

void unicode_width_init(unicode_width_state_t *state) {
  state->state = WIDTH_STATE_DEFAULT;
  state->last_codepoint = 0;
}
void unicode_width_reset(unicode_width_state_t *state) { unicode_width_init(state); }
int unicode_width_process(unicode_width_state_t *state, uint_least32_t codepoint) {
  state->last_codepoint = codepoint;
  return 1;
}
int unicode_width_control_char(uint_least32_t codepoint) {
  (void)codepoint;
  return -1;
}
