// Byte scans shared by the rope's source files (not part of the public header).
#pragma once

#include <cstdint>
#include <cstring>

#include "rope.h"

inline bool knot_is_leaf(const Knot *node) { return !node->left && !node->right; }

// Zero bytes of x as set high bits, one per byte, with no carries between bytes.
inline uint64_t zero_byte_marks(uint64_t x) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
  return ~(((x & low7) + low7) | x | low7);
}

// Newline bytes among p[0, n), eight at a time: loading and editing count every
// byte they touch, so this runs at close to memory speed.
inline uint32_t count_newlines(const char *p, uint64_t n) {
  const uint64_t newlines = 0x0A0A0A0A0A0A0A0AULL;
  uint64_t count = 0;
  uint64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, p + i, 8);
    count += static_cast<uint64_t>(__builtin_popcountll(zero_byte_marks(word ^ newlines)));
  }
  for (; i < n; i++) count += p[i] == '\n';
  return static_cast<uint32_t>(count);
}

// Index in p[0, n) of newline number k (counted from 0), or -1. Whole words
// whose newlines all come before the k-th are skipped by their count.
inline int64_t nth_newline_in(const char *p, uint32_t n, uint32_t k) {
  const uint64_t newlines = 0x0A0A0A0A0A0A0A0AULL;
  uint32_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    memcpy(&word, p + i, 8);
    uint32_t here = static_cast<uint32_t>(__builtin_popcountll(zero_byte_marks(word ^ newlines)));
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
