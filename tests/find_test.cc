// Find through its keys: the prompt, the cursor's moves, Enter and Esc,
// Ctrl-N and Ctrl-P, invalid patterns, folds, the count and the matches a
// frame draws.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <random>
#include <string>
#include <vector>

#include "editor.h"
#include "flat_search.h"
#include "lines.h"
#include "view_fixture.h"

namespace {

struct FindCase {
  const char *name;
  std::string before; // text with the cursor marked
  std::string keys;   // <^F> opens Find, <^N> / <^P> move on
  std::string after;
  std::string message; // the message row's text afterwards
};

// clang-format off
const FindCase FIND_CASES[] = {
    {"each key moves to the first match from where Find began", "foo |fob fox foo", "<^F>fo", "foo |fob fox foo", "Find: fo  (2 of 4)"},
    {"a longer pattern moves on", "foo |fob fox foo", "<^F>fox", "foo fob |fox foo", "Find: fox  (1 of 1)"},
    {"Backspace widens it again", "foo |fob fox foo", "<^F>fox<BS><BS>", "foo |fob fox foo", "Find: f  (2 of 4)"},
    {"wraps to the start", "foo fob fox |bar", "<^F>fo", "|foo fob fox bar", "Find: fo  (1 of 3)"},
    {"no match: back where Find began", "ab|c abc", "<^F>zz", "ab|c abc", "Find: zz  (no match)"},
    {"Enter keeps the cursor at the match", "ab|c abc", "<^F>bc<CR>", "abc a|bc", ""},
    {"Esc puts the cursor back", "ab|c abc", "<^F>bc<Esc>", "ab|c abc", ""},
    {"caseless without a capital", "x FOO foo|", "<^F>foo", "x |FOO foo", "Find: foo  (1 of 2)"},
    {"a capital makes it exact", "x FOO foo|", "<^F>Foo", "x FOO foo|", "Find: Foo  (no match)"},
    {"an escape letter is no capital", "a1 |b2", "<^F>\\S\\d", "a1 |b2", "Find: \\S\\d  (2 of 2)"},
    {"an invalid pattern shows PCRE2's message", "a|b", "<^F>(a", "a|b", "Find: (a  (missing closing parenthesis)"},
    {"Ctrl-N goes to the next match", "|ab ab ab", "<^F>ab<CR><^N>", "ab |ab ab", "Match 2 of 3"},
    {"Ctrl-N wraps", "ab ab |ab", "<^F>ab<CR><^N>", "|ab ab ab", "Search wrapped to the start: 1 of 3"},
    {"Ctrl-P goes to the one before", "ab ab |ab", "<^F>ab<CR><^P>", "ab |ab ab", "Match 2 of 3"},
    {"Ctrl-P wraps", "|ab ab ab", "<^F>ab<CR><^P>", "ab ab |ab", "Search wrapped to the end: 3 of 3"},
    {"Ctrl-N with nothing to find", "a|b", "<^N>", "a|b", "Nothing to find: Ctrl-F starts a search"},
    {"Ctrl-N once the text holds no match", "ab |x", "<^F>x<CR><Del><^N>", "ab |", "No match for x"},
    {"UTF-8 in the pattern and the text", "|naïve naïve", "<^F>ï<CR><^N>", "naïve na|ïve", "Match 2 of 2"},
    {"Esc drops the pattern", "ab ab", "<^F>ab<Esc><^N>", "|ab ab", "Nothing to find: Ctrl-F starts a search"},
    // ^ and $ are a line's start and end; \A and \z the text's.
    {"^ at a line's start", "|abc\nclass X", "<^F>^class", "abc\n|class X", "Find: ^class  (1 of 1)"},
    {"$ at a line's end", "|a self\nself.x\nself", "<^F>self$", "a |self\nself.x\nself", "Find: self$  (1 of 2)"},
    {"\\A only at the text's start", "x|\nab\nab", "<^F>\\Aab", "x|\nab\nab", "Find: \\Aab  (no match)"},
    {"\\z only at the text's end", "|b\nb\nb", "<^F>b\\z", "b\nb\n|b", "Find: b\\z  (1 of 1)"},
    // A selection is the pattern, quoted: it matches itself alone.
    {"the selection as the pattern", "axb a.b «a.b|", "<^F>", "axb a.b |a.b", "Find: a\\.b  (2 of 2)"},
    {"the selection backwards", "x(y) |x(y)« z", "<^F><CR><^N>", "|x(y) x(y) z", "Search wrapped to the start: 1 of 2"},
    {"Ctrl-N tells the place among the matches", "|x\nab\nab\nab", "<^F>^ab<CR><^N><^N>", "x\nab\nab\n|ab",
     "Match 3 of 3"},
};
// clang-format on

TEST(Find, Keys) {
  for (const FindCase &c : FIND_CASES) {
    EditorPtr editor = make_marked_editor(c.before, {5, 40});
    press(editor.get(), c.keys);
    while (find_busy(editor.get())) find_work(editor.get());
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.name;
    EXPECT_EQ(editor->message.text, c.message) << c.name;
  }
}

// A fold holding the match opens; the others stay.
TEST(Find, MatchInAFoldUnfolds) {
  EditorPtr editor = make_editor("a\nb\nneedle\nc\nd\ne\nf", {5, 40}, {{1, 3}, {4, 6}}, {0, 0}, {0, 0});
  press(editor.get(), "<^F>needle<CR>");
  EXPECT_EQ(marked_text(editor.get()), "a\nb\n|needle\nc\nd\ne\nf");
  for (uint32_t line = 1; line <= 3; line++) EXPECT_EQ(fold_entry(&editor->buffer, line), FOLD_SHOWN) << line;
  EXPECT_EQ(fold_entry(&editor->buffer, 4), FOLD_HEAD);
  EXPECT_EQ(fold_entry(&editor->buffer, 5), FOLD_HIDDEN);
}

// The frame draws every match in view with the match style, over the spans.
TEST(Find, MatchesInViewDrawn) {
  EditorPtr editor = make_marked_editor("|one two one\ntwo one", {3, 12});
  reset_screen(3, 12);
  press(editor.get(), "<^F>one<CR>");
  render_editor(editor.get());
  std::vector<std::string> styled;
  for (uint32_t row = 0; row < 2; row++) {
    std::string marks;
    for (uint32_t col = 0; col < 12; col++)
      marks += screen[row * cols + col].bg == editor->styles.find_match.bg ? '#' : '.';
    styled.push_back(marks);
  }
  EXPECT_EQ(styled, (std::vector<std::string>{"###.....###.", "....###....."}));
}

// A frame asks about the bytes of its view alone, so the search behind it may
// look one window past them but never walk the rest of a long text, whatever
// the pattern's matches are like: empty ones everywhere, none, or plain ones.
TEST(Find, FrameSearchStaysNearItsView) {
  const std::string text = std::string(300000, 'b');
  struct ViewCase {
    const char *pattern;
    const char *marks; // which of the first 8 bytes lie in a match
  };
  const ViewCase cases[] = {{"()", "........"}, {"x*", "........"}, {"zz", "........"}, {"b", "########"}};
  for (const ViewCase &c : cases) {
    EditorPtr editor = make_marked_editor("|" + text, {5, 40});
    press(editor.get(), std::string("<^F>") + c.pattern);
    FindView view;
    find_view_begin(editor.get(), &view, 0);
    std::string marks;
    for (uint64_t byte = 0; byte < 8; byte++) marks += find_view_at(editor.get(), &view, byte) ? '#' : '.';
    EXPECT_EQ(marks, c.marks) << c.pattern;
    const SearchLoop &loop = editor->find.view.loop;
    uint64_t reached = std::max(loop.next_start, loop.in_call ? loop.call.resume : 0);
    EXPECT_LT(reached, 65536u) << c.pattern << ": the frame's search walked on to " << reached;
  }
}

// Every key's search answers within its slice on a long text, and one that
// cannot find what it looks for (an anchored pattern looks through the whole
// text for a fragment of valid UTF-8 it could begin at) ends in a bounded
// number of slices instead of asking the same window again forever.
TEST(Find, LongTextsAnswerInSlices) {
  std::string text;
  while (text.size() < (3u << 20)) text += "  x = 1\ndef y\n";
  EditorPtr editor = make_marked_editor("|" + text, {9, 40});
  press(editor.get(), "<^F>^def");
  EXPECT_EQ(marked_text(editor.get()).substr(0, 11), "  x = 1\n|de") << "the key's own slice found it";
  press(editor.get(), "<Esc><^F>\\Azz");
  int turns = 0;
  for (; find_busy(editor.get()) && turns < 2000; turns++) find_work(editor.get());
  EXPECT_LT(turns, 2000) << "the search never ended";
  EXPECT_EQ(editor->message.text, "Find: \\Azz  (no match)");
}

// A match out of view is brought a third of the way down it, not to its
// edge; one in view leaves the view where it is.
TEST(Find, MatchOutOfViewStandsAThirdDown) {
  std::string text;
  for (int i = 0; i < 100; i++) text += "line " + std::to_string(i) + "\n";
  EditorPtr editor = make_marked_editor("|" + text, {9, 40});
  press(editor.get(), "<^F>line 50<CR>");
  EXPECT_EQ(editor->view.selection.head.line, 50u);
  EXPECT_EQ(editor->view.scroll.line, 47u);
  press(editor.get(), "<^F>line 52<CR>");
  EXPECT_EQ(editor->view.selection.head.line, 52u);
  EXPECT_EQ(editor->view.scroll.line, 47u);
}

// Typing after Find keeps Ctrl-N right: the searcher follows the text.
TEST(Find, FollowsEdits) {
  EditorPtr editor = make_marked_editor("|x ab", {5, 40});
  press(editor.get(), "<^F>ab<CR><Home>ab <^N>");
  EXPECT_EQ(marked_text(editor.get()), "ab x |ab");
  press(editor.get(), "<^N>");
  EXPECT_EQ(marked_text(editor.get()), "|ab x ab");
}

// Whole-text PCRE2 with Find's options: the start of the first match of one
// call from `from`, or -1.
struct FlatFind {
  pcre2_code *code = nullptr;
  pcre2_match_data *data = nullptr;
  const std::string &text;
  FlatFind(const std::string &pattern, uint32_t options, const std::string &subject) : text(subject) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), PCRE2_ZERO_TERMINATED, options, &error, &offset,
                         nullptr);
    data = code ? pcre2_match_data_create_from_pattern(code, nullptr) : nullptr;
  }
  ~FlatFind() {
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
  int64_t first_from(uint64_t from) const {
    if (from > text.size()) return -1;
    int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, data, nullptr);
    return rc >= 0 ? static_cast<int64_t>(pcre2_get_ovector_pointer(data)[0]) : -1;
  }
  // Where a match can start: the first from there starts there.
  bool starts_at(uint64_t at) const { return first_from(at) == static_cast<int64_t>(at); }
};

uint64_t next_char_at(const std::string &text, uint64_t at) {
  if (at >= text.size()) return at + 1;
  uint8_t c = static_cast<uint8_t>(text[at]);
  uint64_t step = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  for (uint64_t i = 1; i < step; i++)
    if (at + i >= text.size() || (static_cast<uint8_t>(text[at + i]) & 0xC0) != 0x80) return at + i;
  return at + step;
}

uint64_t cursor_at(Session *editor) { return marked_text(editor).find('|'); }

void drain(Session *editor) {
  for (int turns = 0; find_busy(editor) && turns < 1000000; turns++) find_work(editor);
  ASSERT_FALSE(find_busy(editor));
}

// Find against PCRE2 over the whole text, on random texts, patterns and
// cursor places, with every search cut at each chance it has and a random
// number of render-loop turns between keys: once the work is done, the
// cursor stands where whole-text matching says for each key, Ctrl-N and
// Ctrl-P, the count is its count, and the frame's matches are its matches.
TEST(Find, RandomRunsMatchWholeTextSearch) {
  std::mt19937 rng(11);
  const std::string run(100, 'c');
  const char *pieces[] = {"a", "b", "ab", " ", "\n", "é", "日", "A", "aab\n", "ba", run.c_str()};
  const char *patterns[] = {"a",  "ab", "b+", "a|b", "^a",   "(?-m)^a", "b$",     "\\bab", "\\Aa", "b\\z",
                            "^$", "é",  "A",  "x*",  "[^a]", "(?<=a)b", "a(?=b)", "\\n",   "a*b",  "^b|a$"};
  for (int round = 0; round < 400; round++) {
    std::string text;
    for (int n = rng() % 30; n > 0; n--) text += pieces[rng() % std::size(pieces)];
    std::string pattern = patterns[rng() % std::size(patterns)];
    SCOPED_TRACE("round " + std::to_string(round) + ": /" + pattern + "/ over \"" + text + "\"");
    EditorPtr editor = make_editor(text, {6, 12});
    editor->find.least_slices = true;
    std::string moves;
    for (int n = rng() % 12; n > 0; n--) moves += rng() % 3 ? "<Right>" : "<Down>";
    press(editor.get(), moves);
    const uint64_t origin = cursor_at(editor.get());
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_MULTILINE | (pattern == "A" ? 0 : PCRE2_CASELESS);
    FlatFind flat(pattern, options, text);
    ASSERT_NE(flat.code, nullptr);

    press(editor.get(), "<^F>");
    for (uint64_t at = 0; at < pattern.size();) {
      uint64_t end = next_char_at(pattern, at);
      press(editor.get(), pattern.substr(at, end - at));
      for (int turns = rng() % 3; turns > 0; turns--) find_work(editor.get());
      at = end;
    }
    drain(editor.get());
    int64_t want = flat.first_from(origin);
    if (want < 0) {
      want = flat.first_from(0);
      if (want >= static_cast<int64_t>(origin)) want = -1;
    }
    EXPECT_EQ(cursor_at(editor.get()), want >= 0 ? static_cast<uint64_t>(want) : origin) << "after the pattern";
    SearchResult all = flat_search(text, pattern.c_str(), options, true);
    size_t count = all.matches.size();
    size_t rank = 0;
    for (const auto &match : all.matches) rank += static_cast<int64_t>(match.first) <= want;
    std::string status = want < 0
                             ? "(no match)"
                             : "(" + std::to_string(std::max<size_t>(rank, 1)) + " of " + std::to_string(count) + ")";
    EXPECT_EQ(editor->message.text, "Find: " + pattern + "  " + status);

    // The frame's matches, once what a frame left undecided was decided.
    std::string want_marks(text.size(), '.'), marks;
    for (const auto &[start, length] : all.matches) want_marks.replace(start, length, length, '#');
    for (int pass = 0; pass < 2; pass++) {
      FindView view;
      find_view_begin(editor.get(), &view, 0);
      marks.clear();
      for (uint64_t byte = 0; byte < text.size(); byte++) marks += find_view_at(editor.get(), &view, byte) ? '#' : '.';
      drain(editor.get());
    }
    EXPECT_EQ(marks, want_marks) << "the frame's matches";

    press(editor.get(), "<CR>");
    for (bool forward : {true, false}) {
      uint64_t here = cursor_at(editor.get());
      int64_t next = -1;
      if (forward) {
        uint64_t from = next_char_at(text, here);
        next = flat.first_from(from);
        if (next < 0 && (next = flat.first_from(0)) >= static_cast<int64_t>(from)) next = -1;
      } else {
        for (int64_t at = static_cast<int64_t>(here) - 1; at >= 0 && next < 0; at--)
          if (flat.starts_at(at)) next = at;
        for (int64_t at = static_cast<int64_t>(text.size()); at >= 0 && next < 0; at--)
          if (flat.starts_at(at)) next = at;
      }
      press(editor.get(), forward ? "<^N>" : "<^P>");
      drain(editor.get());
      EXPECT_EQ(cursor_at(editor.get()), next >= 0 ? static_cast<uint64_t>(next) : here)
          << (forward ? "Ctrl-N" : "Ctrl-P");
    }
    if (HasFailure()) return;
  }
}

} // namespace

// Find's bounds on one match: an attempt may take 100,000 of PCRE2's steps
// and a match may reach 4 MiB past its start. A pattern that needs more says
// so on the prompt; one that just fits still matches. On a's and a "c",
// `(?:a*a*a*x|a*c)` backtracks about a's squared / 2 times, and PCRE2's JIT
// counts twice that for Find's pattern as matched (with the callout its stops
// use): 312 a's take 98,596 steps, 316 take 101,124. `a+c` takes hardly a
// step, so only its reach counts.
TEST(Find, LimitsOfOneMatch) {
  struct LimitCase {
    const char *name;
    size_t as; // the text: this many a's, then "c"
    const char *pattern;
    const char *outcome;
  };
  const size_t MIB4 = size_t(4) << 20;
  const LimitCase cases[] = {
      {"steps within the limit", 312, "(?:a*a*a*x|a*c)", "(1 of 1)"},
      {"steps past the limit", 316, "(?:a*a*a*x|a*c)", "(match limit exceeded)"},
      {"a match of 4 MiB", MIB4 - 1, "a+c", "(1 of 1)"},
      {"a match past 4 MiB", MIB4, "a+c", "(match limit exceeded (a match needs over 4 MiB of text))"},
  };
  for (const LimitCase &c : cases) {
    EditorPtr editor = make_editor(std::string(c.as, 'a') + "c", {5, 40});
    press(editor.get(), std::string("<^F>") + c.pattern);
    drain(editor.get());
    EXPECT_EQ(editor->message.text, std::string("Find: ") + c.pattern + "  " + c.outcome) << c.name;
  }
}
