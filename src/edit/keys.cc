// The key table, its lookup and the help made from it.
#include "keys.h"

#include <algorithm>
#include <cstring>

namespace {

// Maps key events to editor commands and builds the key help from the same constant table, so a
// row serves both. A lookup walks the rows in order and returns the command of the first one that
// has the right mode and that takes accepts. takes relies on is_character to tell typed text from
// control bytes, and on modifiers_take for special keys. The help walks the same rows by mode and
// prints a help line shared by several rows once in a section. The table is fixed at compile time,
// so the functions share no changing state and may be called in any order.
constexpr char BYTE_CTRL_A = 1;
// A control byte is the letter's ASCII code with its top three bits cleared: 'C' is 0x43, which
// leaves 3. key_name goes the other way by adding '@' (64).
constexpr char BYTE_CTRL_C = 3;
constexpr char BYTE_CTRL_D = 4;
constexpr char BYTE_CTRL_K = 11;
constexpr char BYTE_CTRL_E = 5;
constexpr char BYTE_CTRL_G = 7;
// Terminals send Ctrl-/ as Ctrl-_ (and Ctrl-] as GS).
constexpr char BYTE_CTRL_UNDERSCORE = 31;
// The same rule holds for the signs after Z: ']' is 0x5D and gives 29, the backslash is 0x5C and
// gives 28.
constexpr char BYTE_CTRL_BRACKET = 29;
constexpr char BYTE_CTRL_L = 12;
constexpr char BYTE_CTRL_Q = 17;
constexpr char BYTE_CTRL_V = 22;
constexpr char BYTE_CTRL_X = 24;
constexpr char BYTE_CTRL_Z = 26;
constexpr char BYTE_CTRL_BACKSLASH = 28;

// --- the help lines ---

constexpr KeyHelp PRINTABLE = {"printable characters", "inserted at the cursor, or over the selection"};
constexpr KeyHelp TAB = {"Tab", "inserts the file's indent: a tab, or spaces"};
// The newline carries no padding of its own; add_section indents what follows it to the effects
// column, so spaces added here would push the second line out of place.
constexpr KeyHelp ENTER = {"Enter", "inserts the line's own line end, keeping its indentation\n"
                                    "(one unit deeper after a line that opens a block)"};
constexpr KeyHelp BACKSPACE = {"Backspace", "deletes the cluster before the cursor, or the selection"};
constexpr KeyHelp DELETE = {"Delete", "deletes the cluster under the cursor, or the selection"};
constexpr KeyHelp ARROWS = {"arrows", "move by cluster and by line"};
constexpr KeyHelp HOME_END = {"Home / End", "the start / end of the line"};
constexpr KeyHelp CTRL_HOME_END = {"Ctrl-Home / Ctrl-End", "the start / end of the text"};
constexpr KeyHelp PAGE = {"PgUp / PgDn", "one view height up / down"};
constexpr KeyHelp WORDS = {"Ctrl-Left / Ctrl-Right", "move by word"};
constexpr KeyHelp WORD_ERASE = {"Alt-Backspace / Ctrl-Delete", "delete the word before / after the cursor\n"
                                                               "(Ctrl-Backspace too, where it is not Backspace)"};
constexpr KeyHelp MARK = {"Shift+motion, Ctrl-Space",
                          "select: Shift with any motion above extends the selection;\n"
                          "after Ctrl-Space (the mark) motions select until Esc or an edit"};
constexpr KeyHelp SELECT_ALL = {"Ctrl-A", "selects all"};
constexpr KeyHelp DESELECT = {"Esc", "drops the selection"};
constexpr KeyHelp MOUSE = {"mouse", "click: the cursor there; drag: select (past the top or bottom\n"
                                    "row it scrolls); double / triple click: a word / a line;\n"
                                    "wheel: scroll 3 rows; Shift with a drag: the terminal's own selection"};
constexpr KeyHelp CUT = {"Ctrl-X or Ctrl-K", "cut the selection, or the line when nothing is selected\n"
                                             "(lines cut one after another make one clip)"};
constexpr KeyHelp COPY = {"Ctrl-C", "copy the selection; with nothing selected, interrupt"};
constexpr KeyHelp CLIP_PASTE = {"Ctrl-V", "paste the clip (a clip of whole lines at the start of the line);\n"
                                          "cuts and copies go to the system clipboard too (OSC 52)"};
// These are the longest keys in the table, 32 characters, so they set the effects column for all
// sections: 32 + 2 = 34. A longer text here or in another line that a row uses moves every effect
// to the right.
constexpr KeyHelp INDENT = {"Tab / Shift-Tab with a selection", "indent / dedent its lines"};
constexpr KeyHelp DUPLICATE = {"Ctrl-D", "duplicate the line, or the selection"};
constexpr KeyHelp MOVE = {"Alt-Up / Alt-Down", "move the line, or the selected lines, up / down"};
constexpr KeyHelp SAVE = {"Ctrl-S", "save"};
constexpr KeyHelp UNDO_REDO = {"Ctrl-U / Ctrl-R", "undo / redo (the selection comes back too)"};
constexpr KeyHelp PASTE = {"a paste", "inserted as one edit"};
constexpr KeyHelp FIND = {"Ctrl-F", "find (a PCRE2 pattern; Enter keeps, Esc goes back)"};
// Rows of both the text and the prompt point here, so the line shows up in both sections of the
// help; its wording has to fit both.
constexpr KeyHelp NEXT_PREV = {"Ctrl-N / Ctrl-P", "the next / previous match"};
constexpr KeyHelp FOLD = {"Ctrl-T", "fold or unfold the block under the cursor"};
constexpr KeyHelp REPLACE = {"Ctrl-E", "replace (a pattern as Find's, then With:; $1, ${name}, $0, $$)"};
constexpr KeyHelp GOTO = {"Ctrl-G", "go to line[:column]"};
constexpr KeyHelp COMMENT = {"Ctrl-/ (Ctrl-_)", "comment or uncomment the line (or the selected lines)"};
constexpr KeyHelp BRACKET = {"Ctrl-]", "the bracket matching the one at the cursor"};
constexpr KeyHelp HELP = {"F1", "these keys (Esc goes back)"};
constexpr KeyHelp REPAINT = {"Ctrl-L", "repaint the screen"};
constexpr KeyHelp SIGNALS = {"Ctrl-Z / Ctrl-\\", "suspend (fg resumes) / quit as the signal does"};
constexpr KeyHelp QUIT = {"Ctrl-Q", "quit"};

// The prompt has its own lines where the same key has another effect: a typed character goes to
// the pattern here, not to the text.
constexpr KeyHelp PROMPT_PRINTABLE = {"printable characters", "added to the pattern"};
constexpr KeyHelp PROMPT_PASTE = {"a paste", "added to the pattern"};
constexpr KeyHelp PROMPT_BACKSPACE = {"Backspace", "deletes the cluster before the cursor"};
constexpr KeyHelp PROMPT_DELETE = {"Delete", "deletes the cluster under the cursor"};
constexpr KeyHelp PROMPT_LEFT_RIGHT = {"Left / Right", "move by cluster"};
constexpr KeyHelp PROMPT_HOME_END = {"Home / End", "the start / end of the pattern"};
constexpr KeyHelp PROMPT_UP_DOWN = {"Up / Down", "the patterns entered before: older / newer"};
constexpr KeyHelp PROMPT_ENTER = {"Enter", "keeps the cursor at the match and the pattern in force"};
constexpr KeyHelp PROMPT_ESC = {"Esc", "puts the cursor back and drops the pattern"};

constexpr KeyHelp CONFIRM_YES = {"y", "replaces this match and goes on"};
constexpr KeyHelp CONFIRM_NO = {"n", "skips it"};
constexpr KeyHelp CONFIRM_ALL = {"a", "replaces it and all the rest"};
constexpr KeyHelp CONFIRM_STOP = {"Esc / q", "stops"};

constexpr KeyHelp HELP_SCROLL = {"Up / Down, PgUp / PgDn", "scroll"};
constexpr KeyHelp HELP_CLOSE = {"Esc / q / F1", "back to the text"};

// The cast makes code an unsigned byte, the form takes compares with. The row keeps the address of
// help, so the argument must be an object with static storage, like the constants above; a
// temporary would not do for a constexpr table.
constexpr KeyBinding row(char byte, KeyMode mode, KeyCommand command, const KeyHelp &help) {
  return KeyBinding{KK_BYTE, static_cast<uint8_t>(byte), MODS_ANY, mode, command, &help};
}
// The one builder that asks for modifiers, because takes looks at them for KK_SPECIAL rows alone;
// the other builders fill in MODS_ANY, which has no effect there.
constexpr KeyBinding special(SpecialKey key, KeyModifiers modifiers, KeyMode mode, KeyCommand command,
                             const KeyHelp &help) {
  return KeyBinding{KK_SPECIAL, key, modifiers, mode, command, &help};
}
// The match is by exact byte, so case counts: a row for 'y' (0x79) does not take 'Y' (0x59).
constexpr KeyBinding letter(char c, KeyMode mode, KeyCommand command, const KeyHelp &help) {
  return KeyBinding{KK_LETTER, static_cast<uint8_t>(c), MODS_ANY, mode, command, &help};
}
// For the kinds that take a whole class of events; the code 0 is a filler that takes does not read
// for them.
constexpr KeyBinding kind(KeyKind kind, KeyMode mode, KeyCommand command, const KeyHelp &help) {
  return KeyBinding{kind, 0, MODS_ANY, mode, command, &help};
}

// The order matters twice: it is the order of the help lines, and the first row that fits wins the
// lookup. The KEYS_ALL rows stand before those of the prompt, the confirm question and the help,
// so a row added further down for Ctrl-L, say, would never be reached. Rows for one special key in
// one mode must split the modifiers between them: Left has MODS_NO_CTRL and MODS_CTRL, which cover
// all cases, while Up has MODS_NO_ALT and MODS_ALT, which leave Ctrl-Alt-Up without a command.
constexpr KeyBinding KEY_TABLE[] = {
    kind(KK_CHARACTER, KEYS_TEXT, CMD_INSERT, PRINTABLE),
    row(BYTE_TAB, KEYS_TEXT, CMD_INDENT, TAB),
    row(BYTE_CR, KEYS_TEXT, CMD_NEWLINE, ENTER),
    row(BYTE_LF, KEYS_TEXT, CMD_NEWLINE, ENTER),
    row(BYTE_BACKSPACE, KEYS_TEXT, CMD_ERASE_BACK, BACKSPACE),
    special(SK_DELETE, MODS_NO_CTRL, KEYS_TEXT, CMD_ERASE_FORWARD, DELETE),
    special(SK_UP, MODS_NO_ALT, KEYS_TEXT, CMD_UP, ARROWS),
    special(SK_DOWN, MODS_NO_ALT, KEYS_TEXT, CMD_DOWN, ARROWS),
    special(SK_LEFT, MODS_NO_CTRL, KEYS_TEXT, CMD_LEFT, ARROWS),
    special(SK_RIGHT, MODS_NO_CTRL, KEYS_TEXT, CMD_RIGHT, ARROWS),
    special(SK_HOME, MODS_NO_CTRL, KEYS_TEXT, CMD_LINE_START, HOME_END),
    special(SK_END, MODS_NO_CTRL, KEYS_TEXT, CMD_LINE_END, HOME_END),
    special(SK_HOME, MODS_CTRL, KEYS_TEXT, CMD_TEXT_START, CTRL_HOME_END),
    special(SK_END, MODS_CTRL, KEYS_TEXT, CMD_TEXT_END, CTRL_HOME_END),
    special(SK_PAGE_UP, MODS_ANY, KEYS_TEXT, CMD_PAGE_UP, PAGE),
    special(SK_PAGE_DOWN, MODS_ANY, KEYS_TEXT, CMD_PAGE_DOWN, PAGE),
    special(SK_LEFT, MODS_CTRL, KEYS_TEXT, CMD_WORD_LEFT, WORDS),
    special(SK_RIGHT, MODS_CTRL, KEYS_TEXT, CMD_WORD_RIGHT, WORDS),
    special(SK_BACKSPACE, MODS_ANY, KEYS_TEXT, CMD_ERASE_WORD_BACK, WORD_ERASE),
    special(SK_DELETE, MODS_CTRL, KEYS_TEXT, CMD_ERASE_WORD_FORWARD, WORD_ERASE),
    // Shift with the motions above: their commands read it from the event.
    row(BYTE_CTRL_SPACE, KEYS_TEXT, CMD_MARK, MARK),
    row(BYTE_CTRL_A, KEYS_TEXT, CMD_SELECT_ALL, SELECT_ALL),
    row(BYTE_ESC, KEYS_TEXT, CMD_DESELECT, DESELECT),
    kind(KK_MOUSE, KEYS_TEXT, CMD_MOUSE, MOUSE),
    row(BYTE_CTRL_X, KEYS_TEXT, CMD_CUT, CUT),
    row(BYTE_CTRL_K, KEYS_TEXT, CMD_CUT, CUT),
    row(BYTE_CTRL_C, KEYS_TEXT, CMD_COPY, COPY),
    row(BYTE_CTRL_V, KEYS_TEXT, CMD_CLIP_PASTE, CLIP_PASTE),
    special(SK_BACKTAB, MODS_ANY, KEYS_TEXT, CMD_DEDENT, INDENT),
    row(BYTE_CTRL_D, KEYS_TEXT, CMD_DUPLICATE, DUPLICATE),
    special(SK_UP, MODS_ALT, KEYS_TEXT, CMD_MOVE_UP, MOVE),
    special(SK_DOWN, MODS_ALT, KEYS_TEXT, CMD_MOVE_DOWN, MOVE),
    row(BYTE_CTRL_S, KEYS_TEXT, CMD_SAVE, SAVE),
    row(BYTE_CTRL_U, KEYS_TEXT, CMD_UNDO, UNDO_REDO),
    row(BYTE_CTRL_R, KEYS_TEXT, CMD_REDO, UNDO_REDO),
    kind(KK_PASTE, KEYS_TEXT, CMD_PASTE, PASTE),
    row(BYTE_CTRL_F, KEYS_TEXT, CMD_FIND, FIND),
    row(BYTE_CTRL_N, KEYS_TEXT, CMD_FIND_NEXT, NEXT_PREV),
    row(BYTE_CTRL_P, KEYS_TEXT, CMD_FIND_PREV, NEXT_PREV),
    row(BYTE_CTRL_E, KEYS_TEXT, CMD_REPLACE, REPLACE),
    row(BYTE_CTRL_G, KEYS_TEXT, CMD_GOTO, GOTO),
    row(BYTE_CTRL_T, KEYS_TEXT, CMD_FOLD, FOLD),
    row(BYTE_CTRL_UNDERSCORE, KEYS_TEXT, CMD_COMMENT, COMMENT),
    row(BYTE_CTRL_BRACKET, KEYS_TEXT, CMD_MATCH_BRACKET, BRACKET),
    special(SK_F1, MODS_ANY, KEYS_TEXT, CMD_HELP, HELP),
    // Ctrl-L and Ctrl-Q act at once, before the key's turn in the queue;
    // Ctrl-Z and Ctrl-\ come as keys only under the keyboard protocol, and
    // the input thread raises their signals.
    row(BYTE_CTRL_L, KEYS_ALL, CMD_REPAINT, REPAINT),
    row(BYTE_CTRL_Z, KEYS_ALL, CMD_SIGNAL, SIGNALS),
    row(BYTE_CTRL_BACKSLASH, KEYS_ALL, CMD_SIGNAL, SIGNALS),
    row(BYTE_CTRL_Q, KEYS_ALL, CMD_QUIT, QUIT),

    kind(KK_CHARACTER, KEYS_PROMPT, CMD_INSERT, PROMPT_PRINTABLE),
    kind(KK_PASTE, KEYS_PROMPT, CMD_PASTE, PROMPT_PASTE),
    // Ctrl-H erases too, as some terminals send it for Backspace.
    row(BYTE_BACKSPACE, KEYS_PROMPT, CMD_ERASE_BACK, PROMPT_BACKSPACE),
    row(BYTE_BS, KEYS_PROMPT, CMD_ERASE_BACK, PROMPT_BACKSPACE),
    // So does Backspace with a modifier, and Ctrl-H decoded as one.
    special(SK_BACKSPACE, MODS_ANY, KEYS_PROMPT, CMD_ERASE_BACK, PROMPT_BACKSPACE),
    special(SK_DELETE, MODS_ANY, KEYS_PROMPT, CMD_ERASE_FORWARD, PROMPT_DELETE),
    special(SK_LEFT, MODS_ANY, KEYS_PROMPT, CMD_LEFT, PROMPT_LEFT_RIGHT),
    special(SK_RIGHT, MODS_ANY, KEYS_PROMPT, CMD_RIGHT, PROMPT_LEFT_RIGHT),
    special(SK_HOME, MODS_ANY, KEYS_PROMPT, CMD_LINE_START, PROMPT_HOME_END),
    special(SK_END, MODS_ANY, KEYS_PROMPT, CMD_LINE_END, PROMPT_HOME_END),
    special(SK_UP, MODS_ANY, KEYS_PROMPT, CMD_UP, PROMPT_UP_DOWN),
    special(SK_DOWN, MODS_ANY, KEYS_PROMPT, CMD_DOWN, PROMPT_UP_DOWN),
    row(BYTE_CR, KEYS_PROMPT, CMD_ACCEPT, PROMPT_ENTER),
    row(BYTE_LF, KEYS_PROMPT, CMD_ACCEPT, PROMPT_ENTER),
    row(BYTE_ESC, KEYS_PROMPT, CMD_CANCEL, PROMPT_ESC),
    row(BYTE_CTRL_N, KEYS_PROMPT, CMD_FIND_NEXT, NEXT_PREV),
    row(BYTE_CTRL_P, KEYS_PROMPT, CMD_FIND_PREV, NEXT_PREV),

    letter('y', KEYS_CONFIRM, CMD_YES, CONFIRM_YES),
    letter('n', KEYS_CONFIRM, CMD_NO, CONFIRM_NO),
    letter('a', KEYS_CONFIRM, CMD_ALL, CONFIRM_ALL),
    row(BYTE_ESC, KEYS_CONFIRM, CMD_CANCEL, CONFIRM_STOP),
    letter('q', KEYS_CONFIRM, CMD_CANCEL, CONFIRM_STOP),

    special(SK_UP, MODS_ANY, KEYS_HELP, CMD_UP, HELP_SCROLL),
    special(SK_DOWN, MODS_ANY, KEYS_HELP, CMD_DOWN, HELP_SCROLL),
    special(SK_PAGE_UP, MODS_ANY, KEYS_HELP, CMD_PAGE_UP, HELP_SCROLL),
    special(SK_PAGE_DOWN, MODS_ANY, KEYS_HELP, CMD_PAGE_DOWN, HELP_SCROLL),
    row(BYTE_ESC, KEYS_HELP, CMD_CANCEL, HELP_CLOSE),
    letter('q', KEYS_HELP, CMD_CANCEL, HELP_CLOSE),
    special(SK_F1, MODS_ANY, KEYS_HELP, CMD_CANCEL, HELP_CLOSE),
};

// Printable ASCII or a whole multi-byte character (the decoder hands out
// only whole, valid ones).
bool is_character(const KeyEvent &event) {
  // The range ends at 0x7E, so 0x7F counts as a control byte and can be matched by a KK_BYTE row,
  // as can a lone byte of 0x80 or more.
  unsigned char byte = static_cast<unsigned char>(event.c);
  return event.utf8_len > 1 || (byte >= 0x20 && byte <= 0x7E);
}

// Tests the event against the row's kind, code and modifiers but not its mode; key_command checks
// that first.
bool takes(const KeyBinding &binding, const KeyEvent &event) {
  switch (binding.kind) {
  case KK_BYTE:
    // is_character is asked first so that a multi-byte character is never matched by whatever its
    // c field holds.
    return event.key_type == KEY_CHAR && !is_character(event) && static_cast<uint8_t>(event.c) == binding.code;
  case KK_SPECIAL:
    return event.key_type == KEY_SPECIAL && event.special_key == binding.code &&
           modifiers_take(binding.modifiers, event.special_modifier);
  case KK_LETTER:
    // The length test does the same job here: without it a multi-byte character could pass for a
    // letter if its c happened to equal the code.
    return event.key_type == KEY_CHAR && event.utf8_len <= 1 && static_cast<uint8_t>(event.c) == binding.code;
  case KK_CHARACTER: return event.key_type == KEY_CHAR && is_character(event);
  case KK_PASTE: return event.key_type == KEY_PASTE;
  case KK_MOUSE: return event.key_type == KEY_MOUSE;
  }
  // Reached only with a kind outside the enumerators; such a row takes nothing.
  return false;
}

// The help lines of the rows for which in_section holds, each once, in the
// table's order.
template <typename Pred> void add_section(std::string *out, const char *title, size_t column, Pred in_section) {
  *out += title;
  // One slot for each table row is enough, since a row adds at most one pointer, so the array
  // cannot overflow.
  const KeyHelp *shown[std::size(KEY_TABLE)];
  size_t count = 0;
  for (const KeyBinding &binding : KEY_TABLE) {
    // Lines are compared by address, not by text: Ctrl-X and Ctrl-K both point at CUT and give one
    // line, while two equal texts in separate constants would give two. The list starts empty on
    // each call, so a line may come again in another section.
    if (!in_section(binding) || std::find(shown, shown + count, binding.help) != shown + count) continue;
    shown[count++] = binding.help;
    std::string keys = binding.help->keys;
    *out += "  " + keys + std::string(column - keys.size(), ' ');
    for (const char *c = binding.help->effect; *c; c++) {
      *out += *c;
      // The 2 stands for the two spaces in front of the keys: with column 34 a continuation line
      // starts after 36 spaces, right under the effect's first line.
      if (*c == '\n') *out += std::string(column + 2, ' ');
    }
    *out += '\n';
  }
}

} // namespace

// The span refers to the constant table itself, so it stays valid for the whole run.
std::span<const KeyBinding> key_table() { return KEY_TABLE; }

bool modifiers_take(KeyModifiers modifiers, uint8_t modifier) {
  // Shift is left out on purpose of the result: Shift-Left passes MODS_NO_CTRL just as Left does,
  // and the row's command still runs.
  bool ctrl = modifier & MOD_CTRL, alt = modifier & MOD_ALT;
  switch (modifiers) {
  case MODS_ANY: return true;
  case MODS_CTRL: return ctrl;
  case MODS_NO_CTRL: return !ctrl;
  // Ctrl wins over Alt: Ctrl-Alt passes MODS_CTRL but not this.
  case MODS_ALT: return alt && !ctrl;
  case MODS_NO_ALT: return !alt;
  }
  return false;
}

// With mode KEYS_PROMPT, Ctrl-Q still finds its KEYS_ALL row, while Ctrl-S, which has a KEYS_TEXT
// row only, gives CMD_NONE.
KeyCommand key_command(const KeyEvent &event, KeyMode mode) {
  for (const KeyBinding &binding : KEY_TABLE)
    if ((binding.mode == mode || binding.mode == KEYS_ALL) && takes(binding, event)) return binding.command;
  return CMD_NONE;
}

std::string_view key_text(const KeyEvent &event) {
  if (event.key_type == KEY_PASTE) return std::string_view(event.paste, event.paste_len);
  if (event.key_type != KEY_CHAR) return {};
  // Control bytes are not filtered out: Enter or Ctrl-A gives a view of one byte, so a caller
  // should go by the command before inserting it. The explicit length keeps a zero byte as one
  // character.
  return event.utf8_len > 1 ? std::string_view(event.utf8, event.utf8_len) : std::string_view(&event.c, 1);
}

std::string key_help() {
  // The effects line up two columns after the longest keys.
  size_t column = 0;
  // Measured over all modes, not per section, so that the effects line up through the whole help.
  // Each row needs a help line, as the pointer is followed without a test.
  for (const KeyBinding &binding : KEY_TABLE) column = std::max(column, strlen(binding.help->keys) + 2);
  std::string out;
  try {
    // The rows for every mode are listed here only, not again under the other titles. Those titles
    // start with a newline, which leaves a blank line between sections.
    add_section(&out, "keys:\n", column, [](const KeyBinding &b) { return b.mode == KEYS_TEXT || b.mode == KEYS_ALL; });
    add_section(&out, "\nkeys in a prompt (Find, Replace, With, Go to):\n", column,
                [](const KeyBinding &b) { return b.mode == KEYS_PROMPT; });
    add_section(&out, "\nkeys at each match Replace asks about:\n", column,
                [](const KeyBinding &b) { return b.mode == KEYS_CONFIRM; });
    add_section(&out, "\nkeys in the help:\n", column, [](const KeyBinding &b) { return b.mode == KEYS_HELP; });
  } catch (...) {
    // Drops the half-built text, so a caller gets the whole help or an empty string, never a part.
    return "";
  }
  return out;
}

std::string key_name(const KeyEvent &event) {
  // Indexed by the SK_ value, so the order here must follow that of the enumerators from 0 on; a
  // key inserted among them without a name here would shift the names after it.
  static const char *const SPECIAL_NAMES[] = {"Up", "Down", "Left", "Right", "Delete", "Home", "End", "PgUp", "PgDn"};
  try {
    if (event.key_type == KEY_CHAR && !is_character(event)) {
      unsigned char byte = static_cast<unsigned char>(event.c);
      if (byte == 0) return "Ctrl-Space";
      // Byte 2 gives 2 + 64 = 66, 'B', hence "Ctrl-B"; byte 31 gives "Ctrl-_".
      if (byte < 0x20) return std::string("Ctrl-") + static_cast<char>(byte + '@');
      return "That key";
    }
    // Typed characters, pastes and mouse events end here, as only special keys have names below.
    if (event.key_type != KEY_SPECIAL) return "That key";
    std::string name;
    uint8_t key = event.special_key;
    // The function keys are tried before the name list and numbered from SK_F1, which gives 0 + 1,
    // "F1"; this needs their values to be consecutive.
    if (key >= SK_F1 && key <= SK_F12) name = "F" + std::to_string(key - SK_F1 + 1);
    else if (key < std::size(SPECIAL_NAMES)) name = SPECIAL_NAMES[key];
    else return "That key";
    uint8_t mod = event.special_modifier;
    // Each prefix goes in front of the last, so the order of these tests sets the spelling: Up
    // with all three becomes "Shift-Up", "Alt-Shift-Up", then "Ctrl-Alt-Shift-Up".
    if (mod & MOD_SHIFT) name = "Shift-" + name;
    if (mod & MOD_ALT) name = "Alt-" + name;
    if (mod & MOD_CTRL) name = "Ctrl-" + name;
    return name;
  } catch (...) {
    return "That key";
  }
}
