// Rope operations decoded from the input (edits, reads, the line index, the
// iterators, literal search), applied to two ropes and to two std::string
// models side by side; the invariant checker runs after every step.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "rope.h"
#include "rope_check.h"

namespace {

// The model of a null rope is "", and a null rope stays null under insert.
struct Slot {
  // Owned by the slot: an operation that replaces it either frees the old rope or hands it to the
  // call that returns the new one.
  Knot *rope = nullptr;
  std::string text;
};

// Keeps each run quick enough for many runs a second.
constexpr size_t MAX_TEXT = 1 << 16;
// The step loop also ends sooner, as soon as the input runs out.
constexpr int MAX_OPS = 256;

// Compares one slot with its model, cheapest facts last to first blamed: structure, then byte
// count, then content. A null rope passes only while its model is empty.
void check_slot(Slot &slot, const char *after) {
  std::string fault = check_rope(slot.rope);
  FUZZ_CHECK(fault.empty(), "after %s: %s", after, fault.c_str());
  uint32_t count = slot.rope ? slot.rope->char_count : 0;
  FUZZ_CHECK(count == slot.text.size(), "after %s: char_count %u, model %zu", after, count, slot.text.size());
  FUZZ_CHECK(rope_text(slot.rope) == slot.text, "after %s: text differs from the model", after);
}

void op_load(FuzzInput &in, Slot &slot, uint32_t chunk_size) {
  std::string piece = in.bytes(255);
  // Gives 1 to 64 copies: a byte of 200 gives 200 % 64 + 1 = 9.
  uint32_t repeat = in.u8() % 64 + 1;
  std::string text;
  for (uint32_t i = 0; i < repeat && text.size() + piece.size() <= MAX_TEXT; i++) text += piece;
  // The old rope has to go before the pointer is overwritten, or it would leak.
  free_rope(slot.rope);
  slot.rope = load(text.data(), static_cast<uint32_t>(text.size()), chunk_size);
  // Holds for an empty text too: loading zero bytes must give a rope, not null.
  FUZZ_CHECK(slot.rope != nullptr, "load of %zu bytes failed", text.size());
  slot.text = text;
}

void op_insert(FuzzInput &in, Slot &slot) {
  // A little past the end too: such a position appends.
  uint32_t pos = in.below_or(static_cast<uint32_t>(slot.text.size()) + 2);
  std::string bytes = in.bytes(255);
  // Leaves before either side is touched, so rope and model still agree; the input bytes are used
  // up all the same.
  if (slot.text.size() + bytes.size() > MAX_TEXT) return;
  bool was_null = slot.rope == nullptr;
  slot.rope = insert(slot.rope, pos, bytes.data(), static_cast<uint32_t>(bytes.size()));
  if (was_null) {
    FUZZ_CHECK(slot.rope == nullptr, "insert into a null rope made one");
    return;
  }
  // std::string::insert throws for a position past the end, so the model clamps it where the rope
  // appends.
  slot.text.insert(pos < slot.text.size() ? pos : slot.text.size(), bytes);
}

// Erasing everything must leave an empty rope, not a null one, so a slot never turns null here.
void op_erase(FuzzInput &in, Slot &slot) {
  if (!slot.rope) return;
  uint32_t pos = in.below_or(static_cast<uint32_t>(slot.text.size()) + 2);
  uint32_t len = in.below_or(static_cast<uint32_t>(slot.text.size()) + 2);
  slot.rope = erase(slot.rope, pos, len);
  FUZZ_CHECK(slot.rope != nullptr, "erase gave a null rope");
  // std::string::erase throws past the end but cuts a long length itself: in "abcdef", position 4
  // and length 5 remove "ef".
  if (pos < slot.text.size()) slot.text.erase(pos, len);
}

// Cuts whole in two and puts the second part in right, whose earlier rope and text are dropped.
void op_split(FuzzInput &in, Slot &whole, Slot &right) {
  uint32_t pos = in.below_or(static_cast<uint32_t>(whole.text.size()) + 2);
  free_rope(right.rope);
  Knot *left = nullptr;
  split(whole.rope, pos, &left, &right.rope);
  // The old pointer is replaced without being freed, because split takes the rope over.
  whole.rope = left;
  size_t cut = pos < whole.text.size() ? pos : whole.text.size();
  // The tail is copied out before resize cuts it off. With 6 bytes and position 7 the cut is 6, so
  // right becomes empty and whole keeps its text.
  right.text = whole.text.substr(cut);
  whole.text.resize(cut);
}

// Moves all of b onto the end of a. Clearing b's pointer keeps its knots from being freed twice,
// and leaves a null slot for later steps to work on until a load or split fills it.
void op_concat(Slot &a, Slot &b) {
  a.rope = concat(a.rope, b.rope);
  b.rope = nullptr;
  a.text += b.text;
  b.text.clear();
}

// The buffer belongs to the caller, and a read past the end of a rope that is not null still gives
// one, holding just the terminator.
void op_read(FuzzInput &in, Slot &slot) {
  uint32_t pos = in.below_or(static_cast<uint32_t>(slot.text.size()) + 2);
  uint32_t len = in.below_or(static_cast<uint32_t>(slot.text.size()) + 2);
  char *bytes = read(slot.rope, pos, len);
  if (!slot.rope) {
    FUZZ_CHECK(bytes == nullptr, "read of a null rope gave a buffer");
    return;
  }
  FUZZ_CHECK(bytes != nullptr, "read failed");
  std::string expected = pos < slot.text.size() ? slot.text.substr(pos, len) : "";
  // The terminator is checked at the model's length, which shows that the read was cut at the end
  // of the text.
  FUZZ_CHECK(memcmp(bytes, expected.data(), expected.size()) == 0 && bytes[expected.size()] == '\0',
             "read(%u, %u) differs from the model", pos, len);
  free(bytes);
}

// Offsets of the starts of lines 0..N of the model (N = its newline count).
std::vector<uint32_t> line_starts(const std::string &text) {
  std::vector<uint32_t> starts{0};
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == '\n') starts.push_back(static_cast<uint32_t>(i + 1));
  return starts;
}

void op_lines(FuzzInput &in, Slot &slot) {
  std::vector<uint32_t> starts = line_starts(slot.text);
  uint32_t size = static_cast<uint32_t>(slot.text.size());
  uint32_t line = in.below_or(static_cast<uint32_t>(starts.size()) + 1);
  // A starting value that shows up as a wrong length, in nearly every case, if the call leaves len
  // unset.
  uint32_t len = 99;
  uint32_t start = line_to_byte(slot.rope, line, &len);
  uint32_t want = line < starts.size() ? starts[line] : size;
  uint32_t want_len = line + 1 < starts.size() ? starts[line + 1] - want : size - want;
  if (line >= starts.size()) want_len = 0;
  FUZZ_CHECK(start == want && len == want_len, "line_to_byte(%u) = %u len %u, model %u len %u", line, start, len, want,
             want_len);
  uint32_t pos = in.below_or(size + 2);
  uint32_t lines_before = 0;
  // Counts newlines strictly before pos, so a newline byte belongs to the line it ends.
  for (uint32_t i = 0; i < pos && i < size; i++) lines_before += slot.text[i] == '\n';
  FUZZ_CHECK(byte_to_line(slot.rope, pos) == lines_before, "byte_to_line(%u) = %u, model %u", pos,
             byte_to_line(slot.rope, pos), lines_before);
}

// From a line on, the line iterator gives the model's lines in order, each
// with its newline, and then nothing.
void op_line_iterator(FuzzInput &in, Slot &slot) {
  std::vector<uint32_t> starts = line_starts(slot.text);
  uint32_t line = in.below_or(static_cast<uint32_t>(starts.size()));
  LineIterator *it = begin_l_iter(slot.rope, line);
  if (!slot.rope || line >= starts.size()) {
    FUZZ_CHECK(it == nullptr, "an iterator for line %u of %zu", line, starts.size());
    return;
  }
  FUZZ_CHECK(it != nullptr, "no iterator for line %u", line);
  std::string joined;
  uint32_t len = 0;
  // Each line is a buffer of its own, freed in the loop's step once its bytes have been copied.
  for (char *text; (text = next_line(it, &len)) != nullptr; free(text)) {
    // The text may hold NUL bytes, so strlen can fall short of len; len is what counts. An empty
    // last line is not returned at all.
    FUZZ_CHECK(len > 0 && strlen(text) <= len, "a line of %u bytes", len);
    std::string got(text, len);
    size_t newline = got.find('\n');
    FUZZ_CHECK(newline == std::string::npos || newline == len - 1, "a line with an inner newline");
    joined += got;
  }
  free(it);
  FUZZ_CHECK(joined == slot.text.substr(starts[line]), "lines from %u differ from the model", line);
}

// Leaves and bytes, each walked to the end, spell the text.
void op_byte_iterators(Slot &slot) {
  // Only the leaf walk needs a rope: the byte iterator below is made for a null one too, and must
  // end at once.
  if (slot.rope) {
    LeafIterator *leaves = begin_k_iter(slot.rope);
    FUZZ_CHECK(leaves != nullptr, "no leaf iterator");
    std::string joined;
    uint32_t len = 0;
    // Unlike lines, leaf bytes are not freed here; only the iterator is.
    for (char *bytes; (bytes = next_leaf(leaves, &len)) != nullptr;) {
      FUZZ_CHECK(bytes[len] == '\0', "leaf bytes not terminated");
      joined.append(bytes, len);
    }
    free(leaves);
    FUZZ_CHECK(joined == slot.text, "leaves differ from the model");
  }
  ByteIterator *bytes = begin_b_iter(slot.rope);
  FUZZ_CHECK(bytes != nullptr, "no byte iterator");
  std::string joined;
  bool ended = false;
  for (;;) {
    char c = next_byte(bytes, &ended);
    // The flag alone marks the end, since a zero byte can be part of the text.
    if (ended) break;
    joined += c;
    // Also stops the loop if the iterator never reports an end.
    FUZZ_CHECK(joined.size() <= slot.text.size(), "more bytes than the text has");
  }
  FUZZ_CHECK(next_byte(bytes, &ended) == 0 && ended, "bytes after the end");
  free(bytes);
  FUZZ_CHECK(joined == slot.text, "bytes differ from the model");
}

// Every occurrence of a literal, leftmost first, not overlapping.
std::vector<std::pair<uint64_t, uint64_t>> occurrences(const std::string &text, const std::string &literal) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  // Resuming after the whole literal keeps matches apart: "aa" in "aaa" is found at 0 only. An
  // empty literal would never advance, so op_search turns it away first.
  for (size_t at = text.find(literal); at != std::string::npos; at = text.find(literal, at + literal.size()))
    out.emplace_back(at, literal.size());
  return out;
}

// A literal searched for as a pattern finds exactly its occurrences, leftmost
// first and not overlapping, whatever the leaves.
void op_search(FuzzInput &in, Slot &slot) {
  std::string literal = in.bytes(6);
  if (literal.empty() || literal.find('\0') != std::string::npos) return;
  std::string pattern;
  char hex[8];
  // Every byte is written as a hex escape, so none acts as pattern syntax: "." becomes \x{2e}. The
  // unsigned type keeps bytes from 0x80 up at two digits.
  for (unsigned char c : literal) {
    snprintf(hex, sizeof hex, "\\x{%02x}", c);
    pattern += hex;
  }
  auto found = search_rope(slot.rope, pattern.c_str());
  uint64_t end = 0;
  for (const auto &[start, len] : found) {
    // Equality is allowed, as matches may touch.
    FUZZ_CHECK(start >= end, "match at %llu overlaps or goes back", static_cast<unsigned long long>(start));
    FUZZ_CHECK(len == literal.size() && start + len <= slot.text.size() && slot.text.compare(start, len, literal) == 0,
               "match (%llu, %llu) is not the literal", static_cast<unsigned long long>(start),
               static_cast<unsigned long long>(len));
    end = start + len;
  }
  // The loop above proves each match right; this comparison also catches missing ones.
  FUZZ_CHECK(found == occurrences(slot.text, literal), "%zu matches, %zu occurrences", found.size(),
             occurrences(slot.text, literal).size());
}

} // namespace

// The first byte sets the leaf size, then each step takes an operation byte followed by that
// operation's own arguments. Slot 0 starts as an empty rope and slot 1 as a null one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in{data, size};
  // Small leaves make small inputs split, join and rebalance.
  uint32_t chunk_size = 64u << (in.u8() % 4);
  Slot slots[2];
  slots[0].rope = load("", 0, chunk_size);
  // Indexed by op, so the order must follow the case numbers below.
  static const char *names[] = {"load", "insert",     "erase",         "split",          "concat",
                                "read", "line index", "line iterator", "byte iterators", "search"};
  for (int step = 0; step < MAX_OPS && !in.empty(); step++) {
    uint8_t code = in.u8();
    // The top bit picks the slot and the whole byte modulo 10 the operation: 0x83 is 131, so slot
    // 1 and insert. Split and concat use both slots whatever the bit says.
    Slot &slot = slots[(code >> 7) & 1];
    uint8_t op = code % 10;
    switch (op) {
    case 0: op_load(in, slot, chunk_size); break;
    case 1: op_insert(in, slot); break;
    case 2: op_erase(in, slot); break;
    case 3: op_split(in, slots[0], slots[1]); break;
    case 4: op_concat(slots[0], slots[1]); break;
    case 5: op_read(in, slot); break;
    case 6: op_lines(in, slot); break;
    case 7: op_line_iterator(in, slot); break;
    case 8: op_byte_iterators(slot); break;
    default: op_search(in, slot); break;
    }
    // Both slots are checked after each step, so damage to the rope an operation did not name
    // shows up at once.
    check_slot(slots[0], names[op]);
    check_slot(slots[1], names[op]);
  }
  free_rope(slots[0].rope);
  free_rope(slots[1].rope);
  return 0;
}
