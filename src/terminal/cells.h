// What the terminal shows for a grapheme cluster: the cells it takes there
// and the text sent for it. The one place that turns controls into pictures
// and malformed text into U+FFFD, for the view and for the screen's last gate.
// Defined in cells.cc; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Longest cell text kept, its NUL included: a longer cluster (a letter under
// a stack of accents) is cut at a code point and shown as far as it goes.
constexpr uint32_t CELL_TEXT_MAX = 128;

// A cluster as a cell shows it.
struct CellText {
  char text[CELL_TEXT_MAX]; // NUL-terminated; holds no byte that acts as a terminal control
  uint32_t len;             // bytes of text
  uint32_t cells;           // cells the terminal gives it (a tab's come from its column instead)
  bool disputed;            // terminals differ on its width: drawn over blanks, the cursor placed after it
  bool tab;                 // a tab: blanks up to the next stop
};

// U+FFFD, what a C1 control or malformed UTF-8 is drawn as.
constexpr char REPLACEMENT[] = "\xef\xbf\xbd";

// The cell look of the cluster bytes[0, len) (one grapheme cluster, or the
// first part of a long one). Its cells follow the terminal: every code point
// adds its width, but a zero-width one and any one right after a zero
// width joiner stay in the cell before. A C0 byte or DEL shows as its control
// picture, a C1 control and malformed UTF-8 (each maximal ill-formed subpart)
// as U+FFFD, each in one cell; a code point the system does not know takes
// the cells of the Unicode 16 tables and makes the cluster disputed; a cluster that
// would take no cell (a lone combining mark, a zero-width space) shows as
// U+25CC, the mark on it. A zero width joiner that ends the text is left out,
// so that the terminal does not join the next cluster to this one.
void cell_text(const char *bytes, uint32_t len, CellText *out);

// Cells text takes drawn in one row as cell_text lays out its clusters (a
// tab as one blank): where a prompt's cursor stands after it.
uint32_t text_cells(const char *text, size_t len);

// Appends text to out so that none of it acts as a terminal control: C0
// bytes and DEL as their pictures, a tab as a space, C1 controls and each
// maximal ill-formed subpart as U+FFFD; everything else as it is.
void append_safe(std::string &out, const char *text, size_t len);
