// The languages knot knows: for each, how a file is recognised, its grammar
// and query files, what folds, its comments, brackets and indent. Defined in
// language.cc.
#pragma once

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

// The grammars' language functions, from their tree-sitter libraries; each
// returns a static object.
extern "C" {
const TSLanguage *tree_sitter_ruby(void);
const TSLanguage *tree_sitter_python(void);
const TSLanguage *tree_sitter_c(void);
const TSLanguage *tree_sitter_cpp(void);
const TSLanguage *tree_sitter_javascript(void);
const TSLanguage *tree_sitter_typescript(void);
const TSLanguage *tree_sitter_tsx(void);
const TSLanguage *tree_sitter_json(void);
const TSLanguage *tree_sitter_bash(void);
const TSLanguage *tree_sitter_go(void);
const TSLanguage *tree_sitter_rust(void);
const TSLanguage *tree_sitter_java(void);
const TSLanguage *tree_sitter_css(void);
const TSLanguage *tree_sitter_html(void);
const TSLanguage *tree_sitter_yaml(void);
}

// An opening and a closing bracket.
struct BracketPair {
  const char *open;
  const char *close;
};

// One language: a row of the table, static, never changed.
struct Language {
  const char *name;
  // How a file is recognised: by its whole name ("Rakefile"), by the end of
  // its name (".rb"), or by the interpreter its first line's "#!" runs.
  std::span<const char *const> file_names;
  std::span<const char *const> suffixes;
  std::span<const char *const> interpreters;
  const TSLanguage *(*grammar)(void); // null: plain text, never coloured
  // The highlight query: the files, relative to the grammar folder, whose
  // texts joined in this order make it (a grammar's package's own, after
  // those of the package it builds on).
  std::span<const char *const> highlight_queries;
  // Whether the query carries its theme in its annotation comments (ruby.scm);
  // otherwise grammar/theme.txt styles its captures by name.
  bool query_has_theme;
  // The node types whose lines make a block Ctrl-T folds (its first line
  // stays shown), and the type of a comment, of which a run of whole-line
  // ones folds as a block too.
  std::span<const char *const> fold_types;
  const char *comment_type;
  const char *line_comment;  // starts a comment to the line's end (null: none)
  const char *block_comment; // opens a comment of several lines (null: none)
  const char *block_comment_end;
  std::span<const BracketPair> brackets;
  const char *indent; // what Tab inserts
  // The package's injection query, relative to the grammar folder: the nodes
  // whose text is another language's (null: none; injection.h).
  const char *injection_query = nullptr;
  // A line after which Enter indents one unit deeper opens a block: it ends
  // in an open bracket, or its first word is one of block_first_words (Ruby's
  // def, class, if ...), or its last is one of block_last_words (Ruby's do,
  // a block's |arguments| after it passed over), or it ends in
  // block_line_end (Python's ":"; null: none). A line whose last word is
  // block_end (Ruby's end) closes what it opened.
  std::span<const char *const> block_first_words = {};
  std::span<const char *const> block_last_words = {};
  const char *block_line_end = nullptr;
  const char *block_end = nullptr;
};

// Whether a line whose text is line (its leading blanks included, a comment
// after it left in) opens a block in language's terms, so the line after it
// goes one indent unit deeper. Pure.
bool opens_block(const Language &language, std::string_view line);

// Every language knot knows, in the order they are tried.
std::span<const Language> languages();
// The row of a file no language claims: plain text, with no grammar, no
// query and nothing to fold by its syntax.
const Language *plain_language();
// The row named name ("none" gives plain_language()); null for a name no
// row has. Pure.
const Language *language_named(std::string_view name);
// The language of the file at path whose first line is first_line (its
// bytes before any newline; "" for a new or empty file): the first row whose
// file names hold the path's last component, else the first whose suffixes
// end it, else the first whose interpreters hold the program the line's
// "#!" runs (through env, its options and assignments skipped; a version
// after the name, as in ruby3.2, ignored). Null when no row claims the
// file. Pure.
const Language *language_for_path(std::string_view path, std::string_view first_line);
// The program a "#!" line runs: the last component of its first word, or for
// env the first word after env's options and assignments, without a version
// after its name ("/usr/bin/env -S ruby3.2 -w" gives "ruby"). "" when line
// does not start with "#!". Pure.
std::string_view shebang_interpreter(std::string_view line);
