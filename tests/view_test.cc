// The view composed into the screen grid: wrapping, folds, the cursor's
// place, control pictures, styles and the locks.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <vector>

#include "editor.h"
#include "lines.h"
#include "ui.h"
#include "view_fixture.h"

namespace {

struct GridCase {
  const char *name;
  std::string text; // the cursor marked with |
  ViewSize size;
  std::vector<Fold> folds;
  TopRow top; // line and row of it at the view's top
  std::vector<std::string> expect;
};

// Renders the case into a grid of exactly the view's size, with no cursor
// placed beforehand.
std::vector<std::string> render_case(const GridCase &c) {
  EditorPtr editor = make_marked_editor(c.text, c.size, c.folds, c.top);
  reset_screen(c.size.rows, c.size.cols);
  render_editor(editor.get());
  return grid_rows();
}

const std::string NUL_LINE("a\0|b", 4);

// One case a row: the table reads across, not down.
// clang-format off
const GridCase GRID_CASES[] = {
    {"long line wraps at the width", "|abcdefghijkl", {4, 5}, {}, {0, 0}, {"^abcde|", "fghij|", "kl   |", "     |"}},
    // No extra row; the cursor stands one column past the right edge.
    {"line of exactly W cells takes one row", "abcde|\nx", {3, 5}, {}, {0, 0}, {"abcde^|", "x    |", "     |"}},
    {"line of W + 1 cells, cursor at the wrap", "abcde|f", {3, 5}, {}, {0, 0}, {"abcde|", "^f    |", "     |"}},
    {"empty line is one blank row with the cursor", "a\n|\nb", {4, 5}, {}, {0, 0},
     {"a    |", "^     |", "b    |", "     |"}},
    {"top row 1 hides the first row", "abcdefghij\nk|", {3, 5}, {}, {0, 1}, {"fghij|", "k^    |", "     |"}},
    // Cells as a terminal draws them: CJK, Hangul and fullwidth forms in two,
    // marks in their base's cell, a skin tone as the second emoji it is.
    {"wide clusters take two cells", "日本|\u00e9e\u0301\U0001F44D\U0001F3FD", {3, 4}, {}, {0, 0},
     {"日本|", "^\u00e9e\u0301  |", "\U0001F44D\U0001F3FD|"}},
    {"Hangul and fullwidth forms", "한국어\nＡＢc|", {2, 7}, {}, {0, 0}, {"한국어 |", "ＡＢc^  |"}},
    {"Thai marks stay on their consonants", "สวั|สดี", {1, 5}, {}, {0, 0}, {"สวั^สดี |"}},
    {"a lone mark and a zero-width space get a circle", "\u0301x\u200B|y", {1, 5}, {}, {0, 0},
     {"\u25cc\u0301x\u25cc^y |"}},
    {"the cursor on a wide cluster is at its first cell", "a|日b", {1, 6}, {}, {0, 0}, {"a^日b  |"}},
    {"a wide cluster that does not fit starts the next row", "ab日|", {2, 3}, {}, {0, 0}, {"ab |", "日^ |"}},
    {"a line of exactly W cells of wide clusters", "日本語|\nx", {2, 6}, {}, {0, 0}, {"日本語^|", "x     |"}},
    {"a cluster wider than the view is one U+FFFD", "日x|", {2, 1}, {}, {0, 0}, {"\ufffd|", "x^|"}},
    // Tabs reach the next multiple of 8, from every column.
    {"tabs at every column mod 8",
     "\tx\na\tx\nab\tx\nabc\tx\nabcd\tx\nabcde\tx\nabcdef\tx\nabcdefg\tx|", {8, 12}, {}, {0, 0},
     {"        x   |", "a       x   |", "ab      x   |", "abc     x   |", "abcd    x   |", "abcde   x   |",
      "abcdef  x   |", "abcdefg x^   |"}},
    {"a tab ends at the row's end", "abcdefghi\tx|", {2, 10}, {}, {0, 0}, {"abcdefghi |", "x^         |"}},
    {"the cursor on a tab is at its first cell", "a|\tb", {1, 10}, {}, {0, 0}, {"a^       b |"}},
    {"fold head: one marker row, the text after follows", "l0\nl1\nl2\nl|3\nl4", {4, 16}, {{1, 2}}, {0, 0},
     {"l0              |", "... folded ...  |", "l^3              |", "l4              |"}},
    {"fold head at the top", "|l0\nl1\nl2\nl3", {3, 16}, {{1, 2}}, {1, 0},
     {"... folded ...  |", "l3              |", "                |"}},
    {"hidden lines at the top get no marker", "|l0\nl1\nl2\nl3\nl4", {2, 16}, {{1, 3}}, {2, 0},
     {"l4              |", "                |"}},
    {"fold to the last line ends the text", "|l0\nl1\nl2", {3, 16}, {{1, 9}}, {0, 0},
     {"^l0              |", "... folded ...  |", "                |"}},
    {"marker cut at a narrow view", "l0\nl1\n|l2", {2, 5}, {{0, 1}}, {0, 0}, {"... f|", "^l2   |"}},
    {"marker whole, no blank, at 14 columns", "l0\nl1\n|l2", {1, 14}, {{0, 1}}, {0, 0}, {"... folded ...|"}},
    {"the empty line after a final newline holds the cursor", "ab\n|", {3, 5}, {}, {0, 0},
     {"ab   |", "^     |", "     |"}},
    {"empty buffer: cursor at the top-left", "|", {2, 3}, {}, {0, 0}, {"^   |", "   |"}},
    {"a NUL byte is one cluster, a control picture", NUL_LINE, {1, 5}, {}, {0, 0}, {"a\u2400^b  |"}},
    {"escape sequences of the file show as pictures", "|\x1b]2;pwned\x07\x1b[2J\x7f", {1, 16}, {}, {0, 0},
     {"^\u241b]2;pwned\u2407\u241b[2J\u2421 |"}},
    {"CRLF: the CR shows at the end of its line", "a\r\nb|\r\n", {3, 4}, {}, {0, 0},
     {"a\u240d  |", "b^\u240d  |", "    |"}},
};
// clang-format on

// Cases print as their names.
void PrintTo(const GridCase &c, std::ostream *os) { *os << c.name; }

class Grid : public testing::TestWithParam<GridCase> {};

TEST_P(Grid, ShowsTheExpectedCells) { EXPECT_EQ(render_case(GetParam()), GetParam().expect); }

INSTANTIATE_TEST_SUITE_P(View, Grid, testing::ValuesIn(GRID_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

TEST(ViewStyle, DefaultStyleAndMarkerColourWithoutSpans) {
  EditorPtr editor = make_editor("ab\nl1\nl2\ncd", {4, 5});
  fold_in_view(&editor->view, 1, 2);
  reset_screen(4, 5);
  render_editor(editor.get());
  const UiStyles &ui = editor->styles;
  EXPECT_EQ(styled_rows({{"text", &ui.text}, {"fold", &ui.fold_marker}}),
            (std::vector<std::string>{"{ab   :text}", "{... f:fold}", "{cd   :text}", "{     :text}"}));
}

TEST(ViewEarlyReturn, TopLinePastTheEndWritesNothing) {
  EditorPtr editor = make_editor("a\nb", {2, 3});
  editor->view.scroll = {5, 0};
  reset_screen(2, 3);
  for (uint32_t c = 0; c < 3; c++) update(0, c, "x", 0, 0, 0);
  render_editor(editor.get());
  EXPECT_EQ(grid_rows(), (std::vector<std::string>{"xxx|", "   |"}));
}

// A frame must leave both locks free on every way out, or the worker (and
// then Ctrl-Q) waits forever.
TEST(ViewLocks, ReleasedOnEveryPath) {
  for (uint32_t top : {0u, 5u}) {
    EditorPtr editor = make_editor("a\nb", {2, 3});
    editor->view.scroll = {top, 0};
    reset_screen(2, 3);
    render_editor(editor.get());
    EXPECT_TRUE(editor->buffer.text.text_lock.try_lock()) << "top " << top;
    editor->buffer.text.text_lock.unlock();
    EXPECT_TRUE(editor->buffer.colouring.span_lock.try_lock()) << "top " << top;
    editor->buffer.colouring.span_lock.unlock();
  }
}

} // namespace

namespace {

// Each cluster takes the style of the span at its first byte; after a NUL
// byte, a fold and a wrap the colours stay with their bytes.
TEST(ViewStyle, ColoursPerClusterFromSpans) {
  // bytes: "ab\0cd\n" 0-5, "l1\n" 6-8, "l2\n" 9-11, "xyz\n" 12-15, "abcdefgh" 16-23
  EditorPtr editor = make_editor(std::string("ab\0cd\nl1\nl2\nxyz\nabcdefgh", 24), {5, 6});
  fold_in_view(&editor->view, 1, 2);
  editor->buffer.colouring.highlights = {{0x112233, 0x445566, CF_BOLD, 1}, {0x778899, 0, CF_ITALIC | CF_UNDERLINE, 1}};
  Highlight *a = &editor->buffer.colouring.highlights[0], *b = &editor->buffer.colouring.highlights[1];
  editor->buffer.colouring.spans = SpanList{{1, 2, a}, {3, 5, b}, {13, 14, a}, {22, 24, b}};
  editor->buffer.colouring.spans_published = true;
  editor->buffer.colouring.on = true;
  reset_screen(5, 6);
  render_editor(editor.get());
  const UiStyles &ui = editor->styles;
  EXPECT_EQ(styled_rows({{"text", &ui.text}, {"fold", &ui.fold_marker}, {"a", a}, {"b", b}}),
            (std::vector<std::string>{"{a:text}{b:a}{\xe2\x90\x80:text}{cd:b}{ :text}", "{... fo:fold}",
                                      "{x:text}{y:a}{z   :text}", "{abcdef:text}", "{gh:b}{    :text}"}));
}

// Bytes [from, to) marked by an overlay.
struct Marked {
  uint64_t from, to;
};
bool no_begin(void *, uint64_t) { return true; }
bool marked_at(void *context, uint64_t byte) {
  const Marked *m = static_cast<const Marked *>(context);
  return byte >= m->from && byte < m->to;
}

// Where overlays and spans mark the same byte the highest priority shows,
// whatever the order they come in: an overlay under a span's priority does
// not show there, one over it does, and of two overlays the higher.
TEST(ViewStyle, OverlaysMergeWithTheSpansByPriority) {
  EditorPtr editor = make_editor("abcdefgh", {1, 8});
  Colouring &c = editor->buffer.colouring;
  c.highlights = {{0x112233, 0, 0, 5}, {0x223344, 0, 0, 200}};
  Highlight *low = &c.highlights[0], *high = &c.highlights[1];
  c.spans = SpanList{{0, 2, low}, {5, 7, high}};
  c.spans_published = true;
  c.on = true;
  Highlight under{0x0000AA, 0, 0, 0}, over{0x00AA00, 0, 0, 0}, top{0xAA0000, 0, 0, 0};
  Marked under_at{0, 1}, over_at{1, 6}, top_at{3, 5};
  const Overlay overlays[] = {
      {300, &top, &top_at, no_begin, marked_at},
      {4, &under, &under_at, no_begin, marked_at},
      {256, &over, &over_at, no_begin, marked_at},
  };
  reset_screen(1, 8);
  int64_t cursor_row = -1;
  ASSERT_TRUE(render_view(&editor->view, FrameStyles{&editor->styles, overlays, 3}, &cursor_row));
  EXPECT_EQ(styled_rows({{"text", &editor->styles.text},
                         {"low", low},
                         {"high", high},
                         {"under", &under},
                         {"over", &over},
                         {"top", &top}}),
            (std::vector<std::string>{"{a:low}{bc:over}{de:top}{f:over}{g:high}{h:text}"}));
}

// The loop composes a frame only when something it shows may have changed.
TEST(FrameDue, FirstFrameEventsAndNewSpansOnly) {
  EditorPtr editor = make_editor("a", {2, 2});
  FrameMark mark{};
  EXPECT_TRUE(frame_due(&editor->buffer.colouring, &mark, false)) << "first frame";
  EXPECT_FALSE(frame_due(&editor->buffer.colouring, &mark, false)) << "idle";
  EXPECT_TRUE(frame_due(&editor->buffer.colouring, &mark, true)) << "an event was handled";
  EXPECT_FALSE(frame_due(&editor->buffer.colouring, &mark, false)) << "idle again";
  auto publish = [&](uint64_t version) {
    std::unique_lock<std::shared_mutex> lock(editor->buffer.colouring.span_lock);
    editor->buffer.colouring.spans_published = true;
    editor->buffer.colouring.spans_version = version;
    editor->buffer.colouring.publications++;
  };
  publish(0);
  EXPECT_TRUE(frame_due(&editor->buffer.colouring, &mark, false)) << "first spans, of the unedited text";
  EXPECT_FALSE(frame_due(&editor->buffer.colouring, &mark, false));
  publish(3);
  EXPECT_TRUE(frame_due(&editor->buffer.colouring, &mark, false)) << "spans of a newer text";
  EXPECT_FALSE(frame_due(&editor->buffer.colouring, &mark, false));
  publish(3);
  EXPECT_TRUE(frame_due(&editor->buffer.colouring, &mark, false)) << "spans of the same text for a new window";
  EXPECT_FALSE(frame_due(&editor->buffer.colouring, &mark, false));
}

} // namespace

namespace {

std::string numbered_lines(int n) {
  std::string text;
  for (int i = 0; i < n; i++) text += "line " + std::to_string(i) + "\n";
  return text;
}

// fold marks lines by number, bounded by the text alone (the view's height
// has nothing to do with it).
TEST(Fold, TableEntries) {
  struct Case {
    const char *name;
    uint32_t start, end;
    std::vector<std::pair<uint32_t, int32_t>> expect; // line, entry
  } cases[] = {
      {"far below a 50-row view", 100, 120, {{99, 0}, {100, 2}, {101, 1}, {120, 1}, {121, 0}}},
      {"one line", 4, 4, {{3, 0}, {4, 2}, {5, 0}}},
      {"end before start: only the head", 6, 4, {{4, 0}, {5, 0}, {6, 2}, {7, 0}}},
      {"past the last line: up to it", 125, 4000, {{125, 2}, {126, 1}, {130, 1}}},
      {"start past the last line: nothing", 500, 600, {{130, 0}}},
  };
  for (const Case &c : cases) {
    EditorPtr editor = make_editor(numbered_lines(130), {50, 80});
    fold_in_view(&editor->view, c.start, c.end);
    for (auto [line, entry] : c.expect)
      EXPECT_EQ(fold_entry(&editor->buffer, line), entry) << c.name << ", line " << line;
  }
}

// A fold far down the buffer shows as one marker row when scrolled to.
TEST(Fold, FarBelowTheViewHeightIsDrawnFolded) {
  EditorPtr editor = make_editor(numbered_lines(130), {3, 16});
  fold_in_view(&editor->view, 100, 120);
  editor->view.scroll = {99, 0};
  put_cursor(&editor->view, TextPos{0, 0});
  reset_screen(3, 16);
  render_editor(editor.get());
  EXPECT_EQ(grid_rows(), (std::vector<std::string>{"line 99         |", "... folded ...  |", "line 121        |"}));
}

} // namespace
