// A file's framing bytes kept as they are: CR LF line ends through End,
// typing, Enter, Backspace, Delete, a paste and undo; a byte order mark the
// cursor never stands before. Each case is a text with the cursor marked
// "|", the keys, and the text after them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "editor.h"
#include "text_format.h"
#include "view_fixture.h"

namespace {

struct FrameCase {
  const char *name;
  std::string before;
  std::string keys;
  std::string after;
};

// clang-format off
const FrameCase FRAME_CASES[] = {
    {"end stands before the CR", "|California.\r\nAll\r\n", "<End>", "California.|\r\nAll\r\n"},
    {"typed at the end goes before the CR", "|California.\r\nAll\r\n", "<End> Added", "California. Added|\r\nAll\r\n"},
    {"enter in a CRLF line makes CRLF", "ab|cd\r\nx\r\n", "<CR>", "ab\r\n|cd\r\nx\r\n"},
    {"the licence: end, typing, enter, typing", "|California.\r\nAll rights reserved.\r\n", "<End> Added<CR>New line",
     "California. Added\r\nNew line|\r\nAll rights reserved.\r\n"},
    {"enter on the last line takes the file's line end", "a\r\nb|", "<CR>", "a\r\nb\r\n|"},
    {"enter in an LF line of a CRLF file keeps LF", "a\r\nb|c\nd\r\n", "<CR>", "a\r\nb\n|c\nd\r\n"},
    {"backspace at a line start removes CR and LF", "California.\r\n|All rights reserved.", "<BS>",
     "California.|All rights reserved."},
    {"delete before the CR removes CR and LF", "California.|\r\nAll rights reserved.", "<Del>",
     "California.|All rights reserved."},
    {"right from before the CR goes to the next line", "a|\r\nb", "<Right>", "a\r\n|b"},
    {"left from a line start goes before the CR", "a\r\n|b", "<Left>", "a|\r\nb"},
    {"down onto a shorter CRLF line stops before its CR", "abc|d\r\nx\r\n", "<Down>", "abcd\r\nx|\r\n"},
    {"a paste into a CRLF line takes CRLF", "a|b\r\n", "<Paste>1\n2\n</Paste>", "a1\r\n2\r\n|b\r\n"},
    {"a paste into an LF line stays LF", "a|b\n", "<Paste>1\n2</Paste>", "a1\n2|b\n"},
    {"undo of enter, backspace and a paste gives the bytes back", "a|b\r\nc\r\n",
     "<CR><^U><Down><Home><BS><^U><Paste>x\ny</Paste><^U>", "ab\r\n|c\r\n"},
    {"a CR in mid-line is a character like another", "a\r|b\r\n", "<BS>", "a|b\r\n"},
    // A byte order mark stays, and the cursor never stands before it.
    {"home on the first line stops after the BOM", "\xEF\xBB\xBF" "ab|c", "<Home>", "\xEF\xBB\xBF|abc"},
    {"ctrl-home stops after the BOM", "\xEF\xBB\xBF" "a\nb|", "<C-Home>", "\xEF\xBB\xBF|a\nb"},
    {"backspace at the text's start keeps the BOM", "\xEF\xBB\xBF" "a|b", "<Left><BS><BS>", "\xEF\xBB\xBF|ab"},
    {"left stops after the BOM", "\xEF\xBB\xBF" "a|", "<Left><Left>", "\xEF\xBB\xBF|a"},
    {"up onto the first line stays after the BOM", "\xEF\xBB\xBF" "ab\n|c", "<Up>", "\xEF\xBB\xBF|ab\nc"},
    {"typed at the start goes after the BOM", "\xEF\xBB\xBF" "a\n|b", "<C-Home>x", "\xEF\xBB\xBFx|a\nb"},
};
// clang-format on

void PrintTo(const FrameCase &c, std::ostream *os) { *os << c.name; }

class FramingBytes : public testing::TestWithParam<FrameCase> {};

TEST_P(FramingBytes, KeptThroughTheKeys) {
  const FrameCase &c = GetParam();
  EditorPtr editor = make_marked_editor(c.before, {10, 60});
  // As a load does: the file's own line end for lines made where none is.
  first_line_end(editor->buffer.text.root, &editor->buffer.format.line_end);
  press(editor.get(), c.keys);
  EXPECT_EQ(marked_text(editor.get()), c.after);
}

INSTANTIATE_TEST_SUITE_P(Keys, FramingBytes, testing::ValuesIn(FRAME_CASES),
                         [](const auto &p) { return case_name(p.param.name); });

} // namespace
