// Out of memory inside the rope's operations: each allocation of an insert,
// split, concat, read and load fails in turn, and every time the text is
// unchanged or fully edited, the invariants hold and nothing leaks. The test
// program is linked with the C allocator wrapped (-Wl,--wrap), so the calls
// the rope makes come here first; under a sanitizer they go on to its
// allocator as usual.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>

#include "rope.h"
#include "rope_check.h"
#include "rope_random.h"

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *ptr, size_t size);
void __real_free(void *ptr);
}

namespace {

// Allocations made by wrapped calls and not yet freed, over the whole run.
std::atomic<long> live{0};
// Allocations counted since the last arm(), and the one of them to fail (0:
// none fails; counting stays on).
std::atomic<long> counted{0};
std::atomic<long> fail_at{0};
std::atomic<bool> armed{false};

// Whether this allocation is the one to fail.
bool failing_now() {
  if (!armed) return false;
  long n = ++counted;
  return n == fail_at;
}

void arm(long fail_number) {
  counted = 0;
  fail_at = fail_number;
  armed = true;
}

long disarm() {
  armed = false;
  return counted;
}

} // namespace

extern "C" {
void *__wrap_malloc(size_t size) {
  if (failing_now()) return nullptr;
  void *p = __real_malloc(size);
  if (p) live++;
  return p;
}

void *__wrap_calloc(size_t count, size_t size) {
  if (failing_now()) return nullptr;
  void *p = __real_calloc(count, size);
  if (p) live++;
  return p;
}

void *__wrap_realloc(void *ptr, size_t size) {
  if (failing_now()) return nullptr;
  void *p = __real_realloc(ptr, size);
  if (p && !ptr) live++;
  return p;
}

void __wrap_free(void *ptr) {
  if (ptr) live--;
  __real_free(ptr);
}
}

namespace {

// A text of the given size with newlines every few bytes.
std::string text_of(size_t size, char letter) {
  std::string text;
  for (size_t i = 0; i < size; i++) text += i % 7 == 6 ? '\n' : static_cast<char>(letter + i % 5);
  return text;
}

// One operation on a freshly built rope: it returns the texts it may give,
// the old and the new (failed, succeeded), after checking the result and
// freeing everything it built. A false expectation inside fails the test.
struct Operation {
  const char *name;
  std::function<void(long fail_number, bool *failed)> run;
};

// Runs op once with nothing failing to count its allocations, then once per
// allocation with that one failing; every run must leave no allocation
// behind. Returns the count.
long fail_each_allocation(const Operation &op) {
  long before = live;
  bool failed = false;
  op.run(0, &failed);
  EXPECT_FALSE(failed) << op.name << ": failed with memory to spare";
  long allocations = counted;
  EXPECT_EQ(live, before) << op.name << ": leaked with memory to spare";
  for (long n = 1; n <= allocations; n++) {
    op.run(n, &failed);
    EXPECT_EQ(live, before) << op.name << ": leaked when allocation " << n << " failed";
    if (::testing::Test::HasFailure()) return allocations;
  }
  return allocations;
}

// insert(rope of text, pos, bytes) under failure n.
Operation insert_case(const char *name, std::string text, uint32_t chunk, uint32_t pos, std::string bytes) {
  return {name, [=](long n, bool *failed) {
            Knot *rope = load_string(text, chunk);
            ASSERT_NE(rope, nullptr);
            arm(n);
            rope = insert(rope, pos, bytes.data(), static_cast<uint32_t>(bytes.size()));
            disarm();
            std::string edited = text;
            edited.insert(pos, bytes);
            std::string got = rope_text(rope);
            *failed = got == text;
            EXPECT_TRUE(got == text || got == edited) << name << ", failure " << n;
            EXPECT_EQ(check_rope(rope), "") << name << ", failure " << n;
            free_rope(rope);
          }};
}

Operation split_case(const char *name, std::string text, uint32_t chunk, uint32_t pos) {
  return {name, [=](long n, bool *failed) {
            Knot *rope = load_string(text, chunk);
            ASSERT_NE(rope, nullptr);
            Knot *left = nullptr, *right = nullptr;
            arm(n);
            split(rope, pos, &left, &right);
            disarm();
            *failed = right == nullptr;
            if (*failed) {
              EXPECT_EQ(rope_text(left), text) << name << ", failure " << n << ": the whole rope on the left";
            } else {
              EXPECT_EQ(rope_text(left), text.substr(0, pos)) << name << ", failure " << n;
              EXPECT_EQ(rope_text(right), text.substr(pos)) << name << ", failure " << n;
            }
            EXPECT_EQ(check_rope(left), "") << name << ", failure " << n;
            EXPECT_EQ(check_rope(right), "") << name << ", failure " << n;
            free_rope(left);
            free_rope(right);
          }};
}

Operation concat_case(const char *name, std::string a_text, std::string b_text, uint32_t chunk) {
  return {name, [=](long n, bool *failed) {
            Knot *a = load_string(a_text, chunk);
            Knot *b = load_string(b_text, chunk);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            arm(n);
            Knot *joined = concat(a, b);
            disarm();
            *failed = joined == nullptr;
            if (*failed) {
              // Both are left to the caller as they were.
              EXPECT_EQ(rope_text(a), a_text) << name << ", failure " << n;
              EXPECT_EQ(rope_text(b), b_text) << name << ", failure " << n;
              EXPECT_EQ(check_rope(a), "") << name << ", failure " << n;
              EXPECT_EQ(check_rope(b), "") << name << ", failure " << n;
              free_rope(a);
              free_rope(b);
              return;
            }
            EXPECT_EQ(rope_text(joined), a_text + b_text) << name << ", failure " << n;
            EXPECT_EQ(check_rope(joined), "") << name << ", failure " << n;
            free_rope(joined);
          }};
}

Operation read_case(const char *name, std::string text, uint32_t chunk, uint32_t pos, uint32_t len) {
  return {name, [=](long n, bool *failed) {
            Knot *rope = load_string(text, chunk);
            ASSERT_NE(rope, nullptr);
            arm(n);
            char *bytes = read(rope, pos, len);
            disarm();
            *failed = bytes == nullptr;
            std::string expected = pos < text.size() ? text.substr(pos, len) : "";
            if (bytes) {
              EXPECT_EQ(std::string(bytes, expected.size()), expected) << name << ", failure " << n;
            }
            free(bytes);
            free_rope(rope);
          }};
}

Operation load_case(const char *name, std::string text, uint32_t chunk) {
  return {name, [=](long n, bool *failed) {
            arm(n);
            Knot *rope = load_string(text, chunk);
            disarm();
            *failed = rope == nullptr;
            if (rope) {
              EXPECT_EQ(rope_text(rope), text) << name << ", failure " << n;
            }
            EXPECT_EQ(check_rope(rope), "") << name << ", failure " << n;
            free_rope(rope);
          }};
}

TEST(AllocationFailure, EachAllocationFailsInTurn) {
  const std::string small = text_of(40, 'a');   // one leaf of capacity 64, with room
  const std::string medium = text_of(700, 'k'); // a few levels of leaves of 64
  const std::string paste = text_of(3000, 'p'); // deep enough to need rejoining
  struct Row {
    Operation op;
    long min_allocations; // at least this many, so the failures reach far in
  };
  const Row rows[] = {
      {insert_case("insert into a leaf with room", small, 64, 10, "xyz"), 0},
      {insert_case("insert that overflows its leaf", small, 64, 20, text_of(30, 'z')), 3},
      {insert_case("long paste into a deep tree", medium, 64, 333, paste), 50},
      {insert_case("append at the end", medium, 64, 700, text_of(100, 'e')), 3},
      {split_case("split inside a leaf", medium, 64, 301), 1},
      {split_case("split at the end", medium, 64, 700), 1},
      {concat_case("concat of two trees", medium, paste, 64), 1},
      {concat_case("concat that merges two leaves", "ab\n", "cd", 64), 1},
      {read_case("read across leaves", medium, 64, 50, 500), 1},
      {read_case("read past the end", medium, 64, 800, 5), 1},
      {load_case("load of many leaves", paste, 64), 50},
      {load_case("load of an empty text", "", 64), 1},
  };
  for (const Row &row : rows) {
    long allocations = fail_each_allocation(row.op);
    EXPECT_GE(allocations, row.min_allocations) << row.op.name;
    if (HasFailure()) return;
  }
}

// Erasing never allocates, so it cannot fail: whatever it cuts, the
// subtrees it empties or joins are mended with the nodes it already has.
TEST(AllocationFailure, EraseNeverAllocates) {
  const std::string text = text_of(2000, 'r');
  struct Row {
    uint32_t pos, len;
  };
  const Row rows[] = {{0, 2000}, {5, 3}, {60, 1500}, {1, 1998}, {1990, 100}};
  for (const Row &row : rows) {
    long before = live;
    Knot *rope = load_string(text, 64);
    arm(1); // the first allocation would fail
    rope = erase(rope, row.pos, row.len);
    long allocations = disarm();
    EXPECT_EQ(allocations, 0) << row.pos << "+" << row.len;
    std::string expected = text;
    expected.erase(row.pos, row.len);
    EXPECT_EQ(rope_text(rope), expected);
    EXPECT_EQ(check_rope(rope), "");
    free_rope(rope);
    EXPECT_EQ(live, before);
  }
}

} // namespace
