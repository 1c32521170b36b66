// The languages: which row a file is recognised as (by name, suffix or the
// interpreter of its "#!" line), that the editor takes its grammar, query
// and indent from the row, and that folding reads the row's node types.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor.h"
#include "language.h"
#include "ts.h"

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
      {"bin/tool", "#!/bin/sh", nullptr},
      {"bin/tool", "#!/usr/bin/env python3", nullptr},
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

// Every row can be used as it is: a grammar the runtime takes, a query file
// in grammar/, something to fold and an indent.
TEST(Language, EveryRowIsWhole) {
  ASSERT_FALSE(languages().empty());
  EXPECT_EQ(fallback_language(), &languages()[0]);
  for (const Language &language : languages()) {
    SCOPED_TRACE(language.name);
    TSParser *parser = ts_parser_new();
    EXPECT_TRUE(ts_parser_set_language(parser, language.grammar()));
    ts_parser_delete(parser);
    std::string query = std::string(KNOT_SOURCE_DIR "/grammar/") + language.highlight_query;
    EXPECT_EQ(access(query.c_str(), R_OK), 0) << query;
    EXPECT_FALSE(language.fold_types.empty());
    EXPECT_NE(language.comment_type, nullptr);
    EXPECT_NE(language.line_comment, nullptr);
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

// The editor picks its row from the file it loads, a file of no known kind
// getting the fallback, and its grammar from the row.
TEST(Language, EditorTakesTheFilesRow) {
  TempDir dir;
  const std::pair<std::string, std::string> files[] = {
      {dir.file("script", "#!/usr/bin/env ruby\nputs 1\n"), "ruby"},
      {dir.file("plain.txt", "just words\n"), "ruby"},
      {dir.path + "/new.rb", "ruby"}, // a new file: no first line yet
  };
  for (const auto &[path, name] : files) {
    Session *editor = new_editor(path.c_str(), CellPos{0, 0}, ViewSize{10, 40});
    ASSERT_NE(editor, nullptr) << path;
    EXPECT_STREQ(editor->buffer.file_language->name, name.c_str()) << path;
    EXPECT_EQ(editor->buffer.colouring.language, editor->buffer.file_language->grammar()) << path;
    free_editor(editor);
  }
  EXPECT_EQ(language_for_path(dir.path + "/plain.txt", "just words"), nullptr);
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
  ASSERT_TRUE(ts_parser_set_language(parser, fallback_language()->grammar()));
  TSTree *tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  Language methods_only = *fallback_language();
  const char *const method[] = {"method"};
  methods_only.fold_types = method;

  LineBlock block{};
  ASSERT_TRUE(tree_block(*fallback_language(), tree, root, 0, &block));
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
