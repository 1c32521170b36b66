// The languages: which row a file is recognised as (by name, suffix or the
// interpreter of its "#!" line, or as chosen), that every row's grammar,
// queries and node types fit together, that the editor takes its grammar,
// query and indent from the row, and that folding reads the row's node types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor.h"
#include "language.h"
#include "options.h"
#include "theme.h"
#include "ts.h"
#include "utils.h"

namespace {

struct LookupCase {
  const char *path;
  const char *first_line;
  const char *language; // null: no row claims the file
};

TEST(Language, LookupByNameSuffixAndShebang) {
  const LookupCase cases[] = {
      {"Rakefile", "", "ruby"},
      {"/src/app/Gemfile", "", "ruby"},
      {"lib/knot.rb", "", "ruby"},
      {"tasks/db.rake", "", "ruby"},
      {"knot.gemspec", "#!/bin/sh", "ruby"}, // the suffix wins over the line
      {"bin/tool", "#!/usr/bin/env ruby", "ruby"},
      {"bin/tool", "#!/usr/bin/ruby -w", "ruby"},
      {"bin/tool", "#! /usr/local/bin/ruby3.2", "ruby"},
      {"bin/tool", "#!/usr/bin/env -S RUBYOPT=-W0 ruby --disable-gems", "ruby"},
      {"bin/tool", "#!/usr/bin/env -u HOME jruby", "ruby"},
      {"Makefile", "", nullptr}, // a name of no grammar
      {"GNUmakefile", "#!/usr/bin/make -f", nullptr},
      {".bashrc", "", "bash"},
      {"/home/u/.profile", "", "bash"},
      {"bin/tool", "#!/bin/sh", "bash"},
      {"bin/tool", "#!/bin/bash -e", "bash"},
      {"bin/tool", "#!/usr/bin/env python3", "python"},
      {"bin/tool", "#!/usr/bin/python3.11 -I", "python"},
      {"bin/tool", "#!/usr/bin/env node", "javascript"},
      {"setup.py", "#!/bin/sh", "python"}, // the suffix wins over the line
      {"Gemfile.lock", "", nullptr},
      {"/usr/include/string.h", "", "c"},
      {"main.c", "", "c"},
      {"rope.cc", "", "cpp"},
      {"vector.hpp", "", "cpp"},
      {"app.js", "", "javascript"},
      {"view.jsx", "", "javascript"},
      {"types.d.ts", "", "typescript"},
      {"view.tsx", "", "tsx"},
      {"package.json", "", "json"},
      {"main.go", "", "go"},
      {"lib.rs", "", "rust"},
      {"Main.java", "", "java"},
      {"site.css", "", "css"},
      {"index.html", "", "html"},
      {"ci.yml", "", "yaml"},
      {".clang-format", "", "yaml"},
      {"notes.rs.txt", "", nullptr},
      {"bin/tool", "# ruby", nullptr}, // no "#!"
      {"bin/tool", "", nullptr},
      {"notes.txt", "", nullptr},
      {".rb", "", nullptr},          // only the suffix: a hidden file of no kind
      {"Rakefile.bak", "", nullptr}, // a name must match whole
      {"dir.rb/notes", "", nullptr}, // a folder's name says nothing of the file
      {"rubyist", "#!/usr/bin/rubyist", nullptr},
  };
  for (const LookupCase &c : cases) {
    const Language *language = language_for_path(c.path, c.first_line);
    EXPECT_EQ(std::string(language ? language->name : "none"), c.language ? c.language : "none")
        << c.path << " | " << c.first_line;
  }
}

TEST(Language, ShebangInterpreter) {
  const std::pair<const char *, const char *> cases[] = {
      {"#!/usr/bin/env ruby", "ruby"},
      {"#!/usr/bin/env", ""},
      {"#!ruby", "ruby"},
      {"#!/usr/bin/python3.12 -u", "python"},
      {"#!\t/usr/bin/env\tFOO=1 -i perl", "perl"},
      {"#!/usr/bin/env ruby\r", "ruby"},
      {"ruby", ""},
      {"", ""},
  };
  for (const auto &[line, want] : cases) EXPECT_EQ(shebang_interpreter(line), want) << line;
}

TEST(Language, Named) {
  EXPECT_EQ(language_named("none"), plain_language());
  EXPECT_EQ(plain_language()->grammar, nullptr);
  for (const Language &language : languages()) EXPECT_EQ(language_named(language.name), &language);
  EXPECT_EQ(language_named("Ruby"), nullptr);
  EXPECT_EQ(language_named(""), nullptr);
  EXPECT_EQ(language_named("makefile"), nullptr);
}

// The command line's --language: a row by its name, none, or a refusal that
// names what it takes; the path is read around it.
TEST(Language, OptionChoosesOne) {
  struct OptionCase {
    std::vector<const char *> args;
    bool ok;
    const Language *language;
    const char *path;
  };
  const OptionCase cases[] = {
      {{"--language", "go", "a.txt"}, true, language_named("go"), "a.txt"},
      {{"a.h", "--language", "none"}, true, plain_language(), "a.h"},
      {{"--language", "cpp", "--", "--language"}, true, language_named("cpp"), "--language"},
      {{"a.rb"}, true, nullptr, "a.rb"},
      {{"--language", "cobol", "a.txt"}, false, nullptr, ""},
      {{"--language"}, false, nullptr, ""},
  };
  for (const OptionCase &c : cases) {
    std::vector<char *> argv{const_cast<char *>("knot")};
    for (const char *arg : c.args) argv.push_back(const_cast<char *>(arg));
    SCOPED_TRACE(c.args.size() > 1 ? std::string(c.args[0]) + " " + c.args[1] : std::string(c.args[0]));
    RunOptions options;
    std::string error;
    ASSERT_EQ(parse_options(int(argv.size()), argv.data(), &options, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error.find("ruby, python"), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(options.language, c.language);
    EXPECT_STREQ(options.path, c.path);
  }
}

// Every row can be used as it is: a grammar the runtime takes, query files
// in the build folder's grammar/ that compile together against it (the
// packages' through the theme, every one of their captures but helpers and
// the few no theme names styled), fold and comment node types the grammar
// has, a way to comment, brackets and an indent.
TEST(Language, EveryRowIsWhole) {
  ASSERT_EQ(languages().size(), 15u);
  std::string grammar_dir = get_exe_dir() + "/../grammar";
  CaptureTheme theme;
  ASSERT_TRUE(load_capture_theme((grammar_dir + "/theme.txt").c_str(), &theme));
  for (const Language &language : languages()) {
    SCOPED_TRACE(language.name);
    const TSLanguage *grammar = language.grammar();
    TSParser *parser = ts_parser_new();
    EXPECT_TRUE(ts_parser_set_language(parser, grammar));
    ts_parser_delete(parser);
    ASSERT_FALSE(language.highlight_queries.empty());
    for (const char *file : language.highlight_queries)
      EXPECT_EQ(access((grammar_dir + "/" + file).c_str(), R_OK), 0) << file;
    if (!language.query_has_theme) {
      std::vector<Highlight> table;
      QueryReading reading;
      std::string error;
      TSQuery *query = load_package_query(grammar, language, grammar_dir, theme, table, reading, &error);
      ASSERT_NE(query, nullptr) << error;
      EXPECT_EQ(reading.first.size(), ts_query_pattern_count(query) + 1);
      EXPECT_EQ(reading.capture.size(), table.size());
      for (uint32_t id = 0; id < ts_query_capture_count(query); id++) {
        uint32_t length = 0;
        std::string name(ts_query_capture_name_for_id(query, id, &length));
        if (name[0] != '_') {
          EXPECT_NE(capture_theme_style(theme, name), nullptr) << name;
        }
      }
      ts_query_delete(query);
    }
    ASSERT_FALSE(language.fold_types.empty());
    for (const char *type : language.fold_types)
      EXPECT_NE(ts_language_symbol_for_name(grammar, type, static_cast<uint32_t>(strlen(type)), true), 0) << type;
    EXPECT_NE(ts_language_symbol_for_name(grammar, language.comment_type,
                                          static_cast<uint32_t>(strlen(language.comment_type)), true),
              0);
    EXPECT_TRUE(language.line_comment || language.block_comment);
    EXPECT_EQ(language.block_comment == nullptr, language.block_comment_end == nullptr);
    EXPECT_FALSE(language.brackets.empty());
    EXPECT_NE(language.indent, nullptr);
  }
}

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/knot-language-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &name, const std::string &bytes) const {
    std::string p = path + "/" + name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return p;
  }
};

// The editor picks its row from the file it loads, or the one it is given,
// and its grammar and query from the row; a file of no known kind, or one
// given none, gets no grammar, no parser and no query.
TEST(Language, EditorTakesTheFilesRow) {
  TempDir dir;
  struct EditorCase {
    std::string path;
    const char *chosen; // the --language name; null: by the file
    const char *name;
  };
  const EditorCase cases[] = {
      {dir.file("script", "#!/usr/bin/env ruby\nputs 1\n"), nullptr, "ruby"},
      {dir.file("tool", "#!/usr/bin/env python3\nprint(1)\n"), nullptr, "python"},
      {dir.file("string.h", "/* a comment */\nint f(void);\n"), nullptr, "c"},
      {dir.file("plain.txt", "just words\n"), nullptr, "none"},
      {dir.file("Makefile", "all:\n\ttrue\n"), nullptr, "none"},
      {dir.path + "/new.rb", nullptr, "ruby"}, // a new file: no first line yet
      {dir.path + "/plain.txt", "go", "go"},
      {dir.path + "/string.h", "cpp", "cpp"},
      {dir.path + "/string.h", "none", "none"},
  };
  for (const EditorCase &c : cases) {
    SCOPED_TRACE(c.path + " as " + (c.chosen ? c.chosen : "found"));
    Session *editor = new_editor(c.path.c_str(), CellPos{0, 0}, ViewSize{10, 40}, nullptr,
                                 c.chosen ? language_named(c.chosen) : nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_STREQ(editor->buffer.file_language->name, c.name);
    // Find's matches and the selection look the same in every file, whatever
    // its language: ruby.scm's lines and theme.txt's agree.
    EXPECT_EQ(editor->styles.find_match.bg, 0xE5C07Bu);
    EXPECT_EQ(editor->styles.selection.bg, 0x3E4451u);
    if (editor->buffer.file_language->grammar) {
      EXPECT_EQ(editor->buffer.colouring.language, editor->buffer.file_language->grammar());
      EXPECT_NE(editor->buffer.colouring.query, nullptr);
      EXPECT_TRUE(editor->message.text.empty()) << editor->message.text;
    } else {
      EXPECT_EQ(editor->buffer.colouring.language, nullptr);
      EXPECT_EQ(editor->buffer.colouring.parser, nullptr);
      EXPECT_EQ(editor->buffer.colouring.query, nullptr);
    }
    free_editor(editor);
  }
}

// Folding takes its blocks from the row's node types: a row that folds only
// methods finds no block on a class's first line, where Ruby's row does.
TEST(Language, TreeBlockReadsTheRowsFoldTypes) {
  const std::string text = "class A\n"
                           "  def hi\n"
                           "    1\n"
                           "  end\n"
                           "end\n";
  Knot *root = load(text.data(), static_cast<uint32_t>(text.size()), 0);
  TSParser *parser = ts_parser_new();
  const Language *ruby = language_named("ruby");
  ASSERT_TRUE(ts_parser_set_language(parser, ruby->grammar()));
  TSTree *tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  Language methods_only = *ruby;
  const char *const method[] = {"method"};
  methods_only.fold_types = method;

  LineBlock block{};
  ASSERT_TRUE(tree_block(*ruby, tree, root, 0, &block));
  EXPECT_EQ(block.first, 0u);
  EXPECT_EQ(block.last, 4u);
  EXPECT_FALSE(tree_block(methods_only, tree, root, 0, &block));
  ASSERT_TRUE(tree_block(methods_only, tree, root, 2, &block));
  EXPECT_EQ(block.first, 1u);
  EXPECT_EQ(block.last, 3u);

  ts_tree_delete(tree);
  ts_parser_delete(parser);
  free_rope(root);
}

} // namespace
