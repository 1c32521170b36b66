// Invariant checker and small helpers for tests and fuzzers of the rope.
#pragma once

#include <cstdint>
#include <string>

#include "invariants.h"
#include "rope.h"

// "" when every invariant of the rope holds (rope_invariants, leaves' bytes
// included), else the first violation and where it lies. A null rope passes.
std::string check_rope(const Knot *rope);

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
