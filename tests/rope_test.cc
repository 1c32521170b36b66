// The rope against a std::string model, plus the boundary cases of its edits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "rope.h"
#include "rope_check.h"
#include "rope_random.h"

namespace {

// Bytes with many newlines and the odd NUL, so line counts and NUL handling get
// exercised on every path.
std::string random_bytes(std::mt19937 &rng, size_t len) {
  static const char alphabet[] = "abcdefghij \n\n\n\t{}xyz";
  std::string bytes(len, 'a');
  for (char &c : bytes) {
    uint32_t r = rng() % 200;
    c = r == 0 ? '\0' : alphabet[r % (sizeof(alphabet) - 1)];
  }
  return bytes;
}

uint32_t random_length(std::mt19937 &rng, uint32_t chunk_size) {
  switch (rng() % 10) {
  case 0: return rng() % (3 * chunk_size + 1);  // several leaves at once
  case 1: return rng() % (12 * chunk_size + 1); // a paste deep enough to need rejoining
  default: return 1 + rng() % 12;               // typing
  }
}

struct ModelCase {
  uint32_t chunk_size;
  uint32_t seed;
  uint32_t initial; // bytes loaded before the edits; 0 for a random size
};

class RopeModel : public testing::TestWithParam<ModelCase> {};

TEST_P(RopeModel, RandomEditsMatchString) {
  const ModelCase param = GetParam();
  std::mt19937 rng(param.seed);
  std::string model = random_bytes(rng, param.initial ? param.initial : rng() % (4 * param.chunk_size));
  Owned rope(load_string(model, param.chunk_size));
  ASSERT_NE(rope.root, nullptr);
  ASSERT_EQ(check_loaded(rope.root), "");
  uint32_t max_depth = 0;
  const size_t soft_limit = std::max<size_t>(10 * param.chunk_size, 16384);

  for (int step = 0; step < 2500; step++) {
    uint32_t size = static_cast<uint32_t>(model.size());
    uint32_t op = rng() % 10;
    if (model.size() > soft_limit && op < 4) op = 4; // keep the text small enough to check often
    std::string trace;
    if (op < 4) {
      // Some positions lie past the end: insert clamps them to an append.
      uint32_t pos = rng() % (size + 3);
      std::string bytes = random_bytes(rng, random_length(rng, param.chunk_size));
      trace = "insert " + std::to_string(bytes.size()) + " at " + std::to_string(pos);
      rope.root = insert(rope.root, pos, bytes.data(), static_cast<uint32_t>(bytes.size()));
      model.insert(std::min<size_t>(pos, model.size()), bytes);
    } else if (op < 8) {
      uint32_t pos = rng() % (size + 2);
      uint32_t len = random_length(rng, param.chunk_size);
      trace = "erase " + std::to_string(len) + " at " + std::to_string(pos);
      rope.root = erase(rope.root, pos, len);
      if (pos < model.size()) model.erase(pos, len);
    } else if (op == 8) {
      // Split and rejoin in the same or the swapped order.
      uint32_t pos = rng() % (size + 1);
      bool swapped = rng() % 2;
      trace = std::string("split at ") + std::to_string(pos) + (swapped ? ", concat swapped" : ", concat");
      Knot *a, *b;
      split(rope.root, pos, &a, &b);
      rope.root = nullptr;
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(check_rope(a), "") << trace;
      EXPECT_EQ(check_rope(b), "") << trace;
      EXPECT_EQ(rope_text(a), model.substr(0, pos)) << trace;
      EXPECT_EQ(rope_text(b), model.substr(pos)) << trace;
      rope.root = swapped ? concat(b, a) : concat(a, b);
      if (swapped) model = model.substr(pos) + model.substr(0, pos);
    } else {
      // Concat with a freshly loaded rope on either side.
      std::string bytes = random_bytes(rng, random_length(rng, param.chunk_size));
      bool before = rng() % 2;
      trace = "concat " + std::to_string(bytes.size()) + (before ? " before" : " after");
      Knot *other = load_string(bytes, param.chunk_size);
      ASSERT_NE(other, nullptr);
      rope.root = before ? concat(other, rope.root) : concat(rope.root, other);
      model = before ? bytes + model : model + bytes;
    }
    ASSERT_NE(rope.root, nullptr) << "step " << step << ": " << trace;
    ASSERT_EQ(check_rope(rope.root), "") << "step " << step << ": " << trace;
    ASSERT_EQ(rope.root->char_count, model.size()) << "step " << step << ": " << trace;
    ASSERT_EQ(rope_text(rope.root), model) << "step " << step << ": " << trace;
    max_depth = std::max<uint32_t>(max_depth, rope.root->depth);

    // A random read agrees with the model, cut at the end.
    uint32_t pos = rng() % (model.size() + 2);
    uint32_t len = rng() % (2 * param.chunk_size);
    char *bytes = read(rope.root, pos, len);
    ASSERT_NE(bytes, nullptr);
    std::string expected = pos < model.size() ? model.substr(pos, len) : "";
    EXPECT_EQ(std::string(bytes, expected.size()), expected) << "read " << len << " at " << pos;
    EXPECT_EQ(bytes[expected.size()], '\0');
    free(bytes);
  }
  RecordProperty("max_depth", static_cast<int>(max_depth));
}

INSTANTIATE_TEST_SUITE_P(Capacities, RopeModel,
                         testing::Values(ModelCase{64, 1, 0}, ModelCase{64, 2, 0}, ModelCase{64, 3, 256},
                                         ModelCase{128, 4, 0}, ModelCase{256, 7, 1024}, ModelCase{512, 8, 0},
                                         ModelCase{1024, 5, 0}, ModelCase{2048, 9, 8192}, ModelCase{4096, 6, 0},
                                         ModelCase{8192, 10, 32768}),
                         [](const testing::TestParamInfo<ModelCase> &param_info) {
                           return "cap" + std::to_string(param_info.param.chunk_size) + "_seed" +
                                  std::to_string(param_info.param.seed);
                         });

TEST(RopeChunkSize, StepsSlightlyAbovePowersOfTwo) {
  struct Row {
    uint64_t size;
    uint32_t expected;
  };
  const Row rows[] = {
      {0, 64},            // empty file
      {64, 64},           // the small-file floor
      {68, 64},           // last size before the first step
      {69, 128},          // the first step: 2^e truncates to 65, rounded up
      {1056, 128},        // last size with 128
      {1057, 256},        // 1057 already gives 256
      {1u << 20, 1024},   // 1 MiB
      {100u << 20, 4096}, // 100 MiB
      {1074790784, 4096}, // just below the top step
      {1074790785, 8192}, // the top step
      {UINT64_MAX, 8192}, // the cap
  };
  for (const Row &row : rows) EXPECT_EQ(optimal_chunk_size(row.size), row.expected) << row.size;
}

TEST(RopeLoad, LeavesFillToTheLimit) {
  struct Row {
    uint32_t chunk_size;
    uint32_t fill; // chunk_size - chunk_size / 16
  };
  const Row rows[] = {{64, 60},    {128, 120},   {256, 240},   {512, 480},
                      {1024, 960}, {2048, 1920}, {4096, 3840}, {8192, 7680}};
  for (const Row &row : rows) {
    std::string text(row.fill, 'x');
    Owned full(load_string(text, row.chunk_size));
    ASSERT_NE(full.root, nullptr);
    EXPECT_EQ(full.root->depth, 0) << row.chunk_size << ": a leaf at the fill limit";
    EXPECT_EQ(full.root->char_count, row.fill);

    text.push_back('\n');
    Owned over(load_string(text, row.chunk_size));
    ASSERT_NE(over.root, nullptr);
    ASSERT_EQ(over.root->depth, 1) << row.chunk_size << ": one byte over begins a second leaf";
    EXPECT_EQ(over.root->left->char_count, row.fill);
    EXPECT_EQ(over.root->right->char_count, 1u);
    EXPECT_EQ(over.root->line_count, 1u);
    EXPECT_EQ(check_loaded(over.root), "");
  }
}

// Every capacity, at the sizes where leaf ends fall and at powers of two
// (which halving used to leave in half-full leaves): the text, the line
// index, full leaves and the least height.
TEST(RopeLoad, EveryCapacityAndSizeKeepsTextLinesAndFill) {
  std::mt19937 rng(11);
  for (uint32_t chunk = 64; chunk <= 8192; chunk *= 2) {
    uint32_t fill = chunk - chunk / 16;
    std::vector<uint32_t> sizes = {0, 1, fill - 1, fill, fill + 1, 2 * fill, 2 * fill + 1, 37 * fill + 5};
    for (uint32_t p = 1; p <= (1u << 18); p *= 4) sizes.push_back(p);
    sizes.push_back(1u << 20);
    for (uint32_t size : sizes) {
      std::string text = random_bytes(rng, size);
      Owned rope(load_string(text, chunk));
      ASSERT_NE(rope.root, nullptr);
      SCOPED_TRACE("capacity " + std::to_string(chunk) + ", " + std::to_string(size) + " bytes");
      ASSERT_EQ(check_loaded(rope.root), "");
      ASSERT_EQ(rope.root->chunk_size, chunk);
      ASSERT_EQ(rope_text(rope.root), text);
      // Every line start and length, as the text has them.
      uint32_t line = 0, start = 0;
      for (uint32_t i = 0; i <= size; i++) {
        if (i < size && text[i] != '\n') continue;
        uint32_t len = 0;
        ASSERT_EQ(line_to_byte(rope.root, line, &len), start) << "line " << line;
        ASSERT_EQ(len, (i < size ? i + 1 : size) - start) << "line " << line;
        ASSERT_EQ(byte_to_line(rope.root, i), line) << "byte " << i;
        line++;
        start = i + 1;
      }
      ASSERT_EQ(rope.root->line_count, line - 1);
    }
  }
}

TEST(RopeLoad, EmptyTextIsOneEmptyLeaf) {
  Owned rope(load("", 0, 64));
  ASSERT_NE(rope.root, nullptr);
  EXPECT_EQ(rope.root->depth, 0);
  EXPECT_EQ(rope.root->char_count, 0u);
  EXPECT_EQ(rope.root->line_count, 0u);
  EXPECT_EQ(rope.root->left, nullptr);
  EXPECT_EQ(rope.root->right, nullptr);
}

TEST(RopeInsert, LeafRoomAndOverflow) {
  // A full leaf of 60 bytes and one of 1, capacity 64.
  std::string text(61, 'a');
  Owned rope(load_string(text, 64));
  Knot *right_leaf = rope.root->right;
  ASSERT_EQ(right_leaf->char_count, 1u);

  // Appending into the last leaf, which has room, keeps the shape.
  rope.root = insert(rope.root, 61, "bc", 2);
  EXPECT_EQ(rope.root->right, right_leaf);
  EXPECT_EQ(rope.root->depth, 1);

  // Exactly filling the leaf stays in it.
  std::string fill(64 - 3, 'f');
  rope.root = insert(rope.root, 63, fill.data(), static_cast<uint32_t>(fill.size()));
  EXPECT_EQ(rope.root->right, right_leaf);
  EXPECT_EQ(right_leaf->char_count, 64u);

  // One byte more splits it.
  rope.root = insert(rope.root, 100, "!", 1);
  EXPECT_NE(rope.root->right, right_leaf);
  EXPECT_EQ(rope_leaf_count(rope.root), 3u);
  EXPECT_EQ(check_rope(rope.root), "");
  text += "bc" + fill;
  text.insert(100, "!");
  EXPECT_EQ(rope_text(rope.root), text);

  // A zero-length insert returns the same root; an insert past the end appends.
  Knot *before = rope.root;
  EXPECT_EQ(insert(rope.root, 5, "zzz", 0), before);
  rope.root = insert(rope.root, 1000000, "END", 3);
  EXPECT_EQ(rope_text(rope.root), text + "END");

  EXPECT_EQ(insert(nullptr, 0, "x", 1), nullptr);
}

TEST(RopeInsert, LongPasteStaysBalanced) {
  std::string text = "head\ntail\n";
  Owned rope(load_string(text, 64));
  std::string paste;
  for (int i = 0; i < 5000; i++) paste += "line " + std::to_string(i) + "\n";
  rope.root = insert(rope.root, 5, paste.data(), static_cast<uint32_t>(paste.size()));
  text.insert(5, paste);
  EXPECT_EQ(check_rope(rope.root), "");
  EXPECT_EQ(rope_text(rope.root), text);
  // A second paste into the now deep tree, near its left edge.
  rope.root = insert(rope.root, 2, paste.data(), static_cast<uint32_t>(paste.size()));
  text.insert(2, paste);
  EXPECT_EQ(check_rope(rope.root), "");
  EXPECT_EQ(rope_text(rope.root), text);
}

TEST(RopeErase, Boundaries) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "row " + std::to_string(i) + "\n";
  Owned rope(load_string(text, 64));
  Knot *before = rope.root;

  // Length 0 or a start at or past the end change nothing.
  EXPECT_EQ(erase(rope.root, 3, 0), before);
  EXPECT_EQ(erase(rope.root, static_cast<uint32_t>(text.size()), 5), before);
  EXPECT_EQ(rope_text(rope.root), text);

  // A range past the end stops at the end.
  rope.root = erase(rope.root, static_cast<uint32_t>(text.size()) - 4, 100);
  text.erase(text.size() - 4);
  EXPECT_EQ(rope_text(rope.root), text);
  EXPECT_EQ(check_rope(rope.root), "");

  // A range across both subtrees of the root equals erasing byte by byte.
  uint32_t mid = rope.root->left->char_count;
  std::string copy = text;
  Owned bytewise(load_string(copy, 64));
  for (int i = 0; i < 70; i++) bytewise.root = erase(bytewise.root, mid - 35, 1);
  rope.root = erase(rope.root, mid - 35, 70);
  text.erase(mid - 35, 70);
  EXPECT_EQ(rope_text(rope.root), text);
  EXPECT_EQ(rope_text(bytewise.root), text);
  EXPECT_EQ(check_rope(rope.root), "");
  EXPECT_EQ(check_rope(bytewise.root), "");

  // Erasing everything leaves one empty leaf, and later inserts work.
  rope.root = erase(rope.root, 0, rope.root->char_count);
  ASSERT_NE(rope.root, nullptr);
  EXPECT_EQ(rope.root->char_count, 0u);
  EXPECT_EQ(rope.root->line_count, 0u);
  rope.root = insert(rope.root, 0, "again\n", 6);
  EXPECT_EQ(rope_text(rope.root), "again\n");
  EXPECT_EQ(rope.root->line_count, 1u);
}

TEST(RopeErase, EmptiedLeafIsFreedAndInsertsWork) {
  std::string text(61, 'a'); // leaves of 60 and 1 bytes
  Owned rope(load_string(text, 64));
  rope.root = erase(rope.root, 0, 60);
  ASSERT_EQ(rope_leaf_count(rope.root), 1u);
  EXPECT_EQ(rope.root->char_count, 1u);
  EXPECT_EQ(check_rope(rope.root), "");
  rope.root = insert(rope.root, 0, "\nb", 2);
  EXPECT_EQ(rope_text(rope.root), "\nba");
  EXPECT_EQ(rope.root->line_count, 1u);
}

TEST(RopeRead, CutsAtTheEnd) {
  Owned rope(load_string("hello\nworld", 64));
  struct Row {
    uint32_t pos, len;
    const char *expected;
  };
  const Row rows[] = {
      {0, 5, "hello"},   // inside the text
      {6, 100, "world"}, // past the end: cut there
      {11, 4, ""},       // at the end: an empty string
      {50, 4, ""},       // beyond the end
      {3, 0, ""},        // nothing asked
  };
  for (const Row &row : rows) {
    char *bytes = read(rope.root, row.pos, row.len);
    ASSERT_NE(bytes, nullptr);
    EXPECT_STREQ(bytes, row.expected) << row.pos << "+" << row.len;
    free(bytes);
  }
  EXPECT_EQ(read(nullptr, 0, 1), nullptr);
}

TEST(RopeConcat, EmptyOperandIsFreed) {
  Knot *text = load_string(std::string(200, 'q'), 64);
  Knot *empty = load("", 0, 64);
  Knot *joined = concat(empty, text);
  EXPECT_EQ(joined, text); // returned unchanged; the empty one is freed (ASan checks)
  joined = concat(joined, load("", 0, 64));
  EXPECT_EQ(joined, text);
  EXPECT_EQ(concat(nullptr, nullptr), nullptr);
  free_rope(joined);
}

TEST(RopeSplit, EndsAndNull) {
  Knot *a = nullptr, *b = nullptr;
  split(nullptr, 0, &a, &b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);

  const std::string text = std::string(100, 'x') + "\n" + std::string(100, 'y');
  for (uint32_t pos : {0u, 100u, 101u, 201u, 500u}) {
    split(load_string(text, 64), pos, &a, &b);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    size_t cut = std::min<size_t>(pos, text.size());
    EXPECT_EQ(rope_text(a), text.substr(0, cut)) << pos;
    EXPECT_EQ(rope_text(b), text.substr(cut)) << pos;
    EXPECT_EQ(check_rope(a), "");
    EXPECT_EQ(check_rope(b), "");
    free_rope(concat(a, b));
  }
}

} // namespace

namespace {

// Many split/concat pairs at random places used to leave empty leaves behind
// and let the depth drift up to the iterators' limit; now every part stays
// height-balanced and free of empty leaves, so depth follows the leaf count.
TEST(RopeSplit, LongSplitConcatSequenceStaysBalanced) {
  std::mt19937 rng(15);
  const std::string text = random_bytes(rng, 64 << 10);
  Owned rope(load_string(text, 64));
  for (int step = 0; step < 200000; step++) {
    uint32_t pos = rng() % (rope.root->char_count + 1);
    Knot *a, *b;
    split(rope.root, pos, &a, &b);
    rope.root = rng() % 2 ? concat(a, b) : concat(b, a);
    if (step % 20000 == 0) {
      ASSERT_EQ(check_rope(rope.root), "") << "step " << step;
    }
  }
  ASSERT_EQ(check_rope(rope.root), "");
  uint32_t leaves = rope_leaf_count(rope.root);
  EXPECT_LE(leaves, text.size());
  EXPECT_LE(rope.root->depth, 1.5 * std::log2(leaves) + 2);
  LeafIterator *leaves_it = begin_k_iter(rope.root);
  EXPECT_NE(leaves_it, nullptr);
  free(leaves_it);
}

} // namespace

namespace {

// Counts are 32-bit: an insert or a concat that would pass 4294967295 bytes
// used to wrap the root's count to a small number (the text read as empty).
TEST(RopeLimit, RefusesToPass4GiB) {
  Knot *rope = shared_leaf_rope(19, 8191); // 2^19 references: 4294443008 bytes
  const uint32_t size = rope->char_count;
  const uint32_t room = UINT32_MAX - size;
  std::string over(room + 1, 'y');
  EXPECT_EQ(insert(rope, size, over.data(), room + 1), rope);
  EXPECT_EQ(rope->char_count, size);
  Knot *tail = load_string(over, 8192);
  EXPECT_EQ(concat(rope, tail), nullptr);
  EXPECT_EQ(rope->char_count, size);
  EXPECT_EQ(tail->char_count, room + 1);
  free_rope(tail);
  free_shared_rope(rope);
}

} // namespace
