// How a query's captures find their styles in its colouring's highlight
// table (the packages' queries, src/syntax/ts_package_query.cc, lay it out).
#pragma once

#include <cstdint>
#include <vector>

// Empty (by_pattern false) for a query with its own theme: the table is by
// capture id. Otherwise the table holds one entry a styled capture of each
// pattern, in pattern order, so the later pattern's entry lies later; pattern
// p's entries are [first[p], first[p + 1]) and capture[k] is entry k's
// capture id. Its predicates are then read by the packages' rules
// (PREDICATES_SEARCH).
struct QueryReading {
  bool by_pattern = false;
  std::vector<uint32_t> first;
  std::vector<uint32_t> capture;
};
