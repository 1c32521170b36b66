// The prompt's line: motion and erasing by grapheme cluster, insertion, the
// history Up and Down walk, and Find's prompt editing its pattern with them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor.h"
#include "keys.h"
#include "prompt_line.h"
#include "tmux_session.h"
#include "view_fixture.h"

namespace {

// Three bytes, so a step over it must move the cursor by three. CODER below takes eleven: four,
// three and four.
const std::string E_ACUTE = "e\xCC\x81";                                  // e and U+0301, one cluster
const std::string CODER = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"; // woman, ZWJ, laptop: one cluster

// A line from text with "|" where the cursor stands.
PromptLine marked(const std::string &text) {
  // The text must hold a "|": without one find gives npos and erase throws. The cursor is a byte
  // offset, and once the mark is erased it stands at the byte that followed it.
  PromptLine line;
  line.cursor = text.find('|');
  line.text = text;
  line.text.erase(line.cursor, 1);
  return line;
}

// The reverse of marked(), so a single comparison checks both text and cursor. It works on a copy,
// and a cursor past the end makes insert throw.
std::string mark(const PromptLine &line) {
  std::string text = line.text;
  return text.insert(line.cursor, "|");
}

// Runs the keys of script in the prompt's mode of the key table.
PromptEdit press(PromptLine *line, const std::string &script) {
  // Only the last key's result is returned. An empty script runs no key and gives
  // PROMPT_UNCHANGED.
  PromptEdit last = PROMPT_UNCHANGED;
  for (KeyEvent &event : keys(script)) {
    last = prompt_line_command(line, key_command(event, KEYS_PROMPT), key_text(event));
    // Released only after the command has run, since the command is given the text of this event.
    release_event(&event);
  }
  return last;
}

// before and after carry a "|" at the cursor. A script may hold several keys, but edit is checked
// for the last one alone.
struct EditCase {
  const char *name;
  std::string before;
  std::string keys;
  std::string after;
  PromptEdit edit; // what the last key did
};

TEST(PromptLine, EditsByCluster) {
  // A letter typed before a mark forms one cluster with it, and the cursor cannot stand inside
  // that, so it ends before the cluster and not after the letter. The malformed byte is written as
  // two literals because the b would otherwise be read as part of the \xFF escape. Editing in the
  // middle goes from abc| to a|bc, then the accented letter goes in, Right passes b and Backspace
  // takes it, which leaves c after the cursor.
  const EditCase cases[] = {
      {"Left over a combining mark", "x" + E_ACUTE + "|y", "<Left>", "x|" + E_ACUTE + "y", PROMPT_MOVED},
      {"Right over a combining mark", "x|" + E_ACUTE + "y", "<Right>", "x" + E_ACUTE + "|y", PROMPT_MOVED},
      {"Backspace takes the letter and its mark", "x" + E_ACUTE + "|y", "<BS>", "x|y", PROMPT_CHANGED},
      {"Ctrl-H too", "x" + E_ACUTE + "|", "<^H>", "x|", PROMPT_CHANGED},
      {"Delete takes the letter and its mark", "x|" + E_ACUTE + "y", "<Del>", "x|y", PROMPT_CHANGED},
      {"Left over a ZWJ sequence", "a" + CODER + "|b", "<Left>", "a|" + CODER + "b", PROMPT_MOVED},
      {"Right over a ZWJ sequence", "a|" + CODER + "b", "<S-Right>", "a" + CODER + "|b", PROMPT_MOVED},
      {"Backspace takes a ZWJ sequence whole", "a" + CODER + "|b", "<BS>", "a|b", PROMPT_CHANGED},
      {"Delete takes a ZWJ sequence whole", "a|" + CODER + "b", "<Del>", "a|b", PROMPT_CHANGED},
      {"Home", "ab|c", "<Home>", "|abc", PROMPT_MOVED},
      {"End", "a|bc", "<End>", "abc|", PROMPT_MOVED},
      {"Left at the start", "|ab", "<Left>", "|ab", PROMPT_UNCHANGED},
      {"Right at the end", "ab|", "<Right>", "ab|", PROMPT_UNCHANGED},
      {"Backspace at the start", "|ab", "<BS>", "|ab", PROMPT_UNCHANGED},
      {"Delete at the end", "ab|", "<Del>", "ab|", PROMPT_UNCHANGED},
      {"typing at the cursor", "a|c", "b", "ab|c", PROMPT_CHANGED},
      {"a mark typed after its letter", "e|x", "\xCC\x81", E_ACUTE + "|x", PROMPT_CHANGED},
      {"a letter typed before a mark joins it", "|\xCC\x81x", "e", "|" + E_ACUTE + "x", PROMPT_CHANGED},
      {"a paste at the cursor", "a|b", "<Paste>x" + CODER + "</Paste>", "ax" + CODER + "|b", PROMPT_CHANGED},
      {"a malformed byte is a cluster",
       "a|\xFF"
       "b",
       "<Del>", "a|b", PROMPT_CHANGED},
      {"editing in the middle", "abc|", "<Left><Left>" + E_ACUTE + "<Right><BS>", "a" + E_ACUTE + "|c", PROMPT_CHANGED},
      {"a key of no edit", "a|b", "<^S>", "a|b", PROMPT_UNCHANGED},
  };
  for (const EditCase &c : cases) {
    PromptLine line = marked(c.before);
    PromptEdit edit = press(&line, c.keys);
    EXPECT_EQ(mark(line), c.after) << c.name;
    EXPECT_EQ(edit, c.edit) << c.name;
  }
}

TEST(PromptLine, UpAndDownWalkTheHistory) {
  PromptLine line;
  // The second "two" repeats the newest entry and the last line is empty, so neither is added.
  for (const char *entered : {"one", "two", "two", ""}) {
    // Clearing empties the line but must leave the history, which grows over these rounds.
    prompt_line_clear(&line);
    press(&line, entered);
    prompt_line_remember(&line);
  }
  EXPECT_EQ(line.history, (std::vector<std::string>{"one", "two"})) << "the same twice, or nothing, is kept once";
  prompt_line_clear(&line);
  // The cursor is left between d and r. The walk brings the text back with the cursor at its end,
  // as "dr|".
  press(&line, "dr<Left>");
  struct Step {
    const char *keys;
    const char *after;
    PromptEdit edit;
  };
  // Each step starts from the line the one before left, so their order matters. After two is
  // edited to twx, Up gives two again and not one: the walk starts anew from the newest entry, and
  // Down returns to twx.
  const Step steps[] = {
      {"<Up>", "two|", PROMPT_CHANGED},
      {"<Up>", "one|", PROMPT_CHANGED},
      {"<Up>", "one|", PROMPT_UNCHANGED}, // the oldest
      {"<Down>", "two|", PROMPT_CHANGED},
      {"<Down>", "dr|", PROMPT_CHANGED}, // what was typed comes back
      {"<Down>", "dr|", PROMPT_UNCHANGED},
      {"<Up><BS>x", "twx|", PROMPT_CHANGED}, // an edit makes the entry the line typed
      {"<Up>", "two|", PROMPT_CHANGED},
      {"<Down>", "twx|", PROMPT_CHANGED},
  };
  for (const Step &step : steps) {
    PromptEdit edit = press(&line, step.keys);
    EXPECT_EQ(mark(line), step.after) << step.keys;
    EXPECT_EQ(edit, step.edit) << step.keys;
  }
  // With one and two already there, this makes PROMPT_HISTORY_LIMIT + 7 entries. The seven oldest
  // fall out, one, two and p0 to p4, which leaves p5 in front.
  for (size_t i = 0; i < PROMPT_HISTORY_LIMIT + 5; i++) {
    prompt_line_clear(&line);
    press(&line, "p" + std::to_string(i));
    prompt_line_remember(&line);
  }
  // Asserted first because front() and back() need a history that is not empty.
  ASSERT_EQ(line.history.size(), PROMPT_HISTORY_LIMIT);
  EXPECT_EQ(line.history.front(), "p5");
  EXPECT_EQ(line.history.back(), "p" + std::to_string(PROMPT_HISTORY_LIMIT + 4));
}

// The "|" in before and after is the cursor in the edited text, not the one in the prompt, which
// the cursor field gives.
struct FindPromptCase {
  const char *name;
  std::string before;
  std::string keys;
  std::string after;
  std::string message;
  int64_t cursor; // the message row's cursor byte
};

// Find's prompt edits its pattern with the line, searches when the pattern
// changes, and stands the terminal cursor where the line's cursor is.
TEST(PromptLine, FindPromptEditsItsPattern) {
  // "Find: " takes six bytes, so the cursor byte is six plus the offset in the pattern: 7 after
  // the c of cab, 9 after all of it, 6 on an empty line.
  const FindPromptCase cases[] = {
      {"Home, then typing before the pattern", "|ab cab", "<^F>ab<Home>c", "ab |cab", "Find: cab  (1 of 1)", 7},
      {"a move searches nothing new", "|ab cab", "<^F>cab<Left><Left>", "ab |cab", "Find: cab  (1 of 1)", 7},
      {"Delete under the cursor", "|ab cab", "<^F>cxab<Home><Right><Del>", "ab |cab", "Find: cab  (1 of 1)", 7},
      {"Backspace takes a combining mark's cluster", "|e" + E_ACUTE, "<^F>e" + E_ACUTE + "<BS>", "|e" + E_ACUTE,
       "Find: e  (1 of 2)", 7},
      {"Up brings the last pattern back", "|ab cab", "<^F>cab<CR><^F><Up>", "ab |cab", "Find: cab  (1 of 1)", 9},
      {"Up, then Down back to the empty line", "|ab cab", "<^F>cab<CR><^F><Up><Down>", "ab |cab", "Find: ", 6},
  };
  for (const FindPromptCase &c : cases) {
    // The :: below picks the global press, which drives an editor, over the one above, which
    // drives a bare line. The search is then run until it is no longer busy, so the message holds
    // its final count.
    EditorPtr editor = make_marked_editor(c.before, {5, 40});
    ::press(editor.get(), c.keys);
    while (find_busy(editor.get())) find_work(editor.get());
    EXPECT_EQ(marked_text(editor.get()), c.after) << c.name;
    EXPECT_EQ(editor->message.text, c.message) << c.name;
    EXPECT_EQ(editor->message.cursor, c.cursor) << c.name;
  }
}

// In the real binary under tmux: the terminal cursor follows the prompt's
// cursor, a character goes in where it stands, and Up brings the last
// pattern back.
TEST(PromptLine, EndToEndInTmux) {
  // Six rows, so the prompt is on row 5, counted from 0.
  KnotInTmux s("cab ab\nzz\n", 40, 6);
  ASSERT_TRUE(s.shows(0, "cab ab"));
  s.key("C-f");
  s.type("ab");
  ASSERT_TRUE(s.shows(5, "Find: ab  (1 of 2)"));
  s.key("Left");
  // Column 7 is the six of "Find: " and one letter of the pattern. The screen changes some time
  // after the key is sent, so the test polls for it.
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "5 7"; }));
  s.key("Home");
  s.type("c");
  ASSERT_TRUE(s.shows(5, "Find: cab  (1 of 1)"));
  // This is the same place as before Home, so the position alone would prove nothing. The wait for
  // "Find: cab" above shows that both keys have been handled.
  EXPECT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "5 7"; }));
  s.key("Enter");
  // The search has moved to cab at the start of the text, and Enter gives the cursor back to it.
  ASSERT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "0 0"; }));
  s.key("C-f");
  ASSERT_TRUE(s.shows(5, "Find:"));
  s.key("Up");
  EXPECT_TRUE(s.shows(5, "Find: cab  (1 of 1)"));
  EXPECT_TRUE(s.wait_for([&] { return s.query("#{cursor_y} #{cursor_x}") == "5 9"; }));
}

} // namespace
