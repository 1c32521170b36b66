// search_rope against PCRE2 over the same text as one string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "flat_search.h"
#include "rope.h"
#include "rope_check.h"
#include "rope_random.h"

namespace {

// PCRE2 spreads resource exhaustion over several codes, and which one comes back depends on how
// the match ran: the JIT stack code belongs to JIT matching, the depth and heap codes to the
// interpreter. expect_same therefore treats the four as one outcome.
bool is_limit(int code) {
  return code == PCRE2_ERROR_MATCHLIMIT || code == PCRE2_ERROR_DEPTHLIMIT || code == PCRE2_ERROR_HEAPLIMIT ||
         code == PCRE2_ERROR_JIT_STACKLIMIT;
}

// The rope's answer must be the flat one; where a limit stopped either, both
// must stop on one (the windows' calls count their steps apart from the flat
// call's) and the matches before must agree as far as both went.
void expect_same(const SearchResult &got, const SearchResult &flat, const std::string &what) {
  // One side stopping on a limit is enough to enter here, so a rope search that gives up where the
  // flat one finishes still fails the check below.
  if (is_limit(got.error.code) || is_limit(flat.error.code)) {
    EXPECT_TRUE(is_limit(got.error.code) && is_limit(flat.error.code))
        << what << "\n rope: " << describe(got) << "\n flat: " << describe(flat);
    // The shorter list sets the length compared, which also keeps the three-iterator std::equal
    // from reading past the end of the flat matches.
    size_t common = std::min(got.matches.size(), flat.matches.size());
    EXPECT_TRUE(std::equal(got.matches.begin(), got.matches.begin() + common, flat.matches.begin())) << what;
    // The exact checks below don't apply to a stopped search: the two sides may name different
    // limits and may have got to different places.
    return;
  }
  // Comparing descriptions rather than the structs makes a failure print both results in readable
  // form.
  EXPECT_EQ(describe(got), describe(flat)) << what;
  EXPECT_EQ(got.error.code, flat.error.code) << what;
  EXPECT_EQ(got.error.offset, flat.error.offset) << what;
}

// Zero times gives the empty string.
std::string repeat(const std::string &piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; i++) out += piece;
  return out;
}

// One text, how finely to cut it, and one search over it. The defaults at the end let a row leave
// off what it doesn't need.
struct Row {
  const char *what;
  std::string text;
  uint32_t capacity;
  const char *pattern;
  uint32_t options = 0;
  uint32_t erase_front = 0; // bytes erased from the front of text and rope first
  // At -1 no count is checked. If such a row also has "limit" in its name, the search must end on
  // a limit.
  int matches = -1;         // how many matches PCRE2 finds, where it shows the case
};

// 61 bytes at capacity 64 make two leaves of 30 and 31 bytes: offset 30 is the
// boundary. Every row's expectation is PCRE2 over the flat text.
TEST(RopeSearch, SameAsWholeTextMatching) {
  // With 28 bytes before it, "aaab" fills offsets 28 to 31, so the boundary at 30 cuts it into
  // "aa" and "ab". For the pattern aab, the attempt at 28 fails on the third a, already in the
  // second leaf, and the match is 29 to 32: the search has to step back into the first leaf to
  // find it.
  const std::string x28 = std::string(28, 'x'), y29 = std::string(29, 'y');
  const std::string a_run(64 << 10, 'a');
  // The numbers after a pattern are options, erase_front and matches. Some counts worked out: x*
  // over 61 bytes without an x matches empty at offsets 0 to 61, so 62 times. \Ga on "aaab"
  // matches 3 times, each call starting where the last match ended, until the b. Twenty "a\r\n"
  // give 21 for $, one before each CR LF and one at the end. Erasing 30 bytes removes "abc" and 27
  // x's, which puts the second "abc" at the text's start.
  const Row rows[] = {
      {"a match after a failed partial start across the boundary", x28 + "aaab" + y29, 64, "aab", 0, 0, 1},
      {"a literal across the boundary", std::string(27, 'x') + "needle" + std::string(28, 'y'), 64, "needle", 0, 0, 1},
      {"a back reference across the boundary", x28 + "abab" + y29, 64, "(ab)\\1", 0, 0, 1},
      {"\\K across the boundary", x28 + "aaab" + y29, 64, "a\\Kb", 0, 0, 1},
      {"nested optionals, past the DFA's workspace", std::string(40, 'a') + std::string(21, 'z'), 64, "(a?){20}a{20}",
       0, 0, 1},
      {"nested repeats with the required byte absent", std::string(61, 'a'), 64, "((a+)+)+b", 0, 0, 0},
      {"$ at a leaf's end is not the text's end", std::string(29, 'x') + "b" + std::string(31, 'y'), 64, "b$", 0, 0, 0},
      {"\\z at a leaf's end", std::string(29, 'x') + "b" + std::string(31, 'y'), 64, "b\\z", 0, 0, 0},
      {"$ before a final newline", std::string(59, 'x') + "b\n", 64, "b$", 0, 0, 1},
      {"\\A only at the text's start", std::string(30, 'x') + "ab" + std::string(29, 'y'), 64, "\\Aab", 0, 0, 0},
      {"(?m)^ after a newline ending the first leaf", std::string(29, 'x') + "\nab" + std::string(29, 'y'), 64,
       "(?m)^ab", 0, 0, 1},
      {"(?m)^ just after a newline ending a leaf", std::string(29, 'x') + "\n\n" + std::string(30, 'y'), 64, "x*\n^",
       PCRE2_MULTILINE, 0, 2},
      {"lookbehind across the boundary", std::string(29, 'x') + "ab" + std::string(30, 'y'), 64, "(?<=a)b", 0, 0, 1},
      {"\\b at the boundary", std::string(29, 'x') + "afoo" + std::string(28, 'y'), 64, "\\bfoo", 0, 0, 0},
      {"^ once the first leaf was erased", "abc" + std::string(27, 'x') + "abc" + std::string(28, 'y'), 64, "^abc", 0,
       30, 1},
      {"empty matches everywhere", "ab\ncd" + std::string(56, 'e'), 64, "x*", 0, 0, 62},
      {"empty and real matches mixed", "xaxxbx" + std::string(55, 'x'), 64, "x*", 0, 0, -1},
      {"an empty text", "", 64, "x*", 0, 0, 1},
      {"lookahead across the boundary", std::string(29, 'x') + "abc" + std::string(29, 'y'), 64, "a(?!bc)", 0, 0, 0},
      {"a longest-first alternative cut by the boundary", std::string(29, 'x') + "ab" + std::string(30, 'y'), 64,
       "a|ab", 0, 0, 1},
      {"a match reaching into the third leaf", std::string(20, 'x') + std::string(100, 'z') + "!", 64, "z+!", 0, 0, 1},
      {"\\G where the call started", "aaab" + std::string(57, 'a'), 64, "\\Ga", 0, 0, 3},
      {"\\G in one alternative", std::string(29, 'x') + "yy" + std::string(30, 'x'), 64, "q|\\Gy", 0, 0, 0},
      {"(*COMMIT) ends the whole call", std::string(29, 'x') + "abc" + std::string(29, 'y'), 64, "(*COMMIT)abc", 0, 0,
       1},
      {"CR LF newlines step as one", repeat("a\r\n", 20), 1, "(*CRLF)(?m)$", 0, 0, 21},
      {"an empty pattern between CR and LF", repeat("\r\n", 30), 3, "(*CRLF)", 0, 0, 31},
      {"UTF-8 characters split by leaf boundaries", repeat("é€😀", 20), 5, "(*UTF).", 0, 0, 60},
      {"UTF-8 lookbehind over split characters", repeat("😀b", 30), 7, "(?<=😀)b", PCRE2_UTF, 0, 30},
      {"UTF-8 caseless", repeat("xÉé", 20), 4, "é", PCRE2_UTF | PCRE2_CASELESS, 0, 40},
      {"invalid UTF-8 is PCRE2's error", "abc\xC3(" + std::string(56, 'z'), 64, "z", PCRE2_UTF, 0, -1},
      {"invalid UTF-8 allowed, never matched", repeat("a\xC3\xA9\xFF", 16), 3, ".", PCRE2_UTF | PCRE2_MATCH_INVALID_UTF,
       0, 32},
      {"invalid bytes further apart than one check reaches", repeat(std::string(70000, 'a') + "\xFF", 3) + "ab", 4096,
       "a(?!.)", PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, 0, 3},
      {"an anchored call looks for later fragments a step at a time",
       "b" + repeat(std::string(1500000, 'a') + "\xFF", 2) + "ab", 8192, "\\Aa|\\A[^a]",
       PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, 0, 1},
      {"a repeated first item over a long run", std::string(5000, 'a') + "Q" + std::string(70, 'a'), 64, "[a-z]+Q", 0,
       0, 1},
      {"a lazy counted first item", x28 + "aaab" + y29, 64, "a{2,}?b", 0, 0, 1},
      {"a first class opening with ]", x28 + "]]ab]" + y29, 64, "[]a]+b", 0, 0, 1},
      {"a backtracking first item on each line", repeat("abx\ncd\n", 12), 8, ".*x", 0, 0, 12},
      {"the required-byte shortcut without the byte", a_run, 64, "a*a*a*a*a*c", 0, 0, 0},
      {"catastrophic backtracking hits the match limit", std::string(40, 'a') + "!", 64, "(a+)+$"},
      {"deep backtracking hits a depth limit", repeat("ab", 300000), 4096, "(?:a|b)*c|(?:a|b)*$"},
  };
  for (const Row &row : rows) {
    // A copy, since erase_front has to change the string in step with the rope.
    std::string text = row.text;
    Owned rope(load_halving(text, row.capacity));
    if (row.erase_front) {
      // erase hands back the root to use from now on, so it must replace the one the owner holds.
      rope.root = erase(rope.root, 0, row.erase_front);
      text.erase(0, row.erase_front);
    }
    // An empty string means that the check found nothing wrong. A broken rope ends the test here,
    // before it can show up as a search difference.
    ASSERT_EQ(check_rope(rope.root), "") << row.what;
    SearchResult flat = flat_search(text, row.pattern, row.options, true);
    SearchResult got = search_rope_all(rope.root, row.pattern, row.options);
    expect_same(got, flat, row.what);
    // The suffix on the label tells which of the two rope searches differed.
    expect_same(search_rope_stopping(rope.root, row.pattern, row.options), flat, std::string(row.what) + ", stopped");
    if (row.matches >= 0) {
      // The count is checked on the flat result. It guards the row itself: if PCRE2 finds another
      // number, the text no longer shows the case its name describes.
      EXPECT_EQ(flat.matches.size(), static_cast<size_t>(row.matches)) << row.what;
    } else if (std::string(row.what).find("limit") != std::string::npos) {
      // The row is picked by the word "limit" in its name, so renaming a row can turn this check
      // on or off.
      EXPECT_TRUE(is_limit(got.error.code)) << row.what << ": " << describe(got);
    }
  }
}

TEST(RopeSearch, ErrorsAreReported) {
  Owned rope(load("abc", 3, 64));
  SearchResult bad = search_rope_all(rope.root, "(ab", 0);
  // PCRE2's compile errors are positive and its match errors negative, so the sign shows that the
  // pattern was refused before any matching.
  EXPECT_GT(bad.error.code, 0);
  EXPECT_STREQ(bad.error.message, "missing closing parenthesis");
  // Offset 3 is the end of the pattern "(ab", where the closing parenthesis was still expected.
  EXPECT_EQ(bad.error.offset, 3u);

  // The thin form keeps its message on standard error and gives no matches.
  testing::internal::CaptureStderr();
  auto thin = search_rope(rope.root, "(ab");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "PCRE2 compile error: " + std::to_string(bad.error.code) + "\n");
  EXPECT_TRUE(thin.empty());

  EXPECT_TRUE(search_rope(nullptr, "abc").empty());
  // The empty pattern matches the empty text exactly once, at offset 0, so one match here tells an
  // empty text apart from a refused call.
  EXPECT_EQ(search_rope_all(nullptr, "", 0).matches.size(), 1u) << "a null rope reads as the empty text";
}

// A call resumed in small slices finds what one unbounded call finds.
TEST(RopeSearch, BoundedSlicesResume) {
  // The match lies at 50000 to 50006, far beyond what a budget of 1000 should cover in one slice.
  std::string text = std::string(50000, 'x') + "needle" + std::string(50000, 'y');
  Owned rope(load_string(text, 256));
  SearchError error;
  RopeSearcher *searcher = searcher_create("need+le", 0, &error);
  ASSERT_NE(searcher, nullptr);
  SearchCall call;
  // A start other than 0 shows that match offsets count from the text's beginning and not from
  // where the call began: the match is still expected at 50000.
  call.start = 10;
  SearchMatch match;
  int slices = 0;
  // The same searcher and the same call go back in on each turn for as long as the answer is
  // SEARCH_MORE. The match is read only after SEARCH_FOUND.
  SearchStatus status;
  while ((status = search_call(searcher, rope.root, &call, 1000, &match)) == SEARCH_MORE) slices++;
  EXPECT_EQ(status, SEARCH_FOUND);
  EXPECT_EQ(match.start, 50000u);
  EXPECT_EQ(match.end, 50006u);
  // A loose bound: it shows that the budget really cut the search many times, without fixing how
  // many slices there are.
  EXPECT_GT(slices, 10);
  searcher_free(searcher);
}

// An anchored call with invalid UTF-8 allowed looks on for the next
// fragment of valid text: over a valid text longer than one step of that
// look, calls with a budget get further each time and end.
TEST(RopeSearch, AnchoredCallInSlicesEnds) {
  // 3 << 20 is 3145728 bytes of a, so \Ab can't match and the right answer is SEARCH_NONE.
  Owned rope(load_string(std::string(3 << 20, 'a'), 4096));
  SearchError error;
  RopeSearcher *searcher = searcher_create("\\Ab", PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error);
  ASSERT_NE(searcher, nullptr);
  SearchCall call;
  SearchMatch match;
  // Also the loop's brake: a call that never got further would stop at 1000 slices and fail the
  // checks, not hang the test.
  int slices = 0;
  SearchStatus status;
  while ((status = search_call(searcher, rope.root, &call, 65536, &match)) == SEARCH_MORE && slices < 1000) slices++;
  EXPECT_EQ(status, SEARCH_NONE);
  EXPECT_LT(slices, 1000);
  searcher_free(searcher);
}

// A stop that always says stop ends each call within a few attempts, even
// inside one leaf: every call gets at least one attempt on.
TEST(RopeSearch, StopEndsACallBetweenAttempts) {
  // Only the last x isn't followed by another, so x(?!x) fails at offsets 0 to 3998 and matches at
  // 3999. Capacity 8192 leaves room for the whole text in one leaf, so no leaf boundary offers a
  // place to stop.
  std::string text(4000, 'x');
  Owned rope(load_string(text, 8192));
  SearchError error;
  RopeSearcher *searcher = searcher_create("x(?!x)", 0, &error);
  ASSERT_NE(searcher, nullptr);
  searcher_set_stop(
      searcher, [](void *) { return true; }, nullptr);
  SearchCall call;
  SearchMatch match;
  // Starts at 1 because the loop counts only the calls that return SEARCH_MORE, not the last one
  // that finds the match.
  int calls = 1;
  SearchStatus status;
  while ((status = search_call(searcher, rope.root, &call, 0, &match)) == SEARCH_MORE) calls++;
  EXPECT_EQ(status, SEARCH_FOUND);
  EXPECT_EQ(match.start, 3999u);
  // 3999 / 8 is 499 in integers. Fewer calls would mean that a call went on for more than about
  // eight attempts after being told to stop.
  EXPECT_GE(calls, 3999 / 8);
  searcher_free(searcher);
}

// Interactive bounds: a match that needs a window past the bound is an
// error that names it; within the bound it is found whole.
TEST(RopeSearch, WindowBound) {
  SearchError error;
  // The sizes lie on either side of the window bound of 1 << 17, which is 131072 bytes.
  for (size_t size : {size_t(60000), size_t(200000)}) {
    Owned rope(load_string(std::string(size, 'a'), 4096));
    // With (?s) the dot takes every character, so the single match runs from 0 to the end and
    // needs the whole text in view.
    RopeSearcher *searcher = searcher_create("(?s)a.*", PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error);
    ASSERT_NE(searcher, nullptr);
    searcher_set_limits(searcher, 100000, 1 << 17);
    SearchCall call;
    SearchMatch match;
    SearchStatus status = search_call(searcher, rope.root, &call, 0, &match);
    if (size < (1 << 17)) {
      EXPECT_EQ(status, SEARCH_FOUND);
      EXPECT_EQ(match.end, size);
    } else {
      EXPECT_EQ(status, SEARCH_ERROR);
      // The window bound shares PCRE2's match limit code, so is_limit covers it too. Only the
      // message tells that the window was the cause.
      EXPECT_EQ(searcher_error(searcher).code, PCRE2_ERROR_MATCHLIMIT);
      EXPECT_STREQ(searcher_error(searcher).message, "match limit exceeded (a match needs over 131072 bytes of text)");
    }
    // The error is read through the searcher, so freeing comes after the checks.
    searcher_free(searcher);
  }
}

// Text made of whole characters (ASCII, two-, three- and four-byte UTF-8, CR LF)
// so that edits at byte offsets also split characters now and then.
std::string random_pieces(std::mt19937 &rng, size_t count) {
  // a and b are listed twice and once more as "ab", so that the patterns, mostly about a and b,
  // meet them often.
  static const char *const pieces[] = {"a", "b", "a", "b", "ab", "\n", "\r\n", " ", "x", "é", "É", "€", "😀", "_"};
  std::string out;
  // count is a number of pieces, not bytes: one piece adds from one byte to four.
  for (size_t i = 0; i < count; i++) out += pieces[rng() % (sizeof pieces / sizeof *pieces)];
  return out;
}

struct Pattern {
  const char *pattern;
  uint32_t options;
};

// The same comparison over edit histories at capacities 1 to 64: leaves of
// every fill, boundaries everywhere, characters split across them.
TEST(RopeSearch, RandomEditHistoriesMatchWholeText) {
  // Patterns without PCRE2_UTF run over single bytes, so a dot may match part of a character. With
  // PCRE2_UTF but without PCRE2_MATCH_INVALID_UTF, a text whose characters were split by an edit
  // is an error, and then the rope must report the same code and offset as the flat search.
  const Pattern patterns[] = {
      {"ab", 0},
      {"a+b", 0},
      {"(?<=a)b", 0},
      {"(?<!a)b", 0},
      {"\\bab", 0},
      {"ab\\b", 0},
      {"\\Bb", 0},
      {"b$", 0},
      {"(?m)^a", 0},
      {"(?m)b$", 0},
      {"\\Aa|b\\z", 0},
      {"\\Z", 0},
      {"x*", 0},
      {"a|ab", 0},
      {"(a|b)\\1", 0},
      {"a\\Kb", 0},
      {"[ab]{3,}", 0},
      {"(?=ab)", 0},
      {"a(?!b)", 0},
      {"\\Ga|\\Gb", 0},
      {"x|\\Gb", 0},
      {"(*COMMIT)ab", 0},
      {"a.b", 0},
      {"(?s)a.*?b", 0},
      {".*", 0},
      {"\\R", 0},
      {"(*CRLF)(?m)^", 0},
      {"(*CRLF)$", 0},
      {"(*ANY)(?m)^.", 0},
      {"AB", PCRE2_CASELESS},
      {"(?i)b a", 0},
      {"a$", PCRE2_MULTILINE},
      {".", PCRE2_UTF},
      {"(?<=é)\\w", PCRE2_UTF | PCRE2_UCP},
      {"\\X", PCRE2_UTF | PCRE2_MATCH_INVALID_UTF},
      {"é+", PCRE2_UTF | PCRE2_CASELESS | PCRE2_MATCH_INVALID_UTF},
      {"(?<=😀).", PCRE2_UTF | PCRE2_MATCH_INVALID_UTF},
      {"\\b", PCRE2_UTF | PCRE2_UCP},
      {"[^ab]", PCRE2_UTF | PCRE2_MATCH_INVALID_UTF},
  };
  // The seed is fixed and mt19937's output is set by the standard, so a failing history comes back
  // on each run.
  std::mt19937 rng(2024);
  for (uint32_t capacity : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u, 64u}) {
    for (int round = 0; round < 4; round++) {
      std::string text = random_pieces(rng, 40 + rng() % 200);
      // The root stays a plain pointer during the edits because each one returns the root to go on
      // with. Owned takes it once they are done.
      Knot *root = load_string(text, capacity);
      for (int edit = 0; edit < 30; edit++) {
        // The range includes the text's size, so inserts can append and erases can begin at the
        // very end.
        uint32_t pos = static_cast<uint32_t>(rng() % (text.size() + 1));
        // About one edit in three erases. An empty text always gets an insert.
        if (rng() % 3 == 0 && !text.empty()) {
          uint32_t len = 1 + rng() % 6;
          // len may reach past the end. std::string::erase cuts it there, and the rope has to do
          // the same, or the texts differ below. At pos == size both must stay unchanged.
          root = erase(root, pos, len);
          if (pos < text.size()) text.erase(pos, len);
        } else {
          std::string piece = random_pieces(rng, 1 + rng() % 6);
          root = insert(root, pos, piece.data(), static_cast<uint32_t>(piece.size()));
          text.insert(pos, piece);
        }
      }
      Owned rope(root);
      ASSERT_EQ(check_rope(rope.root), "");
      // Checked before any search, so that a later difference comes from searching and not from
      // the edits.
      ASSERT_EQ(rope_text(rope.root), text);
      for (const Pattern &p : patterns) {
        std::string what = "capacity " + std::to_string(capacity) + " round " + std::to_string(round) + " /" +
                           p.pattern + "/ options " + std::to_string(p.options);
        // Computed once per pattern and used as the reference for both rope searches.
        SearchResult flat = flat_search(text, p.pattern, p.options, true);
        expect_same(search_rope_all(rope.root, p.pattern, p.options), flat, what);
        expect_same(search_rope_stopping(rope.root, p.pattern, p.options), flat, what + ", stopped");
        // Stops at the first pattern that differs, whose label names capacity, round, pattern and
        // options. Otherwise one fault could repeat over the remaining patterns and ropes.
        if (HasFailure()) return;
      }
    }
  }
}

} // namespace
