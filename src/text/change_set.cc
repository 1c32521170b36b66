// A change of the text as a value: building a set, turning it round, finding
// where its changes lie, and making them in the rope at once.
#include "change_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool add_change(ChangeSet *set, uint32_t start, uint32_t removed, const char *text, uint32_t len) {
  if (removed == 0 && len == 0) return true; // it would change nothing
  if (!set->changes.empty()) {
    const Change &last = set->changes.back();
    if (start < last.start + last.removed) return false;
  }
  if (set->bytes.size() + len > UINT32_MAX) return false;
  size_t from = set->bytes.size();
  try {
    set->bytes.append(text, len);
    set->changes.push_back(Change{start, removed, static_cast<uint32_t>(from), len});
  } catch (...) {
    set->bytes.resize(from);
    return false;
  }
  return true;
}

int64_t size_change(const ChangeSet &set) {
  int64_t delta = 0;
  for (const Change &c : set.changes) delta += int64_t{c.inserted} - c.removed;
  return delta;
}

uint32_t start_after(const ChangeSet &set, size_t i) {
  int64_t delta = 0;
  for (size_t k = 0; k < i; k++) delta += int64_t{set.changes[k].inserted} - set.changes[k].removed;
  return static_cast<uint32_t>(set.changes[i].start + delta);
}

std::vector<Change> inverse_changes(const ChangeSet &set) {
  std::vector<Change> back;
  back.reserve(set.changes.size());
  int64_t delta = 0;
  uint32_t removed_from = 0;
  for (const Change &c : set.changes) {
    back.push_back(Change{static_cast<uint32_t>(c.start + delta), c.inserted, removed_from, c.removed});
    removed_from += c.removed;
    delta += int64_t{c.inserted} - c.removed;
  }
  return back;
}

// Where bytes inserted from start end: reckoned from the bytes, so the line
// index is not walked again for it.
static TextPos end_of_insert(TextPos start, const char *text, uint32_t len) {
  const char *last = len ? static_cast<const char *>(memrchr(text, '\n', len)) : nullptr;
  if (!last) return TextPos{start.line, start.byte + len};
  uint32_t tail = static_cast<uint32_t>(text + len - last - 1);
  uint32_t newlines = 0;
  for (const char *p = text; (p = static_cast<const char *>(memchr(p, '\n', text + len - p))); p++) newlines++;
  return TextPos{start.line + newlines, tail};
}

// The places of the changes in the text as each is made, from where their
// starts and ends lie in the text before the set (pre: two a change).
static void sequential_places(const std::vector<Change> &changes, const std::string &bytes, const TextPos *pre,
                              std::vector<ChangeAt> *at) {
  int64_t moved = 0; // what the changes made so far moved the bytes after them by
  TextPos last_old{0, 0}, last_new{0, 0};
  bool any = false;
  for (size_t i = 0; i < changes.size(); i++) {
    const Change &c = changes[i];
    TextPos from = pre[2 * i], to = pre[2 * i + 1];
    // A place on the line where the last change ended moves with that end;
    // one on a later line moves by the lines it added.
    TextPos start = from;
    if (any && from.line == last_old.line) start = TextPos{last_new.line, last_new.byte + (from.byte - last_old.byte)};
    else if (any) start.line = static_cast<uint32_t>(from.line + (int64_t{last_new.line} - last_old.line));
    TextPos old_end = to.line == from.line ? TextPos{start.line, start.byte + (to.byte - from.byte)}
                                           : TextPos{start.line + (to.line - from.line), to.byte};
    TextPos new_end = end_of_insert(start, bytes.data() + c.from, c.inserted);
    uint32_t begin = static_cast<uint32_t>(c.start + moved);
    at->push_back(ChangeAt{begin, begin + c.removed, begin + c.inserted, start, old_end, new_end, from, to});
    moved += int64_t{c.inserted} - c.removed;
    last_old = to;
    last_new = new_end;
    any = true;
  }
}

bool locate_changes(LineMemo *memo, const Text &text, const std::vector<Change> &changes, const std::string &bytes,
                    std::vector<ChangeAt> *at) {
  if (changes.size() >= REBUILD_CHANGES) return false;
  if (changes.size() == 1) {
    // A key's one change: nothing before it moves it.
    const Change &c = changes[0];
    TextPos start = memo_point(memo, text, c.start);
    TextPos old_end = c.removed ? memo_point(memo, text, c.start + c.removed) : start;
    TextPos new_end = end_of_insert(start, bytes.data() + c.from, c.inserted);
    at->resize(1);
    (*at)[0] = ChangeAt{c.start, c.start + c.removed, c.start + c.inserted, start, old_end, new_end, start, old_end};
    return true;
  }
  TextPos pre[2 * REBUILD_CHANGES];
  for (size_t i = 0; i < changes.size(); i++) {
    pre[2 * i] = memo_point(memo, text, changes[i].start);
    pre[2 * i + 1] = changes[i].removed ? memo_point(memo, text, changes[i].start + changes[i].removed) : pre[2 * i];
  }
  at->clear();
  try {
    at->reserve(changes.size());
  } catch (...) {
    return false;
  }
  sequential_places(changes, bytes, pre, at);
  return true;
}

namespace {

// The old text read front to back, leaf by leaf, for a rebuild: its bytes
// copied into the new rope or passed over, its lines counted on the way.
struct OldText {
  LeafIterator *leaves = nullptr;
  const char *leaf = nullptr;
  uint32_t leaf_len = 0;
  uint32_t off = 0;        // in the leaf
  uint32_t line = 0;       // of the next byte
  uint64_t line_start = 0; // where that line starts
  uint64_t pos = 0;        // bytes read so far
  ~OldText() { free(leaves); }
};

bool append(RopeBuild *b, const char *bytes, uint64_t n) {
  while (n > 0) {
    iovec pieces[8];
    size_t count = rope_build_room(b, pieces, 8, n);
    if (count == 0) return false;
    uint64_t put = 0;
    for (size_t i = 0; i < count; i++) {
      memcpy(pieces[i].iov_base, bytes + put, pieces[i].iov_len);
      put += pieces[i].iov_len;
    }
    rope_build_commit(b, put);
    bytes += put;
    n -= put;
  }
  return true;
}

// Reads n bytes on, into b unless it is null, and onto the end of kept
// unless it is null. False when memory runs out.
bool read_on(OldText *t, uint64_t n, RopeBuild *b, std::string *kept = nullptr) {
  while (n > 0) {
    if (t->off == t->leaf_len) {
      t->leaf = next_leaf(t->leaves, &t->leaf_len);
      t->off = 0;
      if (!t->leaf) return true; // past the end: nothing is read there
      continue;
    }
    uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, t->leaf_len - t->off));
    const char *p = t->leaf + t->off;
    if (b && !append(b, p, take)) return false;
    if (kept) kept->append(p, take);
    if (const void *last = memrchr(p, '\n', take)) {
      for (const char *q = p; (q = static_cast<const char *>(memchr(q, '\n', p + take - q))); q++) t->line++;
      t->line_start = t->pos + (static_cast<const char *>(last) - p) + 1;
    }
    t->off += take;
    t->pos += take;
    n -= take;
  }
  return true;
}

TextPos place(const OldText &t) { return TextPos{t.line, static_cast<uint32_t>(t.pos - t.line_start)}; }

} // namespace

// Builds the text after set from rope's leaves and set's bytes in one pass,
// noting where each change's start and end lie in the old text.
static Knot *rebuild(Knot *rope, const std::vector<Change> &changes, const std::string &bytes,
                     std::vector<ChangeAt> *at, std::string *removed) {
  std::vector<TextPos> pre;
  try {
    pre.reserve(2 * changes.size());
    at->reserve(changes.size());
    if (removed) removed->clear();
  } catch (...) {
    return nullptr;
  }
  int64_t delta = 0;
  for (const Change &c : changes) delta += int64_t{c.inserted} - c.removed;
  uint64_t size = static_cast<uint64_t>(int64_t{rope->char_count} + delta);
  RopeBuild b;
  if (!rope_build_begin(&b, size, 0)) return nullptr;
  OldText old;
  old.leaves = begin_k_iter(rope);
  bool ok = old.leaves != nullptr;
  try {
    for (size_t i = 0; ok && i < changes.size(); i++) {
      const Change &c = changes[i];
      ok = read_on(&old, c.start - old.pos, &b) && append(&b, bytes.data() + c.from, c.inserted);
      pre.push_back(place(old));
      ok = ok && read_on(&old, c.removed, nullptr, removed);
      pre.push_back(place(old));
    }
  } catch (...) {
    ok = false; // out of memory for what the changes removed
  }
  ok = ok && read_on(&old, rope->char_count - old.pos, &b);
  if (!ok) {
    rope_build_abandon(&b);
    return nullptr;
  }
  Knot *fresh = rope_build_end(&b);
  if (!fresh) return nullptr;
  at->clear();
  sequential_places(changes, bytes, pre.data(), at);
  free_rope(rope);
  return fresh;
}

bool apply_to_rope(Knot **root, const std::vector<Change> &changes, const std::string &bytes, std::vector<ChangeAt> *at,
                   std::string *removed) {
  size_t n = changes.size();
  if (n >= REBUILD_CHANGES) {
    Knot *fresh = rebuild(*root, changes, bytes, at, removed);
    if (!fresh) return false;
    *root = fresh;
    return true;
  }
  if (removed) {
    try {
      removed->clear();
      for (const Change &c : changes) {
        if (c.removed == 0) continue;
        size_t from = removed->size();
        removed->resize(from + c.removed);
        read_into(*root, c.start, c.removed, removed->data() + from);
      }
    } catch (...) {
      return false;
    }
  }
  // Inserts from the last change back, so the places before stay: each
  // behind the bytes it replaces. A failed one takes back those made, by
  // erases, which never allocate; so the set is made whole or not at all.
  Knot *rope = *root;
  for (size_t k = n; k-- > 0;) {
    const Change &c = changes[k];
    if (c.inserted == 0) continue;
    uint32_t before = rope->char_count;
    rope = insert(rope, c.start + c.removed, bytes.data() + c.from, c.inserted);
    if (rope->char_count == before + c.inserted) continue;
    for (size_t j = k + 1; j < n; j++) {
      const Change &made = changes[j];
      rope = erase(rope, made.start + made.removed, made.inserted);
    }
    *root = rope;
    return false;
  }
  // Then the erases, from the last back: the inserts of the changes before
  // one lie before its bytes.
  uint64_t inserted_before = 0;
  for (const Change &c : changes) inserted_before += c.inserted;
  for (size_t k = n; k-- > 0;) {
    const Change &c = changes[k];
    inserted_before -= c.inserted;
    if (c.removed) rope = erase(rope, static_cast<uint32_t>(c.start + inserted_before), c.removed);
  }
  *root = rope;
  return true;
}
