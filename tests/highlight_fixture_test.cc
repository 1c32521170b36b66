// Ruby fixtures with caret comments checked against the real query: under a
// line, "# ^ name" says that the byte above each caret shows capture `name`
// ("<-" marks the column of the "#" itself; "none" means no span covers it).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "highlight_support.h"
#include "ts.h"

namespace {

struct Expectation {
  size_t line;   // 1-based line of the caret comment, for messages
  uint32_t byte; // offset checked
  std::string capture;
};

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The caret comments of text; each checks the nearest line above it that is
// not itself a caret comment. The comments are read from the text alone, so
// they also work inside heredocs and =begin blocks.
std::vector<Expectation> expectations(const std::string &text) {
  static const std::regex caret_line(R"(^(\s*)#(\s*)(\^+|<-)\s+([A-Za-z_.]+)\s*$)");
  std::vector<Expectation> found;
  size_t line_start = 0, target_start = 0, number = 0;
  bool have_target = false;
  while (line_start < text.size()) {
    size_t end = text.find('\n', line_start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(line_start, end - line_start);
    number++;
    std::smatch m;
    if (std::regex_match(line, m, caret_line) && have_target) {
      size_t hash = m[1].length();
      if (m[3] == "<-") {
        found.push_back({number, uint32_t(target_start + hash), m[4]});
      } else {
        size_t first = hash + 1 + m[2].length();
        for (size_t col = first; col < first + m[3].length(); col++)
          found.push_back({number, uint32_t(target_start + col), m[4]});
      }
    } else {
      target_start = line_start;
      have_target = true;
    }
    line_start = end + 1;
  }
  return found;
}

std::vector<std::string> fixture_paths() {
  std::string dir = KNOT_SOURCE_DIR "/tests/fixtures/highlight";
  std::vector<std::string> paths;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *entry = readdir(d)) {
      std::string name = entry->d_name;
      if (name.size() > 3 && name.substr(name.size() - 3) == ".rb") paths.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// The capture name shown at byte, as the renderer would find it.
std::string shown_capture(Session *editor, uint32_t byte) {
  std::shared_lock<std::shared_mutex> lock(editor->buffer.colouring.span_lock);
  SpanCursor cursor(editor->buffer.colouring.spans);
  cursor.sync(byte);
  const Highlight *hl = cursor.get_highlight(byte);
  if (!hl) return "none";
  uint32_t length = 0;
  return ts_query_capture_name_for_id(editor->buffer.colouring.query,
                                      uint32_t(hl - editor->buffer.colouring.highlights.data()), &length);
}

} // namespace

TEST(HighlightFixtures, CaretsNameTheShownCapture) {
  std::vector<std::string> paths = fixture_paths();
  ASSERT_GE(paths.size(), 3u);
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    std::string text = read_file(path);
    std::vector<Expectation> checks = expectations(text);
    EXPECT_GE(checks.size(), 10u);
    Session *editor = make_highlight_editor(text);
    ASSERT_NE(editor->buffer.colouring.query, nullptr);
    ts_collect_spans(&editor->buffer.text, &editor->buffer.colouring);
    for (const Expectation &e : checks)
      EXPECT_EQ(shown_capture(editor, e.byte), e.capture)
          << path << ":" << e.line << " (byte " << e.byte << ", \"" << text[e.byte] << "\")";
    free_editor(editor);
  }
}
