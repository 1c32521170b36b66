// Terminal columns of a UTF-8 string, fed code point by code point through the
// width library so that emoji sequences and flags are measured whole.
#include <cstring>

#include "grapheme.h"
#include "ui.h"
#include "unicode_width.h"

int display_width(const char *str) {
  if (!str || str[0] == '\0') return 0;
  // A leading TAB stands for an indented line: one fixed tab stop.
  if (str[0] == '\t') return 4;
  const size_t len = strlen(str);
  unicode_width_state_t state;
  unicode_width_init(&state);
  int total = 0;
  for (size_t pos = 0; pos < len; pos++) {
    const unsigned char byte = static_cast<unsigned char>(str[pos]);
    int width;
    if (byte < 0x80) {
      width = unicode_width_process(&state, byte);
    } else {
      uint_least32_t cp;
      size_t n = grapheme_decode_utf8(str + pos, len - pos, &cp);
      // A lone malformed byte takes no column; a sequence cut short by the
      // end moves pos past len and ends the measurement.
      if (n <= 1) continue;
      width = unicode_width_process(&state, cp);
      pos += n - 1;
    }
    // Controls (-1) and a text selector's -1 never lower the total.
    if (width > 0) total += width;
  }
  return total;
}
