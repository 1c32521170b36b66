// The line a prompt on the message row edits (Find's pattern): its text and
// cursor, moved and erased by grapheme cluster, and the lines entered
// before, which Up and Down bring back. Defined in prompt_line.cc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "keys.h"

struct PromptLine {
  std::string text;
  size_t cursor = 0;                // byte of text, on a cluster boundary
  std::vector<std::string> history; // the lines entered, oldest first
  size_t recalled = 0;              // the entry Up and Down show; history.size() while none
  std::string draft;                // the line as typed before Up recalled an entry
};

// What a command did to the line.
enum PromptEdit { PROMPT_UNCHANGED, PROMPT_MOVED, PROMPT_CHANGED };

// At most this many lines are kept; the oldest goes first.
inline constexpr size_t PROMPT_HISTORY_LIMIT = 100;

// Runs a command of the prompt's keys on the line: CMD_LEFT / CMD_RIGHT a
// cluster back / on, CMD_LINE_START / CMD_LINE_END to the start / end,
// CMD_ERASE_BACK / CMD_ERASE_FORWARD erase the cluster before / under the
// cursor, CMD_INSERT and CMD_PASTE put bytes in at the cursor (the cursor
// after them, or at the start of a cluster they joined), CMD_UP / CMD_DOWN
// show the entry before / after the one shown (Down past the newest gives
// back the draft), the cursor at its end. An edit ends the walk through the
// history. Other commands, and memory running out, change nothing. Pure.
PromptEdit prompt_line_command(PromptLine *line, KeyCommand command, std::string_view bytes = {});
// Empties the line for a new prompt; the history stays.
void prompt_line_clear(PromptLine *line);
// Adds the line's text to the history, unless it is empty or the newest
// entry already (memory running out keeps the history as it was).
void prompt_line_remember(PromptLine *line);
