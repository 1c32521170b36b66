// A text's line end and indentation, read from its first bytes.
#include "text_format.h"

#include <array>
#include <cstdlib>
#include <cstring>

// Enough lines of any real file to tell its indentation, read in one copy.
static constexpr uint32_t GUESS_BYTES = 256 * 1024;

bool first_line_end(Knot *root, LineEnd *out) {
  if (!root || root->line_count == 0) return false;
  LineExtent extent;
  if (!line_extent(root, 0, &extent)) return false;
  *out = line_end_of(root, extent, LINE_END_LF);
  return true;
}

namespace {

// How one line begins: its indentation in bytes and in columns.
struct LineIndent {
  std::string_view blanks;
  uint32_t cols = 0;
  bool blank = true;     // nothing but blanks
  std::string_view rest; // what follows the blanks
};

LineIndent indent_of(std::string_view line, uint32_t tab_width) {
  LineIndent indent;
  size_t i = 0;
  for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); i++)
    indent.cols = line[i] == '\t' ? (indent.cols / tab_width + 1) * tab_width : indent.cols + 1;
  indent.blanks = line.substr(0, i);
  std::string_view rest = line.substr(i);
  indent.blank = rest.empty() || rest == "\r";
  indent.rest = rest;
  return indent;
}

// Whether a line that begins a C comment leaves it open for the lines after.
bool opens_comment(std::string_view rest) {
  return rest.starts_with("/*") && rest.find("*/", 2) == std::string_view::npos;
}

} // namespace

IndentGuess guess_indent(std::string_view text, uint32_t tab_width) {
  if (tab_width == 0) tab_width = TAB_STOP;
  uint32_t tab_votes = 0;
  std::array<uint32_t, 9> space_votes{}; // by the columns a level adds, 1 to 8
  LineIndent last;                       // the last line that was not blank
  bool in_comment = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // A comment's lines line up with its words, not with the code.
    if (in_comment) {
      in_comment = line.find("*/") == std::string_view::npos;
      continue;
    }
    LineIndent here = indent_of(line, tab_width);
    if (here.blank) continue;
    in_comment = opens_comment(here.rest);
    if (here.cols > last.cols) {
      std::string_view added =
          here.blanks.starts_with(last.blanks) ? here.blanks.substr(last.blanks.size()) : std::string_view{};
      if (added == "\t") tab_votes++;
      else if (here.cols - last.cols <= 8) space_votes[here.cols - last.cols]++;
    }
    last = here;
  }
  IndentGuess guess;
  uint32_t best = 0;
  for (uint32_t step = 1; step < space_votes.size(); step++)
    if (space_votes[step] > space_votes[best]) best = step;
  if (tab_votes == 0 && space_votes[best] == 0) return guess;
  guess.found = true;
  if (tab_votes >= space_votes[best]) guess.tabs = true;
  else guess.spaces = best;
  return guess;
}

IndentGuess guess_indent(Knot *root, uint32_t tab_width) {
  if (!root || root->char_count == 0) return {};
  uint32_t n = root->char_count < GUESS_BYTES ? root->char_count : GUESS_BYTES;
  char *bytes = read(root, 0, n);
  if (!bytes) return {};
  IndentGuess guess = guess_indent(std::string_view(bytes, n), tab_width);
  free(bytes);
  return guess;
}

std::vector<ByteRun> trailing_blanks(Knot *root) {
  constexpr uint32_t NONE = UINT32_MAX;
  std::vector<ByteRun> runs;
  LeafIterator *leaves = begin_k_iter(root);
  if (!leaves) return runs;
  uint32_t pos = 0, run = NONE;
  bool after_cr = false; // the byte before is a CR, which ends the line if an LF follows
  try {
    uint32_t len = 0;
    while (const char *bytes = next_leaf(leaves, &len)) {
      for (uint32_t i = 0; i < len; i++, pos++) {
        char c = bytes[i];
        if (c == '\n') {
          uint32_t end = after_cr ? pos - 1 : pos;
          if (run != NONE && end > run) runs.push_back(ByteRun{run, end - run});
          run = NONE;
        } else if (c == ' ' || c == '\t') {
          if (run == NONE || after_cr) run = pos;
        } else if (c != '\r' || after_cr) {
          // Text, or a CR after a CR: the first was text.
          run = NONE;
        }
        after_cr = c == '\r';
      }
    }
    if (run != NONE && !after_cr) runs.push_back(ByteRun{run, pos - run});
  } catch (...) {
    runs.clear();
  }
  free(leaves);
  return runs;
}
