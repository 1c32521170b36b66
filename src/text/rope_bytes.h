// Byte scans shared by the rope's source files (not part of the public header).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "rope.h"

// Both children null (invariant 1 of rope_invariants.h: never just one).
inline bool knot_is_leaf(const Knot *node) { return !node->left && !node->right; }

// Zero bytes of x as set high bits, one per byte, with no carries between bytes.
inline uint64_t zero_byte_marks(uint64_t x) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & low7) + low7) | x | low7);
}

// Number of marked bytes in zero_byte_marks' result, by a multiply: the
// popcount builtin is a slow library call without -mpopcnt.
inline uint32_t count_marks(uint64_t marks) {
  return static_cast<uint32_t>(((marks >> 7) * 0x0101010101010101ULL) >> 56);
}

// Newline bytes among p[0, n). Loading and editing count every byte they
// touch, so this runs at close to memory speed: sixteen bytes a step with SSE2
// (per-lane counters summed every 255 steps), else eight with the word trick.
inline uint32_t count_newlines(const char *p, uint64_t n) {
  uint64_t count = 0;
  uint64_t i = 0;
#ifdef __SSE2__
  const __m128i newline = _mm_set1_epi8('\n');
  while (i + 16 <= n) {
    __m128i lanes = _mm_setzero_si128();
    uint64_t steps = std::min<uint64_t>((n - i) / 16, 255);
    for (uint64_t s = 0; s < steps; s++, i += 16) {
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, newline));
    }
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  const uint64_t newlines = 0x0A0A0A0A0A0A0A0AULL;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, p + i, 8);
    count += count_marks(zero_byte_marks(word ^ newlines));
  }
  for (; i < n; i++) count += p[i] == '\n';
  return static_cast<uint32_t>(count);
}

// Index in p[0, n) of newline number k (counted from 0), or -1. Blocks of 64
// bytes whose newlines all come before the k-th are skipped by their count.
inline int64_t nth_newline_in(const char *p, uint32_t n, uint32_t k) {
  uint32_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint32_t here = count_newlines(p + i, 64);
    if (k < here) break;
    k -= here;
  }
  for (; i < n; i++) {
    if (p[i] != '\n') continue;
    if (k == 0) return i;
    k--;
  }
  return -1;
}
