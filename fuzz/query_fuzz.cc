// Arbitrary text as the highlight query file: load_query never crashes, and
// the theme table keeps its shape whatever the text holds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  atexit(remove_query_file);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  write_file(query_path(), data, size);
  Editor *editor = new Editor{};
  editor->language = tree_sitter_ruby();
  TSQuery *query = load_query(query_path(), editor);
  check_table(editor->highlights, text);
  if (query) ts_query_delete(query);
  delete editor;
  return 0;
}
