// Regular-expression search over the rope, leaf by leaf, with PCRE2's DFA
// matcher carrying matches across leaf boundaries instead of joining leaves.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <new>

#include "rope.h"

namespace {

const int WORKSPACE_INTS = 512;

// Releases what a search made, however it ends.
struct SearchResources {
  pcre2_code *code = nullptr;
  pcre2_match_data *match_data = nullptr;
  LeafIterator *leaves = nullptr;
  ~SearchResources() {
    pcre2_match_data_free(match_data);
    pcre2_code_free(code);
    free(leaves);
  }
};

} // namespace

std::vector<std::pair<uint64_t, uint64_t>> search_rope(Knot *rope, const char *pattern) {
  std::vector<std::pair<uint64_t, uint64_t>> found;
  if (!pattern) return found;
  SearchResources res;
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  res.code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &error_offset, nullptr);
  if (!res.code) {
    fprintf(stderr, "PCRE2 compile error: %d\n", error);
    return found;
  }
  res.match_data = pcre2_match_data_create(128, nullptr);
  res.leaves = begin_k_iter(rope);
  if (!res.match_data || !res.leaves) return found;

  int workspace[WORKSPACE_INTS];
  uint64_t base = 0;          // rope offset of the current leaf
  uint64_t pending_start = 0; // where a match cut by a leaf end began
  bool partial = false;
  uint32_t options = PCRE2_PARTIAL_SOFT;
  const uint32_t later_options = PCRE2_PARTIAL_SOFT | PCRE2_NOTBOL;
  uint32_t size = 0;
  while (char *leaf = next_leaf(res.leaves, &size)) {
    // Matching resumes by start offset within the leaf rather than by moving
    // the subject, so lookbehind and \b still see the bytes before it.
    PCRE2_SIZE at = 0;
    while (at < size) {
      int rc = pcre2_dfa_match(res.code, reinterpret_cast<PCRE2_SPTR>(leaf), size, at, options, res.match_data, nullptr,
                               workspace, WORKSPACE_INTS);
      const PCRE2_SIZE *ovector = pcre2_get_ovector_pointer(res.match_data);
      if (rc >= 0) {
        uint64_t start = partial ? pending_start : base + ovector[0];
        uint64_t end = base + ovector[1];
        try {
          found.emplace_back(start, end - start);
        } catch (const std::bad_alloc &) {
          return found;
        }
        // Past an empty match by one byte, so it is never reported twice.
        at = end > start ? ovector[1] : ovector[1] + 1;
        partial = false;
        options = later_options;
      } else if (rc == PCRE2_ERROR_PARTIAL) {
        // The rest of the leaf may begin a match; a match continuing over
        // several leaves keeps its first start.
        if (!partial) pending_start = base + ovector[0];
        partial = true;
        options |= PCRE2_DFA_RESTART | PCRE2_NOTBOL;
        break;
      } else if (partial) {
        // The continuation failed: rescan this leaf from its first byte, so a
        // match starting inside it is not lost.
        partial = false;
        options = later_options;
        at = 0;
      } else {
        break;
      }
    }
    base += size;
    if (!partial) options = later_options;
  }
  return found;
}
