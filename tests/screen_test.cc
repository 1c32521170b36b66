// The exact bytes render sends for a frame: the diff, colours, attributes,
// cell text and its sanitising, and the repaint after a cut-short frame.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "ui.h"

namespace {

// What the terminal was sent, and how the fake terminal behaves.
std::string sent;
size_t accept_left = SIZE_MAX; // bytes taken before writes return 0
int interrupt_next = 0;        // calls that fail with EINTR first
int fail_errno = 0;            // nonzero: every call fails with this

ssize_t fake_write(int fd, const void *buf, size_t len) {
  if (fd != 1) return -1;
  if (fail_errno) {
    errno = fail_errno;
    return -1;
  }
  if (interrupt_next > 0) {
    interrupt_next--;
    errno = EINTR;
    return -1;
  }
  size_t n = std::min(len, accept_left);
  if (accept_left != SIZE_MAX) accept_left -= n;
  sent.append(static_cast<const char *>(buf), n);
  return static_cast<ssize_t>(n);
}

// Every frame is one synchronized update (mode 2026).
const std::string BEGIN = "\x1b[?2026h\x1b[s\x1b[?25l";
const std::string END = "\x1b[u\x1b[0m\x1b[?25h\x1b[?2026l";
const std::string CLEAR = "\x1b[0m\x1b[2J\x1b[H";
const uint32_t RED = 0xFF0000;

struct Cell {
  uint32_t row, col;
  const char *text;
  uint32_t fg, bg;
  uint8_t flags;
  uint8_t width = 1; // cells the text covers, as the layout gives them
  bool disputed = false;
};

class Frame : public ::testing::Test {
protected:
  void SetUp() override {
    set_terminal_write(fake_write);
    accept_left = SIZE_MAX;
    interrupt_next = 0;
    fail_errno = 0;
    init_screen(3, 8);
    set_cursor(0, 0, 1);
  }
  void TearDown() override { set_terminal_write(nullptr); }

  static std::string frame() {
    sent.clear();
    render();
    return sent;
  }
  static void draw(const std::vector<Cell> &cells) {
    for (const Cell &c : cells) {
      if (c.width == 1 && !c.disputed) update(c.row, c.col, c.text, c.fg, c.bg, c.flags);
      else update_cells(c.row, c.col, c.text, strlen(c.text), c.width, c.disputed, c.fg, c.bg, c.flags);
    }
  }
};

TEST_F(Frame, FirstFrameClearsAndLaterFramesDoNot) {
  EXPECT_EQ(frame(), BEGIN + CLEAR + END);
  std::string second = frame();
  EXPECT_EQ(second, BEGIN + END);
  EXPECT_EQ(second.size(), 38u);
  set_cursor(0, 0, 0);
  EXPECT_EQ(frame(), "\x1b[?2026h\x1b[s\x1b[?25l\x1b[u\x1b[0m\x1b[?2026l");
}

TEST_F(Frame, FirstFrameCarriesItsCells) {
  update(2, 1, "q", 0, 0, 0);
  EXPECT_EQ(frame(), BEGIN + CLEAR + "\x1b[3;2Hq" + END);
}

struct FrameCase {
  const char *name;
  std::vector<Cell> cells;
  std::string body; // what goes between BEGIN and END
};

// Failures name the case instead of dumping its bytes.
void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class FrameCases : public Frame, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameCases, SecondFrameBytes) {
  frame(); // the first frame, with its clear
  draw(GetParam().cells);
  EXPECT_EQ(frame(), BEGIN + GetParam().body + END);
}

// clang-format off
const FrameCase FRAME_CASES[] = {
  {"OneChangedCell", {{1, 2, "x", 0, 0, 0}}, "\x1b[2;3Hx"},
  // Everything between the first and last change is rewritten, once positioned.
  {"FirstAndLastColumn", {{0, 0, "a", 0, 0, 0}, {0, 7, "b", 0, 0, 0}}, "\x1b[1;1Ha      b"},
  {"TwoRows", {{0, 3, "a", 0, 0, 0}, {2, 0, "b", 0, 0, 0}}, "\x1b[1;4Ha\x1b[3;1Hb"},
  {"SameValueAsSentIsNoChange", {{1, 1, "", 0, 0, 0}}, ""},
  {"ChangedAndBackIsNoChange", {{1, 1, "a", RED, 0, 0}, {1, 1, "", 0, 0, 0}}, ""},
  {"NullTextIsBlank", {{1, 1, nullptr, 0, 0, 0}}, ""},
  {"OutsideTheGrid", {{3, 0, "x", 0, 0, 0}, {0, 8, "x", 0, 0, 0}}, ""},
  {"OtherFlagBitsAreNoChange", {{0, 0, "", 0, 0, 0x08}, {0, 1, "", 0, 0, 0x80}}, ""},
  // One sequence for neighbours of one colour; back to the default with 39.
  {"ColourOnlyOnChange", {{0, 0, "a", RED, 0, 0}, {0, 1, "b", RED, 0, 0}, {0, 2, "c", 0, 0, 0}},
   "\x1b[1;1H\x1b[38;2;255;0;0mab\x1b[39mc"},
  {"GreyIsRedGreenBlue", {{0, 0, "a", 0xC6C6C6, 0, 0}}, "\x1b[1;1H\x1b[38;2;198;198;198ma"},
  {"ChannelOrder", {{0, 0, "a", 0x102030, 0x405060, 0}},
   "\x1b[1;1H\x1b[38;2;16;32;48m\x1b[48;2;64;80;96ma"},
  {"BackgroundBackToDefault", {{0, 0, "a", 0, RED, 0}, {0, 1, "b", 0, 0, 0}},
   "\x1b[1;1H\x1b[48;2;255;0;0ma\x1b[49mb"},
  // The colour state runs on from row to row within a frame.
  {"ColourCarriesAcrossRows", {{0, 7, "a", RED, 0, 0}, {1, 0, "b", RED, 0, 0}},
   "\x1b[1;8H\x1b[38;2;255;0;0ma\x1b[2;1Hb"},
  {"AttributesOnAndOff", {{0, 0, "a", 0, 0, CF_ITALIC | CF_BOLD}, {0, 1, "b", 0, 0, CF_UNDERLINE},
                          {0, 2, "c", 0, 0, 0}},
   "\x1b[1;1H\x1b[3m\x1b[1ma\x1b[23m\x1b[22m\x1b[4mb\x1b[24mc"},
  {"AttributeIgnoresOtherBits", {{0, 0, "a", 0, 0, CF_BOLD | 0x10}, {0, 1, "b", 0, 0, CF_BOLD}},
   "\x1b[1;1H\x1b[1mab"},
  // Text goes out as the file has it: no presentation selector is added,
  // and one the file has stays.
  {"TwoByteCluster", {{0, 0, "\xc3\xa9", 0, 0, 0}}, "\x1b[1;1H\xc3\xa9"},
  {"CombiningCluster", {{0, 0, "e\xcc\x81", 0, 0, 0}}, "\x1b[1;1He\xcc\x81"},
  {"EmojiSelectorKept", {{0, 0, "\xe2\x9d\xa4\xef\xb8\x8f", 0, 0, 0, 1, true}},
   "\x1b[1;1H \x1b[1;1H\xe2\x9d\xa4\xef\xb8\x8f\x1b[1;2H"},
  // A wide cluster is written once for its two cells, and the run goes on
  // after it without a positioning: the terminal moved two columns too.
  {"WideCluster", {{0, 2, "\xe6\x97\xa5", 0, 0, 0, 2}, {0, 4, "x", 0, 0, 0}}, "\x1b[1;3H\xe6\x97\xa5x"},
  // Where terminals differ on the width, blanks go first and the cursor is
  // placed after the cluster, so nothing after it can shift.
  {"DisputedCluster", {{0, 1, "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 0, 0, 0, 4, true}, {0, 5, "x", 0, 0, 0}},
   "\x1b[1;2H    \x1b[1;2H\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\x1b[1;6Hx"},
  {"DisputedAtTheRowEnd", {{0, 6, "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5", 0, 0, 0, 2, true}},
   "\x1b[1;7H  \x1b[1;7H\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5"},
  // A cluster that would cross the right edge cannot be drawn there.
  {"WideAtTheLastCell", {{0, 7, "\xe6\x97\xa5", 0, 0, 0, 2}}, "\x1b[1;8H\xef\xbf\xbd"},
  // A tab in a cell is one space: the layout gives a tab its own blank cells.
  {"TabCell", {{0, 0, "\t", 0, 0, 0}, {0, 1, "x", 0, 0, 0}}, "\x1b[1;1H x"},
  // What the file holds never drives the terminal.
  {"EscapeByte", {{0, 0, "\x1b", 0, 0, 0}}, "\x1b[1;1H\xe2\x90\x9b"},
  {"CarriageReturn", {{0, 0, "\r", 0, 0, 0}}, "\x1b[1;1H\xe2\x90\x8d"},
  {"Delete", {{0, 0, "\x7f", 0, 0, 0}}, "\x1b[1;1H\xe2\x90\xa1"},
  {"TitleSequenceInOneCell", {{0, 0, "\x1b]0;t\x07", 0, 0, 0}}, "\x1b[1;1H\xe2\x90\x9b]0;t\xe2\x90\x87"},
  {"CrLfCluster", {{0, 0, "\r\n", 0, 0, 0}}, "\x1b[1;1H\xe2\x90\x8d\xe2\x90\x8a"},
  {"C1ControlIsReplacement", {{0, 0, "\xc2\x9b", 0, 0, 0}}, "\x1b[1;1H\xef\xbf\xbd"},
  {"LastLatin1IsKept", {{0, 0, "\xc2\xa0", 0, 0, 0}}, "\x1b[1;1H\xc2\xa0"},
  {"StrayByte", {{0, 0, "\xff", 0, 0, 0}}, "\x1b[1;1H\xef\xbf\xbd"},
  // Each maximal ill-formed subpart is one replacement.
  {"CutOffSequence", {{0, 0, "\xe2\x82", 0, 0, 0}}, "\x1b[1;1H\xef\xbf\xbd"},
  {"CutOffBeforeALetter", {{0, 0, "\xe2\x82z", 0, 0, 0}}, "\x1b[1;1H\xef\xbf\xbdz"},
  {"OverlongSlash", {{0, 0, "\xc0\xaf", 0, 0, 0}}, "\x1b[1;1H\xef\xbf\xbd\xef\xbf\xbd"},
  {"Surrogate", {{0, 0, "\xed\xa0\x80", 0, 0, 0}}, "\x1b[1;1H\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  {"AboveUnicode", {{0, 0, "\xf4\x90\x80\x80", 0, 0, 0}},
   "\x1b[1;1H\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  {"FourByteKept", {{0, 0, "\xf0\x9f\x98\x80", 0, 0, 0, 2}}, "\x1b[1;1H\xf0\x9f\x98\x80"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Render, FrameCases, ::testing::ValuesIn(FRAME_CASES),
                         [](const auto &case_info) { return std::string(case_info.param.name); });

TEST_F(Frame, SentCellsAreNotSentAgain) {
  frame();
  update(1, 4, "z", RED, 0, CF_BOLD);
  EXPECT_EQ(frame(), BEGIN + "\x1b[2;5H\x1b[38;2;255;0;0m\x1b[1mz" + END);
  EXPECT_EQ(frame(), BEGIN + END);
  update(1, 4, "z", RED, 0, CF_BOLD);
  EXPECT_EQ(frame(), BEGIN + END);
}

TEST_F(Frame, StoredTextStaysAsStored) {
  frame();
  update(0, 0, "\x1b[2J", RED, 0, 0);
  frame();
  EXPECT_EQ(screen[0].utf8, "\x1b[2J");
  EXPECT_EQ(old_screen[0].utf8, "\x1b[2J");
  EXPECT_EQ(frame(), BEGIN + END);
}

// The run is written from the grid's columns, so a later change of a cell
// after a tab lands where the grid has it.
TEST_F(Frame, PartialUpdateAfterTabLandsInItsColumn) {
  frame();
  draw({{0, 0, "\t", 0, 0, 0}, {0, 1, "a", 0, 0, 0}, {0, 2, "b", 0, 0, 0}});
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;1H ab" + END);
  update(0, 2, "c", 0, 0, 0);
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;3Hc" + END);
}

TEST_F(Frame, CutShortFrameIsRepaintedWhole) {
  frame();
  draw({{0, 0, "a", RED, 0, CF_BOLD}, {2, 7, "b", 0, 0, 0}});
  accept_left = 12; // a partial write, then one that writes nothing
  EXPECT_EQ(frame(), (BEGIN + "\x1b[1;1H\x1b[38").substr(0, 12));
  accept_left = SIZE_MAX;
  std::string blank_row(8, ' ');
  EXPECT_EQ(frame(), BEGIN + "\x1b[0m" + "\x1b[1;1H\x1b[38;2;255;0;0m\x1b[1ma\x1b[39m\x1b[22m" + std::string(7, ' ') +
                         "\x1b[2;1H" + blank_row + "\x1b[3;1H" + std::string(7, ' ') + "b" + END);
  EXPECT_EQ(frame(), BEGIN + END);
}

TEST_F(Frame, InterruptedWriteIsRepeated) {
  frame();
  update(0, 0, "a", 0, 0, 0);
  interrupt_next = 2;
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;1Ha" + END);
  EXPECT_EQ(frame(), BEGIN + END);
}

TEST_F(Frame, FailedWriteDies) {
  frame();
  update(0, 0, "a", 0, 0, 0);
  fail_errno = EIO;
  set_write_failure(die);
  EXPECT_EXIT(render(), ::testing::ExitedWithCode(1), "^write failed: Input/output error\n$");
}

TEST_F(Frame, SetCursorWritesAtOnceAndFramesKeepIt) {
  sent.clear();
  set_cursor(2, 4, 1);
  EXPECT_EQ(sent, "\x1b[3;5H\x1b[5 q");
  CursorPlace place = cursor_place();
  EXPECT_EQ(place.row, 2);
  EXPECT_EQ(place.col, 4);
  EXPECT_EQ(place.show, 1);
  frame();
  // The frame saves and restores that position; its end shows the cursor.
  EXPECT_EQ(frame(), BEGIN + END);
}

// A wide cluster is never half written: a change to either of its cells
// rewrites it whole, and a narrow cell drawn over either half blanks the
// other half, in the grid and so on the terminal.
TEST_F(Frame, WideClusterChangesWhole) {
  const char *wide = "\xe6\x97\xa5";
  frame();
  draw({{0, 2, wide, 0, 0, 0, 2}});
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;3H" + wide + END);
  // The same cluster in another colour: both cells changed, one write.
  draw({{0, 2, wide, RED, 0, 0, 2}});
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;3H\x1b[38;2;255;0;0m" + wide + END);
  // A letter over the right half: the left half is blanked with it.
  update(0, 3, "x", 0, 0, 0);
  EXPECT_EQ(screen[2].utf8, " ");
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;3H\x1b[38;2;255;0;0m \x1b[39mx" + END);
  // A wide cluster one cell further left, over the blank: the letter stays.
  draw({{0, 1, wide, 0, 0, 0, 2}});
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;2H" + wide + END);
  // Over the left half: the right half goes.
  update(0, 1, "y", 0, 0, 0);
  EXPECT_EQ(screen[2].width, 1);
  EXPECT_EQ(frame(), BEGIN + "\x1b[1;2Hy " + END);
  EXPECT_EQ(frame(), BEGIN + END);
}

} // namespace
