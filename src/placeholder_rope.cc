// Placeholder until the rope lands: one leaf holding the whole text.
#include <cstdlib>
#include <cstring>

#include "rope.h"

uint32_t optimal_chunk_size(uint64_t) { return 8192; }

Knot *load(const char *src, uint32_t len, uint32_t chunk_size) {
  (void)chunk_size;
  Knot *leaf = static_cast<Knot *>(calloc(1, sizeof(Knot) + len + 1));
  if (!leaf) return nullptr;
  leaf->chunk_size = len;
  leaf->char_count = len;
  memcpy(knot_data(leaf), src, len);
  return leaf;
}

void free_rope(Knot *rope) { free(rope); }
