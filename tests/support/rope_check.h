// Invariant checker and small helpers for tests and fuzzers of the rope.
#pragma once

#include <cstdint>
#include <string>

#include "rope.h"

// "" when every invariant of the rope holds, else a description of the first
// violation: leaves have no children and depth 0, inner nodes two children;
// counts are the sums of the children's and depth is 1 + the larger, and the
// children's depths differ by at most 1; a leaf holds at most chunk_size bytes
// and line_count counts its newline bytes, and only the root of an empty rope
// is an empty leaf; the height stays within rope_depth_bound of the leaf
// count. A null rope passes.
std::string check_rope(const Knot *rope);

// Largest height accepted for a rope of `leaves` leaves: 1.5 log2(leaves) + 2,
// above what height balance allows (about 1.44 log2), and below the iterators'
// stack of 64.
uint32_t rope_depth_bound(uint32_t leaves);

uint32_t rope_leaf_count(const Knot *rope);

// check_rope, and what a freshly loaded rope adds: every leaf but the last
// holds exactly chunk_size - chunk_size / 16 bytes (the last at most that,
// and at least one unless it is the only leaf), and the height is the least
// that many leaves allow.
std::string check_loaded(const Knot *rope);

// The whole text (read through the public read); "" for a null rope.
std::string rope_text(Knot *rope);

// A rope of 2^levels references to one leaf of leaf_bytes bytes (no newlines):
// a text of up to 4 GiB in a few KiB, for tests of the 32-bit limit. Only
// operations that refuse before changing anything may be applied to it.
// Release with free_shared_rope.
Knot *shared_leaf_rope(uint32_t levels, uint32_t leaf_bytes);
void free_shared_rope(Knot *rope);
