// The buffer's format at open: how its file is written, from .editorconfig,
// then the text's own lines, then the file's kind.
#include <algorithm>
#include <string_view>

#include "editor.h"
#include "editorconfig.h"
#include "text_format.h"

namespace {

// Files whose format wants a tab to indent, whatever the language row says
// (a Makefile's recipe lines must start with one; gofmt writes tabs).
constexpr std::string_view TAB_FILE_NAMES[] = {"Makefile", "makefile", "GNUmakefile"};
constexpr std::string_view TAB_SUFFIXES[] = {".mk", ".mak", ".make", ".go"};

bool indents_with_tabs(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (std::find(std::begin(TAB_FILE_NAMES), std::end(TAB_FILE_NAMES), name) != std::end(TAB_FILE_NAMES)) return true;
  return std::any_of(std::begin(TAB_SUFFIXES), std::end(TAB_SUFFIXES),
                     [&](std::string_view suffix) { return name.size() > suffix.size() && name.ends_with(suffix); });
}

// The cells between tab stops: tab_width, or indent_size where tabs indent.
uint32_t tab_width_of(const EditorConfig &config) {
  if (unsigned n = editorconfig_number(config.tab_width)) return n;
  if (config.indent_style == "tab")
    if (unsigned n = editorconfig_number(config.indent_size)) return n;
  return TAB_STOP;
}

// What Tab inserts: the style .editorconfig names, else the text's own,
// else the file kind's or language's; spaces as many as indent_size, else
// the text's step, else the language's.
std::string indent_of(const EditorConfig &config, const IndentGuess &guess, std::string_view path,
                      const Language &language, uint32_t tab_width) {
  std::string_view fallback = indents_with_tabs(path) ? "\t" : language.indent;
  if (fallback.empty()) fallback = "  ";
  bool tabs = config.indent_style == "tab"     ? true
              : config.indent_style == "space" ? false
              : guess.found                    ? guess.tabs
                                               : fallback == "\t";
  if (tabs) return "\t";
  uint32_t spaces = config.indent_size == "tab" ? tab_width : editorconfig_number(config.indent_size);
  if (spaces == 0 && guess.found && !guess.tabs) spaces = guess.spaces;
  if (spaces == 0) spaces = fallback == "\t" ? tab_width : static_cast<uint32_t>(fallback.size());
  return std::string(spaces, ' ');
}

} // namespace

std::string settle_file_format(Buffer *buffer) {
  FileFormat &format = buffer->format;
  EditorConfig config;
  std::string note;
  read_editorconfig(buffer->file.path, &config, &note);
  format.tab_width = tab_width_of(config);
  IndentGuess guess = guess_indent(buffer->text.root, format.tab_width);
  format.indent = indent_of(config, guess, buffer->file.path, *buffer->file_language, format.tab_width);
  // The file's own line ends stay; only a text with none takes the
  // configured one.
  if (!first_line_end(buffer->text.root, &format.line_end))
    format.line_end = config.end_of_line == "crlf" ? LINE_END_CRLF : LINE_END_LF;
  format.final_newline = config.insert_final_newline == "true";
  format.trim_trailing = config.trim_trailing_whitespace == "true";
  if (!config.charset.empty() && config.charset != "utf-8")
    note = "charset " + config.charset + " is not supported: the bytes are kept as they are";
  return note;
}
