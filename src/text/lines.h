// Line access shared by the cursor, scrolling and view code: a line is read
// through a bounded window around the place a step needs, never copied
// whole, so a key costs the same in a 50 MiB line as in a short one.
// Defined in lines.cc; pure, main thread (the rope is read without a
// lock: the main thread is its only writer).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "text.h"

// A tab advances to the next multiple of this many cells: as the view draws
// it, and as folding measures indentation.
constexpr uint32_t TAB_STOP = 8;

// Where a line lies in the rope. len excludes the newline; the line after a
// final newline (or an empty buffer's line 0) has len 0.
struct LineExtent {
  uint32_t start = 0; // byte of the rope where the line begins
  uint32_t len = 0;   // bytes without the newline
  uint32_t full = 0;  // bytes with the newline, if the line has one
};

// Where line `line` of root lies.  False past the last line or for a null rope.
bool line_extent(Knot *root, uint32_t line, LineExtent *out);
// The length of the last cluster found longer than a reading window (a
// letter under a million accents), so that the keys and frames after the
// one that measured it do not measure it again. Main thread only.
struct LongCluster {
  Knot *root = nullptr;
  uint64_t version = 0;
  uint32_t start = 0; // rope byte where it begins
  uint32_t len = 0;
};

// Where one line of the text that root and version name lies: the cursor's
// line, mostly, remembered between keys so that a key does not walk the line
// index again for each question about it. Edits keep it true
// (memo_follow_edit). Main thread only.
struct LineMemo {
  Knot *root = nullptr;
  uint64_t version = 0;
  uint32_t line = 0;
  uint32_t start = 0; // byte where the line begins
  uint32_t len = 0;   // bytes without the newline
  uint32_t full = 0;  // bytes with the newline, if the line has one
};

// Known row starts along one long line: (byte, row) pairs about `spacing`
// bytes apart, so that a question about a row or a byte far into the line
// lays the line out from near the place asked instead of from its start.
// Taken from the text that root and version name, at one view width; edits
// keep the marks before them. Main thread only.
struct RowMarks {
  Knot *root = nullptr;
  uint64_t version = 0;
  uint32_t line = 0;
  uint32_t width = 0;
  uint32_t spacing = 4096;                          // lines shorter than this are never marked
  std::vector<std::pair<uint32_t, uint32_t>> marks; // ascending byte and row
};

// line_extent of text, answered by memo when it holds that line and
// remembered in it otherwise. Main thread only.
bool memo_line_extent(LineMemo *memo, const Text &text, uint32_t line, LineExtent *out);
// Line and byte of byte pos of text (pos at most its size), from memo when
// the line there holds pos. Main thread only.
TextPos memo_point(LineMemo *memo, const Text &text, uint32_t pos);
// Keeps memo true across the changes of a set (at[0, n), as change_set.h
// places them) just made in text: a line before them stays, the line of a
// change within it keeps its start, any other is dropped. Call right after
// the changes, with the root and version from before them.
struct ChangeAt;
void memo_follow_changes(LineMemo *memo, const Text &text, Knot *old_root, uint64_t old_version, const ChangeAt *at,
                         size_t n);

// Bytes of a cluster that a reader keeps in its window: a longer cluster is
// measured in pieces and only its head stays readable.
constexpr uint32_t CLUSTER_HEAD = 4096;

// Walks a line cluster by cluster from a cluster boundary, holding only a
// window of its bytes (a copy read from the rope, refilled as it goes).
struct ClusterReader {
  Knot *root = nullptr;
  LineExtent extent;
  uint32_t pos = 0;      // line offset; always a cluster boundary
  uint32_t chunk = 4096; // bytes read at a time (small in tests, to cross refills)
  char *buf = nullptr;   // line bytes [buf_from, buf_from + buf_n)
  uint32_t buf_from = 0;
  uint32_t buf_n = 0;
  // The record of the last long cluster kept beside the text, and the text
  // version it belongs to; null for a reader of a bare rope.
  LongCluster *long_cluster = nullptr;
  uint64_t version = 0;

  ClusterReader() = default;
  ClusterReader(const ClusterReader &) = delete;
  ClusterReader &operator=(const ClusterReader &) = delete;
  ~ClusterReader() { free(buf); }
};

// Starts r at line offset pos of extent, which must be a cluster boundary (the
// line start, a cursor column, the end of a cluster r gave).
void reader_open(ClusterReader *r, Knot *root, const LineExtent &extent, uint32_t pos);
// The same on text, remembering a long cluster's length in *known.
void reader_open(ClusterReader *r, const Text &text, LongCluster *known, const LineExtent &extent, uint32_t pos);
// Byte length of the cluster at r->pos, as grapheme_next_character_break_utf8
// gives it over the whole line; 0 at the line's end or when memory ran out.
uint32_t reader_peek(ClusterReader *r);
// The bytes at r->pos after reader_peek: the whole cluster it gave, or its
// first CLUSTER_HEAD bytes when it is longer; valid until the next call on r.
const char *reader_here(const ClusterReader *r);
// Steps r over up to `clusters` clusters, each ending at or before
// byte_limit; returns how many it stepped over (fewer at the line's end).
uint32_t reader_advance(ClusterReader *r, uint32_t clusters, uint32_t byte_limit = UINT32_MAX);
// Single-byte clusters from r->pos on that take one cell each (ASCII but tab
// and CR), up to max, all inside r's current window: the fast lane for
// laying out and counting through plain text. 0 when the window does not
// hold r->pos.
uint32_t ascii_run(ClusterReader *r, uint32_t max);

// Start of the cluster that ends at or after col (col > 0) in line `line`,
// stepping from a boundary known near col (two ASCII bytes, or one of the
// row marks when they are of this text).
uint32_t cluster_start_before(const Text &text, const RowMarks &marks, LongCluster *known, uint32_t line,
                              const LineExtent &extent, uint32_t col);
// The same over a bare rope, from two ASCII bytes near col or the line's start.
uint32_t cluster_start_before(Knot *root, const LineExtent &extent, uint32_t col);
// Start of the cluster that holds byte col of the line: col itself on a
// boundary, the line's length for any col at or past it.
uint32_t cluster_start_at(Knot *root, const LineExtent &extent, uint32_t col);

// Keeps the row marks true across the changes of a set (at[0, n)) just made
// in text: marks before the first change stay. Call right after the changes,
// with the root and version from before them.
void marks_follow_changes(RowMarks *marks, const Text &text, Knot *old_root, uint64_t old_version, const ChangeAt *at,
                          size_t n);
