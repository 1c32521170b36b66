// The text buffer: a height-balanced rope of fixed-capacity byte leaves, with
// its line index, forward iterators and regular-expression search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/uio.h>
#include <utility>
#include <vector>

// One node of the rope. A leaf (depth 0, no children) is followed in the same
// block (its own malloc block, or for a large load a piece of an arena, see
// rope.cc) by room for chunk_size bytes of text plus one spare byte (the
// leaf iterator writes a NUL there); reach it with knot_data(). Nodes are
// freed only through the rope's own functions (free_rope). The counts of
// an inner node are the sums over its subtree, so offsets and line numbers are
// found by one descent. The invariants every operation keeps are listed with
// their checker, rope_invariants, in rope_invariants.h.
struct Knot {
  Knot *left;          // both children null in a leaf, both set in an inner node
  Knot *right;         //
  uint8_t depth;       // 0 for a leaf, else 1 + the deeper child's depth
  uint32_t chunk_size; // a leaf's capacity in bytes; an inner node repeats its left child's
  uint32_t line_count; // newline bytes in the subtree
  uint32_t char_count; // bytes in the subtree: bytes, not characters, whatever the text's encoding
};

// The bytes of a leaf, in its own block; meaningless for an inner node.
inline char *knot_data(Knot *leaf) { return reinterpret_cast<char *>(leaf + 1); }
inline const char *knot_data(const Knot *leaf) { return reinterpret_cast<const char *>(leaf + 1); }

// --- the tree and its edits (rope.cc) ---

// Leaf capacity for a buffer of `size` bytes: a power of two from 64 to 8192.
uint32_t optimal_chunk_size(uint64_t size);

// A new rope holding a copy of src[0, len), built as rope_build_begin and
// rope_build_end describe (an empty text gives one empty leaf). Null if an
// allocation fails, with whatever was built released. The caller owns the
// result: free_rope.
Knot *load(const char *src, uint32_t len, uint32_t chunk_size);

// insert, erase, split and concat consume the ropes they are given: the caller
// replaces its root with the result and never touches the old pointer again.
// A failed operation never leaves a dangling or half-linked node.

// The rope with len bytes inserted at pos (a pos past the end appends). Null for
// a null rope. On allocation failure, or when the text would pass 4294967295
// bytes, the returned rope holds the old text.
Knot *insert(Knot *rope, uint32_t pos, const char *bytes, uint32_t len);
// The rope without [pos, pos + len), cut at the end; never allocates. Leaves
// it empties are freed, and an emptied rope is one empty leaf, never null.
Knot *erase(Knot *rope, uint32_t pos, uint32_t len);
// Bytes [0, pos) through left_out and [pos, end) through right_out (pos past the
// end is clamped), each a balanced rope; an empty part is one empty leaf. A null
// rope gives two nulls. On allocation failure *left_out is the whole rope,
// unchanged, and *right_out is null.
void split(Knot *rope, uint32_t pos, Knot **left_out, Knot **right_out);
// The concatenation of a and b (either may be null; an empty one is freed). On
// allocation failure, or when the two hold more than 4294967295 bytes, the
// result is null and a and b are left to the caller as they were.
Knot *concat(Knot *a, Knot *b);
// At most one single or double rotation restoring the height balance of node,
// whose children are balanced; returns the node to put in its place.
Knot *balance(Knot *node);

// A malloc'd, NUL-terminated copy of up to len bytes from pos (cut at the end
// of the text; "" at or past it); the caller frees it. Null for a null rope or
// on failure. The text may hold NUL bytes: the length is min(len, size - pos).
char *read(Knot *rope, uint32_t pos, uint32_t len);
// Copies bytes [pos, pos + len) of the text into dst, which has room for
// them; the range lies within the text. Never allocates, writes no NUL.
void read_into(const Knot *rope, uint32_t pos, uint32_t len, char *dst);

// Releases every node of rope (null is allowed); the root is gone afterwards.
void free_rope(Knot *rope);

// --- building a rope front to back (rope.cc) ---

// A rope being built from its first byte to its last: the text goes straight
// into leaves, each filled to the fill limit (chunk_size less a sixteenth,
// left free for typing) before the next is begun, and rope_build_end joins
// them bottom-up into a balanced tree. So a file is read into its leaves with
// no buffer of its own, and every leaf but the last is full. The fields are
// the builder's own; a build belongs to the one thread that makes it.
struct RopeBuild {
  uint32_t chunk_size;
  uint32_t fill;         // bytes a leaf is filled to
  uint64_t bytes;        // committed so far
  Knot **leaves;         // malloc'd, in text order
  size_t capacity;       // entries of leaves
  size_t count;          // leaves made, the filled ones and those given as room
  size_t filling;        // index of the first leaf not yet full
  bool pooled = false;   // leaves come from arenas (a large build)
  void *arena = nullptr; // the arena leaves are carved from now
};

// Starts a build of leaves of chunk_size (0 takes optimal_chunk_size(expected)),
// with room in its list for the leaves expected bytes take (more may follow).
// False when memory runs out; nothing is then to be released.
bool rope_build_begin(RopeBuild *b, uint64_t expected, uint32_t chunk_size);
// Where the next bytes go: up to max pieces of leaves, in text order, of want
// bytes in all (less when memory runs out, or at the 4 GiB the offsets reach),
// allocating leaves as needed. Returns the pieces filled in; 0 when not a
// byte of room could be had (or want is 0).
size_t rope_build_room(RopeBuild *b, iovec *pieces, size_t max, uint64_t want);
// The first n bytes of the room last given now hold text (a short read may
// commit less than it was given); counts their newlines.
void rope_build_commit(RopeBuild *b, uint64_t n);
// The built rope: the committed text, a single empty leaf for none. Null when
// memory runs out, with everything released. The build is spent either way;
// the caller owns the rope: free_rope.
Knot *rope_build_end(RopeBuild *b);
// Releases a build that is not to be finished.
void rope_build_abandon(RopeBuild *b);

// --- line index (rope_lines.cc): descents by the cached line counts ---

// Byte offset where `line` starts; through len_out (may be null) its length,
// newline included. Lines past the last map to the end with length 0.
uint32_t line_to_byte(Knot *rope, uint32_t line, uint32_t *len_out);
// Number of the line holding byte pos (newlines strictly before pos).
uint32_t byte_to_line(Knot *rope, uint32_t pos);

// --- iterators (rope_iter.cc): valid only while the rope is unchanged;
// release each with free. An iterator belongs to the thread that began it;
// over a buffer's rope, hold the text lock shared from begin to the last
// next unless on the main thread (the rope's only writer). ---

struct LineIterator {
  Knot *leaf;         // the leaf holding the next line's start; null when done
  uint8_t stack_size; // inner nodes on the path to leaf
  uint32_t offset;    // where the next line starts in leaf
  uint32_t line;      // number of the next line
  Knot *stack[64];
};

struct LeafIterator {
  Knot *leaf; // the next leaf to hand out; null when done
  uint8_t stack_size;
  Knot *stack[64];
};

struct ByteIterator {
  LeafIterator *leaves; // the leaf walk, in the same block
  uint32_t offset;      // next byte within the current leaf
  uint32_t leaf_start;  // text offset where the current leaf starts
  uint32_t leaf_size;   // bytes in the current leaf
  char *leaf_bytes;     // the current leaf's bytes; null before the first
};

// Null if the rope is null, line > line_count, the rope is too deep for the
// stack, or allocation fails.
LineIterator *begin_l_iter(Knot *rope, uint32_t line);
// The next line as a malloc'd NUL-terminated copy, its newline included when it
// has one; through len_out (may be null) its length. Null when no bytes are left.
char *next_line(LineIterator *it, uint32_t *len_out = nullptr);

// The leaves of rope in text order, empty ones included. Null for a null
// rope, a rope too deep for the stack, or on allocation failure.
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

// --- search (rope_search.cc) ---
//
// PCRE2 over the rope's text with the results PCRE2 gives over the same text
// as one string, without ever joining the leaves into one buffer: each window
// of text is matched in place in its leaf or, across a leaf boundary, in a
// small copy that keeps the bytes lookbehind needs, and a partial match
// (PCRE2_PARTIAL_HARD) widens the window until it is decided. Memory beyond
// the rope is bounded by the longest stretch one match attempt inspects (a
// leading (?s).* inspects the rest of the text), and for patterns whose result
// depends on the start offset itself (\G, (*NOTEMPTY_ATSTART)) or that can
// abandon a whole search ((*COMMIT)), by the distance from the search's start.
// Under PCRE2_MATCH_INVALID_UTF, matches beside an invalid sequence can still
// differ from the flat call (PCRE2's own JIT and interpreter disagree there).
// Searches only read the rope (no terminator is written), so any thread that
// may read it can run one; a RopeSearcher is used by one thread at a time.

// Bounds on every matching call: PCRE2's match limit (counted afresh at each
// attempt's start, by the interpreter and the JIT alike), its backtracking
// depth limit and heap limit (KiB) for the interpreter, and the JIT stack's
// size. searcher_set_limits lowers the first for interactive use.
constexpr uint32_t SEARCH_MATCH_LIMIT = 10000000;
constexpr uint32_t SEARCH_DEPTH_LIMIT = 250000;
constexpr uint32_t SEARCH_HEAP_LIMIT_KIB = 65536;
constexpr uint32_t SEARCH_JIT_STACK_BYTES = 1 << 20;

// Why a search stopped short: PCRE2's error code (positive from compiling,
// negative from matching, 0 for none), its message, and the offset it names
// (in the pattern for a compile error, in the text for a UTF-8 error, else 0).
struct SearchError {
  int code = 0;
  uint64_t offset = 0;
  char message[160] = "";
};

struct SearchResult {
  std::vector<std::pair<uint64_t, uint64_t>> matches; // (start, length), in order
  SearchError error;                                  // code 0 when the search ran to the end
};

// A compiled pattern with what searching needs beside it. Opaque.
struct RopeSearcher;

// Compiles pattern (NUL-terminated) with PCRE2 compile options (PCRE2_UTF,
// PCRE2_CASELESS, ...), JIT-compiled where the platform has it. Null on
// failure, with the reason in *error (PCRE2's compile error, or out of memory).
// Release with searcher_free.
RopeSearcher *searcher_create(const char *pattern, uint32_t compile_options, SearchError *error);
void searcher_free(RopeSearcher *searcher);
// Drops what the searcher remembers about a text (where the required byte last
// occurs, how far UTF-8 was checked); call it whenever the rope changes.
void searcher_text_changed(RopeSearcher *searcher);

// Asked by a call before its second window and then before a window once
// 256 KiB were matched since it was last asked, and every few match
// attempts past the first undecided one: true ends the call with
// SEARCH_MORE, to be resumed as any other. A single attempt is bounded by the
// match limit alone, so a search that must answer at once lowers that too.
using SearchStop = bool (*)(void *data);
// Sets the stop (null: none, the default) and the data it is called with.
void searcher_set_stop(RopeSearcher *searcher, SearchStop stop, void *data);
// Bounds for a search that must stay interactive: PCRE2's match limit for
// each attempt, and the longest window one attempt may need (0: no bound,
// the default), which bounds the time of one pcre2_match call over a long
// match. An attempt that needs a longer window ends the search with
// PCRE2_ERROR_MATCHLIMIT and a message naming the bound.
void searcher_set_limits(RopeSearcher *searcher, uint32_t match_limit, uint64_t max_window);

enum SearchStatus { SEARCH_FOUND, SEARCH_NONE, SEARCH_MORE, SEARCH_ERROR };

// One call of pcre2_match over the whole text from a start offset, carried out
// window by window and resumable: set start (and options, 0 or PCRE2's
// PCRE2_ANCHORED | PCRE2_NOTEMPTY_ATSTART), leave the rest zero.
struct SearchCall {
  uint64_t start = 0;
  uint32_t options = 0;
  uint64_t resume = 0; // earliest attempt start not yet ruled out (internal)
  uint64_t span = 0;   // how far past resume the next window reaches (internal)
  bool begun = false;  // internal
};

// A match: [start, end) as ovector[0..1] give it, and the offset the matcher
// began its attempt at (pcre2_get_startchar), which \K can put before start.
struct SearchMatch {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t attempt = 0;
};

// Goes on with call over rope until it is decided or about budget bytes of text
// have been matched (0: no bound). SEARCH_FOUND fills *match; SEARCH_NONE: no
// match from call->start on; SEARCH_MORE: undecided, call again with the same
// call and an unchanged rope; SEARCH_ERROR: see searcher_error.
SearchStatus search_call(RopeSearcher *searcher, const Knot *rope, SearchCall *call, uint64_t budget,
                         SearchMatch *match);

// Every match from the start of the text, the way PCRE2's own demonstration
// loop finds them: each call starts where the last match ended, and after an
// empty match an anchored non-empty attempt is made at the same place before
// moving one character on. Resumable like SearchCall; zero-initialise it.
struct SearchLoop {
  SearchCall call;
  uint64_t next_start = 0;   // where the next call starts (internal)
  uint32_t next_options = 0; // and with which options (internal)
  bool in_call = false;
  bool done = false;
};

// The next match of the loop, as search_call reports (SEARCH_NONE at the end).
SearchStatus search_loop_next(RopeSearcher *searcher, const Knot *rope, SearchLoop *loop, uint64_t budget,
                              SearchMatch *match);

// The reason of the last SEARCH_ERROR.
const SearchError &searcher_error(const RopeSearcher *searcher);
// The text replacement[0, len) gives for the match the searcher found last
// (its last call ended SEARCH_FOUND, and the rope is unchanged since), by
// PCRE2's substitution syntax ($1, ${name}, $0, $$; a group that took no
// part gives nothing) into *out. False, with PCRE2's reason in
// searcher_error, for a replacement PCRE2 refuses or out of memory.
bool searcher_substitute(RopeSearcher *searcher, const char *replacement, size_t len, std::string *out);

// Every match of pattern over the whole text, with compile options; an error
// ends the list where it happened and is reported beside it. Out of memory is
// reported as PCRE2_ERROR_NOMEMORY.
SearchResult search_rope_all(const Knot *rope, const char *pattern, uint32_t compile_options);

// The matches alone, with no compile options; a pattern that does not compile
// prints "PCRE2 compile error: N" on standard error and gives none, and a
// matching error ends the list where it happened.
std::vector<std::pair<uint64_t, uint64_t>> search_rope(Knot *rope, const char *pattern);
