// The highlight query file from the fuzzer's bytes: load_query never
// crashes, and the theme table keeps its shape whatever the text holds. Odd
// first bytes give arbitrary text, which reaches only our theme reader (with
// no language, nothing is compiled); even ones build a query that is
// balanced and small (shallow, only leaves repeated) from real and unknown
// node, field and capture names, predicates, anchors and theme lines, which
// goes through tree-sitter's compiler and our capture-id layout: the table is
// then exactly the one its theme lines and captures give, and a query of
// only real names that the grammar surely takes (as every one is when the
// first byte's second bit is set) compiles. Arbitrary text would mostly test
// that compiler, which loops or crashes on some malformed queries, and it is
// not ours.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor.h"
#include "fuzz_input.h"
#include "ts.h"

namespace {

// One temporary file for the whole run, rewritten for each input.
const char *query_path() {
  static std::string path = [] {
    char name[] = "/tmp/knot-query-fuzz-XXXXXX";
    int fd = mkstemp(name);
    FUZZ_CHECK(fd >= 0, "mkstemp");
    close(fd);
    return std::string(name);
  }();
  return path.c_str();
}

void remove_query_file() { unlink(query_path()); }

void write_file(const char *path, const uint8_t *data, size_t size) {
  FILE *file = fopen(path, "wb");
  FUZZ_CHECK(file != nullptr, "open %s", path);
  FUZZ_CHECK(fwrite(data, 1, size, file) == size, "write %s", path);
  fclose(file);
}

size_t count_of(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Every new capture name needs an "@" and every style an annotation, which
// starts with ";; #": that bounds the table and its styled entries.
void check_table(const std::vector<Highlight> &table, const std::string &text) {
  FUZZ_CHECK(table.size() >= 20 && table.size() % 20 == 0, "table of %zu entries", table.size());
  size_t names = count_of(text, "@");
  size_t limit = names <= 20 ? 20 : (names + 19) / 20 * 20;
  FUZZ_CHECK(table.size() <= limit, "table of %zu entries for %zu '@'", table.size(), names);
  size_t styled = 0;
  for (const Highlight &h : table) {
    FUZZ_CHECK(h.fg <= 0xFFFFFF && h.bg <= 0xFFFFFF, "colour beyond 24 bits");
    FUZZ_CHECK((h.flags & ~7u) == 0, "flags %u", h.flags);
    styled += h.fg || h.bg || h.flags || h.priority;
  }
  size_t annotations = count_of(text, ";; #");
  FUZZ_CHECK(styled <= annotations, "%zu styled entries from %zu annotations", styled, annotations);
}

const char *pick(FuzzInput &in, const std::vector<const char *> &from) { return from[in.u8() % from.size()]; }

// What the generator knows of the query it writes: the capture names in the
// order they first appear (in patterns and predicates alike), each with the
// theme line before it, and whether the query is one tree-sitter must
// compile. Its capture ids are then the names' order, so the table follows
// from the names whether the query compiled or not.
struct Expected {
  std::vector<std::string> names;
  std::map<std::string, Highlight> styles;
  std::optional<Highlight> pending; // the last theme line, until a new name takes it
  bool well_formed = true;          // only real nodes, captures named before predicates use them
  bool strict = false;              // build only well-formed queries
};

// A capture's name as the query text mentions it, new or not.
void mention(Expected &e, const std::string &name) {
  if (e.styles.count(name)) return;
  e.names.push_back(name);
  e.styles.emplace(name, e.pending.value_or(Highlight{}));
  e.pending.reset();
}

// A string literal of up to eight input bytes, quotes and backslashes escaped.
std::string literal(FuzzInput &in, Expected &e) {
  std::string raw = in.bytes(8), out = "\"";
  for (char c : raw) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' || c == '\0' ? ' ' : c;
    // Other bytes are tree-sitter's to judge.
    if (c != '\n' && c != '\0' && (c < 0x20 || c > 0x7E)) {
      if (e.strict) out.back() = 'x';
      else e.well_formed = false;
    }
  }
  return out + "\"";
}

void build_node(FuzzInput &in, std::string &out, int depth, Expected &e);

// The captures after a node, and on a leaf at most one quantifier.
void build_suffixes(FuzzInput &in, std::string &out, bool leaf, Expected &e) {
  uint8_t bits = in.u8();
  if (leaf && (bits & 3)) out += pick(in, {"*", "+", "?"});
  for (int k = 0; k < (bits >> 2) % 3; k++) {
    std::string name = pick(in, {"a", "b", "my-name", "x.y", "_helper", "variable", "comment", "a?"});
    out += " @" + name;
    mention(e, name);
  }
}

// Patterns stay small and shallow, a pattern's top node is always a named
// one, and only leaves repeat: nested repetitions and wildcards make the
// compiler's analysis take seconds (under the sanitizers), which says
// nothing about our code. Whether a child fits its parent is the grammar's
// to say: only a wildcard child under a node that has children keeps a
// query surely well formed, and a strict query keeps to such choices.
void build_node(FuzzInput &in, std::string &out, int depth, Expected &e) {
  uint8_t kind = in.u8() % 8;
  if (depth == 0 && kind < 3) kind = 3;
  if (depth >= 2 || kind < 2 || (e.strict && depth > 0)) {
    std::string leaf =
        pick(in, {"\"def\"", "\"+\"", "\"end\"", "(identifier)", "(string)", "(ERROR)", "(MISSING)", "_"});
    if (e.strict) leaf = "_";
    if (leaf != "_") e.well_formed = false;
    out += leaf;
    build_suffixes(in, out, true, e);
    return;
  }
  if (kind == 2) {
    e.well_formed = false;
    out += "[";
    for (int k = 0; k < 1 + in.u8() % 3; k++) {
      out += " ";
      build_node(in, out, 2, e);
    }
    out += " ]";
  } else {
    std::string name = pick(in, {"identifier", "comment", "string", "integer", "call", "method", "class", "binary",
                                 "assignment", "no_such_node"});
    if (e.strict && name == "no_such_node") name = "call";
    if (name == "no_such_node" || depth > 0) e.well_formed = false;
    bool has_children = name == "call" || name == "method" || name == "class" || name == "binary" ||
                        name == "assignment" || name == "string";
    out += "(" + name;
    for (int k = 0; k < in.u8() % 3; k++) {
      uint8_t child = in.u8() % 6;
      if (e.strict && (!has_children || child == 1)) continue;
      out += " ";
      if (child == 0) out += ".";
      if (child == 1) {
        out += std::string("!") + pick(in, {"name", "receiver", "no_such_field"});
        e.well_formed = false;
      } else {
        if (child == 2 && !e.strict) {
          out += std::string(pick(in, {"name", "receiver", "left", "no_such_field"})) + ": ";
          e.well_formed = false;
        }
        if (!has_children) e.well_formed = false;
        build_node(in, out, depth + 1, e);
      }
    }
    // A predicate may name only a capture the query has named before.
    if (in.u8() % 4 == 0 && !(e.strict && !e.styles.count("a"))) {
      if (!e.styles.count("a")) e.well_formed = false;
      mention(e, "a");
      out += std::string(" (#") + pick(in, {"match?", "not-match?", "eq?", "any-of?", "set!"}) + " @a " +
             literal(in, e) + ")";
    }
    out += ")";
  }
  build_suffixes(in, out, false, e);
}

// A query of up to 12 patterns, theme lines and comments.
std::string build_query(FuzzInput &in, Expected &e) {
  std::string out;
  for (int k = 0; k < 12 && !in.empty(); k++) {
    uint8_t what = in.u8() % 6;
    if (what == 0) {
      Highlight style{};
      style.fg = in.below_or(0xFFFFFF);
      style.bg = in.below_or(0xFFFFFF);
      uint32_t bold = in.u8() & 1, italic = in.u8() & 1, underline = in.u8() & 1;
      style.flags = (bold ? CF_BOLD : 0) | (italic ? CF_ITALIC : 0) | (underline ? CF_UNDERLINE : 0);
      style.priority = in.u8();
      char line[64];
      snprintf(line, sizeof line, ";; #%06x #%06x %u %u %u %u\n", style.fg, style.bg, bold, italic, underline,
               style.priority);
      out += line;
      e.pending = style;
    } else if (what == 1) {
      out += "; a comment naming @" + std::string(pick(in, {"a", "b", "oops"})) + "\n";
    } else {
      build_node(in, out, 0, e);
      out += "\n";
    }
  }
  return out;
}

// The table an expected theme gives: one entry per name in order, in steps
// of 20, the rest unstyled.
std::vector<Highlight> table_of(const Expected &e) {
  size_t size = std::max<size_t>(20, (e.names.size() + 19) / 20 * 20);
  std::vector<Highlight> table(size, Highlight{});
  for (size_t id = 0; id < e.names.size(); id++) table[id] = e.styles.at(e.names[id]);
  return table;
}

bool same(const Highlight &a, const Highlight &b) {
  return a.fg == b.fg && a.bg == b.bg && a.flags == b.flags && a.priority == b.priority;
}

// The table is exactly the expected one, and a well-formed query compiled
// with the names in that order.
void check_expected(const TSQuery *query, const std::vector<Highlight> &table, const Expected &e,
                    const std::string &text) {
  FUZZ_CHECK(query || !e.well_formed, "a well-formed query did not compile:\n%s", text.c_str());
  if (query) {
    FUZZ_CHECK(ts_query_capture_count(query) == e.names.size(), "%u captures for %zu names:\n%s",
               ts_query_capture_count(query), e.names.size(), text.c_str());
    for (uint32_t id = 0; id < e.names.size(); id++) {
      uint32_t length = 0;
      const char *name = ts_query_capture_name_for_id(query, id, &length);
      FUZZ_CHECK(std::string(name, length) == e.names[id], "capture %u is @%.*s, not @%s", id, int(length), name,
                 e.names[id].c_str());
    }
  }
  std::vector<Highlight> expected = table_of(e);
  FUZZ_CHECK(table.size() == expected.size(), "table of %zu entries for %zu names", table.size(), e.names.size());
  for (size_t id = 0; id < table.size(); id++)
    FUZZ_CHECK(same(table[id], expected[id]), "entry %zu (@%s) styled %06x/%06x %u %u, expected %06x/%06x %u %u:\n%s",
               id, id < e.names.size() ? e.names[id].c_str() : "", table[id].fg, table[id].bg, table[id].flags,
               table[id].priority, expected[id].fg, expected[id].bg, expected[id].flags, expected[id].priority,
               text.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  atexit(remove_query_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  bool raw = size == 0 || (data[0] & 1);
  std::string text;
  Expected expected;
  if (raw) {
    text.assign(reinterpret_cast<const char *>(data), size);
  } else {
    FuzzInput in{data + 1, size - 1};
    expected.strict = data[0] & 2;
    text = build_query(in, expected);
  }
  write_file(query_path(), reinterpret_cast<const uint8_t *>(text.data()), text.size());
  Session *editor = new Session{};
  editor->buffer.colouring.language = raw ? nullptr : tree_sitter_ruby();
  TSQuery *query = load_query(query_path(), &editor->buffer.colouring, &editor->styles);
  check_table(editor->buffer.colouring.highlights, text);
  if (!raw) check_expected(query, editor->buffer.colouring.highlights, expected, text);
  if (query) ts_query_delete(query);
  delete editor;
  return 0;
}
