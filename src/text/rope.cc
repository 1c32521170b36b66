// The rope: a height-balanced tree of fixed-capacity byte leaves and its edits.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

#include "rope.h"
#include "rope_bytes.h"

namespace {

// --- leaves of large loads, from arenas ---
//
// A large file is most of its leaves, and a malloc each cost a load most of
// its time in page faults: a large build carves its leaves from arenas of
// ARENA_BYTES on huge pages where the system has them, which also makes the
// pages quick to give back. An arena goes back to the system when its last
// leaf is freed. Leak-checking builds keep a malloc per leaf, so that every
// leaf lost is still reported.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool POOLING = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
constexpr bool POOLING = false;
#else
constexpr bool POOLING = true;
#endif
#else
constexpr bool POOLING = true;
#endif
constexpr size_t ARENA_BYTES = 32u << 20;
constexpr size_t HUGE_PAGE = 2u << 20;
// Builds expected to hold at least this much take their leaves from arenas.
constexpr uint64_t POOLED_BUILD = 8u << 20;

struct LeafArena {
  char *base;
  size_t size;
  size_t used;
  std::atomic<uint32_t> live{0}; // leaves carved and not yet freed
};

// Every arena, by base address: a freed node is looked up here. Builds on
// several threads add to it, frees on the rope's writer take from it.
std::mutex arena_mutex;
std::vector<LeafArena *> arenas;
std::atomic<size_t> arena_count{0};

size_t leaf_block_bytes(uint32_t chunk_size) { return (sizeof(Knot) + chunk_size + 1 + 15) / 16 * 16; }

// A new arena, aligned to a huge page; null when none can be had.
LeafArena *new_arena() {
  void *mapped = mmap(nullptr, ARENA_BYTES + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  uintptr_t aligned = (start + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
  if (aligned > start) munmap(mapped, aligned - start);
  uintptr_t end = start + ARENA_BYTES + HUGE_PAGE;
  if (end > aligned + ARENA_BYTES) munmap(reinterpret_cast<void *>(aligned + ARENA_BYTES), end - aligned - ARENA_BYTES);
  char *base = reinterpret_cast<char *>(aligned);
  madvise(base, ARENA_BYTES, MADV_HUGEPAGE);
  LeafArena *arena = new (std::nothrow) LeafArena{base, ARENA_BYTES, 0};
  if (!arena) {
    munmap(base, ARENA_BYTES);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(arena_mutex);
  try {
    arenas.insert(std::upper_bound(arenas.begin(), arenas.end(), arena,
                                   [](const LeafArena *a, const LeafArena *b) { return a->base < b->base; }),
                  arena);
  } catch (...) {
    munmap(base, ARENA_BYTES);
    delete arena;
    return nullptr;
  }
  arena_count.fetch_add(1);
  return arena;
}

// Frees a node, of an arena or of its own malloc block.
void free_knot(Knot *node) {
  if (!node) return;
  if (arena_count.load() > 0) {
    const char *at = reinterpret_cast<const char *>(node);
    std::lock_guard<std::mutex> lock(arena_mutex);
    auto after = std::upper_bound(arenas.begin(), arenas.end(), at,
                                  [](const char *p, const LeafArena *a) { return p < a->base; });
    if (after != arenas.begin() && at < (*(after - 1))->base + (*(after - 1))->size) {
      LeafArena *arena = *(after - 1);
      if (arena->live.fetch_sub(1) == 1) {
        munmap(arena->base, arena->size);
        arenas.erase(after - 1);
        arena_count.fetch_sub(1);
        delete arena;
      }
      return;
    }
  }
  free(node);
}

// Loaded leaves keep a sixteenth of their capacity free, so typing into a fresh
// buffer fills leaves in place instead of splitting them.
uint32_t fill_limit(uint32_t chunk_size) { return chunk_size - chunk_size / 16; }

int depth_of(const Knot *node) { return node ? node->depth : 0; }

Knot *new_leaf(uint32_t chunk_size) {
  Knot *leaf = static_cast<Knot *>(malloc(sizeof(Knot) + chunk_size + 1));
  if (!leaf) return nullptr;
  *leaf = Knot{nullptr, nullptr, 0, chunk_size, 0, 0};
  return leaf;
}

// A leaf of a large build, carved from the build's arena (a new one when
// it is full); a plain leaf when no arena can be had.
Knot *new_build_leaf(RopeBuild *b) {
  if (!b->pooled) return new_leaf(b->chunk_size);
  size_t bytes = leaf_block_bytes(b->chunk_size);
  LeafArena *arena = static_cast<LeafArena *>(b->arena);
  if (!arena || arena->used + bytes > arena->size) {
    arena = new_arena();
    b->arena = arena;
    if (!arena) {
      b->pooled = false;
      return new_leaf(b->chunk_size);
    }
  }
  Knot *leaf = reinterpret_cast<Knot *>(arena->base + arena->used);
  arena->used += bytes;
  arena->live.fetch_add(1, std::memory_order_relaxed);
  *leaf = Knot{nullptr, nullptr, 0, b->chunk_size, 0, 0};
  return leaf;
}

Knot *new_inner() {
  Knot *node = static_cast<Knot *>(malloc(sizeof(Knot)));
  if (!node) return nullptr;
  *node = Knot{nullptr, nullptr, 1, 0, 0, 0};
  return node;
}

// Recomputes an inner node's cached counts and depth from its children.
void update(Knot *node) {
  if (!node || knot_is_leaf(node)) return;
  const Knot *l = node->left, *r = node->right;
  node->char_count = (l ? l->char_count : 0) + (r ? r->char_count : 0);
  node->line_count = (l ? l->line_count : 0) + (r ? r->line_count : 0);
  node->depth = static_cast<uint8_t>(1 + std::max(depth_of(l), depth_of(r)));
  node->chunk_size = l ? l->chunk_size : r->chunk_size;
}

int get_balance_factor(const Knot *node) { return node ? depth_of(node->left) - depth_of(node->right) : 0; }

Knot *rotate_right(Knot *n) {
  Knot *l = n->left;
  n->left = l->right;
  l->right = n;
  update(n);
  update(l);
  return l;
}

Knot *rotate_left(Knot *n) {
  Knot *r = n->right;
  n->right = r->left;
  r->left = n;
  update(n);
  update(r);
  return r;
}

// Up to three byte ranges read as one text: what a leaf becomes when an insert
// overflows it (its head, the new bytes, its tail), built without a scratch copy.
struct Pieces {
  const char *ptr[3];
  uint64_t len[3];
};

void copy_pieces(const Pieces &pieces, uint64_t offset, uint64_t len, char *dst) {
  for (int i = 0; i < 3 && len > 0; i++) {
    if (offset >= pieces.len[i]) {
      offset -= pieces.len[i];
      continue;
    }
    uint64_t take = std::min(len, pieces.len[i] - offset);
    memcpy(dst, pieces.ptr[i] + offset, take);
    dst += take;
    len -= take;
    offset = 0;
  }
}

// A balanced subtree holding pieces[offset, offset + len); null if an allocation
// fails, with everything built so far released.
Knot *build(const Pieces &pieces, uint64_t offset, uint32_t len, uint32_t chunk_size) {
  if (len > fill_limit(chunk_size)) {
    uint32_t half = len / 2;
    Knot *l = build(pieces, offset, half, chunk_size);
    if (!l) return nullptr;
    Knot *r = build(pieces, offset + half, len - half, chunk_size);
    Knot *node = r ? new_inner() : nullptr;
    if (!node) {
      free_rope(l);
      free_rope(r);
      return nullptr;
    }
    node->left = l;
    node->right = r;
    update(node);
    return node;
  }
  Knot *leaf = new_leaf(chunk_size);
  if (!leaf) return nullptr;
  copy_pieces(pieces, offset, len, knot_data(leaf));
  leaf->char_count = len;
  leaf->line_count = count_newlines(knot_data(leaf), len);
  return leaf;
}

// concat without allocating: the one inner node it may need comes from *spare
// (taken and nulled when used). Returns null, having changed nothing, only when
// that node is needed and *spare is null: every call either ends the recursion
// or recurses once and relinks afterwards, so a failure at the bottom leaves
// both trees as they were.
Knot *join(Knot *a, Knot *b, Knot **spare) {
  if (!a) return b;
  if (!b) return a;
  if (a->char_count == 0) {
    free_rope(a);
    return b;
  }
  if (b->char_count == 0) {
    free_rope(b);
    return a;
  }
  if (knot_is_leaf(a) && knot_is_leaf(b) && uint64_t{a->chunk_size} >= uint64_t{a->char_count} + b->char_count) {
    // a's block already has room for both: merge in place.
    memcpy(knot_data(a) + a->char_count, knot_data(b), b->char_count);
    a->char_count += b->char_count;
    a->line_count += b->line_count;
    free_knot(b);
    return a;
  }
  if (a->depth > b->depth + 1) {
    Knot *joined = join(a->right, b, spare);
    if (!joined) return nullptr;
    a->right = joined;
    return balance(a);
  }
  if (b->depth > a->depth + 1) {
    Knot *joined = join(a, b->left, spare);
    if (!joined) return nullptr;
    b->left = joined;
    return balance(b);
  }
  Knot *node = *spare;
  if (!node) return nullptr;
  *spare = nullptr;
  node->left = a;
  node->right = b;
  update(node);
  return node;
}

// Restores the height balance of n after one child changed. One rotation is
// enough when the child's depth moved by one; a larger jump (a long paste, or
// an erase that emptied a subtree) is mended by joining the children again,
// with n itself as the one node the join may need.
Knot *rebalance(Knot *n) {
  update(n);
  int factor = get_balance_factor(n);
  if (factor >= -2 && factor <= 2) return balance(n);
  Knot *spare = n;
  Knot *joined = join(n->left, n->right, &spare);
  free_knot(spare);
  return joined;
}

// Leaf is truncated to [0, k); spare (allocated with the leaf's capacity)
// receives [k, end).
void split_leaf(Knot *leaf, uint32_t k, Knot *spare) {
  uint32_t tail = leaf->char_count - k;
  memcpy(knot_data(spare), knot_data(leaf) + k, tail);
  spare->char_count = tail;
  spare->line_count = count_newlines(knot_data(spare), tail);
  leaf->char_count = k;
  leaf->line_count -= spare->line_count;
}

// Splits a non-empty subtree at k, 0 < k < its size, into two balanced trees.
// Each level joins what it cut off with its other child, the node itself being
// the one node that join may need, so the split allocates nothing but the leaf
// in *spare_leaf, taken (and nulled) when k falls inside a leaf.
void split_node(Knot *node, uint32_t k, Knot **spare_leaf, Knot **left_out, Knot **right_out) {
  if (knot_is_leaf(node)) {
    split_leaf(node, k, *spare_leaf);
    *left_out = node;
    *right_out = *spare_leaf;
    *spare_leaf = nullptr;
    return;
  }
  Knot *l = node->left, *r = node->right;
  uint32_t left_size = l->char_count;
  Knot *a, *b, *spare = node;
  if (k == left_size) {
    *left_out = l;
    *right_out = r;
  } else if (k < left_size) {
    split_node(l, k, spare_leaf, &a, &b);
    *left_out = a;
    *right_out = join(b, r, &spare);
  } else {
    split_node(r, k - left_size, spare_leaf, &a, &b);
    *left_out = join(l, a, &spare);
    *right_out = b;
  }
  free_knot(spare);
}

// The leaf holding offset k (an offset equal to a left subtree's size belongs to
// the start of the right one).
const Knot *leaf_at(const Knot *node, uint32_t k) {
  while (!knot_is_leaf(node)) {
    uint32_t left_size = node->left->char_count;
    if (k < left_size) {
      node = node->left;
    } else {
      k -= left_size;
      node = node->right;
    }
  }
  return node;
}

// Returns the node to put in n's place; on allocation failure that is n with its
// text unchanged.
Knot *insert_at(Knot *n, uint32_t pos, const char *bytes, uint32_t len) {
  if (!knot_is_leaf(n)) {
    uint32_t left_size = n->left->char_count;
    if (pos < left_size) {
      n->left = insert_at(n->left, pos, bytes, len);
    } else {
      n->right = insert_at(n->right, pos - left_size, bytes, len);
    }
    return rebalance(n);
  }
  if (len <= n->chunk_size - n->char_count) {
    char *data = knot_data(n);
    memmove(data + pos + len, data + pos, n->char_count - pos);
    memcpy(data + pos, bytes, len);
    n->char_count += len;
    n->line_count += count_newlines(bytes, len);
    return n;
  }
  // The leaf overflows: rebuild its bytes with the new ones as a balanced
  // subtree, so that a failed allocation leaves the old leaf untouched.
  const char *data = knot_data(n);
  Pieces pieces = {{data, bytes, data + pos}, {pos, len, n->char_count - pos}};
  Knot *built = build(pieces, 0, n->char_count + len, n->chunk_size);
  if (!built) return n;
  free_knot(n);
  return built;
}

void free_all_but(Knot *node, const Knot *kept) {
  if (!node || node == kept) return;
  free_all_but(node->left, kept);
  free_all_but(node->right, kept);
  free_knot(node);
}

// After one child of n was erased from: an emptied child leaves the tree with
// n (an empty leaf is never kept beside text), else n is rebalanced.
Knot *drop_empty_child(Knot *n) {
  Knot *kept = n->left->char_count == 0 ? n->right : n->right->char_count == 0 ? n->left : nullptr;
  if (!kept) return rebalance(n);
  free_rope(kept == n->left ? n->right : n->left);
  free_knot(n);
  return kept;
}

// Erases [pos, pos + len), which lies inside n and is not empty. Never null: a
// wholly erased subtree leaves one empty leaf.
Knot *erase_at(Knot *n, uint32_t pos, uint32_t len) {
  if (knot_is_leaf(n)) {
    char *data = knot_data(n);
    if (len == n->char_count) {
      n->line_count = 0;
    } else {
      n->line_count -= count_newlines(data + pos, len);
      memmove(data + pos, data + pos + len, n->char_count - pos - len);
    }
    n->char_count -= len;
    return n;
  }
  if (pos == 0 && len == n->char_count) {
    // Keep the leftmost leaf, emptied, and release the rest of the subtree.
    Knot *keep = n;
    while (!knot_is_leaf(keep)) keep = keep->left ? keep->left : keep->right;
    free_all_but(n, keep);
    keep->char_count = 0;
    keep->line_count = 0;
    return keep;
  }
  uint32_t left_size = n->left->char_count;
  if (pos + len <= left_size) {
    n->left = erase_at(n->left, pos, len);
    return drop_empty_child(n);
  }
  if (pos >= left_size) {
    n->right = erase_at(n->right, pos - left_size, len);
    return drop_empty_child(n);
  }
  // The range spans both children: cut each, then join what is left with n
  // itself as the join's node, so that the erase never allocates.
  Knot *a = erase_at(n->left, pos, left_size - pos);
  Knot *b = erase_at(n->right, 0, pos + len - left_size);
  Knot *spare = n;
  Knot *joined = join(a, b, &spare);
  free_knot(spare);
  return joined;
}

} // namespace

void read_into(const Knot *node, uint32_t pos, uint32_t len, char *dst) {
  while (len > 0) {
    if (knot_is_leaf(node)) {
      memcpy(dst, knot_data(node) + pos, len);
      return;
    }
    uint32_t left_size = node->left->char_count;
    if (pos < left_size) {
      uint32_t take = std::min(len, left_size - pos);
      read_into(node->left, pos, take, dst);
      dst += take;
      len -= take;
      pos = 0;
    } else {
      pos -= left_size;
    }
    node = node->right;
  }
}

uint32_t optimal_chunk_size(uint64_t size) {
  if (size <= 64) return 64;
  double e = 7 + (std::log2(static_cast<double>(size)) - 10) * 0.25;
  if (e > 13) e = 13;
  uint32_t c = static_cast<uint32_t>(std::pow(2.0, e));
  c = std::clamp<uint32_t>(c, 64, 8192);
  uint32_t result = 64;
  while (result < c) result *= 2;
  return result;
}

bool rope_build_begin(RopeBuild *b, uint64_t expected, uint32_t chunk_size) {
  // A zero capacity could never hold a byte; take the size-based one instead.
  if (chunk_size == 0) chunk_size = optimal_chunk_size(expected);
  uint32_t fill = fill_limit(chunk_size);
  uint64_t leaves = std::max<uint64_t>(1, (std::min<uint64_t>(expected, UINT32_MAX) + fill - 1) / fill);
  *b = RopeBuild{chunk_size, fill, 0, static_cast<Knot **>(malloc(leaves * sizeof(Knot *))), leaves, 0, 0};
  b->pooled = POOLING && expected >= POOLED_BUILD;
  return b->leaves != nullptr;
}

// One more empty leaf at the end of the build.
static bool add_leaf(RopeBuild *b) {
  if (b->count == b->capacity) {
    size_t capacity = b->capacity * 2;
    Knot **grown = static_cast<Knot **>(realloc(b->leaves, capacity * sizeof(Knot *)));
    if (!grown) return false;
    b->leaves = grown;
    b->capacity = capacity;
  }
  Knot *leaf = new_build_leaf(b);
  if (!leaf) return false;
  b->leaves[b->count++] = leaf;
  return true;
}

size_t rope_build_room(RopeBuild *b, iovec *pieces, size_t max, uint64_t want) {
  // Offsets are 32-bit: the text never grows past what they reach.
  want = std::min<uint64_t>(want, UINT32_MAX - b->bytes);
  size_t n = 0;
  for (size_t i = b->filling; n < max && want > 0; i++) {
    if (i == b->count && !add_leaf(b)) break;
    Knot *leaf = b->leaves[i];
    uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(want, b->fill - leaf->char_count));
    pieces[n++] = iovec{knot_data(leaf) + leaf->char_count, room};
    want -= room;
  }
  return n;
}

void rope_build_commit(RopeBuild *b, uint64_t n) {
  while (n > 0 && b->filling < b->count) {
    Knot *leaf = b->leaves[b->filling];
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, b->fill - leaf->char_count));
    leaf->line_count += count_newlines(knot_data(leaf) + leaf->char_count, take);
    leaf->char_count += take;
    b->bytes += take;
    n -= take;
    if (leaf->char_count == b->fill) b->filling++;
  }
}

void rope_build_abandon(RopeBuild *b) {
  for (size_t i = 0; i < b->count; i++) free_knot(b->leaves[i]);
  free(b->leaves);
  b->leaves = nullptr;
  b->count = 0;
}

// Links leaves[0, n) under the n - 1 nodes of inner, halving the range at each
// level, so sibling subtrees differ in depth by at most one.
static Knot *link_balanced(Knot **leaves, Knot **inner, size_t n) {
  if (n == 1) return leaves[0];
  size_t half = n / 2;
  Knot *node = inner[0];
  node->left = link_balanced(leaves, inner + 1, half);
  node->right = link_balanced(leaves + half, inner + half, n - half);
  update(node);
  return node;
}

Knot *rope_build_end(RopeBuild *b) {
  // Leaves given as room but never filled are dropped; an empty text keeps one.
  size_t used = b->filling + (b->filling < b->count && b->leaves[b->filling]->char_count > 0);
  if (used == 0 && b->count == 0 && !add_leaf(b)) {
    rope_build_abandon(b);
    return nullptr;
  }
  used = std::max<size_t>(used, 1);
  for (size_t i = used; i < b->count; i++) free_knot(b->leaves[i]);
  b->count = used;
  // Every inner node is allocated before any is linked, so a failure leaves
  // nothing half built.
  Knot **inner = static_cast<Knot **>(malloc(std::max<size_t>(used - 1, 1) * sizeof(Knot *)));
  size_t made = 0;
  while (inner && made + 1 < used && (inner[made] = new_inner())) made++;
  Knot *root = nullptr;
  if (inner && made + 1 == used) root = link_balanced(b->leaves, inner, used);
  else {
    for (size_t i = 0; i < made; i++) free_knot(inner[i]);
    rope_build_abandon(b);
  }
  free(inner);
  free(b->leaves);
  b->leaves = nullptr;
  return root;
}

Knot *load(const char *src, uint32_t len, uint32_t chunk_size) {
  RopeBuild b;
  if (!rope_build_begin(&b, len, chunk_size)) return nullptr;
  uint64_t done = 0;
  while (done < len) {
    iovec pieces[16];
    size_t n = rope_build_room(&b, pieces, 16, len - done);
    if (n == 0) {
      rope_build_abandon(&b);
      return nullptr;
    }
    uint64_t copied = 0;
    for (size_t i = 0; i < n; i++) {
      memcpy(pieces[i].iov_base, src + done + copied, pieces[i].iov_len);
      copied += pieces[i].iov_len;
    }
    rope_build_commit(&b, copied);
    done += copied;
  }
  return rope_build_end(&b);
}

Knot *insert(Knot *rope, uint32_t pos, const char *bytes, uint32_t len) {
  if (!rope || len == 0) return rope;
  // Lengths are 32-bit counts: past 4294967295 bytes they would wrap.
  if (len > UINT32_MAX - rope->char_count) return rope;
  return insert_at(rope, std::min(pos, rope->char_count), bytes, len);
}

Knot *erase(Knot *rope, uint32_t pos, uint32_t len) {
  if (!rope || len == 0 || pos >= rope->char_count) return rope;
  return erase_at(rope, pos, std::min(len, rope->char_count - pos));
}

void split(Knot *rope, uint32_t pos, Knot **left_out, Knot **right_out) {
  *left_out = nullptr;
  *right_out = nullptr;
  if (!rope) return;
  pos = std::min(pos, rope->char_count);
  // The one leaf the split may need is allocated before anything is cut: it
  // takes the bytes after pos when pos falls inside a leaf, and otherwise is
  // the empty part when pos is at an end.
  Knot *spare = new_leaf(leaf_at(rope, pos)->chunk_size);
  if (!spare) {
    *left_out = rope;
    return;
  }
  if (pos == 0) {
    *left_out = spare;
    *right_out = rope;
  } else if (pos == rope->char_count) {
    *left_out = rope;
    *right_out = spare;
  } else {
    split_node(rope, pos, &spare, left_out, right_out);
    free_knot(spare);
  }
}

Knot *concat(Knot *a, Knot *b) {
  if (a && b && a->char_count > UINT32_MAX - b->char_count) return nullptr;
  // Allocated up front; join only fails when it needs this node and it is null.
  Knot *spare = new_inner();
  Knot *joined = join(a, b, &spare);
  free_knot(spare);
  return joined;
}

Knot *balance(Knot *node) {
  if (!node) return nullptr;
  update(node);
  int factor = get_balance_factor(node);
  if (factor > 1) {
    if (get_balance_factor(node->left) < 0) node->left = rotate_left(node->left);
    return rotate_right(node);
  }
  if (factor < -1) {
    if (get_balance_factor(node->right) > 0) node->right = rotate_right(node->right);
    return rotate_left(node);
  }
  return node;
}

char *read(Knot *rope, uint32_t pos, uint32_t len) {
  if (!rope) return nullptr;
  if (pos >= rope->char_count) return static_cast<char *>(calloc(1, 1));
  len = std::min(len, rope->char_count - pos);
  char *buffer = static_cast<char *>(malloc(size_t{len} + 1));
  if (!buffer) return nullptr;
  read_into(rope, pos, len, buffer);
  buffer[len] = '\0';
  return buffer;
}

void free_rope(Knot *rope) {
  if (!rope) return;
  free_rope(rope->left);
  free_rope(rope->right);
  free_knot(rope);
}
