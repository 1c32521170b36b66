// The key table: every key the editor acts on, in each mode, with the command
// it runs and the line `knot --help` shows for it. Defined in keys.cc.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui.h"

// Where a key is pressed: in the text, in a prompt on the message row (Find's
// `Find:`), or anywhere (the keys the input thread and the render loop act
// on themselves, whatever the mode).
// The answer to Replace's question at each match (`y` / `n` / `a` / Esc or
// `q`) and the help screen have keys of their own.
enum KeyMode : uint8_t { KEYS_TEXT, KEYS_PROMPT, KEYS_CONFIRM, KEYS_HELP, KEYS_ALL };

// What a key does. In a prompt the motion and erase commands act on the
// prompt's line, not on the text.
enum KeyCommand : uint8_t {
  CMD_NONE,
  CMD_INSERT, // the typed character
  CMD_PASTE,
  CMD_INDENT,
  CMD_NEWLINE,
  CMD_ERASE_BACK,
  CMD_ERASE_FORWARD,
  CMD_UP,
  CMD_DOWN,
  CMD_LEFT,
  CMD_RIGHT,
  CMD_LINE_START,
  CMD_LINE_END,
  CMD_TEXT_START,
  CMD_TEXT_END,
  CMD_PAGE_UP,
  CMD_PAGE_DOWN,
  CMD_MOUSE,
  CMD_SAVE,
  CMD_UNDO,
  CMD_REDO,
  CMD_FIND,
  CMD_FIND_NEXT,
  CMD_FIND_PREV,
  CMD_FOLD,
  CMD_WORD_LEFT,
  CMD_WORD_RIGHT,
  CMD_ERASE_WORD_BACK,
  CMD_ERASE_WORD_FORWARD,
  CMD_MARK, // Ctrl-Space: motions select from here
  CMD_SELECT_ALL,
  CMD_DESELECT,   // Esc in the text
  CMD_CUT,        // the selection, or the line
  CMD_COPY,       // the selection; with none, Ctrl-C interrupts (the render loop's)
  CMD_CLIP_PASTE, // the editor's own clip
  CMD_DEDENT,
  CMD_DUPLICATE,
  CMD_MOVE_UP,
  CMD_MOVE_DOWN,
  CMD_GOTO,
  CMD_REPLACE,
  CMD_COMMENT,
  CMD_MATCH_BRACKET,
  CMD_HELP,
  CMD_YES, // Replace's answers at a match: replace this one, skip it, replace all the rest
  CMD_NO,
  CMD_ALL,
  CMD_ACCEPT, // Enter in a prompt
  CMD_CANCEL, // Esc in a prompt
  CMD_REPAINT,
  CMD_QUIT,
  CMD_SIGNAL, // taken by the terminal as a signal; no event reaches the editor
};

// Which events a row takes.
enum KeyKind : uint8_t {
  KK_BYTE,      // a control byte (a KEY_CHAR of one byte outside printable ASCII)
  KK_LETTER,    // one printable ASCII character, the code
  KK_SPECIAL,   // a special key (KEY_SPECIAL), code an SK_ value
  KK_CHARACTER, // any typed character: printable ASCII or a whole multi-byte one
  KK_PASTE,
  KK_MOUSE,
};

// Which of Ctrl and Alt a special key's row takes. Shift is never asked:
// with a motion it selects, and the command reads it from the event.
enum KeyModifiers : uint8_t {
  MODS_ANY,
  MODS_CTRL,    // Ctrl, with or without Alt
  MODS_NO_CTRL, // no Ctrl, Alt or not
  MODS_ALT,     // Alt without Ctrl
  MODS_NO_ALT,  // no Alt, Ctrl or not
};

// One help line: the keys as the help names them, and what they do (a
// newline in it starts a continuation line).
struct KeyHelp {
  const char *keys;
  const char *effect;
};

// One row of the table. Rows that share a help line point at the same one.
struct KeyBinding {
  KeyKind kind;
  uint8_t code; // the byte, or the SK_ value
  KeyModifiers modifiers;
  KeyMode mode;
  KeyCommand command;
  const KeyHelp *help;
};

// Every row, in the order the help shows them.
std::span<const KeyBinding> key_table();
// The command event runs in mode: that of the first row of mode, or of
// KEYS_ALL, that takes it; CMD_NONE when none does. For mode KEYS_ALL only
// the rows of every mode are asked. Pure; any thread.
KeyCommand key_command(const KeyEvent &event, KeyMode mode);
// Whether a row of modifiers takes a key with modifier (Modifier bits).
bool modifiers_take(KeyModifiers modifiers, uint8_t modifier);
// The bytes event puts into a text or a line: a paste's, or the typed
// character's; none for other events. Points into event.
std::string_view key_text(const KeyEvent &event);
// The keys part of `knot --help` and of the F1 screen: "keys:" with a line
// for each help line of the text's and every mode's rows, then a section
// for the prompts', Replace's question's and the help screen's, each
// "  KEYS  EFFECT" with the effects in one column. Out of memory gives "".
std::string key_help();
// How the help names a key the table may not have: "Ctrl-B", "F5",
// "Ctrl-Up", or "That key" for one it cannot name. Pure.
std::string key_name(const KeyEvent &event);
