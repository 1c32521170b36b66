// The predicates, judged over real Ruby parses: ruby.scm's rule (#match? and
// #not-match?, whole-text) and the packages' rule (every predicate).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ts.h"

namespace {

// A parse of source with query_text compiled; the text the predicates read
// may be another (to stand for a text cut short of the tree).
struct Parsed {
  // Null when the query text does not compile, so a test checks it before it calls kept().
  TSQuery *query = nullptr;
  TSParser *parser = nullptr;
  TSTree *tree = nullptr;
  // A copy of what the predicates read. The tree holds only byte offsets, and kept() applies them
  // to this text, which may be shorter than the source that was parsed.
  std::string text;

  // The tree is built from source, while read_text is only stored, so the two may differ. A failed
  // compile is not reported here: error and offset are dropped, and the null query is the only
  // sign of it.
  Parsed(const std::string &query_text, const std::string &source, const std::string &read_text) : text(read_text) {
    uint32_t offset = 0;
    TSQueryError error = TSQueryErrorNone;
    query = ts_query_new(tree_sitter_ruby(), query_text.data(), uint32_t(query_text.size()), &offset, &error);
    parser = ts_parser_new();
    ts_parser_set_language(parser, tree_sitter_ruby());
    tree = ts_parser_parse_string(parser, nullptr, source.data(), uint32_t(source.size()));
  }
  // Frees the three handles this object owns. The tests keep each Parsed as a local and never copy
  // it, so each handle is freed once.
  ~Parsed() {
    ts_tree_delete(tree);
    ts_parser_delete(parser);
    if (query) ts_query_delete(query);
  }

  // The text of the first capture of every match that survives its predicate.
  std::vector<std::string> kept(PredicateRules rules = PREDICATES_WHOLE_MATCH) {
    // The texts come in the order the cursor yields the matches, and the expected lists are
    // written in that order.
    std::vector<std::string> texts;
    TSQueryCursor *cursor = ts_query_cursor_new();
    ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree));
    TSQueryMatch match;
    // captures[0] needs a pattern with at least one capture. Where a pattern captures a node and
    // nodes inside it, the outer one comes first: with @list around two @word strings the text
    // kept is the whole array.
    while (ts_query_cursor_next_match(cursor, &match))
      if (ts_predicate(query, match, text.data(), uint32_t(text.size()), rules))
        texts.push_back(node_text(match.captures[0].node, text.data(), uint32_t(text.size())));
    // The captures of a match live in the cursor's memory, so the cursor goes only after the texts
    // have been taken.
    ts_query_cursor_delete(cursor);
    return texts;
  }
};

using Texts = std::vector<std::string>;

// string_content leaves the quotes out, which gives foo_bar, Foo and foo-bar. Each differs in one
// way a pattern can pick out: only the first is all of [a-z_], only the second has a capital, only
// the third has a hyphen.
const std::string three_strings = "\"foo_bar\"\n\"Foo\"\n\"foo-bar\"\n";

// One query over one source, with the texts kept() must return. An empty expected list means that
// every match is dropped.
struct PredicateCase {
  const char *what;
  std::string query;
  std::string source;
  Texts expected;
};

std::vector<PredicateCase> predicate_cases() {
  // One capital and 59,999 small letters. With its quotes and newline the source is 60,003 bytes,
  // still within the 65535 up to which this rule judges predicates.
  std::string long_word = "A" + std::string(59999, 'a');
  // The steps are those of the compiled predicate, its end marker included: #match? @name "x" is
  // name, capture, string and end, so four, and #any-of? with two strings has five. Escapes are
  // undone twice before the pattern is read: \\\\x46 here is \\x46 in the query and \x46 in the
  // pattern, which is F, so that case spells Foo. In the last case f has no parameters and is
  // kept, while the (a) of g is not "nothing" and is dropped.
  return {
      {"match? keeps only whole matches",
       "((string_content) @name (#match? @name \"[a-z_]+\"))",
       three_strings,
       {"foo_bar"}},
      {"a partial match does not count", "((string_content) @name (#match? @name \"[A-Z]\"))", three_strings, {}},
      {"a pattern covering the whole text",
       "((string_content) @name (#match? @name \"[A-Z].*\"))",
       three_strings,
       {"Foo"}},
      {"an alternative that only matches a prefix gives way to one that matches all",
       "((string_content) @name (#match? @name \"foo|foo_bar\"))",
       three_strings,
       {"foo_bar"}},
      {"not-match? keeps the rest",
       "((string_content) @name (#not-match? @name \"[a-z_]+\"))",
       three_strings,
       {"Foo", "foo-bar"}},
      {"pattern text before the capture",
       "((string_content) @name (#match? \"[a-z_]+\" @name))",
       three_strings,
       {"foo_bar"}},
      {"another four-step predicate drops every match",
       "((string_content) @name (#eq? @name \"Foo\"))",
       three_strings,
       {}},
      {"a five-step predicate is not judged",
       "((string_content) @name (#any-of? @name \"x\" \"y\"))",
       three_strings,
       {"foo_bar", "Foo", "foo-bar"}},
      {"two predicates are not judged",
       "((string_content) @name (#match? @name \"x\") (#match? @name \"y\"))",
       three_strings,
       {"foo_bar", "Foo", "foo-bar"}},
      {"two captures: the second one, against an empty pattern",
       "((pair key: (_) @key value: (_) @value) (#match? @key @value))",
       "{a: 1, \"\" => 2}\n",
       {}},
      {"ECMAScript escapes", "((string_content) @name (#match? @name \"\\\\x46\\\\u006fo\"))", three_strings, {"Foo"}},
      {"an invalid pattern drops a match?", "((string_content) @name (#match? @name \"[a-\"))", three_strings, {}},
      {"an invalid pattern keeps a not-match?",
       "((string_content) @name (#not-match? @name \"[a-\"))",
       three_strings,
       {"foo_bar", "Foo", "foo-bar"}},
      // A node text this long overflows the stack of a recursive matcher.
      {"a 60,000-byte node text",
       "((string_content) @name (#match? @name \"[A-Z].*\"))",
       "\"" + long_word + "\"\n",
       {long_word}},
      {"an absent optional capture keeps the match",
       "((method name: (identifier) @name (method_parameters)? @params) (#match? @params \"nothing\"))",
       "def f\nend\ndef g(a)\nend\n",
       {"f"}},
  };
}

} // namespace

TEST(Predicates, Cases) {
  for (const PredicateCase &c : predicate_cases()) {
    SCOPED_TRACE(c.what);
    Parsed parsed(c.query, c.source, c.source);
    // Stops the whole test, later cases too, because kept() cannot run a null query.
    ASSERT_NE(parsed.query, nullptr);
    // Without an argument kept() uses PREDICATES_WHOLE_MATCH, the rule these cases are written
    // for.
    EXPECT_EQ(parsed.kept(), c.expected);
    // A second pass is served from the cache, failed patterns included.
    EXPECT_EQ(parsed.kept(), c.expected);
  }
}

// The packages' rule: every predicate of the pattern, #match? a search.
std::vector<PredicateCase> package_cases() {
  // The first two arrays hold two strings and can match the quantified pattern. The third holds
  // one and never does, so it is in none of the expected lists.
  const std::string words = "[\"a\", \"b\"]\n[\"a\", \"a\"]\n[\"c\"]\n";
  // A capture of two nodes in each match.
  const std::string quantified = "((array (string (string_content) @word) (string (string_content) @word)) @list ";
  // The quantified text stops before its last parenthesis, and each case adds its predicate and
  // closes it. Over ["a", "b"], #eq? "a" fails on b, #any-eq? "a" holds through a, and
  // #any-not-eq? "a" holds through b. Over ["a", "a"] the first two hold and the third fails.
  return {
      {"match? searches the text", "((string_content) @name (#match? @name \"[A-Z]\"))", three_strings, {"Foo"}},
      {"match? anchored by the pattern",
       "((string_content) @name (#match? @name \"^foo\"))",
       three_strings,
       {"foo_bar", "foo-bar"}},
      {"not-match?", "((string_content) @name (#not-match? @name \"-\"))", three_strings, {"foo_bar", "Foo"}},
      {"eq? with a string", "((string_content) @name (#eq? @name \"Foo\"))", three_strings, {"Foo"}},
      {"not-eq?", "((string_content) @name (#not-eq? @name \"Foo\"))", three_strings, {"foo_bar", "foo-bar"}},
      {"eq? of two captures",
       "((pair key: (hash_key_symbol) @k value: (identifier) @v) (#eq? @k @v))",
       "{a: a, b: c}\n",
       {"a"}},
      {"any-of?",
       "((string_content) @name (#any-of? @name \"x\" \"Foo\" \"foo-bar\"))",
       three_strings,
       {"Foo", "foo-bar"}},
      {"not-any-of?",
       "((string_content) @name (#not-any-of? @name \"x\" \"Foo\"))",
       three_strings,
       {"foo_bar", "foo-bar"}},
      {"every predicate must hold",
       "((string_content) @name (#match? @name \"foo\") (#not-eq? @name \"foo-bar\"))",
       three_strings,
       {"foo_bar"}},
      {"eq? over a quantified capture: every node", quantified + "(#eq? @word \"a\"))", words, {"[\"a\", \"a\"]"}},
      {"any-eq?: one node is enough",
       quantified + "(#any-eq? @word \"a\"))",
       words,
       {"[\"a\", \"b\"]", "[\"a\", \"a\"]"}},
      {"any-not-eq?", quantified + "(#any-not-eq? @word \"a\"))", words, {"[\"a\", \"b\"]"}},
      {"not-match? over a quantified capture: no node matches",
       quantified + "(#not-match? @word \"b\"))",
       words,
       {"[\"a\", \"a\"]"}},
      {"any-match?", quantified + "(#any-match? @word \"^[bc]$\"))", words, {"[\"a\", \"b\"]"}},
      {"directives keep the match",
       "((string_content) @name (#set! priority 105) (#eq? @name \"Foo\"))",
       three_strings,
       {"Foo"}},
      {"is-not? local holds, is? does not",
       "((string_content) @name (#is-not? local)) ((identifier) @id (#is? local))",
       three_strings + "x\n",
       {"foo_bar", "Foo", "foo-bar"}},
      {"a predicate of another name drops the match",
       "((string_content) @name (#lua-match? @name \"F\"))",
       three_strings,
       {}},
      {"an absent optional capture keeps the match",
       "((method name: (identifier) @name (method_parameters)? @params) (#eq? @params \"nothing\"))",
       "def f\nend\ndef g(a)\nend\n",
       {"f"}},
  };
}

TEST(Predicates, PackageRules) {
  for (const PredicateCase &c : package_cases()) {
    SCOPED_TRACE(c.what);
    Parsed parsed(c.query, c.source, c.source);
    ASSERT_NE(parsed.query, nullptr);
    // The same matches as under the default rule, but a pattern may match a part of the text:
    // [A-Z] keeps Foo here and keeps nothing in predicate_cases().
    EXPECT_EQ(parsed.kept(PREDICATES_SEARCH), c.expected);
  }
}

// Under the packages' rule nothing depends on the size of the text.
TEST(Predicates, PackageRulesOnALargeText) {
  // The strings take 26 bytes and the comment 70,003, so the source is 70,029 bytes, past the
  // 65535 that bound the other rule. The comment holds no string_content and adds no match.
  std::string source = three_strings + "# " + std::string(70000, 'x') + "\n";
  Parsed parsed("((string_content) @name (#eq? @name \"Foo\"))", source, source);
  EXPECT_EQ(parsed.kept(PREDICATES_SEARCH), Texts{"Foo"});
}

// Predicates are judged only while the whole text stays within 65535 bytes.
TEST(Predicates, TextSizeBound) {
  // foo_bar passes this pattern, so only the size of the text can drop the match.
  const std::string query = "((string_content) @name (#match? @name \"[a-z_]+\"))";
  // The last size that is judged and the first that is not.
  for (size_t size : {65535u, 65536u}) {
    std::string source = "\"foo_bar\"\n#";
    // Pads with a comment to the exact size: 11 bytes stand already and one is left for the
    // newline, so 65535 takes 65,523 letters.
    source += std::string(size - source.size() - 1, 'x') + "\n";
    ASSERT_EQ(source.size(), size);
    Parsed parsed(query, source, source);
    // Past the bound the match is dropped, not kept without a judgement.
    EXPECT_EQ(parsed.kept(), size == 65535 ? Texts{"foo_bar"} : Texts{}) << size;
  }
}

// The tree may reach past the text given.
TEST(Predicates, NodeReachingPastTheText) {
  // The content of the string is bytes 1 to 6 of the source, but the text read ends at byte 4. The
  // node is cut to "hel", and the pattern matches that as a whole.
  const std::string source = "\"hello\"\n";
  Parsed parsed("((string_content) @name (#match? @name \"hel\"))", source, "\"hel");
  EXPECT_EQ(parsed.kept(), Texts{"hel"});

  // Here the text ends where the node starts, so the node reads as empty. The pattern x does not
  // match that, and #not-match? keeps it.
  Parsed gone("((string_content) @name (#not-match? @name \"x\"))", source, "\"");
  EXPECT_EQ(gone.kept(), Texts{""});
}

// Capture ids count the names in the order the query first uses them, so @key is 0 and @value is
// 1.
TEST(Predicates, FindCaptureNode) {
  Parsed parsed("(pair key: (_) @key value: (_) @value)", "{a: 1}\n", "{a: 1}\n");
  TSQueryCursor *cursor = ts_query_cursor_new();
  ts_query_cursor_exec(cursor, parsed.query, ts_tree_root_node(parsed.tree));
  TSQueryMatch match;
  ASSERT_TRUE(ts_query_cursor_next_match(cursor, &match));
  const TSNode *value = find_capture_node(match, 1);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(node_text(*value, parsed.text.data(), uint32_t(parsed.text.size())), "1");
  // The query has no capture 7, and an id the match does not hold gives null.
  EXPECT_EQ(find_capture_node(match, 7), nullptr);
  ts_query_cursor_delete(cursor);
}
