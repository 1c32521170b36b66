// Reading .editorconfig through libeditorconfig, which finds the files,
// matches their globs and orders what they say.
#include "editorconfig.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <editorconfig/editorconfig.h>
#include <string_view>
#include <unistd.h>

namespace {

// The library wants an absolute path; it matches globs against it as given.
std::string absolute_path(const char *path) {
  if (path[0] == '/') return path;
  char here[PATH_MAX];
  // With no working folder to be had, the path goes on relative, as it was given.
  if (!getcwd(here, sizeof(here))) return path;
  // Joined only, not normalised: "../a.c" from /w/src becomes /w/src/../a.c.
  return std::string(here) + "/" + path;
}

// Frees the library's handle when it goes out of scope.
struct Handle {
  editorconfig_handle h = editorconfig_handle_init();
  ~Handle() {
    if (h) editorconfig_handle_destroy(h);
  }
};

} // namespace

// Empties *out before anything can fail, so each early return leaves it blank. error may be null,
// and success leaves it untouched.
bool read_editorconfig(const char *path, EditorConfig *out, std::string *error) {
  *out = EditorConfig{};
  Handle handle;
  if (!handle.h) {
    if (error) *error = "out of memory";
    return false;
  }
  std::string full = absolute_path(path);
  int status = editorconfig_parse(full.c_str(), handle.h);
  // A positive status is the line that would not parse, in a file the handle can name; a negative
  // one is a failure with no such line, so the message falls back to ".editorconfig".
  if (status != 0) {
    if (error) {
      const char *file = status > 0 ? editorconfig_handle_get_err_file(handle.h) : nullptr;
      *error = std::string(file ? file : ".editorconfig") + " not read: " + editorconfig_get_error_msg(status);
      if (status > 0) *error += " (line " + std::to_string(status) + ")";
    }
    return false;
  }
  struct Field {
    const char *name;
    std::string EditorConfig::*value;
  };
  static const Field FIELDS[] = {
      {"indent_style", &EditorConfig::indent_style},
      {"indent_size", &EditorConfig::indent_size},
      {"tab_width", &EditorConfig::tab_width},
      {"end_of_line", &EditorConfig::end_of_line},
      {"charset", &EditorConfig::charset},
      {"insert_final_newline", &EditorConfig::insert_final_newline},
      {"trim_trailing_whitespace", &EditorConfig::trim_trailing_whitespace},
  };
  int count = editorconfig_handle_get_name_value_count(handle.h);
  for (int i = 0; i < count; i++) {
    const char *name = nullptr, *value = nullptr;
    editorconfig_handle_get_name_value(handle.h, i, &name, &value);
    if (!name || !value) continue;
    // Names not in the table are passed over. The assignment copies the value, which belongs to
    // the handle and goes with it on return.
    for (const Field &field : FIELDS)
      if (strcmp(name, field.name) == 0) out->*field.value = value;
  }
  return true;
}

unsigned editorconfig_number(const std::string &value) {
  // Two digits at most, so stoul can neither throw nor overflow; "tab", "-4" and "100" all give 0.
  if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos) return 0;
  unsigned n = static_cast<unsigned>(std::stoul(value));
  // "08" gives 8, while "0" and "65" fall outside the range and give 0.
  return n >= 1 && n <= 64 ? n : 0;
}
