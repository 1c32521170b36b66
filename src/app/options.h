// The command line: the path and the options. Defined in src/options.cc; pure.
#pragma once

#include <string>

#include "language.h"
#include "palette.h"
#include "terminal_look.h"

struct RunOptions {
  bool help = false;
  bool version = false;
  ThemeChoice theme = THEME_AUTO;
  bool depth_by_hand = false;
  ColourDepth depth = CD_DIRECT;
  const char *path = "ts.cpp";        // points into argv, or the default
  const Language *language = nullptr; // --language's (plain_language() for none); null: the file's own
};

// Reads argv[1..argc): --help and --version (either alone ends the reading),
// --theme light|dark, --colors 16|256|24bit, --language NAME (a row's name
// or none), -- (the next argument is the path whatever it looks like), and
// at most one path. False, with the
// message for standard error in *error, for an unknown option, a missing or
// unknown value, or a second path.
bool parse_options(int argc, char **argv, RunOptions *out, std::string *error);
// The names --language takes, as "a, b, ... or none".
std::string language_names();
