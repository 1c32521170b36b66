// The width tables over every code point, the state machine's answers for
// emoji sequences, flags and controls, and display_width over whole strings.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utf8proc.h>
#include <vector>

#include "ui.h"
#include "unicode_width.h"
#include "utf8_text.h"

namespace {

// Both ends are included: a single code point has lo equal to hi, and the loops over a Range run
// while c <= r.hi.
struct Range {
  uint32_t lo, hi;
};

// "0300 0302-0304" as ranges.
std::vector<Range> ranges(const char *text) {
  // Splits at spaces and reads each item as hexadecimal without a prefix. "0300 0302-0304" gives
  // {0x300, 0x300} and {0x302, 0x304}, in the order of the text. Nothing is sorted or merged, and
  // an item that does not start with a hex digit makes std::stoul throw.
  std::vector<Range> out;
  std::string s(text);
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find(' ', at);
    if (end == std::string::npos) end = s.size();
    std::string item = s.substr(at, end - at);
    // After the last item this is one past the size, which ends the loop.
    at = end + 1;
    if (item.empty()) continue;
    size_t dash = item.find('-');
    // With no dash, substr(0, npos) is the whole item, so this line serves both single code points
    // and ranges.
    uint32_t lo = static_cast<uint32_t>(std::stoul(item.substr(0, dash), nullptr, 16));
    uint32_t hi =
        dash == std::string::npos ? lo : static_cast<uint32_t>(std::stoul(item.substr(dash + 1), nullptr, 16));
    out.push_back({lo, hi});
  }
  return out;
}

// The code points shown as emoji by default, and four more of the same class.
const char *SPECIAL = "000A 17D8 231A-231B 23E9-23EC 23F0 23F3 25FD-25FE 2614-2615 2648-2653 267F 2693 26A1 26AA-26AB "
                      "26BD-26BE 26C4-26C5 26CE 26D4 26EA 26F2-26F3 26F5 26FA 26FD 2705 270A-270B 2728 274C 274E "
                      "2753-2755 2757 2795-2797 27B0 27BF 2B1B-2B1C 2B50 2B55 FE0E-FE0F 1F004 1F0CF 1F18E 1F191-1F19A "
                      "1F1E6-1F1FF 1F201 1F21A 1F22F 1F232-1F236 1F238-1F23A 1F250-1F251 1F300-1F320 1F32D-1F335 "
                      "1F337-1F37C 1F37E-1F393 1F3A0-1F3CA 1F3CF-1F3D3 1F3E0-1F3F0 1F3F4 1F3F8-1F43E 1F440 1F442-1F4FC "
                      "1F4FF-1F53D 1F54B-1F54E 1F550-1F567 1F57A 1F595-1F596 1F5A4 1F5FB-1F64F 1F680-1F6C5 1F6CC "
                      "1F6D0-1F6D2 1F6D5-1F6D7 1F6DC-1F6DF 1F6EB-1F6EC 1F6F4-1F6FC 1F7E0-1F7EB 1F7F0 1F90C-1F93A "
                      "1F93C-1F945 1F947-1F9FF 1FA70-1FA7C 1FA80-1FA89 1FA8F-1FAC6 1FACE-1FADC 1FADF-1FAE9 1FAF0-1FAF8";

// Spacing marks, letters and unassigned code points that take no column.
const char *ZERO_LISTED =
    "09BE 09D7 0B3E 0B57 0BBE 0BD7 0CC0 0CC2 0CC7-0CC8 0CCA-0CCB 0CD5-0CD6 0D3E 0D57 0DCF 0DDF 1715 "
    "1734 1B35 1B3B 1B3D 1B43-1B44 1BAA 1BF2-1BF3 302E-302F A953 A9C0 111C0 11235 1133E 1134D 11357 "
    "113B8 113C2 113C5 113C7-113C9 113CF 114B0 114BD 115AF 116B6 11930 1193D 11F41 16FF0-16FF1 "
    "1D165-1D166 1D16D-1D172 "
    "2065 FFF0-FFF8 E0000 E0002-E001F E0080-E00FF E01F0-E0FFF "
    "0D4E 1160-11FF D7B0-D7C6 D7CB-D7FB 3164 FFA0 111C2-111C3 113D1 1193F 11941 11A3A 11A84-11A89 "
    "11D46 11F02 A8FA FF9E FF9F";

// Format characters that are drawn, and the other listed narrow ones.
const char *NARROW_LISTED = "0600-0604 06DD FFF9-FFFB 110BD 110CD 13430-1343F 2D7F E000-F8FF F0000-FFFFD 100000-10FFFD "
                            "D800-DFFF";

// Code points everyone knows to be wide: CJK, Hangul syllables, fullwidth
// forms, and the unassigned ideograph planes.
const char *WIDE_KNOWN = "17A4 1100-115F 3041-3096 4E00-9FFF AC00-D7A3 FF01-FF60 20000-2FFFD 30000-3FFFD";

// Must differ from each width that can be expected, and -1 is already the answer for controls.
constexpr int UNKNOWN = -100;

// The expected width of a code point from SPECIAL when it comes first. Most are 2 by the last
// line; the tests before it name the exceptions, and the skin tones, which are 2 as well. The 1
// for U+000A never reaches the comparison, because expected_widths writes 0 there at its end.
int class3_width(uint32_t c) {
  if (c >= 0x1F3FB && c <= 0x1F3FF) return 2;
  if (c >= 0x1F1E6 && c <= 0x1F1FF) return 1;
  if (c == 0xFE0E || c == 0xFE0F) return 0;
  if (c == 0x0A) return 1;
  if (c == 0x17D8) return 3;
  return 2;
}

// The width expected from a fresh state, where the lists fix it, else UNKNOWN.
std::vector<int> expected_widths() {
  // Indexed by code point, 0 to 0x10FFFF. Each later step overwrites the earlier ones, so the
  // order of the steps decides which class wins where the lists overlap.
  std::vector<int> want(0x110000, UNKNOWN);
  // utf8proc knows Unicode 15.0: its marks and format characters are ours too.
  for (uint32_t c = 0; c < 0x110000; c++) {
    utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    // Only nonspacing marks, enclosing marks and format characters get 0 here. Spacing marks are
    // another category, so those that take no column have to come from ZERO_LISTED.
    if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF) want[c] = 0;
  }
  want[0x1171E] = UNKNOWN; // Ahom medial ra: a nonspacing mark until 16.0 made it spacing
  for (const char *list : {ZERO_LISTED}) {
    for (Range r : ranges(list))
      for (uint32_t c = r.lo; c <= r.hi; c++) want[c] = 0;
  }
  for (Range r : ranges(WIDE_KNOWN))
    for (uint32_t c = r.lo; c <= r.hi; c++) want[c] = 2;
  // Has to follow the category pass: U+0600 is a format character, so it was set to 0 above and
  // becomes 1 here.
  for (Range r : ranges(NARROW_LISTED))
    for (uint32_t c = r.lo; c <= r.hi; c++) want[c] = 1;
  // Has to come before the control loops, since SPECIAL contains U+000A.
  for (Range r : ranges(SPECIAL))
    for (uint32_t c = r.lo; c <= r.hi; c++) want[c] = class3_width(c);
  for (uint32_t c = 0x20; c < 0x7F; c++) want[c] = 1;
  // Covers LF and CR too, so their zeros must be written after this loop. U+000A goes from 1
  // (SPECIAL) to -1 here and to 0 below.
  for (uint32_t c = 0; c < 0x20; c++) want[c] = -1;
  for (uint32_t c = 0x7F; c < 0xA0; c++) want[c] = -1;
  want[0x0A] = 0; // a lone LF takes no column
  want[0x0D] = 0;
  return want;
}

// Every code point, each from a fresh state: controls give -1, everything else
// its own width, since a fresh state has no sequence to continue.
TEST(UnicodeWidth, EveryCodePointAgainstTheListedClasses) {
  const std::vector<int> want = expected_widths();
  int counts[5] = {0, 0, 0, 0, 0};
  size_t checked = 0, mismatches = 0;
  for (uint32_t c = 0; c < 0x110000; c++) {
    unicode_width_state_t state;
    unicode_width_init(&state);
    int got = unicode_width_process(&state, c);
    // Counted before the UNKNOWN check, so code points that no list fixes still take part in the
    // totals below. Results outside 0 to 3 are left out and so make the final sum come up short.
    if (c >= 0xA0 && got >= 0 && got <= 3) counts[got]++;
    if (want[c] == UNKNOWN) continue;
    checked++;
    // The increment runs only on a mismatch: all mismatches are counted, but only the first 20 are
    // printed.
    if (got != want[c] && mismatches++ < 20)
      ADD_FAILURE() << "U+" << std::hex << c << ": " << std::dec << got << ", expected " << want[c];
  }
  EXPECT_EQ(mismatches, 0u);
  // An empty table would also give zero mismatches, so this sets a floor on how many code points
  // were really compared.
  EXPECT_GT(checked, 300000u);
  // The classes the tables were generated with: 6255 of class 0 (plus the two
  // selectors of class 3), 181522 of class 2 plus 1186 emoji resolved to 2,
  // and U+17D8 alone of 3.
  EXPECT_EQ(counts[0], 6255 + 2);
  EXPECT_EQ(counts[2], 181522 + 1186);
  EXPECT_EQ(counts[3], 1);
  // Each code point from U+00A0 up must have given 0, 1, 2 or 3. With the three counts above, this
  // also fixes the number of narrow ones: 1113952 - 6257 - 182708 - 1 = 924986.
  EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 0x110000 - 0xA0);
}

// The values would betray a lookup that drops high bits. 0x11000A cut to 16 bits is LF, which
// gives 0, and 0x200000 cut to 21 bits is U+0000, which gives -1; both must give 1.
TEST(UnicodeWidth, BeyondUnicodeIsOneColumn) {
  for (uint32_t c : {0x110000u, 0x11000Au, 0x1FFFFFu, 0x200000u, 0xFFFFFFFFu}) {
    unicode_width_state_t state;
    unicode_width_init(&state);
    EXPECT_EQ(unicode_width_process(&state, c), 1) << std::hex << c;
  }
}

// One row of the step-by-step test: input is fed through a single state, and expect holds what
// each call returns, not a running total. -1 is not only for controls: the LF row expects it for
// U+FE0E.
struct ProcessCase {
  const char *what;
  std::vector<uint32_t> input;
  std::vector<int> expect; // one result per code point
};

// The results are what each code point adds. Regional indicators give 1, 1, 0, 1, so four of them
// add up to 3, the width that DisplayWidth expects for two flags. A heart and U+FE0F give 1 and 1,
// hence 2 for the heart as emoji.
TEST(UnicodeWidth, ProcessStepByStep) {
  const ProcessCase cases[] = {
      {"controls leave the state alone", {0x09, 0x00, 0x1B, 0x7F, 0x85}, {-1, -1, -1, -1, -1}},
      {"LF, then U+231A taken in the LF state, then U+FE0E", {0x0A, 0x231A, 0xFE0E}, {0, 2, -1}},
      {"a control inside a flag keeps the pair", {0x1F1FA, 0x07, 0x1F1F8}, {1, -1, 1}},
      {"regional indicators: 1, 1, 0, 1, 0", {0x1F1E6, 0x1F1E7, 0x1F1E8, 0x1F1E9, 0x1F1EA}, {1, 1, 0, 1, 0}},
      {"skin tone after an emoji joins it", {0x1F44D, 0x1F3FD}, {2, 0}},
      {"modifier base after a skin tone joins it", {0x1F3FD, 0x1F44D}, {2, 0}},
      {"text selector after an emoji start is no row of EMOJI", {0x2764, 0xFE0E}, {1, 0}},
      {"emoji selector after a text-default emoji", {0x2764, 0xFE0F}, {1, 1}},
      {"emoji selector after a wide emoji", {0x1F600, 0xFE0F}, {2, 0}},
      {"selector after a non-emoji", {'a', 0xFE0F}, {1, 0}},
      {"CR LF", {0x0D, 0x0A, 'b'}, {0, 0, 1}},
      {"ZWJ keycap, then out by U+FE0F", {0x1F600, 0x200D, 0x20E3, 'x', 0xFE0F, 'y'}, {2, 0, 0, 0, 0, 1}},
      {"joined regional indicator leaves to the flag state",
       {0x1F600, 0x200D, 0x1F1E6, 0x1F1E7, 0x1F1E8},
       {2, 0, 0, 1, 1}},
      {"tag run after a joined cancel tag", {0x1F600, 0x200D, 0xE007F, 0xE0067, 0x200D, 'a'}, {2, 0, 0, 0, 0, 0}},
      {"LF and CR swallowed in a joined sequence", {0x1F468, 0x200D, 0x1F469, 0x0A, 0x0D, 'a'}, {2, 0, 0, 0, 0, 0}},
  };
  for (const ProcessCase &c : cases) {
    // Declared inside the loop so that no row inherits the sequence of the row before; within a
    // row the state carries over from one code point to the next.
    unicode_width_state_t state;
    unicode_width_init(&state);
    std::vector<int> got;
    for (uint32_t cp : c.input) got.push_back(unicode_width_process(&state, cp));
    EXPECT_EQ(got, c.expect) << c.what;
  }
}

TEST(UnicodeWidth, ControlsKeepTheStateAndResetClearsIt) {
  unicode_width_state_t state;
  unicode_width_init(&state);
  unicode_width_process(&state, 0x1F1FA);
  // An ASSERT, because the check after the control proves nothing unless the flag state was
  // entered first.
  ASSERT_EQ(state.state, WIDTH_STATE_REGIONAL_INDICATOR);
  EXPECT_EQ(unicode_width_process(&state, 0x1B), -1);
  EXPECT_EQ(state.state, WIDTH_STATE_REGIONAL_INDICATOR);
  // A control leaves the state field alone but is still recorded as the last code point, so the
  // two fields change independently. Reset clears both.
  EXPECT_EQ(state.last_codepoint, 0x1Bu);
  unicode_width_reset(&state);
  EXPECT_EQ(state.state, WIDTH_STATE_DEFAULT);
  EXPECT_EQ(state.last_codepoint, 0u);
}

// The rows sit on the edges of the ranges: 0x1F and 0x7F give 2, 0x80 and 0x9F give 4, 0xA0 gives
// -1. LF and CR give -1 here, although unicode_width_process answers 0 for them.
TEST(UnicodeWidth, ControlCharacterForms) {
  const struct {
    uint32_t cp;
    int expect;
  } cases[] = {{0x01, 2}, {0x00, 2},  {0x1F, 2},  {0x7F, 2}, {0x80, 4},  {0x9B, 4},
               {0x9F, 4}, {0x0A, -1}, {0x0D, -1}, {'a', -1}, {0xA0, -1}, {0x1F600, -1}};
  for (const auto &c : cases) EXPECT_EQ(unicode_width_control_char(c.cp), c.expect) << std::hex << c.cp;
}

// Each statement runs in a child process, which must die and print text matching the pattern to
// stderr. Rewording the check in the code under test therefore fails this test too.
TEST(UnicodeWidthDeathTest, NullStateEndsTheProgram) {
  EXPECT_DEATH(unicode_width_process(nullptr, 'a'), "state != NULL");
  EXPECT_DEATH(unicode_width_init(nullptr), "state != NULL");
  EXPECT_DEATH(unicode_width_reset(nullptr), "state != NULL");
}

struct WidthCase {
  const char *what;
  // Passed on through c_str(), so a NUL byte in a row would end the text there.
  std::string text;
  int expect;
};

// Where a literal is split after a hex escape, as in "a\x7F" "b", joining it would make the b part
// of the escape. The malformed rows differ by kind: a lone 0x80 adds nothing, so a and b make 2,
// while the cut-off E2 82 counts as one U+FFFD and makes 3.
TEST(DisplayWidth, WholeStrings) {
  const WidthCase cases[] = {
      {"empty", "", 0},
      {"a b c", "abc", 3},
      {"two CJK ideographs", utf8({0x4E00, 0x4E01}), 4},
      {"fullwidth A", utf8({0xFF21}), 2},
      {"Hangul syllable", utf8({0xAC00}), 2},
      {"conjoining jamo", utf8({0x1100, 0x1161, 0x11A8}), 2},
      {"e and a combining acute", utf8({'e', 0x0301}), 1},
      {"soft hyphen takes nothing", utf8({'a', 0x00AD, 'b'}), 2},
      {"Khmer U+17D8", utf8({0x17D8}), 3},
      {"leading TAB", "\t", 4},
      {"leading TAB, whatever follows", "\tabc", 4},
      {"inner TAB counts nothing", "a\tb", 2},
      {"DEL inside",
       "a\x7F"
       "b",
       2},
      {"C1 control inside", utf8({'a', 0x85, 'b'}), 2},
      {"CR LF inside", "a\r\nb", 2},
      {"LF inside", "a\nb", 2},
      {"grinning face", utf8({0x1F600}), 2},
      {"two grinning faces", utf8({0x1F600, 0x1F600}), 4},
      {"two faces and a skin tone", utf8({0x1F600, 0x1F600, 0x1F3FD}), 6},
      {"thumbs up with a skin tone", utf8({0x1F44D, 0x1F3FD}), 2},
      {"skin tone then thumbs up", utf8({0x1F3FD, 0x1F44D}), 2},
      {"heart alone", utf8({0x2764}), 1},
      {"heart as emoji", utf8({0x2764, 0xFE0F}), 2},
      {"watch as text", utf8({0x231A, 0xFE0E}), 2},
      {"keycap one", utf8({'1', 0xFE0F, 0x20E3}), 2},
      {"number sign as emoji", utf8({'#', 0xFE0F}), 2},
      {"one flag", utf8({0x1F1FA, 0x1F1F8}), 2},
      {"two flags", utf8({0x1F1FA, 0x1F1F8, 0x1F1E9, 0x1F1EA}), 3},
      {"family", utf8({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467}), 2},
      {"joined state swallows what follows", utf8({0x1F468, 0x200D, 0x1F469, ' ', 'o', 'k'}), 2},
      {"one, ZWJ, a b c", utf8({'1', 0x200D, 'a', 'b', 'c'}), 1},
      {"England's flag", utf8({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F}), 2},
      {"lone continuation byte skipped",
       "a\x80"
       "b",
       2},
      {"malformed prefix counts as U+FFFD",
       "a\xE2\x82"
       "b",
       3},
      {"overlong pair: two lone bytes, skipped", "\xC0\x80", 0},
      {"cut short at the end: one U+FFFD, then the end", "ab\xF0\x9F\x98", 3},
  };
  for (const WidthCase &c : cases) EXPECT_EQ(display_width(c.text.c_str()), c.expect) << c.what;
  // Null counts as an empty string here, unlike the state functions, which end the program on a
  // null state.
  EXPECT_EQ(display_width(nullptr), 0);
}

} // namespace
