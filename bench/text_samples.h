// Sample texts for the text-measurement benchmarks: ASCII, accented Latin,
// CJK and emoji-heavy UTF-8, repeated to a wanted size.
#pragma once

#include <string>

// Pieces the samples repeat; each ends on a cluster boundary.
inline const char *const ASCII_PIECE = "The quick brown fox jumps over the lazy dog; 0123456789.\n";
// Precomposed letters and letters with combining marks (e + U+0301, a + U+0308).
inline const char *const LATIN_PIECE =
    "Caf\xC3\xA9 na\xC3\xAFve r\xC3\xA9sum\xC3\xA9 e\xCC\x81t\xC3\xA9 a\xCC\x88rger \xC3\xBC"
    "ber Stra\xC3\x9F"
    "e.\n";
inline const char *const CJK_PIECE =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE7\xAB\xA0\xE3\x80\x82"
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6\n";
// Faces, a skin tone, a ZWJ family, a flag, a heart with its selector, words.
inline const char *const EMOJI_PIECE =
    "\xF0\x9F\x98\x80 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ok \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"
    "\xE2\x80\x8D\xF0\x9F\x91\xA7\xEF\xB8\x8F \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8 \xE2\x9D\xA4\xEF\xB8\x8F"
    " hi \xF0\x9F\x8E\x89\xF0\x9F\x8E\x89\n";

// piece repeated until the text holds at least bytes bytes.
inline std::string repeat_to(const char *piece, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}
