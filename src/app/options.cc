// The command line's options, read before the terminal is touched.
#include "options.h"

#include <cstring>

// Turns argv into a RunOptions in one left-to-right pass that stops at the first error or at a
// request for help or the version. parse_options resets the result to its defaults, lets small
// readers match the theme and depth values, and words the error itself. A repeated option
// overwrites the earlier value.
static bool read_theme(const char *value, RunOptions *out) {
  if (strcmp(value, "light") == 0) out->theme = THEME_LIGHT;
  else if (strcmp(value, "dark") == 0) out->theme = THEME_DARK;
  else return false;
  return true;
}

static bool read_depth(const char *value, RunOptions *out) {
  if (strcmp(value, "16") == 0) out->depth = CD_16;
  else if (strcmp(value, "256") == 0) out->depth = CD_256;
  else if (strcmp(value, "24bit") == 0) out->depth = CD_DIRECT;
  else return false;
  // Tells an explicit 24bit from the default depth, which is the same CD_DIRECT.
  out->depth_by_hand = true;
  return true;
}

std::string language_names() {
  std::string names;
  for (const Language &language : languages()) names += std::string(language.name) + ", ";
  return names + "or none";
}

bool parse_options(int argc, char **argv, RunOptions *out, std::string *error) {
  *out = RunOptions{};
  bool have_path = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    bool is_path = false;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "--version") == 0) {
      (arg[1] == 'h' || arg[2] == 'h' ? out->help : out->version) = true;
      return true;
    } else if (strcmp(arg, "--theme") == 0 || strcmp(arg, "--colors") == 0) {
      bool theme = arg[2] == 't';
      // Taking the value advances i, so "--theme --help" fails on the value instead of printing
      // help.
      const char *value = i + 1 < argc ? argv[++i] : nullptr;
      if (!value || !(theme ? read_theme(value, out) : read_depth(value, out))) {
        *error = std::string(arg) + (theme ? " takes light or dark" : " takes 16, 256 or 24bit");
        return false;
      }
    } else if (strcmp(arg, "--language") == 0) {
      const char *value = i + 1 < argc ? argv[++i] : nullptr;
      out->language = value ? language_named(value) : nullptr;
      if (!out->language) {
        *error = "--language takes " + language_names();
        return false;
      }
    } else if (strcmp(arg, "--") == 0) {
      // Only the one argument after -- is exempt from option matching; a trailing -- changes
      // nothing.
      if (i + 1 < argc) {
        arg = argv[++i];
        is_path = true;
      }
    } else if (strncmp(arg, "--", 2) == 0) {
      *error = std::string("unknown option ") + arg;
      return false;
    } else {
      // A single dash lands here too: "-x" is a path.
      is_path = true;
    }
    if (!is_path) continue;
    // out->path cannot tell this, as it starts at the default name.
    if (have_path) {
      *error = "one path at most";
      return false;
    }
    out->path = arg;
    have_path = true;
  }
  return true;
}
