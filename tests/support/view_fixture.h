// Test helpers for the editor's view: an editor on a text, and the screen
// grid written out as text rows with the cursor marked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "editor.h"

struct EditorDeleter {
  void operator()(Session *editor) const;
};
using EditorPtr = std::unique_ptr<Session, EditorDeleter>;

// An editor holding text (NUL bytes allowed) in a rope of small leaves, with
// the view at the terminal's top-left and the fold table of a loaded file.
// No parser, query or tree.
EditorPtr make_editor(const std::string &text, ViewSize size);

// A fold made with fold_in_view(&editor->view, start, end).
struct Fold {
  uint32_t start;
  uint32_t end;
};

// make_editor, then the folds applied and the cursor and scroll set.
EditorPtr make_editor(const std::string &text, ViewSize size, const std::vector<Fold> &folds, TextPos cursor,
                      ScrollPos scroll);
// The same on a text with the cursor marked, the view's top at row top.row
// of line top.line.
struct TopRow {
  uint32_t line;
  uint32_t row;
};
EditorPtr make_marked_editor(const std::string &marked, ViewSize size, const std::vector<Fold> &folds, TopRow top);

// The whole buffer as one string.
std::string buffer_text(Session *editor);

// The selection's anchor in marked text, when it stands apart from the head.
inline constexpr const char *ANCHOR_MARK = "\u00ab"; // «

// Text with the cursor marked: "ab|c" is the text "abc" with the cursor
// before c. The first "|" is the mark; the text must hold one. A "«" marks
// the selection's anchor: "a«bc|" has "bc" selected, the cursor after it.
EditorPtr make_marked_editor(const std::string &marked, ViewSize size);
// The buffer with "|" where the cursor stands, and "«" at the anchor when
// something is selected.
std::string marked_text(Session *editor);

// Gives the editor colouring as the program has it (the Ruby parser and the
// shipped query) and a syntax tree of its current text, so that edits queue
// their records for the worker.
void give_tree(Session *editor);

// Key events as the decoder makes them: a one-byte character, a special key,
// and a paste of text (its bytes malloc'd; release_event frees them).
KeyEvent key_char(char c);
KeyEvent key_special(uint8_t key, uint8_t modifier = MOD_NONE);
KeyEvent mouse(); // a button's release: a report that moves nothing
KeyEvent utf8_char(const std::string &bytes);

// Keys written as text: "<BS>", "<Tab>", "<CR>", "<Esc>", "<Left>" and the
// like stand for their keys, "<^A>" for a control byte, "<Paste>...</Paste>"
// for a paste of what stands between (its bytes from malloc: release_event),
// "<Click:X,Y>" for a left click at that terminal cell, "<Drag:X,Y>" for a
// drag of the left button to it, "<S-C-A-Left>" and the like for a key
// with modifiers (S Shift, C Ctrl, A Alt; Up, Down, Left, Right, Home, End,
// PgUp, PgDn, Del, BS, and "<S-Tab>"), "<WheelUp>" and
// "<WheelDown>" for a notch of the wheel; every other character is typed.
std::vector<KeyEvent> keys(const std::string &script);
KeyEvent key_paste(const std::string &text);
// Handles the keys of script, one event at a time, releasing each.
void press(Session *editor, const std::string &script);

// A case's name as a test name: every character but letters and digits
// made "_".
std::string case_name(const char *name);

// Sizes the screen grid to r x c empty cells and forgets the cursor place.
void reset_screen(uint32_t r, uint32_t c);

// A style a styled grid names: the name it shows, the style it stands for.
struct NamedStyle {
  const char *name;
  const Highlight *style;
};
// The screen grid, one string per row, as runs of cells in one style, each
// "{TEXT:NAME}": the cells' texts (a blank as " ", a wide cluster's
// continuations as nothing) and the name of their style among styles ("?"
// for one not there).
std::vector<std::string> styled_rows(const std::vector<NamedStyle> &styles);

// The screen grid, one string per row: the cells' texts followed by "|",
// with "^" standing just before the cell where the cursor is placed (just
// before the "|" when it is one column past the right edge). Blank cells
// show as " ", a wide cluster's continuations as nothing (its text takes
// their columns in a terminal's font).
std::vector<std::string> grid_rows();
