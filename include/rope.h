// The text buffer: a height-balanced rope of fixed-capacity byte leaves, with
// its line index, forward iterators and regular-expression search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// One node of the rope. A leaf (depth 0, no children) is followed in the same
// malloc block by room for chunk_size bytes of text plus one spare byte (the
// leaf iterator writes a NUL there); reach it with knot_data().
struct Knot {
  Knot *left;
  Knot *right;
  uint8_t depth;
  uint32_t chunk_size;
  uint32_t line_count;
  uint32_t char_count;
};

inline char *knot_data(Knot *leaf) { return reinterpret_cast<char *>(leaf + 1); }
inline const char *knot_data(const Knot *leaf) { return reinterpret_cast<const char *>(leaf + 1); }

// Leaf capacity for a buffer of `size` bytes: a power of two from 64 to 8192.
uint32_t optimal_chunk_size(uint64_t size);

// A new rope holding a copy of src[0, len) in leaves filled to 15/16 of
// chunk_size (0 takes optimal_chunk_size(len)); null if an allocation fails,
// with whatever was built released.
Knot *load(const char *src, uint32_t len, uint32_t chunk_size);

// insert, erase, split and concat consume the ropes they are given: the caller
// replaces its root with the result and never touches the old pointer again.
// A failed operation never leaves a dangling or half-linked node.

// The rope with len bytes inserted at pos (a pos past the end appends). Null for
// a null rope. On allocation failure the returned rope holds the old text.
Knot *insert(Knot *rope, uint32_t pos, const char *bytes, uint32_t len);
// The rope without [pos, pos + len), cut at the end; never allocates, and an
// emptied rope is one empty leaf, never null.
Knot *erase(Knot *rope, uint32_t pos, uint32_t len);
// Bytes [0, pos) through left_out and [pos, end) through right_out (pos past the
// end is clamped); no rebalancing. A null rope gives two nulls. On allocation
// failure *left_out is the whole rope, unchanged, and *right_out is null.
void split(Knot *rope, uint32_t pos, Knot **left_out, Knot **right_out);
// The concatenation of a and b (either may be null; an empty one is freed). On
// allocation failure the result is null and a and b are left to the caller as
// they were.
Knot *concat(Knot *a, Knot *b);
// At most one single or double rotation restoring the height balance of node,
// whose children are balanced; returns the node to put in its place.
Knot *balance(Knot *node);

// A malloc'd, NUL-terminated copy of up to len bytes from pos (cut at the end
// of the text); the caller frees it. Null for a null rope or on failure.
char *read(Knot *rope, uint32_t pos, uint32_t len);

void free_rope(Knot *rope);

// --- line index ---

// Byte offset where `line` starts; through len_out (may be null) its length,
// newline included. Lines past the last map to the end with length 0.
uint32_t line_to_byte(Knot *rope, uint32_t line, uint32_t *len_out);
// Number of the line holding byte pos (newlines strictly before pos).
uint32_t byte_to_line(Knot *rope, uint32_t pos);

// --- iterators: valid only while the rope is unchanged; release with free ---

struct LineIterator {
  Knot *leaf;
  uint8_t stack_size;
  uint32_t offset;
  uint32_t line;
  Knot *stack[64];
};

struct LeafIterator {
  Knot *leaf;
  uint8_t stack_size;
  Knot *stack[64];
};

struct ByteIterator {
  LeafIterator *leaves;
  uint32_t offset;
  uint32_t leaf_start;
  uint32_t leaf_size;
  char *leaf_bytes;
};

// Null if the rope is null, line > line_count, the rope is too deep for the
// stack, or allocation fails.
LineIterator *begin_l_iter(Knot *rope, uint32_t line);
// The next line as a malloc'd NUL-terminated copy, its newline included when it
// has one; through len_out (may be null) its length. Null when no bytes are left.
char *next_line(LineIterator *it, uint32_t *len_out = nullptr);

LeafIterator *begin_k_iter(Knot *rope);
// The current leaf's own bytes, NUL-terminated in place (not to be freed);
// through len_out its byte count. Null when exhausted.
char *next_leaf(LeafIterator *it, uint32_t *len_out = nullptr);

// One block: the ByteIterator and the LeafIterator it draws from, so that a
// plain free() of the ByteIterator releases both. Null on allocation failure or
// for a rope too deep for the stack; a null rope gives an empty iteration.
ByteIterator *begin_b_iter(Knot *rope);
// The next byte of the text; 0 at the end and on every call after it. A NUL is
// an ordinary byte of the text: pass ended (may be null) to tell the two apart,
// it is set to true only when the text is exhausted.
char next_byte(ByteIterator *it, bool *ended = nullptr);

// --- search ---

// Every match of a PCRE2 pattern, as (start offset, length) pairs in order.
std::vector<std::pair<uint64_t, uint64_t>> search_rope(Knot *rope, const char *pattern);
