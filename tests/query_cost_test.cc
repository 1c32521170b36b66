// The shipped query's cost over long chains and deep nesting: querying eight
// times the text must cost about eight times as much, as it does for plain
// code. A pattern that keeps a match in progress per level of nesting (an
// operator waited for after its left operand) costs the square instead.
// The cost is the instructions the thread retires in the query, which do not
// depend on the machine's load; where the system counts none for us, the
// thread's processor time, the least of a few runs taken in turn, measured
// again when a loaded machine skews it. The bound leaves room both ways: 20
// where linear cost gives 8 and quadratic cost 64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <linux/perf_event.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "editor.h"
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

// A counter of the instructions this thread retires in user space; -1 when
// the system gives none (no hardware counters, or not allowed).
int instruction_counter() {
  perf_event_attr attr;
  memset(&attr, 0, sizeof attr);
  attr.size = sizeof attr;
  attr.type = PERF_TYPE_HARDWARE;
  attr.config = PERF_COUNT_HW_INSTRUCTIONS;
  attr.exclude_kernel = 1;
  attr.exclude_hv = 1;
  return int(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
}

// The cost so far: instructions retired, or the thread's processor time.
double cost_now(int counter) {
  if (counter >= 0) {
    uint64_t count = 0;
    if (read(counter, &count, sizeof count) == sizeof count) return double(count);
  }
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct QueryRun {
  double cost;
  size_t captures;
};

// One whole-tree query, as a cycle sets its cursor up: its cost and captures.
QueryRun query_once(TSQuery *query, TSTree *tree, int counter) {
  TSQueryCursor *cursor = new_highlight_cursor();
  double start = cost_now(counter);
  ts_query_cursor_exec(cursor, query, ts_tree_root_node(tree));
  TSQueryMatch match;
  size_t captures = 0;
  while (ts_query_cursor_next_match(cursor, &match)) captures += match.capture_count;
  QueryRun run{cost_now(counter) - start, captures};
  ts_query_cursor_delete(cursor);
  return run;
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
  Session editor{};
  editor.buffer.colouring.language = tree_sitter_ruby();
  TSQuery *query = load_query(KNOT_SOURCE_DIR "/grammar/ruby.scm", &editor.buffer.colouring, &editor.styles);
  ASSERT_NE(query, nullptr);
  TSParser *parser = ts_parser_new();
  ts_parser_set_language(parser, editor.buffer.colouring.language);
  int counter = instruction_counter();
  const char *unit = counter >= 0 ? " instructions" : " s";
  const int levels[2] = {4000, 32000};
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.what);
    TSTree *trees[2];
    for (int k = 0; k < 2; k++) {
      std::string text = build(shape, levels[k]);
      trees[k] = ts_parser_parse_string(parser, nullptr, text.data(), uint32_t(text.size()));
      ASSERT_NE(trees[k], nullptr);
      EXPECT_FALSE(ts_node_has_error(ts_tree_root_node(trees[k]))) << "the shape does not parse as meant";
    }
    QueryRun runs[2];
    bool hopeless = false; // far past the bound: no noise makes that up, and a retry costs the square again
    for (int attempt = 0; attempt < 3 && !hopeless; attempt++) {
      runs[0] = runs[1] = QueryRun{1e300, 0};
      for (int turn = 0; turn < 3 && !hopeless; turn++)
        for (int k = 0; k < 2; k++) {
          QueryRun run = query_once(query, trees[k], counter);
          runs[k] = QueryRun{std::min(runs[k].cost, run.cost), run.captures};
          hopeless = k == 1 && runs[1].cost > 60 * runs[0].cost;
        }
      if (runs[1].cost < 20 * runs[0].cost) break;
    }
    EXPECT_GT(runs[1].captures, runs[0].captures);
    EXPECT_LT(runs[1].cost, 20 * runs[0].cost)
        << runs[0].cost << unit << " for 4,000 levels, " << runs[1].cost << unit << " for 32,000";
    for (TSTree *tree : trees) ts_tree_delete(tree);
  }
  if (counter >= 0) close(counter);
  ts_parser_delete(parser);
  ts_query_delete(query);
}
