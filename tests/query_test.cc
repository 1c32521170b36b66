// Theme loading from the annotation comments of a query file, and the real
// query file compiling against the Ruby grammar with a complete theme.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor.h"
#include "ts.h"
#include "ui.h"

namespace {

// One expected style. The index is a capture id, which is also the place in the highlights table.
struct Entry {
  size_t index;
  Highlight style;
};

// What load_query must do with source: whether it returns a query, how long the table is and which
// entries have a style. The table is checked for queries that are refused too.
struct ThemeCase {
  const char *what;
  std::string source;
  bool compiles;
  size_t table_size;
  std::vector<Entry> styled; // every other entry is all zero
};

// The annotation stands right before @c44, the 45th name, so its style belongs at index 44. Sixty
// names go past the 20 entries that the smaller queries get, so the table has to be longer here.
std::string sixty_names() {
  std::string text;
  for (int i = 0; i < 60; i++) {
    if (i == 44) text += ";; #010203 #040506 0 0 1 9\n";
    text += "(comment) @c" + std::to_string(i) + "\n";
  }
  return text;
}

std::vector<ThemeCase> theme_cases() {
  // An annotation waits for the next new name: @a has id 0 already when it comes up again, so the
  // style goes to @b, id 1. The three digits after the colours are bold, italic and underline, and
  // the last number is a priority kept modulo 256, so 300 becomes 44. In the near-annotation the
  // first colour has five digits, so that line sets nothing, and the @skip in it does not use up
  // the name.
  return {
      {"annotation before a repeated name styles the next new one",
       "(comment) @a\n;; #112233 #445566 1 0 0 7\n(comment) @a\n(string) @b\n",
       true,
       20,
       {{1, {0x112233, 0x445566, CF_BOLD, 7}}}},
      {"of two annotations in a row only the second counts",
       ";; #111111 #222222 1 1 1 1\n;; #333333 #444444 0 1 0 2\n(comment) @a\n",
       true,
       20,
       {{0, {0x333333, 0x444444, CF_ITALIC, 2}}}},
      {"a trailing annotation is dropped", "(comment) @a\n;; #111111 #222222 1 1 1 1\n", true, 20, {}},
      {"sixty names, the 45th annotated", sixty_names(), true, 60, {{44, {0x010203, 0x040506, CF_UNDERLINE, 9}}}},
      {"priority 256 wraps to 0", ";; #111111 #000000 0 0 0 256\n(comment) @a\n", true, 20, {{0, {0x111111, 0, 0, 0}}}},
      {"priority 300 wraps to 44",
       ";; #111111 #000000 0 0 0 300\n(comment) @a\n",
       true,
       20,
       {{0, {0x111111, 0, 0, 44}}}},
      {"upper-case hex digits",
       ";; #ABCDEF #FEDCBA 0 0 0 1\n(comment) @a\n",
       true,
       20,
       {{0, {0xABCDEF, 0xFEDCBA, 0, 1}}}},
      {"all three flags, bold italic underline order",
       ";; #0000ff #000000 1 1 1 3\n(comment) @a\n",
       true,
       20,
       {{0, {0x0000FF, 0, CF_BOLD | CF_ITALIC | CF_UNDERLINE, 3}}}},
      {"six zero digits are the default colour",
       ";; #000000 #000000 0 0 1 5\n(comment) @a\n",
       true,
       20,
       {{0, {0, 0, CF_UNDERLINE, 5}}}},
      {"text around the annotation is allowed",
       ";;; #123456 #000000 0 0 0 12 trailing words\n(comment) @a\n",
       true,
       20,
       {{0, {0x123456, 0, 0, 12}}}},
      {"a near-annotation is skipped, and a capture name in its comment is none",
       ";; #12345 #000000 0 0 0 1 @skip\n;; #654321 #000000 0 0 0 2\n(comment) @skip\n(string) @b\n",
       true,
       20,
       {{0, {0x654321, 0, 0, 2}}}},
      {"an empty file", "", true, 20, {}},
      // The query compiler never returns from some stacked quantifiers.
      {"quantifiers stacked around a capture are refused", "(comment) @a\n(comment)* @b @c+\n", false, 20, {}},
      {"stacked quantifiers are refused, with blanks between too",
       ";; #111111 #000000 0 0 0 1\n(comment) @a\n((identifier) @b *+ ; a comment\n *)\n",
       false,
       20,
       {{0, {0x111111, 0, 0, 1}}}},
      {"quantifiers in strings and comments, and predicate names, are no quantifiers",
       "; a comment *+*\n((identifier) @a? (#match? @a? \"^x*+*\"))\n(comment)* @b\n",
       true,
       20,
       {}},
      {"a query that does not compile keeps its theme",
       ";; #111111 #000000 0 0 0 1\n(no_such_node) @a\n",
       false,
       20,
       {{0, {0x111111, 0, 0, 1}}}},
  };
}

// Writes text to a new file and returns its path. The caller unlinks it.
std::string write_temp(const std::string &text) {
  // An array and not a pointer to a literal, because mkstemp writes the real name over the X's.
  char path[] = "/tmp/knot_query_XXXXXX";
  int fd = mkstemp(path);
  // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns a
  // string.
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

// Compares field by field, so a field added to Highlight has to be added here or a difference in
// it goes unseen.
bool same_style(const Highlight &a, const Highlight &b) {
  return a.fg == b.fg && a.bg == b.bg && a.flags == b.flags && a.priority == b.priority;
}

} // namespace

TEST(ThemeLoading, AnnotationRules) {
  for (const ThemeCase &c : theme_cases()) {
    SCOPED_TRACE(c.what);
    std::string path = write_temp(c.source);
    // A new session for each case, so no style is left over from the one before.
    Session editor{};
    // Set before load_query, which gets the grammar only through the colouring.
    editor.buffer.colouring.language = tree_sitter_ruby();
    TSQuery *query = load_query(path.c_str(), &editor.buffer.colouring, &editor.styles);
    // Removed before the checks, so an assertion that ends the test leaves no file behind.
    unlink(path.c_str());
    EXPECT_EQ(query != nullptr, c.compiles);
    if (query) ts_query_delete(query);
    // Asserted even when the query is null: a query that fails to compile still leaves its table
    // and the styles read so far.
    ASSERT_EQ(editor.buffer.colouring.highlights.size(), c.table_size);
    for (size_t i = 0; i < editor.buffer.colouring.highlights.size(); i++) {
      // Starts as all zero, so an entry the case does not list must have no style at all.
      Highlight expected{};
      for (const Entry &e : c.styled)
        if (e.index == i) expected = e.style;
      EXPECT_TRUE(same_style(editor.buffer.colouring.highlights[i], expected)) << "entry " << i;
    }
  }
}

// With no file to read the table stays empty, unlike for an empty file, which gives a table of 20
// entries without styles.
TEST(ThemeLoading, MissingFileLeavesTableEmpty) {
  Session editor{};
  editor.buffer.colouring.language = tree_sitter_ruby();
  EXPECT_EQ(load_query("/nonexistent/knot/ruby.scm", &editor.buffer.colouring, &editor.styles), nullptr);
  EXPECT_TRUE(editor.buffer.colouring.highlights.empty());
}

// The shipped query compiles and gives every drawn capture a visible colour;
// the helper captures that only serve matching have none.
TEST(ThemeLoading, ShippedQueryHasAStyleForEveryCapture) {
  Session editor{};
  editor.buffer.colouring.language = tree_sitter_ruby();
  TSQuery *query = load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", &editor.buffer.colouring, &editor.styles);
  ASSERT_NE(query, nullptr);
  uint32_t captures = ts_query_capture_count(query);
  EXPECT_GE(captures, 20u);
  // The loop below indexes the table by capture id, so the table must cover every id.
  ASSERT_GE(editor.buffer.colouring.highlights.size(), captures);
  for (uint32_t id = 0; id < captures; id++) {
    uint32_t length = 0;
    const char *name = ts_query_capture_name_for_id(query, id, &length);
    // Colour and priority must both be set on a drawn capture and both be zero on a helper, so a
    // new capture in the query without a theme line fails here.
    bool helper = is_helper_capture(query, id);
    EXPECT_EQ(editor.buffer.colouring.highlights[id].fg != 0u, !helper) << name;
    EXPECT_EQ(editor.buffer.colouring.highlights[id].priority != 0u, !helper) << name;
  }
  // Entries past the last capture belong to no name and must have no colour.
  for (size_t i = captures; i < editor.buffer.colouring.highlights.size(); i++)
    EXPECT_EQ(editor.buffer.colouring.highlights[i].fg, 0u);
  // Find's matches take the theme's style, named in a comment and no capture.
  EXPECT_EQ(editor.styles.find_match.fg, 0x1C1C1Cu);
  EXPECT_EQ(editor.styles.find_match.bg, 0xE5C07Bu);
  // The editor's rows keep the look they have without a theme.
  const UiStyles plain;
  EXPECT_TRUE(same_style(editor.styles.text, plain.text));
  EXPECT_TRUE(same_style(editor.styles.fold_marker, plain.fold_marker));
  EXPECT_TRUE(same_style(editor.styles.message, plain.message));
  ts_query_delete(query);
}

// Each of the editor's own parts takes the theme line before its comment; a
// part no line names keeps its default, and a name of no part is a comment.
TEST(ThemeLoading, TheEditorsPartsTakeTheirThemeLines) {
  // Three annotations name a part in the comment after them, the fourth names none. Each has its
  // own colours and flag, so a style that went to the wrong part would show.
  const std::string source = ";; #010101 #020202 1 0 0 0\n; text\n"
                             ";; #030303 #040404 0 1 0 0\n; fold.marker\n"
                             ";; #050505 #060606 0 0 1 0\n; message.row\n"
                             ";; #070707 #080808 0 0 0 0\n; no.such.part\n"
                             "(comment) @c\n";
  std::string path = write_temp(source);
  Session editor{};
  editor.buffer.colouring.language = tree_sitter_ruby();
  TSQuery *query = load_query(path.c_str(), &editor.buffer.colouring, &editor.styles);
  unlink(path.c_str());
  ASSERT_NE(query, nullptr);
  // The styles are held by the editor, so the query can go before they are checked.
  ts_query_delete(query);
  const UiStyles plain;
  EXPECT_TRUE(same_style(editor.styles.text, Highlight{0x010101, 0x020202, CF_BOLD, 0}));
  EXPECT_TRUE(same_style(editor.styles.fold_marker, Highlight{0x030303, 0x040404, CF_ITALIC, 0}));
  EXPECT_TRUE(same_style(editor.styles.message, Highlight{0x050505, 0x060606, CF_UNDERLINE, 0}));
  // No line of this source names the part for matches, so it must equal the default.
  EXPECT_TRUE(same_style(editor.styles.find_match, plain.find_match));
  // The capture after the stray line takes that line's style: it was no part.
  EXPECT_EQ(editor.buffer.colouring.highlights[0].fg, 0x070707u);
}

// Styles go to the compiled query's capture ids by name: a capture-like word
// in a comment or a string literal of the file is no capture, and names may
// hold "-" and ".".
TEST(ThemeLoading, StylesFollowTheCompiledCaptureIds) {
  // The pattern string holds an escaped quote with @z after it. A reader that took that quote for
  // the end of the string would see @z as a capture and shift the styles after it.
  const std::string source = "; see @oops here, it is no capture\n"
                             ";; #111111 #000000 0 0 0 1\n"
                             "(comment) @my-comment\n"
                             ";; #222222 #000000 0 0 0 2\n"
                             "(integer) @my-number\n"
                             ";; #333333 #000000 0 0 0 3\n"
                             "((identifier) @name.with.dots (#match? @name.with.dots \"@x|y\\\"@z\"))\n"
                             ";; #444444 #000000 0 0 0 4\n"
                             "(float) @my-number.float\n";
  // Names with the foreground each must get. The first digit of the colour is also the priority in
  // its annotation.
  const std::pair<const char *, uint32_t> expected[] = {
      {"my-comment", 0x111111}, {"my-number", 0x222222}, {"name.with.dots", 0x333333}, {"my-number.float", 0x444444}};
  std::string path = write_temp(source);
  Session editor{};
  editor.buffer.colouring.language = tree_sitter_ruby();
  TSQuery *query = load_query(path.c_str(), &editor.buffer.colouring, &editor.styles);
  unlink(path.c_str());
  ASSERT_NE(query, nullptr);
  // The words @oops, @x and @z must not count, which leaves four names.
  ASSERT_EQ(ts_query_capture_count(query), 4u);
  for (uint32_t id = 0; id < 4; id++) {
    uint32_t length = 0;
    const char *chars = ts_query_capture_name_for_id(query, id, &length);
    // Built with the length the call returns, not up to a terminator.
    std::string name(chars, length);
    // Looked up by name, so the test does not depend on the order in which ids are given out.
    const auto *want = std::find_if(std::begin(expected), std::end(expected), [&](auto &e) { return name == e.first; });
    // Checked before want is read, since a name that is not in the list gives the end of the
    // array.
    ASSERT_NE(want, std::end(expected)) << name;
    EXPECT_EQ(editor.buffer.colouring.highlights[id].fg, want->second) << name;
    // Shifting by 20 bits leaves the first hex digit: 0x333333 gives 3, the priority on that line.
    EXPECT_EQ(editor.buffer.colouring.highlights[id].priority, want->second >> 20) << name;
  }
  ts_query_delete(query);
}
