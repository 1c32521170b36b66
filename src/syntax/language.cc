// The table of languages and the lookup of a file's language.
#include "language.h"

#include <algorithm>

namespace {

// Keeps one constant record per language, built from the string lists below, and answers which
// record fits a file and whether a line of text opens a block. A file is matched by its exact
// name, then its suffix, then the interpreter its first line names, with the whole table tried at
// each stage before the next. The fold types, comment markers and brackets of the chosen record
// then steer code elsewhere, such as tree_block and matching_bracket. Nothing here is changed
// after it is set up, so the pointers handed out stay good for the program's whole run.
const char *const RUBY_FILE_NAMES[] = {"Rakefile", "Gemfile",  "Guardfile", "Capfile", "Vagrantfile", "Podfile",
                                       "Brewfile", "Fastfile", ".irbrc",    ".pryrc",  "Dangerfile",  "Steepfile"};
// Each suffix keeps its dot, and the comparison is of bytes, so case counts: main.rb is matched
// here and main.RB is not.
const char *const RUBY_SUFFIXES[] = {".rb", ".rbw", ".rake", ".gemspec", ".ru", ".podspec", ".jbuilder", ".thor"};
// Entries carry no version, because shebang_interpreter cuts trailing digits and dots before the
// comparison. An entry such as "ruby3" could never match.
const char *const RUBY_INTERPRETERS[] = {"ruby", "jruby", "truffleruby", "rbx"};
const char *const RUBY_QUERIES[] = {"ruby.scm"};
// These are node types of the grammar, compared whole by is_block_type. Listing a type does not
// make each such node foldable: consider drops one that stays on a single line and keeps the
// smallest of those around the line, so an if inside a method wins over the method.
const char *const RUBY_FOLD_TYPES[] = {
    "class",
    "module",
    "singleton_class",
    "method",
    "singleton_method",
    "do_block",
    "block",
    "begin",
    "begin_block",
    "end_block",
    "if",
    "unless",
    "case",
    "case_match",
    "while",
    "until",
    "for",
    "elsif",
    "else",
    "when",
    "in_clause",
    "rescue",
    "ensure",
    "heredoc_body",
    "hash",
    "array",
};

const char *const PYTHON_FILE_NAMES[] = {"SConstruct", "SConscript", ".pythonrc"};
const char *const PYTHON_SUFFIXES[] = {".py", ".pyw", ".pyi"};
// One entry serves every version: python3 and python3.11 are both cut down to python, and pypy3 to
// pypy.
const char *const PYTHON_INTERPRETERS[] = {"python", "pypy"};
const char *const PYTHON_QUERIES[] = {"tree-sitter-python/queries/highlights.scm"};
// The string, list, tuple, set and dictionary types matter only where the literal runs over
// several lines, such as a docstring. A one-line literal is turned down by consider.
const char *const PYTHON_FOLD_TYPES[] = {
    "function_definition",
    "class_definition",
    "if_statement",
    "elif_clause",
    "else_clause",
    "for_statement",
    "while_statement",
    "try_statement",
    "except_clause",
    "finally_clause",
    "with_statement",
    "match_statement",
    "case_clause",
    "dictionary",
    "list",
    "set",
    "tuple",
    "string",
};

// A .h file is taken for C, whatever it holds. Suffixes shared by two languages would go to the
// one that stands first in LANGUAGES.
const char *const C_SUFFIXES[] = {".c", ".h"};
const char *const C_QUERIES[] = {"tree-sitter-c/queries/highlights.scm"};
const char *const C_FOLD_TYPES[] = {
    "function_definition", "struct_specifier", "union_specifier",  "enum_specifier",  "compound_statement",
    "if_statement",        "else_clause",      "for_statement",    "while_statement", "do_statement",
    "switch_statement",    "case_statement",   "initializer_list", "preproc_if",      "preproc_ifdef",
    "preproc_elif",        "preproc_else",     "comment",
};

// No entry here clashes with C's, since main.cc ends in ".cc" but not in ".c": the dot is part of
// what is compared.
const char *const CPP_SUFFIXES[] = {".cc",  ".cpp", ".cxx", ".c++", ".hh", ".hpp",
                                    ".hxx", ".h++", ".ipp", ".tpp", ".inl"};
// The C++ grammar extends C's and its own query covers what it adds, so C's query is listed with
// it, taken from the copy under the C++ package.
const char *const CPP_QUERIES[] = {"tree-sitter-cpp/node_modules/tree-sitter-c/queries/highlights.scm",
                                   "tree-sitter-cpp/queries/highlights.scm"};
const char *const CPP_FOLD_TYPES[] = {
    "function_definition",  "class_specifier",
    "struct_specifier",     "union_specifier",
    "enum_specifier",       "namespace_definition",
    "template_declaration", "linkage_specification",
    "lambda_expression",    "compound_statement",
    "if_statement",         "else_clause",
    "for_statement",        "for_range_loop",
    "while_statement",      "do_statement",
    "switch_statement",     "case_statement",
    "try_statement",        "catch_clause",
    "initializer_list",     "preproc_if",
    "preproc_ifdef",        "preproc_elif",
    "preproc_else",         "comment",
};

const char *const JAVASCRIPT_SUFFIXES[] = {".js", ".mjs", ".cjs", ".jsx"};
const char *const JAVASCRIPT_INTERPRETERS[] = {"node", "nodejs"};
const char *const JAVASCRIPT_QUERIES[] = {"tree-sitter-javascript/queries/highlights.scm",
                                          "tree-sitter-javascript/queries/highlights-jsx.scm",
                                          "tree-sitter-javascript/queries/highlights-params.scm"};
// Also TypeScript's and TSX's, whose grammars build on JavaScript's.
#define ECMASCRIPT_FOLD_TYPES                                                                                          \
  "function_declaration", "function_expression", "generator_function_declaration", "arrow_function",                   \
      "method_definition", "class_declaration", "class", "statement_block", "object", "array", "object_pattern",       \
      "array_pattern", "if_statement", "else_clause", "for_statement", "for_in_statement", "while_statement",          \
      "do_statement", "switch_statement", "switch_case", "try_statement", "catch_clause", "finally_clause",            \
      "template_string", "comment"
// The macro expands to a bare list with no comma at its end, so the comma after it is needed
// before any further type.
const char *const JAVASCRIPT_FOLD_TYPES[] = {ECMASCRIPT_FOLD_TYPES, "jsx_element"};

const char *const TYPESCRIPT_SUFFIXES[] = {".ts", ".mts", ".cts"};
// Scripts often reach deno through env, as in "#!/usr/bin/env -S deno run". shebang_interpreter
// passes over -S and gives deno, and the word run is never looked at.
const char *const TYPESCRIPT_INTERPRETERS[] = {"ts-node", "deno"};
const char *const TYPESCRIPT_QUERIES[] = {
    "tree-sitter-typescript/queries/highlights.scm",
    "tree-sitter-typescript/node_modules/tree-sitter-javascript/queries/highlights.scm"};
const char *const TYPESCRIPT_FOLD_TYPES[] = {ECMASCRIPT_FOLD_TYPES, "interface_declaration", "enum_declaration",
                                             "object_type",         "internal_module",       "type_alias_declaration"};

// TSX is a language of its own here because it has its own grammar. The name a.tsx does not end in
// ".ts", so TypeScript's earlier place in the table does not catch it.
const char *const TSX_SUFFIXES[] = {".tsx"};
const char *const TSX_QUERIES[] = {
    "tree-sitter-typescript/queries/highlights.scm",
    "tree-sitter-typescript/node_modules/tree-sitter-javascript/queries/highlights-jsx.scm",
    "tree-sitter-typescript/node_modules/tree-sitter-javascript/queries/highlights.scm"};
const char *const TSX_FOLD_TYPES[] = {ECMASCRIPT_FOLD_TYPES,   "jsx_element", "interface_declaration",
                                      "enum_declaration",      "object_type", "internal_module",
                                      "type_alias_declaration"};

// flake.lock is listed by its whole name because .lock is no suffix of JSON's: other lock files
// are not taken for JSON.
const char *const JSON_FILE_NAMES[] = {".babelrc", ".jshintrc", "flake.lock"};
// The longer forms need entries of their own: map.geojson does not end in ".json", as no dot
// stands before its last four letters.
const char *const JSON_SUFFIXES[] = {".json", ".jsonc", ".geojson", ".webmanifest"};
const char *const JSON_QUERIES[] = {"tree-sitter-json/queries/highlights.scm"};
const char *const JSON_FOLD_TYPES[] = {"object", "array"};

const char *const BASH_FILE_NAMES[] = {".bashrc",       ".bash_profile", ".bash_login", ".bash_logout",
                                       ".bash_aliases", ".profile",      "PKGBUILD",    "APKBUILD"};
const char *const BASH_SUFFIXES[] = {".sh", ".bash", ".bats"};
// Scripts for the plain sh family are read with the Bash grammar too, so "#!/bin/sh -e" leads
// here.
const char *const BASH_INTERPRETERS[] = {"sh", "bash", "dash", "ash", "bats"};
const char *const BASH_QUERIES[] = {"tree-sitter-bash/queries/highlights.scm"};
const char *const BASH_FOLD_TYPES[] = {
    "function_definition",
    "compound_statement",
    "subshell",
    "if_statement",
    "elif_clause",
    "else_clause",
    "for_statement",
    "c_style_for_statement",
    "while_statement",
    "do_group",
    "case_statement",
    "case_item",
    "heredoc_body",
    "array",
};

const char *const GO_SUFFIXES[] = {".go"};
const char *const GO_QUERIES[] = {"tree-sitter-go/queries/highlights.scm"};
// The declaration types are here for their grouped, parenthesised forms over several lines. A
// one-line import or var is a node of the same type, but consider refuses it for covering a single
// line.
const char *const GO_FOLD_TYPES[] = {
    "function_declaration",
    "method_declaration",
    "func_literal",
    "type_declaration",
    "struct_type",
    "interface_type",
    "block",
    "if_statement",
    "for_statement",
    "expression_switch_statement",
    "type_switch_statement",
    "select_statement",
    "expression_case",
    "type_case",
    "communication_case",
    "default_case",
    "literal_value",
    "import_declaration",
    "const_declaration",
    "var_declaration",
    "raw_string_literal",
    "comment",
};

const char *const RUST_SUFFIXES[] = {".rs"};
const char *const RUST_QUERIES[] = {"tree-sitter-rust/queries/highlights.scm"};
// Rust's comment_type is line_comment, which consider_node treats apart by joining whole-line
// comments into a run. A block_comment is not of that type, so it has to be listed here to fold,
// as a single node.
const char *const RUST_FOLD_TYPES[] = {
    "function_item",
    "impl_item",
    "trait_item",
    "struct_item",
    "enum_item",
    "union_item",
    "mod_item",
    "foreign_mod_item",
    "macro_definition",
    "block",
    "match_expression",
    "match_arm",
    "if_expression",
    "else_clause",
    "loop_expression",
    "while_expression",
    "for_expression",
    "closure_expression",
    "field_declaration_list",
    "enum_variant_list",
    "declaration_list",
    "struct_expression",
    "field_initializer_list",
    "array_expression",
    "token_tree",
    "use_declaration",
    "block_comment",
};

const char *const JAVA_SUFFIXES[] = {".java"};
const char *const JAVA_QUERIES[] = {"tree-sitter-java/queries/highlights.scm"};
// As with Rust, block_comment is listed because comment_type names only the line comments.
const char *const JAVA_FOLD_TYPES[] = {
    "class_declaration",
    "interface_declaration",
    "enum_declaration",
    "record_declaration",
    "annotation_type_declaration",
    "method_declaration",
    "constructor_declaration",
    "block",
    "static_initializer",
    "if_statement",
    "for_statement",
    "enhanced_for_statement",
    "while_statement",
    "do_statement",
    "switch_expression",
    "switch_block_statement_group",
    "try_statement",
    "catch_clause",
    "finally_clause",
    "lambda_expression",
    "array_initializer",
    "block_comment",
};

const char *const CSS_SUFFIXES[] = {".css"};
const char *const CSS_QUERIES[] = {"tree-sitter-css/queries/highlights.scm"};
const char *const CSS_FOLD_TYPES[] = {
    "rule_set", "media_statement", "keyframes_statement", "keyframe_block", "supports_statement", "at_rule", "comment"};

const char *const HTML_SUFFIXES[] = {".html", ".htm", ".xhtml"};
const char *const HTML_QUERIES[] = {"tree-sitter-html/queries/highlights.scm"};
const char *const HTML_FOLD_TYPES[] = {"element", "script_element", "style_element", "comment"};

// These YAML files have no .yaml or .yml ending, so only their whole names can identify them.
const char *const YAML_FILE_NAMES[] = {".clang-format", ".clang-tidy", ".yamllint"};
const char *const YAML_SUFFIXES[] = {".yaml", ".yml"};
const char *const YAML_QUERIES[] = {"@tree-sitter-grammars/tree-sitter-yaml/queries/highlights.scm"};
const char *const YAML_FOLD_TYPES[] = {"block_mapping_pair", "block_sequence_item", "flow_mapping", "flow_sequence",
                                       "block_scalar"};

// Each bracket is a string of one byte, which pair_of depends on: it skips any longer one. by_tree
// also compares the same strings with the types of the tree's tokens.
const BracketPair ROUND_SQUARE_CURLY[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}};
// For JSON and YAML, where round brackets are ordinary text and not part of the structure.
const BracketPair SQUARE_CURLY[] = {{"[", "]"}, {"{", "}"}};
const BracketPair ANGLE[] = {{"<", ">"}};
// Compared with the first word of a line only, so "puts x if y" opens nothing: its first word is
// puts. The words that continue a block, such as else and rescue, are here as well because lines
// of a block follow them too.
const char *const RUBY_BLOCK_FIRST_WORDS[] = {"def",  "class", "module", "if",    "unless", "while",  "until",  "for",
                                              "case", "begin", "else",   "elsif", "when",   "rescue", "ensure", "in"};
// A do stands at the end of its line, after the call it belongs to, and so is looked for as the
// last word.
const char *const RUBY_BLOCK_LAST_WORDS[] = {"do"};

// The order of entries decides ties, since each lookup returns the first that fits. The
// initialisers must follow the order of Language's members, and a member left out takes its
// default, as block_line_end does for all but Python. The lists are referred to, not copied, so
// they must live as long as this table, which constants at namespace scope do.
const Language LANGUAGES[] = {
    {
        .name = "ruby",
        .file_names = RUBY_FILE_NAMES,
        .suffixes = RUBY_SUFFIXES,
        .interpreters = RUBY_INTERPRETERS,
        .grammar = tree_sitter_ruby,
        .highlight_queries = RUBY_QUERIES,
        .query_has_theme = true,
        .fold_types = RUBY_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "#",
        .block_comment = "=begin",
        .block_comment_end = "=end",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
        .block_first_words = RUBY_BLOCK_FIRST_WORDS,
        .block_last_words = RUBY_BLOCK_LAST_WORDS,
        .block_end = "end",
    },
    {
        .name = "python",
        .file_names = PYTHON_FILE_NAMES,
        .suffixes = PYTHON_SUFFIXES,
        .interpreters = PYTHON_INTERPRETERS,
        .grammar = tree_sitter_python,
        .highlight_queries = PYTHON_QUERIES,
        .query_has_theme = false,
        .fold_types = PYTHON_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "#",
        .block_comment = nullptr,
        .block_comment_end = nullptr,
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "    ",
        .block_line_end = ":",
    },
    {
        .name = "c",
        .file_names = {},
        .suffixes = C_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_c,
        .highlight_queries = C_QUERIES,
        .query_has_theme = false,
        .fold_types = C_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "    ",
    },
    {
        .name = "cpp",
        .file_names = {},
        .suffixes = CPP_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_cpp,
        .highlight_queries = CPP_QUERIES,
        .query_has_theme = false,
        .fold_types = CPP_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "javascript",
        .file_names = {},
        .suffixes = JAVASCRIPT_SUFFIXES,
        .interpreters = JAVASCRIPT_INTERPRETERS,
        .grammar = tree_sitter_javascript,
        .highlight_queries = JAVASCRIPT_QUERIES,
        .query_has_theme = false,
        .fold_types = JAVASCRIPT_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "typescript",
        .file_names = {},
        .suffixes = TYPESCRIPT_SUFFIXES,
        .interpreters = TYPESCRIPT_INTERPRETERS,
        .grammar = tree_sitter_typescript,
        .highlight_queries = TYPESCRIPT_QUERIES,
        .query_has_theme = false,
        .fold_types = TYPESCRIPT_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "tsx",
        .file_names = {},
        .suffixes = TSX_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_tsx,
        .highlight_queries = TSX_QUERIES,
        .query_has_theme = false,
        .fold_types = TSX_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "json",
        .file_names = JSON_FILE_NAMES,
        .suffixes = JSON_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_json,
        .highlight_queries = JSON_QUERIES,
        .query_has_theme = false,
        .fold_types = JSON_FOLD_TYPES,
        // JSON has no comments; the grammar reads JSONC's.
        .comment_type = "comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "bash",
        .file_names = BASH_FILE_NAMES,
        .suffixes = BASH_SUFFIXES,
        .interpreters = BASH_INTERPRETERS,
        .grammar = tree_sitter_bash,
        .highlight_queries = BASH_QUERIES,
        .query_has_theme = false,
        .fold_types = BASH_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "#",
        .block_comment = nullptr,
        .block_comment_end = nullptr,
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "go",
        .file_names = {},
        .suffixes = GO_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_go,
        .highlight_queries = GO_QUERIES,
        .query_has_theme = false,
        .fold_types = GO_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "rust",
        .file_names = {},
        .suffixes = RUST_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_rust,
        .highlight_queries = RUST_QUERIES,
        .query_has_theme = false,
        .fold_types = RUST_FOLD_TYPES,
        .comment_type = "line_comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "    ",
    },
    {
        .name = "java",
        .file_names = {},
        .suffixes = JAVA_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_java,
        .highlight_queries = JAVA_QUERIES,
        .query_has_theme = false,
        .fold_types = JAVA_FOLD_TYPES,
        .comment_type = "line_comment",
        .line_comment = "//",
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "    ",
    },
    {
        .name = "css",
        .file_names = {},
        .suffixes = CSS_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_css,
        .highlight_queries = CSS_QUERIES,
        .query_has_theme = false,
        .fold_types = CSS_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = nullptr,
        .block_comment = "/*",
        .block_comment_end = "*/",
        .brackets = ROUND_SQUARE_CURLY,
        .indent = "  ",
    },
    {
        .name = "html",
        .file_names = {},
        .suffixes = HTML_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_html,
        .highlight_queries = HTML_QUERIES,
        .query_has_theme = false,
        .fold_types = HTML_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = nullptr,
        .block_comment = "<!--",
        .block_comment_end = "-->",
        .brackets = ANGLE,
        .indent = "  ",
        .injection_query = "tree-sitter-html/queries/injections.scm",
    },
    {
        .name = "yaml",
        .file_names = YAML_FILE_NAMES,
        .suffixes = YAML_SUFFIXES,
        .interpreters = {},
        .grammar = tree_sitter_yaml,
        .highlight_queries = YAML_QUERIES,
        .query_has_theme = false,
        .fold_types = YAML_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "#",
        .block_comment = nullptr,
        .block_comment_end = nullptr,
        .brackets = SQUARE_CURLY,
        .indent = "  ",
    },
};

// Stands outside LANGUAGES, so neither languages() nor language_for_path gives it; it is reached
// through plain_language or by its name. With no brackets, pair_of finds no pair and
// matching_bracket answers BRACKET_NONE.
const Language PLAIN = {
    .name = "none",
    .file_names = {},
    .suffixes = {},
    .interpreters = {},
    .grammar = nullptr,
    .highlight_queries = {},
    .query_has_theme = false,
    .fold_types = {},
    .comment_type = "",
    .line_comment = nullptr,
    .block_comment = nullptr,
    .block_comment_end = nullptr,
    .brackets = {},
    .indent = "  ",
};

// Compares whole names byte by byte, so case counts and a part of a name is no match. An empty
// list gives false, which lets a language leave any of its lists empty.
bool holds(std::span<const char *const> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const char *n) { return name == n; });
}

// Expects a name without its directories. Given "lib/.rb", the length test below would pass, as
// the path is longer than the suffix, and the bare ".rb" would be accepted after all.
bool ends_with_any(std::span<const char *const> suffixes, std::string_view name) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](const char *s) {
    std::string_view suffix(s);
    // A name that is only the suffix (".rb") is no file of that kind.
    return name.size() > suffix.size() && name.ends_with(suffix);
  });
}

// For "/usr/bin/env" the last slash is at 8 and the result is "env". A path ending in a slash
// gives an empty name, which matches no language. The result points into path and lives no longer
// than its bytes.
std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A newline is not among the blanks, so next_word would keep one as part of a word: "sh\n" would
// match no interpreter. A carriage return is, so a line ending in CR LF is read properly once its
// newline is gone.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of line from *at on, moving *at past it.
std::string_view next_word(std::string_view line, size_t *at) {
  while (*at < line.size() && is_blank(line[*at])) ++*at;
  // At the end of the line start equals line.size(), which substr still accepts, so the result is
  // an empty word and not an exception.
  size_t start = *at;
  while (*at < line.size() && !is_blank(line[*at])) ++*at;
  // An empty word means that the line is used up. The loop over env's words in shebang_interpreter
  // relies on this to stop.
  return line.substr(start, *at - start);
}

// A word's bytes: letters, digits, underscores, and the ? ! Ruby ends some with.
bool is_word_byte(char c) {
  // Bytes from 0x80 up are parts of UTF-8 letters and must count, or "forêt" would yield the first
  // word "for" and pass for a Ruby loop. The cast is needed because char may be signed, which
  // would make those bytes negative.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Newlines are taken off the end only, in any mix with blanks, so "x \r\n" becomes "x". A line of
// nothing but blanks becomes empty.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (is_blank(s.back()) || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

} // namespace

// Judges by the text of this one line, without a syntax tree. The steps run from what rules a line
// out, through cutting off block arguments, to the endings and words that open a block, and the
// first that decides returns.
bool opens_block(const Language &language, std::string_view line) {
  // Leading blanks go as well, so that the comment marker and the first word are found at the
  // start however deep the line is indented.
  std::string_view text = trim_blanks(line);
  if (text.empty()) return false;
  // The null test comes first because CSS and HTML have no line comment, and starts_with cannot
  // take a null pointer.
  if (language.line_comment && text.starts_with(language.line_comment)) return false;
  // A block's arguments after its opener (do |x|, { |a, b| ) stand after
  // what opened it.
  if (text.back() == '|') {
    // The search starts one byte before the closing bar, to find its partner. For "items.each do
    // |x|", 17 bytes long, it starts at 15 and finds the bar at 14, leaving "items.each do". For a
    // lone "|" the subtraction wraps round to npos, which searches the whole text and finds the
    // bar itself at 0.
    size_t bar = text.find_last_of('|', text.size() - 2);
    if (bar != std::string_view::npos) text = trim_blanks(text.substr(0, bar));
  }
  // A line of nothing but "|x|" has been cut down to nothing by now.
  if (text.empty()) return false;
  // Only the last thing on the line counts: "foo(a) {" opens a block, while "foo(a)" has closed
  // its bracket again. This comes before the words, so a bracket decides for every language that
  // has pairs.
  for (const BracketPair &pair : language.brackets)
    if (text.ends_with(pair.open)) return true;
  if (language.block_line_end && text.ends_with(language.block_line_end)) return true;
  // Stays 0 when the text begins with another kind of byte, as in "@x = 1". The first word is then
  // empty and matches nothing.
  size_t first_end = 0;
  while (first_end < text.size() && is_word_byte(text[first_end])) first_end++;
  // Found from the back in the same way. For a line of one word, such as "begin", both searches
  // cover all of it and first and last are the same.
  size_t last_start = text.size();
  while (last_start > 0 && is_word_byte(text[last_start - 1])) last_start--;
  std::string_view first = text.substr(0, first_end), last = text.substr(last_start);
  // Must come before the test of the first word: "if x then y end" begins with an opening word but
  // closes its block on the same line.
  if (language.block_end && last == language.block_end) return false;
  // For a language whose two word lists are empty this is false, so brackets and the line's ending
  // alone decide there.
  return holds(language.block_first_words, first) || holds(language.block_last_words, last);
}

// A view of the table itself, not a copy.
std::span<const Language> languages() { return LANGUAGES; }

const Language *plain_language() { return &PLAIN; }

const Language *language_named(std::string_view name) {
  // Tested apart because PLAIN is not in the table. Asking for "none" thus gives a real record,
  // while an unknown name gives null.
  if (name == PLAIN.name) return &PLAIN;
  for (const Language &language : LANGUAGES)
    if (name == language.name) return &language;
  return nullptr;
}

// For "#!/usr/bin/env -u HOME FOO=1 ruby3.2 -w" the loop drops -u with HOME, then FOO=1, and stops
// at ruby3.2, which is cut to "ruby". The result is empty without "#!" or when no program follows
// env, and otherwise points into line, so it must not outlive that.
std::string_view shebang_interpreter(std::string_view line) {
  if (!line.starts_with("#!")) return {};
  size_t at = 2;
  // Blanks after "#!" are skipped by next_word, and whatever follows the program's path is left
  // unread unless the program is env.
  std::string_view program = last_component(next_word(line, &at));
  if (program == "env") {
    for (;;) {
      // Options that take a word must be told apart before the general test for a dash, or HOME in
      // "-u HOME" would be taken for the program. At the end of the line the word is empty, falls
      // through to the last branch and ends the loop.
      std::string_view word = next_word(line, &at);
      // env's options (-S splits the rest into words, which they are here
      // already) and NAME=value assignments come before the program; -u and
      // -C take a word of their own.
      if (word == "-u" || word == "-C") next_word(line, &at);
      else if (!word.empty() && (word[0] == '-' || word.find('=') != std::string_view::npos)) continue;
      else {
        // The program given to env may be a path as well, so its directories are cut off here too.
        program = last_component(word);
        break;
      }
    }
  }
  // ruby3.2, python3: the version is no part of the language's name.
  size_t end = program.size();
  while (end > 1 && (program[end - 1] == '.' || (program[end - 1] >= '0' && program[end - 1] <= '9'))) end--;
  // The loop above stops at one byte, so a name made only of digits is never cut to nothing, and
  // an empty program passes through unchanged.
  return program.substr(0, end);
}

// What the name says outweighs what the file says: run.py is Python even if its first line is
// "#!/bin/sh". Null means that nothing matched, and it is left to the caller whether to use
// plain_language then.
const Language *language_for_path(std::string_view path, std::string_view first_line) {
  std::string_view name = last_component(path);
  // A loop of its own, finished before any suffix is tried, so that an exact name wins even over a
  // suffix of a language earlier in the table.
  for (const Language &language : LANGUAGES)
    if (holds(language.file_names, name)) return &language;
  for (const Language &language : LANGUAGES)
    if (ends_with_any(language.suffixes, name)) return &language;
  // Reached only by names that told nothing, typically scripts without a suffix.
  std::string_view interpreter = shebang_interpreter(first_line);
  if (!interpreter.empty())
    for (const Language &language : LANGUAGES)
      if (holds(language.interpreters, interpreter)) return &language;
  return nullptr;
}
