// What the terminal shows colours as: its colour depth and whether its
// background is light, from TERM, COLORFGBG, the user's options and the
// terminal's answers to the questions knot asks at start. Defined in
// src/terminal_look.cc; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "palette.h"
#include "ui.h"

// The theme: chosen by the terminal's background, or by hand (--theme).
enum ThemeChoice : uint8_t { THEME_AUTO = 0, THEME_DARK = 1, THEME_LIGHT = 2 };

// What is known of the terminal, and what was asked of it.
struct TerminalLook {
  ThemeChoice theme = THEME_AUTO;
  bool depth_by_hand = false;
  ColourDepth depth = CD_DIRECT; // by hand, or what TERM plainly allows
  int8_t env_light = -1;         // COLORFGBG's background: -1 none, 0 dark, 1 light
  bool ask_background = false;   // OSC 11 asked
  bool ask_direct = false;       // XTGETTCAP RGB and Tc asked
  bool background_known = false;
  uint32_t background = 0; // the answer to OSC 11
  bool direct_yes = false; // a yes to RGB or Tc
  bool direct_no = false;  // a no to either
  bool answered = false;   // the attributes (DA1) came, after every answer
};

// The look before any answer: depth by hand (by_hand) or from TERM; theme
// by hand or from COLORFGBG ("FG;BG" or "FG;X;BG", the last field a palette
// index); which questions to ask: the background when the theme is the
// terminal's and TERM reads OSC strings (not the Linux console or a vt*), 24-bit
// colour when the depth is neither by hand nor limited by TERM. term and
// colorfgbg may be null.
TerminalLook look_from_environment(const char *term, const char *colorfgbg, ThemeChoice theme, bool by_hand,
                                   ColourDepth depth);
// The questions to write to the terminal: OSC 11, XTGETTCAP RGB and Tc, then
// DA1, which every terminal answers after the others; "" when nothing is asked.
std::string look_questions(const TerminalLook &look);
// Takes a KEY_REPORT answer into look; returns whether the depth or the
// theme it gives changed. Other events change nothing.
bool look_follow(TerminalLook *look, const KeyEvent &event);
// Whether every answer that can still come has come (or nothing was asked):
// the first frame need not wait any longer.
bool look_settled(const TerminalLook &look);
// The depth to draw in: by hand, else TERM's limit, else 256 after a no to
// 24-bit colour with no yes, else 24-bit.
ColourDepth look_depth(const TerminalLook &look);
// Whether to draw the light theme: by hand, else by the answered background,
// else by COLORFGBG, else dark.
bool look_light(const TerminalLook &look);
// The background the light theme's colours must stand out from: the answered
// one, else 0 (white).
uint32_t look_background(const TerminalLook &look);

// The report a whole sequence of n bytes at s stands for, as KEY_REPORT in
// *event: an OSC 11 answer (rgb: or rgba:, 1 to 4 hex digits a channel), an
// XTGETTCAP answer for RGB or Tc (DCS 1 + r yes, DCS 0 + r no), a DA1 answer
// (CSI ? ... c), focus in or out (CSI I, CSI O). False for anything else.
bool decode_report(const char *s, size_t n, KeyEvent *event);
