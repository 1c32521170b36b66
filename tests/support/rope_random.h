// Random ropes with their text as a std::string, for comparison tests and fuzzers.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "rope.h"

// Frees a test's rope when the test ends, however it ends.
struct Owned {
  Knot *root = nullptr;
  explicit Owned(Knot *r) : root(r) {}
  ~Owned() { free_rope(root); }
  Owned(const Owned &) = delete;
  Owned &operator=(const Owned &) = delete;
};

inline Knot *load_string(const std::string &text, uint32_t chunk_size) {
  return load(text.data(), static_cast<uint32_t>(text.size()), chunk_size);
}

// A rope of text cut the way halving does: while a piece is longer than the
// fill limit (15/16 of chunk_size) it is split at its middle. 61 bytes at
// chunk size 64 give leaves of 30 and 31 bytes, so a test can name the
// boundary (offset 30) its case sits on. Null if an allocation fails.
Knot *load_halving(const std::string &text, uint32_t chunk_size);

struct RandomRope {
  Knot *root;       // owned by the caller: free_rope
  std::string text; // the same bytes as the rope
};

// A random text drawn from alphabet of about target_size bytes, loaded and then
// shaped by random inserts and erases, so that leaves have every fill level,
// some leaves are empty, and newlines fall on leaf ends. Null root on failure.
RandomRope make_random_rope(std::mt19937 &rng, uint32_t chunk_size, size_t target_size, const std::string &alphabet);

// Random bytes drawn from alphabet.
std::string random_text(std::mt19937 &rng, size_t len, const std::string &alphabet);

// Empties one leaf chosen at random, with an erase of exactly its bytes, and
// mirrors that in text.
void empty_random_leaf(std::mt19937 &rng, RandomRope *rope);
