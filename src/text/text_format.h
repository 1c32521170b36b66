// What a text's own bytes say of how it is written: its line end and its
// indentation. Read at open, so a file is edited the way it was made.
// Defined in text_format.cc; pure, main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "line_end.h"
#include "rope.h"

// The line end of the text's first line, or false when the text has none
// (empty, or one line with no line end).
bool first_line_end(Knot *root, LineEnd *out);

// The text's indentation as its lines show it: the unit one level adds,
// a tab or a number of spaces.
struct IndentGuess {
  bool found = false; // false: too few indented lines to tell
  bool tabs = false;
  uint32_t spaces = 0; // 1 to 8, when not tabs
};

// The indentation of the lines of `text` (the start of a file; a cut-off
// last line is read like the others): each line indented deeper than the
// last non-blank line before it is a vote for what it added, one tab or so
// many columns of spaces (tabs to multiples of tab_width). The most votes
// win, tabs on a tie. Lines of blanks, and the lines after one that opens
// a C comment ("/*" first on it, no "*/") up to the one that closes it,
// do not vote: they line up with the comment's words.
IndentGuess guess_indent(std::string_view text, uint32_t tab_width);
// guess_indent over the first bytes of the rope (at most 256 KiB).
IndentGuess guess_indent(Knot *root, uint32_t tab_width);

// A run of bytes of the text: [start, start + len).
struct ByteRun {
  uint32_t start;
  uint32_t len;
};

// The blanks (spaces and tabs) at the end of each line, before its line end
// (a CR LF's CR is part of the line end; a CR anywhere else is text), in
// text order. Empty when memory runs out.
std::vector<ByteRun> trailing_blanks(Knot *root);
