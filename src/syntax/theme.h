// The theme of the languages whose highlight queries come from their
// grammars' packages (grammar/theme.txt), and how such a query's captures find
// their styles: by pattern, so that of two patterns capturing the same text
// the later one shows. Defined in theme.cc and ts_package_query.cc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "language.h"
#include "query_reading.h"
#include "ts_spans.h"

// One line of the theme: a capture name and its style.
struct ThemeLine {
  std::string name;
  Highlight style;
};

struct CaptureTheme {
  std::vector<ThemeLine> lines;
  std::optional<Highlight> find_match; // the "find.match" line's style
  std::optional<Highlight> selection;  // the "selection" line's style
};

// Reads the theme from text: one line a name and its style ("keyword #C792EA
// #000000 0 0 0 40": foreground, background, bold, italic, underline,
// priority), lines starting with ';' and blank lines passed over. A line of
// another shape is skipped; the name's line read last counts. Pure.
void read_capture_theme(std::string_view text, CaptureTheme *theme);
// Reads the theme file at path into theme; false when it cannot be read.
bool load_capture_theme(const char *path, CaptureTheme *theme);
// The style of the capture name: the theme line of its longest dotted prefix
// ("function.builtin.static", then "function.builtin", then "function");
// null when no prefix has a line. Points into theme.
const Highlight *capture_theme_style(const CaptureTheme &theme, std::string_view capture);

// The style of capture capture_id in a match of pattern, pointing into table;
// null when it has none (no theme line, or past the table). Worker thread.
Highlight *capture_style(std::vector<Highlight> &table, const QueryReading &reading, uint32_t pattern,
                         uint32_t capture_id);

// The highlight query of a language whose query comes from its package: the
// files of language.highlight_queries under grammar_dir joined in order,
// compiled against grammar, and table and reading laid out pattern by
// pattern with the styles of theme. Null, with what went wrong in *error,
// when a file cannot be read, the query does not compile (where, and why),
// or memory runs out; table and reading are then empty. The caller owns the
// query (ts_query_delete).
TSQuery *load_package_query(const TSLanguage *grammar, const Language &language, const std::string &grammar_dir,
                            const CaptureTheme &theme, std::vector<Highlight> &table, QueryReading &reading,
                            std::string *error);

// The injections of language (its injection_query) into colouring, whose
// host query and table are made: the injection query compiled against the
// host grammar, and each language its patterns name given a parser and its
// package's highlight query, styled by theme, their styles appended to the
// colouring's table. False, with what went wrong in *error and no
// injections, when a file cannot be read, a query does not compile, a pattern
// names a language with no package query, or memory runs out; the host's
// colouring stands either way. True with nothing done for a language
// without injections.
bool load_injections(const Language &language, const std::string &grammar_dir, const CaptureTheme &theme,
                     Colouring *colouring, std::string *error);
