// The invariants of the rope and of the session, written down and
// checkable: checkers that name the first broken one, and the check that
// Debug and sanitizer builds run after every handled event. Defined in
// src/invariants.cc.
#pragma once

#include <cstdint>

#include "editor.h"
#include "rope.h"

// The first broken invariant a checker found.
struct Fault {
  const char *what = nullptr; // a fixed description; null while every invariant holds
  char where[80] = "";        // the node's path from the root (L, R steps), or the field's name
};

// --- the rope ---
//
// Every operation of include/rope.h keeps these, and the iterators' fixed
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

// --- the session ---
//
// After every handled event:
//  - the rope keeps its invariants;
//  - the view shows the session's buffer, and its selection is a plain
//    cursor: its anchor is its head;
//  - the cursor lies on a line of the text (the line after a final newline
//    included), at most at its end, on a grapheme-cluster boundary, and
//    never on a folded line (hidden, or a head shown as its marker row);
//  - the view's top is a row the view can start at: a line of the text that
//    is not hidden (unless every line below it is), a fold head at its marker
//    row, a shown line at a row it has; scroll.cells is a multiple of the view
//    width; and the cursor's row lies within the view's height below it;
//  - the fold table's folds each start no later than they end, lie within
//    the text, and are sorted by line with no two sharing a line;
//  - the text's version never goes back, and the published spans never claim a
//    version the text has not reached;
//  - the line memo, while it names the current text, holds its line's
//    extent, and the column marks ascend in byte and column;
//  - the undo history can do what it promises: the newest change done is in
//    the text where it was made, what the next redo removes is there too,
//    no step is empty, and its byte count is its steps' and within its limit
//    (a newest step alone may pass it).

// Whether session keeps the invariants above, with version_before the
// text's version before the event; on false *fault names the first broken one.
// Without thorough, the checks that read the whole rope, the fold table or
// the history, the rows between the view's top and the cursor, or a long line
// from its start are left out: what remains reads around the cursor and the
// top line only. Main thread only (it reads the cursor, the view and the fold
// table), holding no lock: it takes the span lock shared for the
// spans' version.
bool editor_invariants(Session *session, uint64_t version_before, Fault *fault, bool thorough = true);

// Debug and sanitizer builds (KNOT_CHECKS): checks editor_invariants after an
// event, thoroughly whenever the events since the last thorough check have
// paid for one (every event on a small text), and on a fault writes it to
// standard error and the diagnostic log and ends the process through
// std::terminate (which restores the terminal). Other builds: nothing, at no
// cost. Main thread only.
#ifdef KNOT_CHECKS
void check_editor(Session *session, uint64_t version_before);
#else
inline void check_editor(Session *, uint64_t) {}
#endif
