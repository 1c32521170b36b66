// Random ropes with their text as a std::string, for comparison tests and fuzzers.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "rope.h"

struct RandomRope {
  Knot *root;        // owned by the caller: free_rope
  std::string text;  // the same bytes as the rope
};

// A random text drawn from alphabet of about target_size bytes, loaded and then
// shaped by random inserts and erases, so that leaves have every fill level,
// some leaves are empty, and newlines fall on leaf ends. Null root on failure.
RandomRope make_random_rope(std::mt19937 &rng, uint32_t chunk_size, size_t target_size,
                            const std::string &alphabet);

// Random bytes drawn from alphabet.
std::string random_text(std::mt19937 &rng, size_t len, const std::string &alphabet);

// Empties one leaf chosen at random, with an erase of exactly its bytes, and
// mirrors that in text.
void empty_random_leaf(std::mt19937 &rng, RandomRope *rope);
