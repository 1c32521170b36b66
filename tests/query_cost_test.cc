// The shipped query's cost over long chains and deep nesting: querying four
// times the text must cost about four times as much, as it does for plain
// code. A pattern that keeps a match in progress per level of nesting (an
// operator waited for after its left operand) costs the square instead.
// The time is the thread's processor time, the least of a few runs, and the
// bound leaves room for cache effects: 8 where linear cost gives 4 and
// quadratic cost 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <time.h>

#include "ts.h"

namespace {

struct Shape {
  const char *what;
  std::string head, unit, middle, close, tail;
};

// head, unit n times, middle, close n times, tail.
std::string build(const Shape &shape, int n) {
  std::string text = shape.head;
  for (int i = 0; i < n; i++) text += shape.unit;
  text += shape.middle;
  for (int i = 0; i < n; i++) text += shape.close;
  return text + shape.tail;
}

double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct QueryRun {
  double seconds;
  size_t captures;
};

// The least time of a few whole-tree queries, as a cycle sets its cursor up.
QueryRun query_cost(TSQuery *query, TSTree *tree) {
  QueryRun best{1e9, 0};
  for (int run = 0; run < 3; run++) {
    TSQueryCursor *cursor = new_highlight_cursor();
    double start = thread_seconds();
    ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree));
    TSQueryMatch match;
    size_t captures = 0;
    while (ts_query_cursor_next_match(cursor, &match)) captures += match.capture_count;
    best.seconds = std::min(best.seconds, thread_seconds() - start);
    best.captures = captures;
    ts_query_cursor_delete(cursor);
  }
  return best;
}

} // namespace

TEST(QueryCost, LinearOverChainsAndNesting) {
  const Shape shapes[] = {
      {"sum chain", "x = ", "1 + ", "1", "", "\n"},
      {"or chain", "x = ", "a || ", "a", "", "\n"},
      {"shift chain", "x = ", "a << ", "a", "", "\n"},
      {"comparison chain", "x = ", "a == ", "a", "", "\n"},
      {"conditional chain", "x = ", "a ? 1 : ", "2", "", "\n"},
      {"assignment chain", "", "a = ", "1", "", "\n"},
      {"method chain", "a", ".b", "", "", "\n"},
      {"safe navigation chain", "a", "&.b(1)", "", "", "\n"},
      {"nested parentheses", "x = ", "(", "1", ")", "\n"},
      {"nested arrays", "x = ", "[", "1", "]", "\n"},
      {"nested hashes", "x = ", "{a: ", "1", "}", "\n"},
      {"nested blocks", "", "f { ", "1", " }", "\n"},
      {"nested calls", "", "f(", "1", ")", "\n"},
      {"nested ifs", "", "if a\n", "b\n", "end\n", ""},
      {"nested lambdas", "", "->(a, b = 1) { ", "a", " }", "\n"},
      {"nested destructuring", "f { |", "(a, ", "b", ")", "| }\n"},
      {"keyword parameters", "def f(", "a: 1, ", "b: 2", "", ")\nend\n"},
      {"hash pairs", "x = {", "a: 1, ", "b: 2", "", "}\n"},
      {"interpolations in a string", "x = \"", "#{a} ", "", "", "\"\n"},
  };
  Editor editor{};
  editor.language = tree_sitter_ruby();
  TSQuery *query = load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", &editor);
  ASSERT_NE(query, nullptr);
  TSParser *parser = ts_parser_new();
  ts_parser_set_language(parser, editor.language);
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.what);
    QueryRun runs[2];
    for (int k = 0; k < 2; k++) {
      std::string text = build(shape, k == 0 ? 4000 : 16000);
      TSTree *tree = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
      ASSERT_NE(tree, nullptr);
      EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(tree))) << "the shape does not parse as meant";
      runs[k] = query_cost(query, tree);
      ts_tree_delete(tree);
    }
    EXPECT_GT(runs[1].captures, runs[0].captures);
    EXPECT_LT(runs[1].seconds, 8 * runs[0].seconds)
        << runs[0].seconds * 1e3 << " ms for 4,000 levels, " << runs[1].seconds * 1e3 << " ms for 16,000";
  }
  ts_parser_delete(parser);
  ts_query_delete(query);
}
