// Every language over real files nobody here wrote (Python's library, libc's
// and libstdc++'s headers, npm's JavaScript, the type declarations of the
// tree-sitter packages, shell scripts, and JSON, YAML, CSS, HTML (with its
// scripts and styles), Go, Rust and Java files that Debian's packages
// install): random edits made of the file's own bytes, scrolls and worker
// cycles; after each cycle that publishes spans of the current text, the
// styles a frame draws over the window it coloured equal those of a fresh
// parse and query of the text (or, where the fresh tree holds an error, those
// of plain tree-sitter fed the same edits and parsed at the same versions).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <glob.h>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "highlight_support.h"
#include "ts.h"
#include "view_fixture.h"

namespace {

// At most this much of each file, cut at a line's end: enough for every kind
// of construct, few enough bytes for the fresh parses.
constexpr size_t FILE_CUT = 24 * 1024;
constexpr int FILES_PER_LANGUAGE = 2;
constexpr int STEPS = 70;

struct LanguageFiles {
  const char *language;
  std::vector<const char *> patterns; // glob patterns, tried in order
};

const LanguageFiles language_sources[] = {
    {"python", {"/usr/lib/python3.*/argparse.py", "/usr/lib/python3.*/textwrap.py"}},
    {"c", {"/usr/include/string.h", "/usr/include/stdio.h"}},
    {"cpp", {"/usr/include/c++/*/bits/stl_vector.h", "/usr/include/c++/*/bits/stl_list.h"}},
    {"javascript", {"/usr/share/nodejs/npm/lib/*.js", "/usr/lib/node_modules/npm/lib/*.js"}},
    {"typescript",
     {KNOT_NODE_MODULES "/tree-sitter/tree-sitter.d.ts", KNOT_NODE_MODULES "/tree-sitter-*/bindings/node/index.d.ts"}},
    {"tsx",
     {KNOT_NODE_MODULES "/tree-sitter/tree-sitter.d.ts", KNOT_NODE_MODULES "/tree-sitter-c/bindings/node/index.d.ts"}},
    {"json",
     {"/usr/share/cmake-3.*/Templates/MSBuild/FlagTables/v10_CL.json", KNOT_NODE_MODULES "/tree-sitter/package.json"}},
    {"bash", {"/usr/bin/ldd", "/usr/bin/zgrep", "/usr/bin/gettext.sh"}},
    {"go", {"/usr/share/doc/swig4.0-examples/Examples/go/*/*.go"}},
    {"rust", {"/usr/share/cargo/registry/cfg-if-*/src/lib.rs", "/usr/share/cargo/registry/cfg-if-*/tests/*.rs"}},
    {"java", {"/usr/share/doc/swig4.0-examples/Examples/java/*/*.java"}},
    {"css", {"/usr/share/gitweb/static/gitweb.css", "/usr/share/doc/nodejs/api/assets/style.css"}},
    {"html", {"/usr/share/doc/nodejs/api/async_hooks.html", "/usr/share/doc/base-passwd/users-and-groups.html"}},
    {"yaml", {"/usr/share/perl/5.*/CPAN/Kwalify/distroprefs.yml", "/usr/share/doc/python3-yaml/examples/*/*.yaml"}},
};

// The first files the patterns find, up to FILES_PER_LANGUAGE.
std::vector<std::string> files_of(const LanguageFiles &source) {
  std::vector<std::string> files;
  for (const char *pattern : source.patterns) {
    glob_t found{};
    if (glob(pattern, 0, nullptr, &found) == 0)
      for (size_t i = 0; i < found.gl_pathc && files.size() < FILES_PER_LANGUAGE; i++)
        if (std::find(files.begin(), files.end(), found.gl_pathv[i]) == files.end()) files.push_back(found.gl_pathv[i]);
    globfree(&found);
  }
  return files;
}

std::string read_cut(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  std::string text = bytes.str();
  if (text.size() > FILE_CUT) {
    size_t end = text.rfind('\n', FILE_CUT);
    text.resize(end == std::string::npos ? FILE_CUT : end + 1);
  }
  return text;
}

using Mirror = TreeMirror;

// Where two style runs first differ, with the text around it.
std::string first_difference(const std::string &text, ByteRange range, const std::vector<const Highlight *> &a,
                             const std::vector<const Highlight *> &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    if (a[i] == b[i]) continue;
    uint32_t at = range.start + uint32_t(i);
    uint32_t from = at > 20 ? at - 20 : 0;
    return "byte " + std::to_string(at) + " (\"" + text.substr(from, at - from) + "[" + text.substr(at, 1) + "]" +
           text.substr(at + 1, 20) + "\")";
  }
  return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// One file's random run; the number of publications compared, and of those
// against a fresh parse.
std::pair<int, int> random_run(const Language &language, const std::string &start, uint32_t seed) {
  EditorPtr owned(make_language_editor(start, language));
  Session *editor = owned.get();
  Colouring *colouring = &editor->buffer.colouring;
  EXPECT_NE(colouring->query, nullptr);
  if (!colouring->query) return {0, 0};
  editor->view.size = ViewSize{12, 60};
  reset_screen(12, 60);
  Mirror mirror(colouring->language);
  std::map<uint64_t, std::string> texts{{editor->buffer.text.version, start}};
  std::mt19937 rng(seed);
  TSParser *fresh_parser = ts_parser_new();
  ts_parser_set_language(fresh_parser, colouring->language);
  int compared = 0, fresh = 0;
  for (int step = 0; step < STEPS; step++) {
    std::string text = editor_text(editor);
    uint32_t op = rng() % 10;
    if (step % 20 == 19) {
      // Back to the file as it was now and then, so error-free texts come again.
      edit_editor(editor, 0, uint32_t(text.size()), start);
    } else if (op < 6) {
      // A piece of the file's own text put somewhere, or some bytes taken out.
      uint32_t pos = uint32_t(rng() % (text.size() + 1));
      if (rng() % 3 == 0 && pos < text.size()) {
        edit_editor(editor, pos, std::min<uint32_t>(1 + rng() % 12, uint32_t(text.size()) - pos), "");
      } else {
        uint32_t from = uint32_t(rng() % start.size());
        edit_editor(editor, pos, 0, start.substr(from, 1 + rng() % 16));
      }
    } else if (op < 8) {
      scroll_down(&editor->view, 1 + rng() % 40);
    } else {
      scroll_up(&editor->view, 1 + rng() % 40);
    }
    mirror.take_records(editor);
    texts[editor->buffer.text.version] = editor_text(editor);
    render_editor(editor); // records the window, as every frame does
    uint64_t parsed_before = colouring->tree_version;
    uint64_t published_before = colouring->publications;
    ts_collect_spans(&editor->buffer.text, colouring);
    if (colouring->tree_version != parsed_before || (colouring->tree && !mirror.tree))
      mirror.parse_at(colouring->tree_version, texts[colouring->tree_version]);
    if (colouring->publications == published_before || colouring->spans_version != editor->buffer.text.version)
      continue;
    text = editor_text(editor);
    ByteRange window = colouring->window;
    std::vector<const Highlight *> drawn = drawn_styles(editor, window);
    TSTree *tree = ts_parser_parse_string(fresh_parser, nullptr, text.data(), uint32_t(text.size()));
    bool error = ts_node_has_error(ts_tree_root_node(tree));
    std::vector<const Highlight *> expected = package_styles(colouring, error ? mirror.tree : tree, text, window);
    ts_tree_delete(tree);
    compared++;
    fresh += !error;
    EXPECT_TRUE(drawn == expected) << "step " << step << (error ? ", by the mirror" : "") << ", window " << window.start
                                   << "-" << window.end << ": " << first_difference(text, window, drawn, expected);
    if (drawn != expected) break;
  }
  ts_parser_delete(fresh_parser);
  return {compared, fresh};
}

TEST(LanguagesRandom, DrawnWindowEqualsAFreshParseOverRealFiles) {
  uint32_t seed = 20270101;
  int all_fresh = 0; // some real files hold what their grammar reads as an error (libc's macros) at every step
  for (const LanguageFiles &source : language_sources) {
    SCOPED_TRACE(source.language);
    const Language *language = language_named(source.language);
    ASSERT_NE(language, nullptr);
    std::vector<std::string> files = files_of(source);
    ASSERT_FALSE(files.empty()) << "no file of this language: scripts/install-deps installs them";
    int compared = 0, fresh = 0;
    for (const std::string &file : files) {
      SCOPED_TRACE(file);
      std::string text = read_cut(file);
      ASSERT_FALSE(text.empty());
      auto [c, f] = random_run(*language, text, seed++);
      compared += c;
      fresh += f;
      if (HasFailure()) return;
    }
    EXPECT_GT(compared, 15);
    all_fresh += fresh;
  }
  EXPECT_GT(all_fresh, 100);
}

} // namespace
