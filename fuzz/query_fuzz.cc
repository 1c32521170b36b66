// The highlight query file from the fuzzer's bytes: load_query never
// crashes, and the theme table keeps its shape whatever the text holds. Odd
// first bytes give arbitrary text, which reaches only our theme reader (with
// no language, nothing is compiled); even ones build a query that is well
// formed and small (balanced, shallow, only leaves repeated) from real and unknown
// node, field and capture names, predicates, anchors and theme lines, which
// goes through tree-sitter's compiler and our capture-id layout. Arbitrary
// text would mostly test that compiler, which loops or crashes on some
// malformed queries, and it is not ours.
#include <cstdio>
#include <cstdlib>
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

// A string literal of up to eight input bytes, quotes and backslashes escaped.
std::string literal(FuzzInput &in) {
  std::string raw = in.bytes(8), out = "\"";
  for (char c : raw) {
    if (c == '"' || c == '\\') out += '\\';
    out += c == '\n' || c == '\0' ? ' ' : c;
  }
  return out + "\"";
}

void build_node(FuzzInput &in, std::string &out, int depth);

// The captures after a node, and on a leaf at most one quantifier.
void build_suffixes(FuzzInput &in, std::string &out, bool leaf) {
  uint8_t bits = in.u8();
  if (leaf && (bits & 3)) out += pick(in, {"*", "+", "?"});
  for (int k = 0; k < (bits >> 2) % 3; k++)
    out += std::string(" @") + pick(in, {"a", "b", "my-name", "x.y", "_helper", "variable", "comment", "a?"});
}

// Patterns stay small and shallow, a pattern's top node is always a named
// one, and only leaves repeat: nested repetitions and wildcards make the
// compiler's analysis take seconds (under the sanitizers), which says
// nothing about our code.
void build_node(FuzzInput &in, std::string &out, int depth) {
  uint8_t kind = in.u8() % 8;
  if (depth == 0 && kind < 3) kind = 3;
  if (depth >= 2 || kind < 2) {
    out += pick(in, {"\"def\"", "\"+\"", "\"end\"", "(identifier)", "(string)", "(ERROR)", "(MISSING)", "_"});
    build_suffixes(in, out, true);
    return;
  }
  if (kind == 2) {
    out += "[";
    for (int k = 0; k < 1 + in.u8() % 3; k++) {
      out += " ";
      build_node(in, out, 2);
    }
    out += " ]";
  } else {
    out += "(";
    out += pick(in, {"identifier", "comment", "string", "integer", "call", "method", "class", "binary", "assignment",
                     "no_such_node"});
    for (int k = 0; k < in.u8() % 3; k++) {
      out += " ";
      uint8_t child = in.u8() % 6;
      if (child == 0) out += ".";
      if (child == 1) out += std::string("!") + pick(in, {"name", "receiver", "no_such_field"});
      else {
        if (child == 2) out += std::string(pick(in, {"name", "receiver", "left", "no_such_field"})) + ": ";
        build_node(in, out, depth + 1);
      }
    }
    if (in.u8() % 4 == 0)
      out += std::string(" (#") + pick(in, {"match?", "not-match?", "eq?", "any-of?", "set!"}) + " @a " + literal(in) +
             ")";
    out += ")";
  }
  build_suffixes(in, out, false);
}

// A query of up to 12 patterns, theme lines and comments.
std::string build_query(FuzzInput &in) {
  std::string out;
  for (int k = 0; k < 12 && !in.empty(); k++) {
    uint8_t what = in.u8() % 6;
    if (what == 0) {
      char line[64];
      snprintf(line, sizeof line, ";; #%06x #%06x %d %d %d %u\n", in.below_or(0xFFFFFF), in.below_or(0xFFFFFF),
               in.u8() & 1, in.u8() & 1, in.u8() & 1, in.u8());
      out += line;
    } else if (what == 1) {
      out += "; a comment naming @" + std::string(pick(in, {"a", "b", "oops"})) + "\n";
    } else {
      build_node(in, out, 0);
      out += "\n";
    }
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  atexit(remove_query_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  bool raw = size == 0 || (data[0] & 1);
  std::string text;
  if (raw) {
    text.assign(reinterpret_cast<const char *>(data), size);
  } else {
    FuzzInput in{data + 1, size - 1};
    text = build_query(in);
  }
  write_file(query_path(), reinterpret_cast<const uint8_t *>(text.data()), text.size());
  Session *editor = new Session{};
  editor->buffer.colouring.language = raw ? nullptr : tree_sitter_ruby();
  TSQuery *query = load_query(query_path(), &editor->buffer.colouring, &editor->styles);
  check_table(editor->buffer.colouring.highlights, text);
  if (query) ts_query_delete(query);
  delete editor;
  return 0;
}
