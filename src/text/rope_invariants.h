// The rope's invariants, written down and checkable: the checker that names
// the first broken one. Defined in rope_invariants.cc.
#pragma once

#include <cstdint>

#include "rope.h"

// The first broken invariant a checker found.
struct Fault {
  const char *what = nullptr; // a fixed description; null while every invariant holds
  char where[80] = "";        // the node's path from the root (L, R steps), or the field's name
};

// --- the rope ---
//
// Every operation of rope.h keeps these, and the iterators' fixed
// stacks and the offset arithmetic rely on them:
//  1. Shape: a leaf has no children and depth 0; an inner node has both
//     children. There is no node with one child, so a descent by offset
//     always has a side to take.
//  2. Sums: an inner node's char_count and line_count are its children's
//     sums, its depth is 1 + the deeper child's, its chunk_size its left
//     child's. The root's counts are the whole text's.
//  3. Leaves: a leaf holds at most chunk_size bytes (char_count counts bytes,
//     not characters), and its line_count is the number of '\n' bytes among
//     them. Only an empty text has an empty leaf, its one node: edits free
//     the leaves they empty.
//  4. Balance: an inner node's children's depths differ by at most 1, so the
//     depth stays within rope_depth_bound of the leaf count: a descent is
//     logarithmic and never deeper than the iterators' stack.
// Nothing holds the text's encoding: leaves split anywhere, inside a UTF-8
// sequence or between CR and LF, and the byte count says nothing of
// characters or clusters.

// Largest depth accepted for a rope of `leaves` leaves: 1.5 log2(leaves) + 2,
// above what height balance allows (about 1.44 log2), and below the
// iterators' stack of 64.
uint32_t rope_depth_bound(uint32_t leaves);

// Whether rope keeps invariants 1 to 4 (a null rope does); on false *fault
// names the first broken one. check_bytes counts the newlines of every leaf
// (invariant 3's second half), which reads the whole text. Reads only; never
// allocates. The caller holds the text lock, or is the main thread.
bool rope_invariants(const Knot *rope, Fault *fault, bool check_bytes = true);
