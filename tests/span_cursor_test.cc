// The span cursor: the style of every byte from a forward walk that may start
// anywhere, checked on hand-made lists and against a brute-force answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "editor.h"

namespace {

Highlight outer_style{0x111111, 0, 0, 1};
Highlight inner_style{0x222222, 0, 0, 5};
Highlight equal_style{0x333333, 0, 0, 1};

// A published-style list: sorted, with its reach.
SpanList published(std::vector<Span> spans) {
  std::stable_sort(spans.begin(), spans.end());
  SpanList list(spans.begin(), spans.end());
  compute_reach(list);
  return list;
}

struct Probe {
  uint32_t byte;
  const Highlight *expected;
};

struct CursorCase {
  const char *what;
  std::vector<Span> spans;
  uint32_t sync_at;
  std::vector<Probe> probes; // non-decreasing bytes
};

std::vector<CursorCase> cursor_cases() {
  Highlight *o = &outer_style, *i = &inner_style, *e = &equal_style;
  return {
      {"empty list", {}, 0, {{0, nullptr}, {100, nullptr}}},
      {"before the first span and after the last", {{5, 10, o}}, 0, {{4, nullptr}, {10, nullptr}, {50, nullptr}}},
      {"a single span covers 5 to 9", {{5, 10, o}}, 0, {{5, o}, {9, o}, {10, nullptr}}},
      {"a zero-length span never applies", {{5, 5, i}, {5, 6, o}}, 5, {{5, o}, {6, nullptr}}},
      {"inner span of higher priority",
       {{0, 100, o}, {10, 20, i}},
       0,
       {{0, o}, {9, o}, {10, i}, {19, i}, {20, o}, {99, o}, {100, nullptr}}},
      {"equal priority synced at 0: the inner span",
       {{0, 100, o}, {10, 20, e}},
       0,
       {{0, o}, {9, o}, {10, e}, {19, e}, {20, o}, {99, o}}},
      // The tie goes to the inner span wherever the frame begins.
      {"equal priority synced at 15: still the inner span",
       {{0, 100, o}, {10, 20, e}},
       15,
       {{15, e}, {19, e}, {20, o}, {99, o}}},
      {"equal priority and start: the shorter span", {{0, 100, o}, {0, 10, e}}, 0, {{0, e}, {9, e}, {10, o}}},
      // A long span that began far above the frame still applies.
      {"long span synced at 3000", {{0, 5000, o}, {100, 110, i}}, 3000, {{3000, o}, {4999, o}, {5000, nullptr}}},
      {"long span synced at 1000", {{0, 5000, o}, {100, 110, i}}, 1000, {{1000, o}, {4999, o}}},
      {"skipping ahead enters spans that began in the skipped text",
       {{0, 100, o}, {30, 60, i}, {40, 45, e}},
       0,
       {{5, o}, {50, i}, {70, o}}},
      {"skipping past a whole span", {{10, 20, i}}, 0, {{5, nullptr}, {25, nullptr}}},
  };
}

// Highest priority among the spans covering byte; on a tie the latest start,
// then the earliest end, then the later style of the table.
const Highlight *brute_force(const std::vector<Span> &spans, uint32_t byte) {
  const Span *best = nullptr;
  auto key = [](const Span &s) { return std::make_tuple(s.hl->priority, s.start, -int64_t(s.end), s.hl); };
  for (const Span &s : spans)
    if (s.start <= byte && byte < s.end && (!best || key(s) > key(*best))) best = &s;
  return best ? best->hl : nullptr;
}

} // namespace

TEST(SpanCursor, Cases) {
  for (const CursorCase &c : cursor_cases()) {
    SCOPED_TRACE(c.what);
    SpanList list = published(c.spans);
    // With the reach of a published list, and with a bare list.
    for (int bare = 0; bare < 2; bare++) {
      SpanList plain(list.begin(), list.end());
      SpanCursor with_reach(list), without(plain);
      SpanCursor &cursor = bare ? without : with_reach;
      cursor.sync(c.sync_at);
      for (const Probe &p : c.probes)
        EXPECT_EQ(cursor.get_highlight(p.byte), p.expected) << "byte " << p.byte << " bare " << bare;
    }
  }
}

// A list changed by hand after publishing no longer trusts its reach, however
// it was changed.
TEST(SpanCursor, HandFilledListIgnoresStaleReach) {
  for (int way = 0; way < 3; way++) {
    SpanList list = published({{0, 10, &inner_style}});
    std::vector<Span> by_hand{{0, 5000, &outer_style}};
    if (way == 0) list = SpanList(by_hand.begin(), by_hand.end());
    if (way == 1) list = {Span{0, 5000, &outer_style}};
    if (way == 2) list.insert(list.begin(), Span{0, 5000, &outer_style});
    SpanCursor cursor(list);
    cursor.sync(3000);
    EXPECT_EQ(cursor.get_highlight(3000), &outer_style) << way;
  }
}

TEST(SpanCursor, RandomFramesMatchBruteForce) {
  std::mt19937 rng(1234);
  std::vector<Highlight> styles(6);
  for (size_t i = 0; i < styles.size(); i++) styles[i] = Highlight{uint32_t(i + 1), 0, 0, uint8_t(i % 3)};
  for (int round = 0; round < 200; round++) {
    std::vector<Span> spans;
    int count = rng() % 40;
    for (int k = 0; k < count; k++) {
      uint32_t start = rng() % 3000;
      // Mostly short spans, a few very long ones (heredocs, comments).
      uint32_t length = rng() % 10 == 0 ? rng() % 3000 : rng() % 30;
      spans.push_back(Span{start, start + length, &styles[rng() % styles.size()]});
    }
    // The worker's sort is unstable: shuffle equal starts too.
    std::shuffle(spans.begin(), spans.end(), rng);
    std::sort(spans.begin(), spans.end());
    SpanList list(spans.begin(), spans.end());
    compute_reach(list);
    for (int frame = 0; frame < 5; frame++) {
      uint32_t byte = rng() % 3200;
      SpanCursor cursor(list);
      cursor.sync(byte);
      for (int step = 0; step < 60; step++) {
        ASSERT_EQ(cursor.get_highlight(byte), brute_force(spans, byte)) << "round " << round << " byte " << byte;
        byte += rng() % 4 == 0 ? rng() % 200 : rng() % 3;
      }
    }
  }
}
