// The invariants of the session, written down and checkable: the checker
// that names the first broken one, and the check that Debug and sanitizer
// builds run after every handled event. Defined in invariants.cc; the
// rope's own are in rope_invariants.h.
#pragma once

#include <cstdint>

#include "editor.h"
#include "rope_invariants.h"

// --- the session ---
//
// After every handled event:
//  - the rope keeps its invariants;
//  - the view shows the session's buffer, and its selection is a plain
//    cursor: its anchor is its head;
//  - the cursor lies on a line of the text (the line after a final newline
//    included), at most at its end, on a grapheme-cluster boundary, never
//    between the CR and the LF of a CR LF line end, never before a byte
//    order mark at the text's start, and never on a folded line (hidden, or
//    a head shown as its marker row);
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
