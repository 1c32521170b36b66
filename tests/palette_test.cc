// Colours the terminal can show: depth by TERM, the light variants, the
// nearest palette entries, the map a frame draws with, the look knot takes
// from the environment and the terminal's answers, and the options.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "options.h"
#include "palette.h"
#include "terminal_look.h"

namespace {

// Every colour of the shipped dark theme and the screen's own: the light
// variants must serve each of them.
const uint32_t THEME_COLOURS[] = {
    0x4FD6BE, 0x7C8599, 0x7FB4FF, 0x80CBC4, 0x82AAFF, 0x89A0B3, 0x89DDFF, 0x8FA876, 0xA5E075, 0xA6ACCD,
    0xB2CCD6, 0xC3E88D, 0xC792EA, 0xC8D3F5, 0xE6B673, 0xF07178, 0xF5A97F, 0xF78C6C, 0xF78CC0, 0xFF5370,
    0xFF757F, 0xFF9E64, 0xFFB86C, 0xFFCB6B, 0xFFD580, 0xC6C6C6, 0xFFFFFF, 0xEEEEEE,
};

// TERM only lowers the depth when it names a poorer terminal. A null, empty or unlisted name
// counts as CD_DIRECT, and so does xterm-256color: its name does not cut it to CD_256, which comes
// from the terminal's own answers or from the options.
TEST(Palette, DepthByTerm) {
  struct Case {
    const char *term;
    ColourDepth depth;
  };
  const Case cases[] = {
      {"linux", CD_16},
      {"vt100", CD_16},
      {"vt220", CD_16},
      {"rxvt-16color", CD_16},
      {"xterm-8color", CD_8},
      {"xterm-256color", CD_DIRECT},
      {"xterm", CD_DIRECT},
      {"vte-256color", CD_DIRECT},
      {"tmux-256color", CD_DIRECT},
      {"", CD_DIRECT},
      {nullptr, CD_DIRECT},
  };
  for (const Case &c : cases) EXPECT_EQ(depth_for_term(c.term), c.depth) << (c.term ? c.term : "(null)");
}

// Entries 16 to 231 form a 6x6x6 cube, numbered 16 + 36r + 6g + b, so 21 is full blue, 196 = 16 +
// 36*5 is full red and 231 is white. From 232 on come greys in steps of 10 from 8: 255 gives 8 +
// 23*10 = 238, which is EE.
TEST(Palette, TheXtermPalette) {
  EXPECT_EQ(palette_rgb(1), 0xCD0000u);
  EXPECT_EQ(palette_rgb(16), 0x000000u);
  EXPECT_EQ(palette_rgb(21), 0x0000FFu);
  EXPECT_EQ(palette_rgb(196), 0xFF0000u);
  EXPECT_EQ(palette_rgb(231), 0xFFFFFFu);
  EXPECT_EQ(palette_rgb(232), 0x080808u);
  EXPECT_EQ(palette_rgb(255), 0xEEEEEEu);
}

TEST(Palette, NearestEntryIsTheClosest) {
  // Exact entries map to themselves; 256 colours never pick the sixteen
  // that each terminal sets its own way.
  for (unsigned i = 16; i < 256; i++) EXPECT_EQ(nearest_palette(palette_rgb(static_cast<uint8_t>(i)), CD_256), i);
  // At CD_16 the basic entries are allowed again, so each one's own colour has to come back as the
  // same index.
  for (unsigned i = 0; i < 16; i++) {
    if (i == 8) continue; // grey 7F7F7F has no twin among the sixteen
    EXPECT_EQ(nearest_palette(palette_rgb(static_cast<uint8_t>(i)), CD_16), i);
  }
  // A red stays a red, a blue a blue.
  for (uint32_t red : {0xFF5370u, 0xF07178u, 0xFF757Fu}) {
    // Sixteen colours hold two of each hue, n and its bright twin n + 8, so 1 and 9 are both red,
    // and 4 and 12 both blue. With eight colours only the first of the pair is left.
    uint8_t basic = nearest_palette(red, CD_16);
    EXPECT_TRUE(basic == 1 || basic == 9) << std::hex << red << " took " << int(basic);
    EXPECT_EQ(nearest_palette(red, CD_8), 1u) << std::hex << red;
  }
  for (uint32_t blue : {0x82AAFFu, 0x7FB4FFu}) {
    uint8_t basic = nearest_palette(blue, CD_16);
    EXPECT_TRUE(basic == 4 || basic == 12) << std::hex << blue << " took " << int(basic);
  }
  // White's exact match is entry 15, which an eight-colour terminal lacks, so the search must stay
  // within 0 to 7 even when a better entry lies above.
  EXPECT_LT(nearest_palette(0xFFFFFF, CD_8), 8u);
  // Against a light background, a pale colour takes an entry that reads.
  uint8_t pale = nearest_palette(0xFFFF80, CD_16, 0xFFFFFF);
  EXPECT_GE(contrast_ratio(palette_rgb(pale), 0xFFFFFF), 3.0) << int(pale);
}

// The closest pair, C0C0C0 as light and 404040 as dark, brackets the boundary. Greys between the
// two are not pinned here, so the threshold may move within that gap without failing this test.
TEST(Palette, LightBackgrounds) {
  for (uint32_t light : {0xFFFFFFu, 0xFDF6E3u, 0xEEE8D5u, 0xE5E5E5u, 0xC0C0C0u})
    EXPECT_TRUE(is_light_background(light));
  for (uint32_t dark : {0x000000u, 0x1C1C1Cu, 0x002B36u, 0x300A24u, 0x404040u}) EXPECT_FALSE(is_light_background(dark));
}

// The light theme: every colour of the theme reads on every light
// background, keeps its hue family, and stays no default colour.
TEST(Palette, LightVariantsReadOnLightBackgrounds) {
  for (uint32_t background : {0xFFFFFFu, 0xFDF6E3u, 0xEEEEEEu}) {
    for (uint32_t colour : THEME_COLOURS) {
      uint32_t light = light_variant(colour, background);
      // Zero stands for the terminal's default colour, not black. A variant that came out as 0
      // would be drawn as a reset to the default and lose its hue.
      EXPECT_NE(light, 0u);
      EXPECT_GE(contrast_ratio(light, background), 4.5) << std::hex << colour << " on " << background;
    }
  }
  // Already readable: kept as it is.
  EXPECT_EQ(light_variant(0x1C1C1C, 0xFFFFFF), 0x1C1C1Cu);
  // The default colour has no RGB value to darken, so it passes through unchanged.
  EXPECT_EQ(light_variant(0, 0xFFFFFF), 0u);
  // A red stays red, a blue blue.
  uint32_t red = light_variant(0xFF5370, 0xFFFFFF), blue = light_variant(0x82AAFF, 0xFFFFFF);
  // The shift binds tighter than the mask, so this reads (red >> 16) & 0xFF, the red byte, and
  // compares it with the blue byte. The line below compares the same two bytes the other way
  // round.
  EXPECT_GT(red >> 16 & 0xFF, red & 0xFF);
  EXPECT_GT(blue & 0xFF, blue >> 16 & 0xFF);
}

// The map is passed by pointer because drawing may change it: a colour it does not hold yet is
// added on first use, as MapHoldsEachColourOnce counts.
std::string sgr(ColourMap *map, uint32_t rgb, bool foreground) {
  std::string out;
  append_colour_sgr(out, map, rgb, foreground);
  return out;
}

TEST(Palette, MapDrawsEachDepth) {
  // A map is the identity only if it neither reduces the depth nor adapts to a light background;
  // the wide and light maps below each break one of these conditions.
  ColourMap direct = colour_map(CD_DIRECT, false, 0);
  EXPECT_TRUE(colour_map_is_identity(direct));
  EXPECT_EQ(sgr(&direct, 0xFF5370, true), "\x1b[38;2;255;83;112m");
  EXPECT_EQ(sgr(&direct, 0, true), "\x1b[39m");
  EXPECT_EQ(sgr(&direct, 0, false), "\x1b[49m");
  ColourMap wide = colour_map(CD_256, false, 0);
  EXPECT_FALSE(colour_map_is_identity(wide));
  EXPECT_EQ(sgr(&wide, 0xFF0000, true), "\x1b[38;5;196m");
  EXPECT_EQ(sgr(&wide, 0xFF0000, false), "\x1b[48;5;196m");
  ColourMap basic = colour_map(CD_16, false, 0);
  // Basic entries have short codes: 30 + n for foregrounds and 40 + n for backgrounds with n below
  // 8, then 90 and 100 plus n - 8 for the bright ones. CD0000 is entry 1, hence 31 and 41; FF0000
  // is entry 9, hence 91 and 101.
  EXPECT_EQ(sgr(&basic, 0xCD0000, true), "\x1b[31m");
  EXPECT_EQ(sgr(&basic, 0xFF0000, true), "\x1b[91m");
  EXPECT_EQ(sgr(&basic, 0xCD0000, false), "\x1b[41m");
  EXPECT_EQ(sgr(&basic, 0xFF0000, false), "\x1b[101m");
  // A light map changes foregrounds only: backgrounds carry their own text.
  ColourMap light = colour_map(CD_DIRECT, true, 0);
  EXPECT_FALSE(colour_map_is_identity(light));
  EXPECT_NE(sgr(&light, 0xFFCB6B, true), "\x1b[38;2;255;203;107m");
  EXPECT_EQ(sgr(&light, 0xE5C07B, false), "\x1b[48;2;229;192;123m");
  // A dark background (the selection's, under the text's colours) turns
  // light, keeping its hue, so the light theme's dark text reads on it.
  uint32_t selection = light_background_variant(0x264F78);
  EXPECT_TRUE(is_light_background(selection)) << std::hex << selection;
  EXPECT_GT(selection & 0xFF, selection >> 16 & 0xFF) << "no longer blue";
  // The text variants are computed against white but measured on the tinted selection, which is
  // darker than white, so the bar here is 2.5 and not the 4.5 asked for on the background they
  // were made for.
  for (uint32_t colour : THEME_COLOURS)
    EXPECT_GE(contrast_ratio(light_variant(colour, 0xFFFFFF), selection), 2.5) << std::hex << colour;
  // A background that is already light comes back as it is.
  EXPECT_EQ(light_background_variant(0xE5C07B), 0xE5C07Bu);
  char drawn[32];
  // The expected bytes are built from the variant computed above, so the map must use the same
  // function for backgrounds. The longest such sequence is 19 characters, which fits the buffer
  // with its terminator.
  snprintf(drawn, sizeof drawn, "\x1b[48;2;%u;%u;%um", selection >> 16, selection >> 8 & 0xFF, selection & 0xFF);
  EXPECT_EQ(sgr(&light, 0x264F78, false), drawn);
}

TEST(Palette, MapHoldsEachColourOnce) {
  ColourMap map = colour_map(CD_256, true, 0xFFFFFF);
  for (uint32_t colour : THEME_COLOURS) colour_map_add(&map, colour, true);
  size_t made = map.entries.size();
  // This equality needs THEME_COLOURS to be free of duplicates; a colour listed twice there would
  // make one entry and fail the test.
  EXPECT_EQ(made, std::size(THEME_COLOURS));
  for (uint32_t colour : THEME_COLOURS) {
    colour_map_add(&map, colour, true);
    sgr(&map, colour, true);
  }
  EXPECT_EQ(map.entries.size(), made) << "a colour mapped again";
  sgr(&map, 0x123456, false);
  EXPECT_EQ(map.entries.size(), made + 1) << "a colour outside the theme is mapped once too";
  // Strictly rising keys prove both order and uniqueness. The theme list ends out of order, with
  // C6C6C6 after FFD580, so appending entries as they arrive would not pass.
  for (size_t i = 1; i < map.entries.size(); i++) EXPECT_LT(map.entries[i - 1].key, map.entries[i].key);
}

// --- the look ---

KeyEvent report(uint8_t what, uint32_t colour = 0) {
  // Builds the event as if already decoded, so the look tests do not depend on decode_report. The
  // braces zero the fields that are not set here.
  KeyEvent e{};
  e.key_type = KEY_REPORT;
  e.report = what;
  e.report_colour = colour;
  return e;
}

TEST(Look, QuestionsByEnvironment) {
  struct Case {
    const char *name;
    const char *term;
    ThemeChoice theme;
    bool by_hand;
    std::string questions;
  };
  // The attributes question goes last on purpose: a terminal answers in order, so its reply shows
  // that no answer to the earlier questions is still to come. With nothing else to ask it is left
  // out too.
  const std::string background = "\x1b]11;?\x1b\\", direct = "\x1bP+q524742\x1b\\\x1bP+q5463\x1b\\", da1 = "\x1b[c";
  const Case cases[] = {
      {"AllOfThem", "xterm-256color", THEME_AUTO, false, background + direct + da1},
      {"ThemeByHand", "xterm-256color", THEME_DARK, false, direct + da1},
      {"DepthByHand", "xterm-256color", THEME_AUTO, true, background + da1},
      {"BothByHand", "xterm-256color", THEME_LIGHT, true, ""},
      {"SixteenColours", "rxvt-16color", THEME_AUTO, false, background + da1},
      {"LinuxConsole", "linux", THEME_AUTO, false, ""},
      {"Vt", "vt220", THEME_AUTO, false, ""},
  };
  for (const Case &c : cases) {
    TerminalLook look = look_from_environment(c.term, nullptr, c.theme, c.by_hand, CD_256);
    EXPECT_EQ(look_questions(look), c.questions) << c.name;
    // A look with no questions is settled from the start; otherwise code waiting for it to settle
    // would wait for a reply nobody asked for.
    EXPECT_EQ(look_settled(look), c.questions.empty()) << c.name;
  }
}

TEST(Look, ColorFgBg) {
  struct Case {
    const char *value;
    bool light;
  };
  // The last field is the background, so a middle "default" does not matter. Of the values tried,
  // 7 and 15 count as light and 0 and 8 as dark; text, an empty value, null and the out-of-range
  // 99 give no light background.
  const Case cases[] = {{"0;15", true},  {"0;default;15", true}, {"0;7", true},
                        {"15;0", false}, {"7;8", false},         {"garbage", false},
                        {"", false},     {"0;99", false},        {nullptr, false}};
  for (const Case &c : cases) {
    TerminalLook look = look_from_environment("xterm", c.value, THEME_AUTO, false, CD_DIRECT);
    EXPECT_EQ(look_light(look), c.light) << (c.value ? c.value : "(null)");
  }
}

// What the answers make of the look, in the order a terminal gives them.
TEST(Look, AnswersDecide) {
  struct Case {
    const char *name;
    const char *colorfgbg;
    std::vector<KeyEvent> answers;
    bool light;
    ColourDepth depth;
  };
  // Two capabilities are asked about for 24-bit colour, so two refusals may arrive. Both together
  // drop the depth to CD_256, while a yes after a no restores CD_DIRECT. A background answer
  // outranks COLORFGBG, which still decides when the terminal gives none.
  const Case cases[] = {
      {"NoAnswerYet", nullptr, {}, false, CD_DIRECT},
      {"LightBackground", nullptr, {report(TR_BACKGROUND, 0xFFFFFF), report(TR_ATTRIBUTES)}, true, CD_DIRECT},
      {"DarkBackground", nullptr, {report(TR_BACKGROUND, 0x1E1E1E), report(TR_ATTRIBUTES)}, false, CD_DIRECT},
      {"AnswerOverColorFgBg", "0;15", {report(TR_BACKGROUND, 0x000000)}, false, CD_DIRECT},
      {"ColorFgBgWithoutAnswer", "0;15", {report(TR_ATTRIBUTES)}, true, CD_DIRECT},
      {"NoToBoth", nullptr, {report(TR_NO_DIRECT_COLOUR), report(TR_NO_DIRECT_COLOUR)}, false, CD_256},
      {"NoThenYes", nullptr, {report(TR_NO_DIRECT_COLOUR), report(TR_DIRECT_COLOUR)}, false, CD_DIRECT},
      {"YesOnly", nullptr, {report(TR_DIRECT_COLOUR)}, false, CD_DIRECT},
  };
  for (const Case &c : cases) {
    TerminalLook look = look_from_environment("xterm-256color", c.colorfgbg, THEME_AUTO, false, CD_DIRECT);
    for (const KeyEvent &e : c.answers) look_follow(&look, e);
    EXPECT_EQ(look_light(look), c.light) << c.name;
    EXPECT_EQ(look_depth(look), c.depth) << c.name;
  }
}

TEST(Look, ByHandWinsAndSettling) {
  // Both COLORFGBG and the answer below say light, and the terminal says yes to 24-bit colour, yet
  // the chosen dark theme and CD_16 stand. look_follow returns false because neither answer
  // changes anything.
  TerminalLook look = look_from_environment("xterm-256color", "0;15", THEME_DARK, true, CD_16);
  EXPECT_FALSE(look_follow(&look, report(TR_BACKGROUND, 0xFFFFFF)));
  EXPECT_FALSE(look_follow(&look, report(TR_DIRECT_COLOUR)));
  EXPECT_FALSE(look_light(look));
  EXPECT_EQ(look_depth(look), CD_16);
  // TERM's limit stands against a yes.
  TerminalLook linux_console = look_from_environment("linux", nullptr, THEME_AUTO, false, CD_DIRECT);
  look_follow(&linux_console, report(TR_DIRECT_COLOUR));
  EXPECT_EQ(look_depth(linux_console), CD_16);

  TerminalLook asked = look_from_environment("xterm-256color", nullptr, THEME_AUTO, false, CD_DIRECT);
  EXPECT_FALSE(look_settled(asked));
  // True here because the answer turns the look from dark to light. The focus and attributes
  // reports below return false, although the latter does settle the look.
  EXPECT_TRUE(look_follow(&asked, report(TR_BACKGROUND, 0xFFFFFF)));
  EXPECT_FALSE(look_settled(asked)) << "the 24-bit answer may still come";
  EXPECT_FALSE(look_follow(&asked, report(TR_FOCUS_IN)));
  EXPECT_FALSE(look_follow(&asked, report(TR_ATTRIBUTES)));
  EXPECT_TRUE(look_settled(asked));
}

// --- the answers read from their sequences ---

std::string decoded(const std::string &bytes) {
  KeyEvent e{};
  if (!decode_report(bytes.data(), bytes.size(), &e)) return "none";
  char colour[16];
  // Only the background case prints the colour; the other reports are told apart by their kind
  // alone.
  snprintf(colour, sizeof colour, "%06X", e.report_colour);
  switch (e.report) {
  case TR_BACKGROUND: return std::string("background ") + colour;
  case TR_DIRECT_COLOUR: return "direct";
  case TR_NO_DIRECT_COLOUR: return "no direct";
  case TR_ATTRIBUTES: return "attributes";
  case TR_FOCUS_IN: return "focus in";
  case TR_FOCUS_OUT: return "focus out";
  default: return "?";
  }
}

TEST(Look, DecodeReports) {
  struct Case {
    std::string bytes;
    std::string report;
  };
  // Each colour field may have one to four hex digits and is scaled to eight bits: f gives FF, 8
  // gives 88 and 2b2b gives 2B. Five digits, a non-hex digit or a missing field reject the whole
  // report. Either BEL or ESC backslash may end it, but an unterminated one is refused, as are
  // replies about other colours or capabilities.
  const Case cases[] = {
      {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\", "background FFFFFF"},
      {"\x1b]11;rgb:1c1c/1c1c/1c1c\x07", "background 1C1C1C"},
      {"\x1b]11;rgb:fd/f6/e3\x1b\\", "background FDF6E3"},
      {"\x1b]11;rgb:f/0/8\x07", "background FF0088"},
      {"\x1b]11;rgba:0000/2b2b/3636/ffff\x1b\\", "background 002B36"},
      {"\x1b]11;rgb:ffff/ffff\x1b\\", "none"},
      {"\x1b]11;rgb:fffff/0/0\x1b\\", "none"},
      {"\x1b]11;rgb:gg/00/00\x1b\\", "none"},
      {"\x1b]10;rgb:ffff/ffff/ffff\x1b\\", "none"},
      {"\x1b]11;rgb:ffff/ffff/ffff", "none"},
      {"\x1bP1+r524742=382F382F38\x1b\\", "direct"},
      {"\x1bP1+r5463=\x1b\\", "direct"},
      {"\x1bP0+r524742\x1b\\", "no direct"},
      {"\x1bP0+r\x1b\\", "no direct"},
      {"\x1bP1+r636f6c6f7273=323536\x1b\\", "none"},
      {"\x1bP1$r0m\x1b\\", "none"},
      {"\x1b[?62;22c", "attributes"},
      {"\x1b[?1;2c", "attributes"},
      {"\x1b[>1;10;0c", "none"},
      {"\x1b[I", "focus in"},
      {"\x1b[O", "focus out"},
      {"\x1b[1I", "none"},
  };
  // Dropping the leading ESC keeps the message from opening with a live control sequence. It also
  // means a case may not have empty bytes, since substr(1) would throw.
  for (const Case &c : cases) EXPECT_EQ(decoded(c.bytes), c.report) << c.bytes.substr(1);
}

// --- the options ---

TEST(Options, ReadTheCommandLine) {
  struct Case {
    std::vector<const char *> args;
    bool ok;
    ThemeChoice theme;
    bool by_hand;
    ColourDepth depth;
    std::string path;
  };
  // Options may stand before or after the path, "--" makes the next argument a path even if it
  // looks like an option, and a lone "-" is a path. Eight colours cannot be chosen by hand
  // although CD_8 exists, and a second path is an error.
  const Case cases[] = {
      {{}, true, THEME_AUTO, false, CD_DIRECT, "ts.cpp"},
      {{"a.rb"}, true, THEME_AUTO, false, CD_DIRECT, "a.rb"},
      {{"--theme", "light", "a.rb"}, true, THEME_LIGHT, false, CD_DIRECT, "a.rb"},
      {{"a.rb", "--theme", "dark"}, true, THEME_DARK, false, CD_DIRECT, "a.rb"},
      {{"--colors", "16", "a.rb"}, true, THEME_AUTO, true, CD_16, "a.rb"},
      {{"--colors", "256"}, true, THEME_AUTO, true, CD_256, "ts.cpp"},
      {{"--colors", "24bit", "--theme", "light"}, true, THEME_LIGHT, true, CD_DIRECT, "ts.cpp"},
      {{"--", "--theme"}, true, THEME_AUTO, false, CD_DIRECT, "--theme"},
      {{"-"}, true, THEME_AUTO, false, CD_DIRECT, "-"},
      {{"--theme"}, false, THEME_AUTO, false, CD_DIRECT, ""},
      {{"--theme", "blue"}, false, THEME_AUTO, false, CD_DIRECT, ""},
      {{"--colors", "8"}, false, THEME_AUTO, false, CD_DIRECT, ""},
      {{"--colours", "16"}, false, THEME_AUTO, false, CD_DIRECT, ""},
      {{"a.rb", "b.rb"}, false, THEME_AUTO, false, CD_DIRECT, ""},
  };
  for (const Case &c : cases) {
    // The vector has no null pointer after its last argument, unlike main's argv, so parse_options
    // has to stop by the count. That matters for a trailing "--theme" with no value. The casts
    // only suit the signature: the strings are literals and must not be written to.
    std::vector<char *> argv{const_cast<char *>("knot")};
    std::string line;
    for (const char *a : c.args) {
      argv.push_back(const_cast<char *>(a));
      line += std::string(" ") + a;
    }
    RunOptions options;
    std::string error;
    bool ok = parse_options(static_cast<int>(argv.size()), argv.data(), &options, &error);
    ASSERT_EQ(ok, c.ok) << line << ": " << error;
    // A refused command line must explain itself. The options are not compared then, so the
    // remaining fields of those rows have no effect.
    if (!ok) {
      EXPECT_FALSE(error.empty()) << line;
      continue;
    }
    EXPECT_EQ(options.theme, c.theme) << line;
    EXPECT_EQ(options.depth_by_hand, c.by_hand) << line;
    EXPECT_EQ(options.depth, c.depth) << line;
    EXPECT_EQ(options.path, c.path) << line;
  }
  std::vector<char *> help{const_cast<char *>("knot"), const_cast<char *>("a.rb"), const_cast<char *>("--help")};
  RunOptions options;
  std::string error;
  // Help counts as a successful parse, even after a path, so the caller has to look at
  // options.help and not at the return value.
  ASSERT_TRUE(parse_options(3, help.data(), &options, &error));
  EXPECT_TRUE(options.help);
}

} // namespace
