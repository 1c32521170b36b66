// The key table: what each key runs in each mode, that no row hides
// another, and that `knot --help` and README.md list the same keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "keys.h"
#include "view_fixture.h"

namespace {

// Checks the key table from three sides. The first test feeds sample events through key_command
// and compares the command that comes back. The second takes the rows of key_table in pairs and
// asks overlap whether one event could fit both. The third runs the built knot binary, reads
// README.md from the source tree, and holds both against the help text the rows point to. A new or
// renamed key therefore has to appear in the table, in the program's help and in README in the
// same place, or the third test fails.
struct LookupCase {
  const char *name;
  KeyEvent event;
  KeyMode mode;
  KeyCommand command;
};

TEST(Keys, LookupByModeAndModifier) {
  KeyEvent none{};
  none.key_type = KEY_NONE;
  // A control letter arrives as its place in the alphabet, so Ctrl-A is 1 and Ctrl-X is 24. The
  // mode matters as much as the event: byte 8 erases in the prompt but gives CMD_NONE in the text.
  // Looking up in KEYS_ALL finds only what is bound in every mode, so Ctrl-Q gives CMD_QUIT there
  // while Ctrl-S, a key of the text, gives CMD_NONE.
  LookupCase cases[] = {
      {"a letter", key_char('a'), KEYS_TEXT, CMD_INSERT},
      {"a space", key_char(' '), KEYS_TEXT, CMD_INSERT},
      {"a multi-byte character", utf8_char("é"), KEYS_TEXT, CMD_INSERT},
      {"an emoji in the prompt", utf8_char("😀"), KEYS_PROMPT, CMD_INSERT},
      {"Tab", key_char('\t'), KEYS_TEXT, CMD_INDENT},
      {"CR", key_char('\r'), KEYS_TEXT, CMD_NEWLINE},
      {"LF", key_char('\n'), KEYS_TEXT, CMD_NEWLINE},
      {"Enter in the prompt", key_char('\r'), KEYS_PROMPT, CMD_ACCEPT},
      {"Backspace", key_char(127), KEYS_TEXT, CMD_ERASE_BACK},
      {"Ctrl-H in the text", key_char(8), KEYS_TEXT, CMD_NONE},
      {"Ctrl-H in the prompt", key_char(8), KEYS_PROMPT, CMD_ERASE_BACK},
      {"Ctrl-Backspace in the prompt", key_special(SK_BACKSPACE, MOD_CTRL), KEYS_PROMPT, CMD_ERASE_BACK},
      {"Esc in the text", key_char(27), KEYS_TEXT, CMD_DESELECT},
      {"Esc in the prompt", key_char(27), KEYS_PROMPT, CMD_CANCEL},
      {"Home", key_special(SK_HOME), KEYS_TEXT, CMD_LINE_START},
      {"Shift-Home", key_special(SK_HOME, MOD_SHIFT), KEYS_TEXT, CMD_LINE_START},
      {"Alt-End", key_special(SK_END, MOD_ALT), KEYS_TEXT, CMD_LINE_END},
      {"Ctrl-Home", key_special(SK_HOME, MOD_CTRL), KEYS_TEXT, CMD_TEXT_START},
      {"Ctrl-Alt-End", key_special(SK_END, MOD_CTRL_ALT), KEYS_TEXT, CMD_TEXT_END},
      {"Ctrl-Left", key_special(SK_LEFT, MOD_CTRL), KEYS_TEXT, CMD_WORD_LEFT},
      {"Shift-Ctrl-Right", key_special(SK_RIGHT, MOD_CTRL | MOD_SHIFT), KEYS_TEXT, CMD_WORD_RIGHT},
      {"Shift-Left", key_special(SK_LEFT, MOD_SHIFT), KEYS_TEXT, CMD_LEFT},
      {"Alt-Left moves alike", key_special(SK_LEFT, MOD_ALT), KEYS_TEXT, CMD_LEFT},
      {"Alt-Up", key_special(SK_UP, MOD_ALT), KEYS_TEXT, CMD_MOVE_UP},
      {"Shift-Alt-Down", key_special(SK_DOWN, MOD_ALT | MOD_SHIFT), KEYS_TEXT, CMD_MOVE_DOWN},
      {"Ctrl-Up moves", key_special(SK_UP, MOD_CTRL), KEYS_TEXT, CMD_UP},
      {"Ctrl-Alt-Up is no key", key_special(SK_UP, MOD_CTRL_ALT), KEYS_TEXT, CMD_NONE},
      {"Shift-Ctrl-Home", key_special(SK_HOME, MOD_CTRL | MOD_SHIFT), KEYS_TEXT, CMD_TEXT_START},
      {"Ctrl-Delete", key_special(SK_DELETE, MOD_CTRL), KEYS_TEXT, CMD_ERASE_WORD_FORWARD},
      {"Alt-Backspace", key_special(SK_BACKSPACE, MOD_ALT), KEYS_TEXT, CMD_ERASE_WORD_BACK},
      {"Ctrl-Backspace", key_special(SK_BACKSPACE, MOD_CTRL), KEYS_TEXT, CMD_ERASE_WORD_BACK},
      {"Shift-Tab", key_special(SK_BACKTAB), KEYS_TEXT, CMD_DEDENT},
      {"Ctrl-Space", key_char(0), KEYS_TEXT, CMD_MARK},
      {"Ctrl-X", key_char(24), KEYS_TEXT, CMD_CUT},
      {"Ctrl-K", key_char(11), KEYS_TEXT, CMD_CUT},
      {"Ctrl-C", key_char(3), KEYS_TEXT, CMD_COPY},
      {"Ctrl-C is no key of every mode", key_char(3), KEYS_ALL, CMD_NONE},
      {"Ctrl-V", key_char(22), KEYS_TEXT, CMD_CLIP_PASTE},
      {"Ctrl-D", key_char(4), KEYS_TEXT, CMD_DUPLICATE},
      {"Ctrl-Z, every mode's", key_char(26), KEYS_ALL, CMD_SIGNAL},
      {"Ctrl-\\, every mode's", key_char(28), KEYS_ALL, CMD_SIGNAL},
      {"Ctrl-X in the prompt", key_char(24), KEYS_PROMPT, CMD_NONE},
      {"Shift-Delete", key_special(SK_DELETE, MOD_SHIFT), KEYS_TEXT, CMD_ERASE_FORWARD},
      {"Alt-Delete", key_special(SK_DELETE, MOD_ALT), KEYS_TEXT, CMD_ERASE_FORWARD},
      {"PgDn", key_special(SK_PAGE_DOWN), KEYS_TEXT, CMD_PAGE_DOWN},
      {"Left in the prompt", key_special(SK_LEFT), KEYS_PROMPT, CMD_LEFT},
      {"Ctrl-Home in the prompt", key_special(SK_HOME, MOD_CTRL), KEYS_PROMPT, CMD_LINE_START},
      {"Up in the prompt", key_special(SK_UP), KEYS_PROMPT, CMD_UP},
      {"PgUp in the prompt", key_special(SK_PAGE_UP), KEYS_PROMPT, CMD_NONE},
      {"an unnamed special key", key_special(SK_OTHER), KEYS_TEXT, CMD_NONE},
      {"a mouse report", mouse(), KEYS_TEXT, CMD_MOUSE},
      {"a mouse report in the prompt", mouse(), KEYS_PROMPT, CMD_NONE},
      {"a paste", key_paste("x"), KEYS_TEXT, CMD_PASTE},
      {"a paste in the prompt", key_paste("x"), KEYS_PROMPT, CMD_PASTE},
      {"Ctrl-S", key_char(19), KEYS_TEXT, CMD_SAVE},
      {"Ctrl-S in the prompt", key_char(19), KEYS_PROMPT, CMD_NONE},
      {"Ctrl-F", key_char(6), KEYS_TEXT, CMD_FIND},
      {"Ctrl-N in the prompt", key_char(14), KEYS_PROMPT, CMD_FIND_NEXT},
      {"Ctrl-P", key_char(16), KEYS_TEXT, CMD_FIND_PREV},
      {"Ctrl-Q in the text", key_char(17), KEYS_TEXT, CMD_QUIT},
      {"Ctrl-Q in the prompt", key_char(17), KEYS_PROMPT, CMD_QUIT},
      {"Ctrl-Q, every mode's", key_char(17), KEYS_ALL, CMD_QUIT},
      {"Ctrl-L, every mode's", key_char(12), KEYS_ALL, CMD_REPAINT},
      {"Ctrl-S is no key of every mode", key_char(19), KEYS_ALL, CMD_NONE},
      {"a letter is no key of every mode", key_char('q'), KEYS_ALL, CMD_NONE},
      {"Ctrl-A", key_char(1), KEYS_TEXT, CMD_SELECT_ALL},
      {"Ctrl-B", key_char(2), KEYS_TEXT, CMD_NONE},
      {"Ctrl-G", key_char(7), KEYS_TEXT, CMD_GOTO},
      {"Ctrl-E", key_char(5), KEYS_TEXT, CMD_REPLACE},
      {"Ctrl-_ is Ctrl-/", key_char(31), KEYS_TEXT, CMD_COMMENT},
      {"Ctrl-]", key_char(29), KEYS_TEXT, CMD_MATCH_BRACKET},
      {"F1", key_special(SK_F1), KEYS_TEXT, CMD_HELP},
      {"F1 in the help", key_special(SK_F1), KEYS_HELP, CMD_CANCEL},
      {"y at a match", key_char('y'), KEYS_CONFIRM, CMD_YES},
      {"Y is no answer", key_char('Y'), KEYS_CONFIRM, CMD_NONE},
      {"q in the help", key_char('q'), KEYS_HELP, CMD_CANCEL},
      {"q in the text", key_char('q'), KEYS_TEXT, CMD_INSERT},
      {"no event", none, KEYS_TEXT, CMD_NONE},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a mismatch and lets the release
  // loop below be reached.
  for (const LookupCase &c : cases) EXPECT_EQ(key_command(c.event, c.mode), c.command) << c.name;
  for (LookupCase &c : cases) release_event(&c.event);
}

// Whether both rows could take one event in one mode.
bool overlap(const KeyBinding &a, const KeyBinding &b) {
  // KEYS_ALL meets any mode, so a row of every mode is also compared with the rows of each single
  // mode.
  bool modes = a.mode == b.mode || a.mode == KEYS_ALL || b.mode == KEYS_ALL;
  if (!modes || a.kind != b.kind || a.code != b.code) return false;
  // Only special keys are told apart by modifiers here; for other kinds the same code in meeting
  // modes is already a clash.
  if (a.kind != KK_SPECIAL) return true;
  // Tries each combination of three modifier bits, 0 to 7. Two rows may share a special key as
  // long as no single value suits both.
  for (uint8_t modifier = 0; modifier < 8; modifier++)
    if (modifiers_take(a.modifiers, modifier) && modifiers_take(b.modifiers, modifier)) return true;
  return false;
}

// A row that another before it takes all the events of would never run.
TEST(Keys, NoRowHidesAnother) {
  std::span<const KeyBinding> table = key_table();
  // Each pair is compared once, which is enough because overlap gives the same answer either way
  // round. Even a partial overlap fails, so the order of rows never has to settle which of two
  // commands runs.
  for (size_t i = 0; i < table.size(); i++)
    for (size_t j = i + 1; j < table.size(); j++)
      EXPECT_FALSE(overlap(table[i], table[j]))
          << table[i].help->keys << " (row " << i << ") and " << table[j].help->keys << " (row " << j << ")";
}

// The section of the help a row's line is in: the text's (with every
// mode's), the prompts', Replace's question's, or the help screen's.
KeyMode section_of(const KeyBinding &binding) { return binding.mode == KEYS_ALL ? KEYS_TEXT : binding.mode; }

// The keys of each help section, each help line once, in the table's order.
std::vector<std::string> table_keys(KeyMode section) {
  std::vector<std::string> keys;
  const KeyHelp *last = nullptr;
  for (const KeyBinding &binding : key_table()) {
    // Neighbouring rows that share one KeyHelp are one line of the help. Rows of other sections
    // leave last alone, so they do not break such a run.
    if (section_of(binding) != section || binding.help == last) continue;
    last = binding.help;
    // Separate KeyHelp records with the same keys text also count once when they follow each other
    // within the section.
    if (keys.empty() || keys.back() != binding.help->keys) keys.push_back(binding.help->keys);
  }
  return keys;
}

// The first cells of README's table under header, in order.
std::vector<std::string> readme_keys(const std::string &header) {
  std::ifstream readme(KNOT_SOURCE_DIR "/README.md");
  std::vector<std::string> keys;
  std::string line;
  bool in_table = false;
  while (std::getline(readme, line)) {
    // The header must match the whole line, and a blank line ends the table. For "| Ctrl-S | save
    // |" the search from index 2 finds " |" at 8, so substr(2, 6) yields "Ctrl-S". If the header
    // is missing the result is empty.
    if (line == header) in_table = true;
    else if (in_table && line.empty()) break;
    else if (in_table && line.rfind("|---", 0) != 0) keys.push_back(line.substr(2, line.find(" |", 2) - 2));
  }
  return keys;
}

std::string knot_help(const char *option = "--help") {
  std::string out;
  // Only standard output is captured. If the pipe cannot be opened the empty result makes the
  // search for the section titles fail.
  FILE *pipe = popen((std::string(KNOT_BINARY " ") + option).c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // Reading to the end comes first, then pclose waits for the program and gives its status; 0
  // means a normal exit with code 0.
  EXPECT_EQ(pclose(pipe), 0);
  return out;
}

// Each help line shows in `knot --help` in its section, and README's tables
// list the same keys in the same order.
TEST(Keys, HelpAndReadmeListEveryKey) {
  std::string help = knot_help();
  EXPECT_EQ(knot_help("-h"), help);
  struct Section {
    KeyMode mode;
    const char *help_title;
    const char *readme_header;
  };
  const Section sections[] = {
      {KEYS_TEXT, "\nkeys:\n", "| key | effect |"},
      {KEYS_PROMPT, "\nkeys in a prompt (Find, Replace, With, Go to):\n", "| key in a prompt | effect |"},
      {KEYS_CONFIRM, "\nkeys at each match Replace asks about:\n", "| key at a match Replace asks about | effect |"},
      {KEYS_HELP, "\nkeys in the help:\n", "| key in the help | effect |"},
  };
  // One slot more than there are sections: section i covers starts[i] up to starts[i + 1], and the
  // last slot holds the end of the help.
  size_t starts[std::size(sections) + 1];
  for (size_t i = 0; i < std::size(sections); i++) {
    // The newlines around each title make it match a whole line, so "keys:" is not found inside a
    // longer title.
    starts[i] = help.find(sections[i].help_title);
    ASSERT_NE(starts[i], std::string::npos) << sections[i].help_title << " in " << help;
    // The ranges work only if the titles come in the order of sections, so the test stops here if
    // they do not.
    if (i > 0) {
      ASSERT_GT(starts[i], starts[i - 1]);
    }
  }
  starts[std::size(sections)] = help.size();
  for (const KeyBinding &binding : key_table()) {
    // The search ends because section_of returns one of the modes listed in sections; a new mode
    // needs an entry there too.
    size_t i = 0;
    while (sections[i].mode != section_of(binding)) i++;
    // The leading newline and indent tie the keys to the start of a line, and the two spaces after
    // them keep a name from matching a longer one that begins alike.
    std::string line = "\n  " + std::string(binding.help->keys) + "  ";
    // The same keys may be listed in several sections, so the search starts at this one and a hit
    // at or past the next title does not count.
    size_t at = help.find(line, starts[i]);
    EXPECT_TRUE(at != std::string::npos && at < starts[i + 1])
        << binding.help->keys << " is not in its section of --help";
  }
  for (const Section &section : sections)
    EXPECT_EQ(readme_keys(section.readme_header), table_keys(section.mode)) << section.readme_header;
}

} // namespace
