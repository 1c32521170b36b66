// The table of languages and the lookup of a file's language.
#include "language.h"

#include <algorithm>

namespace {

const char *const RUBY_FILE_NAMES[] = {"Rakefile", "Gemfile",  "Guardfile", "Capfile", "Vagrantfile", "Podfile",
                                       "Brewfile", "Fastfile", ".irbrc",    ".pryrc",  "Dangerfile",  "Steepfile"};
const char *const RUBY_SUFFIXES[] = {".rb", ".rbw", ".rake", ".gemspec", ".ru", ".podspec", ".jbuilder", ".thor"};
const char *const RUBY_INTERPRETERS[] = {"ruby", "jruby", "truffleruby", "rbx"};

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

const BracketPair RUBY_BRACKETS[] = {{"(", ")"}, {"[", "]"}, {"{", "}"}};

const Language LANGUAGES[] = {
    {
        .name = "ruby",
        .file_names = RUBY_FILE_NAMES,
        .suffixes = RUBY_SUFFIXES,
        .interpreters = RUBY_INTERPRETERS,
        .grammar = tree_sitter_ruby,
        .highlight_query = "ruby.scm",
        .fold_types = RUBY_FOLD_TYPES,
        .comment_type = "comment",
        .line_comment = "#",
        .block_comment = "=begin",
        .block_comment_end = "=end",
        .brackets = RUBY_BRACKETS,
        .indent = "  ",
    },
};

bool holds(std::span<const char *const> names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const char *n) { return name == n; });
}

bool ends_with_any(std::span<const char *const> suffixes, std::string_view name) {
  return std::any_of(suffixes.begin(), suffixes.end(), [&](const char *s) {
    std::string_view suffix(s);
    // A name that is only the suffix (".rb") is no file of that kind.
    return name.size() > suffix.size() && name.ends_with(suffix);
  });
}

std::string_view last_component(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The next blank-separated word of line from *at on, moving *at past it.
std::string_view next_word(std::string_view line, size_t *at) {
  while (*at < line.size() && is_blank(line[*at])) ++*at;
  size_t start = *at;
  while (*at < line.size() && !is_blank(line[*at])) ++*at;
  return line.substr(start, *at - start);
}

} // namespace

std::span<const Language> languages() { return LANGUAGES; }

// Until there is a grammar of another language, a file of any other kind is
// coloured as Ruby, as it always was.
const Language *fallback_language() { return &LANGUAGES[0]; }

std::string_view shebang_interpreter(std::string_view line) {
  if (!line.starts_with("#!")) return {};
  size_t at = 2;
  std::string_view program = last_component(next_word(line, &at));
  if (program == "env") {
    for (;;) {
      std::string_view word = next_word(line, &at);
      // env's options (-S splits the rest into words, which they are here
      // already) and NAME=value assignments come before the program; -u and
      // -C take a word of their own.
      if (word == "-u" || word == "-C") next_word(line, &at);
      else if (!word.empty() && (word[0] == '-' || word.find('=') != std::string_view::npos)) continue;
      else {
        program = last_component(word);
        break;
      }
    }
  }
  // ruby3.2, python3: the version is no part of the language's name.
  size_t end = program.size();
  while (end > 1 && (program[end - 1] == '.' || (program[end - 1] >= '0' && program[end - 1] <= '9'))) end--;
  return program.substr(0, end);
}

const Language *language_for_path(std::string_view path, std::string_view first_line) {
  std::string_view name = last_component(path);
  for (const Language &language : LANGUAGES)
    if (holds(language.file_names, name)) return &language;
  for (const Language &language : LANGUAGES)
    if (ends_with_any(language.suffixes, name)) return &language;
  std::string_view interpreter = shebang_interpreter(first_line);
  if (!interpreter.empty())
    for (const Language &language : LANGUAGES)
      if (holds(language.interpreters, interpreter)) return &language;
  return nullptr;
}
