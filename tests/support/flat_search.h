// The reference for search over the rope: PCRE2 over the text as one string.
#pragma once

#include <cstdint>
#include <string>

#include "rope.h"

// Every match of pattern over text as PCRE2's demonstration loop finds them
// (each call from the last match's end; after an empty match an anchored
// non-empty attempt at the same place, then one character on; the \K guard
// reads where the last successful attempt began), under the same
// limits as search_rope_all; with jit, through the JIT compiler where it works.
// Error offsets are those of compile and UTF-8 errors, else 0.
SearchResult flat_search(const std::string &text, const char *pattern, uint32_t compile_options, bool jit = false);

// Every match as search_rope_all finds them, through calls that a stop ends
// at every other question it is asked (between windows, and between two
// attempts within one): resumed calls must find the same.
SearchResult search_rope_stopping(const Knot *rope, const char *pattern, uint32_t compile_options);

// "(start,length) ..." and the error, for failure messages.
std::string describe(const SearchResult &result);
