// The properties of a file's .editorconfig sections that knot uses, read
// through libeditorconfig: the files from the file's folder up to the
// first that says root = true, later sections and nearer files winning.
// Defined in editorconfig.cc; reads files, main thread.
#pragma once

#include <string>

// Each property's value as the files give it (lower case), "" when unset.
struct EditorConfig {
  std::string indent_style; // "tab" or "space"
  std::string indent_size;  // a number, or "tab"
  std::string tab_width;
  std::string end_of_line; // "lf", "crlf" or "cr"
  std::string charset;
  std::string insert_final_newline; // "true" or "false"
  std::string trim_trailing_whitespace;
};

// The properties for the file at path (relative to the working folder, or
// absolute; it need not exist). False, with "FILE not read: reason" in
// *error, when a file could not be parsed; *out then holds nothing.
bool read_editorconfig(const char *path, EditorConfig *out, std::string *error);
// A property's value as a whole number from 1 to 64, or 0 when it is none.
unsigned editorconfig_number(const std::string &value);
