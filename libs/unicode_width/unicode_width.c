/* Terminal display width per code point: the generated class tables and the
 * state machine that keeps emoji sequences and flags from being counted
 * character by character. */
#include "unicode_width.h"

/* A null state is a caller's programming error and must stop the program in
 * every build, optimised ones included. */
#undef NDEBUG
#include <assert.h>
#include <stddef.h>

#include "width_tables.h"

#define LINE_FEED 0x0Au
#define CARRIAGE_RETURN 0x0Du
#define ZERO_WIDTH_JOINER 0x200Du
#define KEYCAP 0x20E3u
#define TEXT_SELECTOR 0xFE0Eu
#define EMOJI_SELECTOR 0xFE0Fu
#define CANCEL_TAG 0xE007Fu

static int is_regional_indicator(uint_least32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
static int is_skin_tone(uint_least32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }

/* Tag digits and small letters, as in subdivision flags. */
static int is_tag_spec(uint_least32_t c) { return (c >= 0xE0030 && c <= 0xE0039) || (c >= 0xE0061 && c <= 0xE007A); }

static int is_control(uint_least32_t c) {
  return (c < 0x20 && c != LINE_FEED && c != CARRIAGE_RETURN) || (c >= 0x7F && c <= 0x9F);
}

/* Columns of code point c alone: its class from the tables, class 3 resolved.
 * Values beyond Unicode never reach the tables. */
static int lookup_width(uint_least32_t c) {
  if (c > 0x10FFFF) return 1;
  unsigned leaf = WIDTH_MIDDLE[WIDTH_ROOT[c >> 13] * 64u + ((c >> 7) & 63u)];
  int cls = (WIDTH_LEAVES[leaf * 32u + ((c >> 2) & 31u)] >> (2u * (c & 3u))) & 3;
  if (cls != 3) return cls;
  if (is_skin_tone(c)) return 2;
  if (is_regional_indicator(c)) return 1;
  if (c == TEXT_SELECTOR || c == EMOJI_SELECTOR) return 0;
  if (c == LINE_FEED) return 1;
  if (c == 0x17D8) return 3;
  return 2;
}

/* Row of the presentation bitmap for c's 1024-code-point block, or -1. */
static int bitmap_row(uint_least32_t c) {
  switch (c >> 10) {
  case 0x00: return 0;
  case 0x08: return 1;
  case 0x09: return 2;
  case 0x0A: return 3;
  case 0x0C: return 4;
  case 0x7C: return 5;
  case 0x7D: return 6;
  default: return -1;
  }
}

/* Characters that take the emoji and text variation selectors. */
static int is_emoji_presentation_start(uint_least32_t c) {
  int row = bitmap_row(c);
  if (row < 0) return 0;
  return (bitmap[row * 128 + ((c & 1023u) >> 3)] >> (c & 7u)) & 1;
}

static int is_emoji_modifier_base(uint_least32_t c) {
  const uint_least32_t high = c >> 8;
  const unsigned low = c & 0xFFu;
  for (size_t p = 0; p < sizeof(MODIFIER_BASE_PAGES) / sizeof(MODIFIER_BASE_PAGES[0]); p++) {
    const ModifierBasePage *page = &MODIFIER_BASE_PAGES[p];
    if (page->high != high) continue;
    size_t lo = 0, hi = page->count;
    while (lo < hi) {
      size_t mid = lo + (hi - lo) / 2;
      if (low < page->lo[mid]) hi = mid;
      else if (low > page->hi[mid]) lo = mid + 1;
      else return 1;
    }
    return 0;
  }
  return 0;
}

void unicode_width_init(unicode_width_state_t *state) {
  assert(state != NULL);
  state->state = WIDTH_STATE_DEFAULT;
  state->last_codepoint = 0;
}

void unicode_width_reset(unicode_width_state_t *state) {
  assert(state != NULL);
  state->state = WIDTH_STATE_DEFAULT;
  state->last_codepoint = 0;
}

/* What the current code point does: its columns, the state it leads to and
 * the variation selector's correction. */
typedef struct {
  int width;
  width_state_t next;
  int adjust;
} Step;

static Step step_of(int width, width_state_t next) {
  Step s = {width, next, 0};
  return s;
}

/* The state's own answer for c, or the base step when no row of the state
 * matches. */
static Step transition(const unicode_width_state_t *state, uint_least32_t c, Step base) {
  const uint_least32_t last = state->last_codepoint;
  switch (state->state) {
  case WIDTH_STATE_DEFAULT:
    if (c == CARRIAGE_RETURN) return step_of(0, WIDTH_STATE_DEFAULT);
    if (c == EMOJI_SELECTOR || c == TEXT_SELECTOR) {
      Step s = step_of(0, WIDTH_STATE_DEFAULT);
      if (last != 0 && is_emoji_presentation_start(last)) s.adjust = c == EMOJI_SELECTOR ? 1 : -1;
      return s;
    }
    if (is_skin_tone(c)) return step_of(base.width, WIDTH_STATE_EMOJI_MODIFIER);
    if (is_regional_indicator(c)) return step_of(1, WIDTH_STATE_REGIONAL_INDICATOR);
    if (c > 0x1EFFF || is_emoji_presentation_start(c)) return step_of(base.width, WIDTH_STATE_EMOJI);
    return base;
  case WIDTH_STATE_LINE_FEED:
    if (c == CARRIAGE_RETURN) return step_of(0, WIDTH_STATE_DEFAULT);
    return base;
  case WIDTH_STATE_EMOJI_MODIFIER:
    if (is_emoji_modifier_base(c)) return step_of(0, WIDTH_STATE_EMOJI);
    return base;
  case WIDTH_STATE_REGIONAL_INDICATOR:
    if (is_regional_indicator(c)) return step_of(1, WIDTH_STATE_REGIONAL_INDICATOR_PAIR);
    return base;
  case WIDTH_STATE_REGIONAL_INDICATOR_PAIR:
    if (is_regional_indicator(c)) return step_of(0, WIDTH_STATE_REGIONAL_INDICATOR);
    return base;
  case WIDTH_STATE_EMOJI:
    if (c == EMOJI_SELECTOR) {
      Step s = step_of(0, WIDTH_STATE_DEFAULT);
      if (lookup_width(last) == 1) s.adjust = 1;
      return s;
    }
    if (c == ZERO_WIDTH_JOINER) return step_of(0, WIDTH_STATE_ZWJ);
    if (is_skin_tone(c)) return step_of(0, WIDTH_STATE_EMOJI_MODIFIER);
    return base;
  case WIDTH_STATE_ZWJ:
    if (c == KEYCAP) return step_of(0, WIDTH_STATE_ZWJ_KEYCAP);
    if (is_regional_indicator(c)) return step_of(0, WIDTH_STATE_ZWJ_REGIONAL_INDICATOR);
    if (c == CANCEL_TAG) return step_of(0, WIDTH_STATE_ZWJ_TAG);
    return step_of(0, WIDTH_STATE_ZWJ_JOINED);
  case WIDTH_STATE_ZWJ_KEYCAP:
  case WIDTH_STATE_ZWJ_JOINED:
    if (c == EMOJI_SELECTOR) return step_of(0, WIDTH_STATE_DEFAULT);
    if (c == ZERO_WIDTH_JOINER) return step_of(0, WIDTH_STATE_ZWJ);
    return step_of(0, WIDTH_STATE_ZWJ_JOINED);
  case WIDTH_STATE_ZWJ_REGIONAL_INDICATOR:
    if (is_regional_indicator(c)) return step_of(1, WIDTH_STATE_REGIONAL_INDICATOR);
    if (c == ZERO_WIDTH_JOINER) return step_of(0, WIDTH_STATE_ZWJ);
    return step_of(0, WIDTH_STATE_ZWJ_JOINED);
  case WIDTH_STATE_ZWJ_TAG:
    if (is_tag_spec(c)) return step_of(0, WIDTH_STATE_ZWJ_TAG);
    if (c == ZERO_WIDTH_JOINER) return step_of(0, WIDTH_STATE_ZWJ);
    return step_of(0, WIDTH_STATE_ZWJ_JOINED);
  }
  return base;
}

/* Printable ASCII that cannot start an emoji (all but # * and digits). */
static int is_plain_ascii(uint_least32_t c) {
  return c >= 0x20 && c <= 0x7E && c != '#' && c != '*' && (c < '0' || c > '9');
}

int unicode_width_process(unicode_width_state_t *state, uint_least32_t codepoint) {
  assert(state != NULL);
  /* Most text: no row of these two states takes plain ASCII, so it is one
   * column and leads to DEFAULT, as the full path below would find. */
  if ((state->state == WIDTH_STATE_DEFAULT || state->state == WIDTH_STATE_LINE_FEED) && is_plain_ascii(codepoint)) {
    state->state = WIDTH_STATE_DEFAULT;
    state->last_codepoint = codepoint;
    return 1;
  }
  if (is_control(codepoint)) {
    state->last_codepoint = codepoint;
    return -1;
  }
  Step base = step_of(1, WIDTH_STATE_DEFAULT);
  if (codepoint == LINE_FEED) {
    base = step_of(0, state->last_codepoint == CARRIAGE_RETURN ? WIDTH_STATE_DEFAULT : WIDTH_STATE_LINE_FEED);
  } else if (codepoint == CARRIAGE_RETURN) {
    base.width = 0;
  } else if (codepoint > 0x7E) {
    base.width = lookup_width(codepoint);
  }
  Step s = transition(state, codepoint, base);
  state->state = s.next;
  state->last_codepoint = codepoint;
  return s.width + s.adjust;
}

int unicode_width_control_char(uint_least32_t codepoint) {
  if (codepoint < 0x20 && codepoint != LINE_FEED && codepoint != CARRIAGE_RETURN) return 2;
  if (codepoint == 0x7F) return 2;
  if (codepoint >= 0x80 && codepoint <= 0x9F) return 4;
  return -1;
}
