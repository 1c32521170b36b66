// The terminal as a small model: cells, the cursor and the modes knot
// switches, fed the bytes written to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The terminal as knot's output leaves it, drawn the way tmux draws with the
// system's wcwidth: one text per cell, the cursor, the modes knot switches, and every byte or sequence knot has no
// business sending (file text leaking through, or sequences it never writes).
struct TermModel {
  uint32_t height = 24;
  uint32_t width = 80;
  std::vector<std::string> cells;
  // Whether a cell is the right half of the wide character before it.
  std::vector<uint8_t> continuation;
  // Foreground of each cell as drawn (0xRRGGBB, 0 the default), and the
  // foreground now in force.
  std::vector<uint32_t> fg;
  uint32_t current_fg = 0;
  uint32_t row = 0, col = 0;
  uint32_t saved_row = 0, saved_col = 0;
  bool alternate = false;
  bool mouse = false;
  bool cursor_shown = true;
  bool focus = false;          // focus reporting (?1004)
  bool paste = false;          // bracketed paste (?2004)
  bool synchronized = false;   // inside a synchronized frame (?2026)
  int synchronized_frames = 0; // times ?2026 went on
  int unsynchronized = 0;      // characters drawn on the alternate screen outside a synchronized frame
  // The window title (OSC 2) and every one written; times the terminal's
  // own title was saved (CSI 22;0 t) and given back (CSI 23;0 t).
  std::string title;
  std::vector<std::string> titles;
  int title_saves = 0, title_restores = 0;
  // The questions knot asked, in order: "background" (OSC 11), "RGB" and
  // "Tc" (XTGETTCAP), "attributes" (DA1).
  std::vector<std::string> questions;
  // Times the alternate screen was entered and left.
  int entered = 0, left = 0;
  std::vector<std::string> foreign;

  // Parser state carried across chunks of output.
  std::string pending;

  void resize(uint32_t h, uint32_t w);
  void feed(const std::string &bytes);
  // Row r as text, each empty cell a space, a wide character once for its
  // two cells, trailing spaces removed.
  std::string line(uint32_t r) const;
  // Cells of row r that hold something drawn (a wide character's two).
  uint32_t filled(uint32_t r) const;
  // The first `count` rows joined with "\n" (trailing spaces removed).
  std::string text(uint32_t count) const;

private:
  void sequence(const std::string &params, char final);
  // The body of an OSC (introducer ']') or DCS ('P') string.
  void string_sequence(char introducer, const std::string &body);
  // One code point written at the cursor, taking the cells the system's
  // wcwidth gives it.
  void put(const std::string &bytes, uint32_t cp);
  void clear_cell(size_t k);
  size_t last = 0; // the cell written last, where zero-width characters go
  bool has_last = false;
  bool after_joiner = false;
};
