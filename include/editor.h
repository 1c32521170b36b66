// The editor record shared by the three threads and the operations on the
// view: loading, cursor motion, folding, composition.
#pragma once

#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "history.h"
#include "language.h"
#include "prompt_line.h"
#include "queue.h"
#include "rope.h"
#include "ts_spans.h"
#include "ui.h"

// What the fold table says of one line (fold_entry, src/lines.h).
enum FoldState : int32_t { FOLD_SHOWN = 0, FOLD_HIDDEN = 1, FOLD_HEAD = 2 };

// One fold: line `start` (its head) shows as the marker row, and the lines
// after it up to `end` (start <= end) are hidden. Lines of the text only.
struct FoldRange {
  uint32_t start;
  uint32_t end;
};

// Known row starts along one long line: (byte, row) pairs about `spacing`
// bytes apart, so that a question about a row or a byte far into the line
// lays the line out from near the place asked instead of from its start.
// Taken from the text that root and version name, at one view width; edits
// keep the marks before them. Main thread only.
struct RowMarks {
  Knot *root = nullptr;
  uint64_t version = 0;
  uint32_t line = 0;
  uint32_t width = 0;
  uint32_t spacing = 4096;                          // lines shorter than this are never marked
  std::vector<std::pair<uint32_t, uint32_t>> marks; // ascending byte and row
};

// The length of the last cluster found longer than a reading window (a
// letter under a million accents), so that the keys and frames after the
// one that measured it do not measure it again. Main thread only.
struct LongCluster {
  Knot *root = nullptr;
  uint64_t version = 0;
  uint32_t start = 0; // rope byte where it begins
  uint32_t len = 0;
};

// Where one line of the text that root and version name lies: the cursor's
// line, mostly, remembered between keys so that a key does not walk the line
// index again for each question about it. Edits keep it true
// (memo_follow_edit). Main thread only.
struct LineMemo {
  Knot *root = nullptr;
  uint64_t version = 0;
  uint32_t line = 0;
  uint32_t start = 0; // byte where the line begins
  uint32_t len = 0;   // bytes without the newline
  uint32_t full = 0;  // bytes with the newline, if the line has one
};

// One line of text for the user, drawn over the view's bottom row (its top
// row while the cursor is on the bottom one) until the next key. Main thread
// only.
struct MessageRow {
  std::string text;    // empty: no message
  int64_t cursor = -1; // a prompt's byte of text the terminal cursor stands before; -1: it stays in the text
  uint32_t label = 0;  // a prompt's first bytes, kept when its input scrolls to show the cursor
};

// What the last save asked the user to confirm with a second Ctrl-S.
enum SaveAsked : uint8_t {
  SAVE_ASKED_NONE = 0,
  SAVE_ASKED_CHANGED = 1,  // overwrite a file changed on disk since it was read
  SAVE_ASKED_IN_PLACE = 2, // write over the file itself, its folder taking no new file
};

// What a file on disk was when it was read or last written: a save that
// finds it otherwise asks before overwriting it.
struct FileStamp {
  bool exists = false;
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  bool operator==(const FileStamp &) const = default;
};

// Where the count of a Find pattern's matches stands.
enum FindCount : uint8_t { FIND_COUNT_NONE, FIND_COUNT_RUNNING, FIND_COUNT_DONE };

// What a search for the match to go to is after: the first from where Find
// began (the pattern changed), the next or the previous from the cursor.
enum FindSeekKind : uint8_t { SEEK_NONE, SEEK_PATTERN, SEEK_NEXT, SEEK_PREV };

// A search for the match to go to, carried on a slice at a time: one pass
// from where it began, then one from the other end of the text.
struct FindSeek {
  FindSeekKind kind = SEEK_NONE;
  bool wrapped = false; // the second pass
  uint64_t here = 0;    // where it began: Find's origin, or the cursor's byte
  bool in_call = false; // a call is under way: the first match from call.start
  SearchCall call;
  uint64_t limit = UINT64_MAX; // that starts before this
  // Backwards: the window [lower, upper) walked match by match, the span by
  // which the next one reaches further back, and the last match found in it.
  uint64_t lower = 0;
  uint64_t upper = 0;
  uint64_t span = 0;
  bool any = false;
  SearchMatch best;
};

// The matches of a loop from the view's top line, kept while the text, the
// pattern and the top line stay: frames draw from them and search only where
// they leave a byte undecided, so moving the cursor costs no search, and a
// frame that ran out of time is finished between keys.
struct FindViewMemo {
  bool valid = false; // edits and new patterns clear it
  uint64_t from = 0;  // the top line's first byte, where the loop began
  SearchLoop loop;
  bool have = false; // match holds the last match found
  SearchMatch match;
  std::vector<std::pair<uint64_t, uint64_t>> runs; // bytes inside matches: [start, end), merged, in order
  uint64_t wanted = 0;                             // one past the last byte the last frame asked about
  bool pending = false;                            // that frame ran out of time before deciding up to wanted
};

// Find's state (src/find.cc): the prompt while it is open, then the pattern in
// force for Ctrl-N / Ctrl-P and for drawing the matches. Main thread only.
struct FindState {
  bool prompting = false;           // the "Find:" prompt takes the keys
  bool active = false;              // a pattern stays in force after Enter
  PromptLine pattern;               // as typed: its text, the prompt's cursor in it and the patterns entered before
  std::string error;                // PCRE2's message for a pattern that does not compile
  RopeSearcher *searcher = nullptr; // the compiled pattern; null when none or invalid
  uint64_t text_version = 0;        // the text the searcher knows
  uint64_t origin = 0;              // byte where Find began
  Coord origin_cursor{};            // where Esc puts the cursor and the view back
  Coord origin_scroll{};
  bool have_match = false; // the cursor is on the match [match_start, match_end)
  uint64_t match_start = 0;
  uint64_t match_end = 0;
  SearchLoop count_loop; // the count of every match, made between keys
  uint64_t count = 0;
  FindCount count_state = FIND_COUNT_NONE;
  FindSeek seek;     // the match to go to, while it is being searched for
  FindViewMemo view; // the matches the frames draw
  // When the slice of search under way ends: the searcher's stop reads it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Tests: every slice ends at its first chance, so searches pass through
  // every point where they can be resumed.
  bool least_slices = false;
};

// Find's matches drawn over the text when no theme line names a style.
inline constexpr Highlight FIND_MATCH_STYLE = {0x000000, 0xFFFF5F, 0, 0};

struct Editor {
  const char *filename;
  Knot *root;
  std::shared_mutex knot_mutex; // the text lock: root, the rope, tree, text_version
  std::shared_mutex span_mutex; // the span lock: spans
  Coord cursor;                 // line, byte offset in it
  Coord position;               // terminal row and column of the view's top-left cell
  Coord size;                   // rows, columns of the view
  Coord scroll;                 // top line, and its rows above the view times the view width
  TSTree *tree;
  TSParser *parser;
  TSQuery *query;
  const TSLanguage *language;
  const Language *file_language = fallback_language(); // the file's language (language.h); never null
  Queue<TSInputEdit> edit_queue;
  std::vector<Highlight> highlights;
  // The fold table: sorted by start, disjoint, within the text; edits move
  // it with the text (apply_edit). Main thread only.
  std::vector<FoldRange> folds;
  SpanList spans;        // sorted by start, with the reach the span cursor uses
  uint64_t text_version; // bumped by every edit, under knot_mutex held exclusively
  // Written by the worker with span_mutex held exclusively; other threads read
  // them under span_mutex (the render loop, to tell new spans from old):
  bool spans_published;                     // whether any spans have been published yet
  uint64_t spans_version;                   // text_version of the text the published spans were parsed from
  Colouring colouring;                      // the colouring's shared state; see its fields
  RowMarks row_marks;                       // main thread only
  LongCluster long_cluster;                 // main thread only
  LineMemo line_memo;                       // main thread only
  MessageRow message;                       // main thread only
  FindState find;                           // main thread only
  Highlight match_style = FIND_MATCH_STYLE; // Find's matches in view; from the theme when it names one
  EditHistory history;                      // main thread only
  uint64_t saved_state;                     // history_state of the text as loaded or last saved; main thread only
  FileStamp disk;                           // the file as read or last saved; exists false for a new file
  SaveAsked save_armed;                     // what the next save, with no other key between, may do
  uint32_t umask;                           // the process's file mode creation mask, for new files
};

// --- loading (src/editor.cc) ---

// The whole file in a malloc'd buffer (no terminator), its size in *length.
// Null on any failure (missing, unreadable, not a regular file, 4 GiB or more).
char *load_file(const char *path, uint32_t *length);
// The editor for path with the given view, its whole file in the rope, a fold
// table, a parser and the query, colouring on for files up to the colouring
// limit, and a first window to colour (the view's first rows); no parse yet.
// A path that names nothing at all (no file, no link) gives an empty buffer
// for a new file. Null when the file cannot be loaded or memory runs out,
// with the reason in *error (may be null): the system's message, "not a
// regular file", "4 GiB or more" or "out of memory". A parser or query that
// cannot be made only turns colouring off. path is kept, not copied, and
// must outlive the editor. Call before the threads start (it reads the
// umask).
Editor *new_editor(const char *path, Coord position, Coord size, std::string *error = nullptr);
// The stamp of a file's status.
FileStamp file_stamp(const struct stat &st);
// Releases the editor and all it owns (rope, fold table, parser, tree, query,
// spans). Only once no other thread uses it: after the worker is joined.
void free_editor(Editor *editor);
// At the end of the run, once no other thread uses the editor: leaves it and
// all it owns to the system, which takes a process's memory back whole.
// Freeing a syntax tree of a million nodes piece by piece would hold the
// exit up by a tenth of a second or more. The editor stays reachable, so a
// leak checker sees nothing lost. Main thread.
void abandon_editor(Editor *editor);

// --- cursor motion and scrolling (src/cursor.cc) ---
// Main thread only; they take no lock, so they may run while the caller holds
// the text lock. Each does nothing for a null editor or root or a count of 0.
// The cursor stays on a cluster boundary of its line, and the line after a
// final newline is a line like any other.

// Up by count lines that are not folded, at the same column (in clusters), or
// the line's end when it is shorter; stops at the topmost line that is not
// folded.
void cursor_up(Editor *editor, uint32_t count);
// Down by count lines that are not folded, keeping the column like cursor_up;
// stops at the last line that is not folded.
void cursor_down(Editor *editor, uint32_t count);
// Back by count steps: one cluster, or from a line's start to the end of the
// previous line that is not folded. Stops at the start of the text.
void cursor_left(Editor *editor, uint32_t count);
// Forward by count steps: one cluster, or from a line's end to the start of
// the next line that is not folded. Stops at the end of the text.
void cursor_right(Editor *editor, uint32_t count);
// Moves the view's top up by count screen rows (hidden lines have none, a
// fold head one), or to (0, 0) when fewer rows lie above.
void scroll_up(Editor *editor, uint32_t count);
// Moves the view's top down by count screen rows; when fewer rows follow the
// top, the view stays.
void scroll_down(Editor *editor, uint32_t count);
// Scrolls the least that brings the cursor's row into the view, after moving
// a top that edits or folds left on a row the view cannot start at (a hidden
// line, past a shrunk line's end) to the nearest one that shows the same.
// Counts no more rows than the view's height, however long the lines.
void ensure_scroll(Editor *editor);
// Gives the view a new size (the window's) and lays it out again: the top
// line stays, its top row becomes the one that now shows where the old top
// row began, and the cursor is brought into view.
void resize_view(Editor *editor, Coord size);

// --- folding (src/fold.cc) ---
// Main thread only: the fold table takes no lock.

// Folds lines start to end: start becomes the head, shown as the marker row,
// and the lines after it up to end are hidden. An end before start folds
// start alone; an end past the last line stops there. Like writing each
// line's entry anew: earlier folds lose the lines it covers, and the hidden
// lines of one whose head it covers run on into it, so the table stays
// sorted and disjoint. Folds are not bounded by the view's height. A cursor
// on a line it folds moves to the nearest shown line. False, changing
// nothing, for a null editor, a start past the last line, a fold that would
// leave no line shown, or when memory runs out.
bool fold(Editor *editor, uint32_t start, uint32_t end);
// Removes the fold holding line; false when there is none.
bool unfold(Editor *editor, uint32_t line);
// The fold holding line, or null; valid until the table changes.
const FoldRange *fold_at(const Editor *editor, uint32_t line);
// Before a change of the text from start to old_end that inserts text ending
// at new_end (line, byte coordinates, as in the tree's edit record): removes
// every fold whose lines it would alter, the line break before a fold's
// head included, and lines put in between its lines; true when it removed
// any. apply_edit calls it, so no change is ever made out of sight.
bool unfold_changed(Editor *editor, Coord start, Coord old_end, Coord new_end);
// After that change: moves the folds after it with their lines; if no line
// is left shown, opens the fold holding the line where the change ends.
void folds_follow_edit(Editor *editor, Coord start, Coord old_end, Coord new_end);
// Draws the marker row of a fold head through update and update_blanks:
// "... folded ..." cut at width, then blanks up to width, grey on the
// default background, from terminal cell (row, col). Main thread, while
// composing a frame.
void update_render_fold_marker(uint32_t row, uint32_t col, uint32_t width);

// --- the blocks Ctrl-T folds (src/fold_block.cc) ---

// Lines first to last of the text; the first stays shown when the block is
// folded.
struct LineBlock {
  uint32_t first;
  uint32_t last;
};
// The innermost multi-line block of tree around line: a node of one of the
// language's fold types (a class, a method, a block, an if and its
// branches, a literal over several lines ...), or a run of whole-line comments on
// consecutive lines. tree is of root's text in that language; root is read
// (main thread, or the text lock held). False when no such block holds line.
bool tree_block(const Language &language, TSTree *tree, Knot *root, uint32_t line, LineBlock *out);
// The block by indentation: line and the lines after it indented deeper
// (tabs to multiples of 8; blank lines between them go along, those after
// them do not); when none follow, the block of the nearest line above
// indented less, with line in it. A blank line counts as indented like the
// next line that is not. False when there is no such block.
bool indent_block(Knot *root, uint32_t line, LineBlock *out);
// The block Ctrl-T folds at line: from a copy of the worker's syntax tree
// moved through the edits since its parse (tree_for_text), or by indentation
// when there is none (no colouring, a file too large, no parse yet) or the
// tree holds errors and no block there. Takes no editor lock; main thread.
bool block_at(Editor *editor, uint32_t line, LineBlock *out);
// Ctrl-T: unfolds the lines after the cursor's line when they are folded;
// otherwise folds all but the first line of the block at the cursor (the
// cursor goes to where that line's text begins if it was below it), or says
// there is nothing to fold. Main thread, holding no editor lock.
void toggle_fold(Editor *editor);

// --- composition (src/view.cc) ---

// Composes the view into the screen grid and places the cursor. Holds the
// text lock, then the span lock, both shared, for the whole frame; releases
// both on every way out. Main thread only.
void render_editor(Editor *editor);

// What the last composed frame showed of the worker's output.
struct FrameMark {
  bool drawn;            // a frame has been composed
  uint64_t publications; // the worker's span lists published by then
};

// Whether the render loop should compose and write a frame this turn: none
// has been drawn yet, events_handled (the loop applied at least one event
// since the last frame), or the worker has published spans since. Records
// in mark what the coming frame shows; a true result must be followed by
// render_editor and render. Reads the count of publications under the span
// lock held shared, so the worker must change it only while it holds the
// span lock exclusively to publish. Main thread only.
bool frame_due(Editor *editor, FrameMark *mark, bool events_handled);

// --- edit commands (src/edit.cc) ---

// Applies one key event: Find's keys through find_key, else the command the
// key table (keys.h) gives it in the text: motion, typing, Tab, Enter,
// Backspace, Delete, a paste, undo and redo; then scrolls the cursor into view. Every text change
// goes through apply_edit. A paste's bytes stay the caller's (release_event).
// Null editor or root: no effect. Main thread only, holding no editor lock.
void handle_editor_event(Editor *editor, KeyEvent event);

// --- page and pointer motion (src/page.cc) ---
// Main thread only, no lock taken; handle_editor_event scrolls after them.

// PgDn / PgUp: the cursor one view height of rows down / up, keeping its
// cell (to the text's last / first row when it ends sooner), and the view a
// page with it.
void page_move(Editor *editor, bool down);
// A mouse report: a left click (or a drag) puts the cursor on the clicked
// cluster (at the line's end past it; at a fold's head on its marker row);
// the wheel moves the view three rows a notch, and the cursor only as far as
// it must to stay in view. Other reports do nothing.
void mouse_event(Editor *editor, const KeyEvent &event);

// --- saving (src/save.cc) ---

// Ctrl-S: writes the buffer's bytes exactly to a new file in the folder of
// the file (through symbolic links, to the file they name, the links left
// as they are), syncs it, renames it over the file and syncs the folder.
// Keeps the file's mode, owner, group, ACL and other extended attributes; a
// new file gets 0666 less the umask. A file changed on disk since it was
// read or last saved (size, mtime or inode), or removed, is not written: a
// message says so and the next save (with no other key between) writes it.
// A file the user may write that a new file cannot replace as it is (its
// folder takes no new file, a sticky folder refuses the rename, or the new
// file could not keep its owner, group, ACL or other extended attributes)
// is written in place, its room taken first, but only by a second save,
// since a crash during that write can leave it half written. Shows "saved
// N lines, M bytes to PATH", or why it failed with the path and the
// system's reason, leaving the disk as it was. True when written; the
// buffer then counts as unchanged. Main thread only.
bool save_file(Editor *editor);
// At exit: writes the buffer the same way, mode 0600, to PATH.save beside
// the path given (PATH.save.1, .2 ... when that exists; nothing is ever
// overwritten, and the file itself is not touched); where that folder takes
// no new file, to NAME.save in $HOME, then in $TMPDIR, then in /tmp. A
// NAME too long for that (and a ".N") is cut to its start and end around a
// hash of the whole. The name in *kept, or false with "NAME: reason; ..."
// for each place in *error.
bool keep_unsaved(Editor *editor, std::string *kept, std::string *error);
// At open: removes the temporary files a save of path cut short (a kill
// during it) left in the folder of the file it writes, those of the user's
// own that have not changed for a minute, so no other run's save in
// progress is touched. Their names, in the order removed.
std::vector<std::string> remove_leftovers(const char *path);

// --- the message row (message.cc) ---

// Shows text on the message row until the next key (handle_editor_event
// clears it before it applies a key, so a key's own message stays). The text
// is copied; out of memory shows nothing. Main thread only.
void show_message(Editor *editor, const std::string &text);
// Takes the message off the row (nothing shows). Main thread only.
void clear_message(Editor *editor);
// Draws the message, if any, on the view row `row` (0-based within the view)
// over whatever the frame put there: one cluster a cell, cut at the view's
// width, the rest of the row blank. Places the terminal cursor on its cell
// for a prompt; a prompt whose text before the cursor does not leave it a
// cell shows its label, a cut mark and the end of its input instead.
// Called by render_editor; main thread only.
void draw_message(const Editor *editor, uint32_t row);
// The view row the message goes on: the bottom row, or the top row when the
// cursor is drawn on the bottom one (cursor_row, -1 when not drawn).
uint32_t message_row(const Editor *editor, int64_t cursor_row);

// --- find (src/find.cc) ---
// Main thread only; they read the rope without a lock, as its only writer.

// Takes the keys of Find: Ctrl-F opens the "Find:" prompt; while it is open
// every key is its own, by the key table's prompt mode (the pattern is edited
// as a PromptLine: characters, a paste, Backspace, Delete and Up / Down
// change it, and then the cursor moves to the first match at or after where
// Find began, wrapping to the start; Left, Right, Home and End move in it; Enter keeps the cursor there and the pattern
// in force; Esc puts cursor and view back and drops the pattern; Ctrl-N / Ctrl-P move on); after it, Ctrl-N and Ctrl-P.
// The pattern is PCRE2's, with UTF-8 (invalid bytes never match), caseless unless it holds a capital letter. A fold
// holding the match opens. True when the key was Find's.
bool find_key(Editor *editor, const KeyEvent &event);
// Moves the cursor to the next (forward) or previous match of the pattern in
// force, wrapping with a message; a message when there is none. The search
// runs for one slice here and goes on in find_work; the message says so
// meanwhile, and any other key abandons it.
void find_next(Editor *editor, bool forward);
// One slice (a few milliseconds) of Find's work between keys: the search for
// the match to go to, then what the last frame left undecided, then the count
// of all matches. True when something shown changed, so a frame is due.
bool find_work(Editor *editor);
// Whether Find has work left: the render loop then turns again at once.
bool find_busy(const Editor *editor);

// A frame's walk over the matches in view (FindViewMemo).
struct FindView {
  bool active = false;
  bool out_of_time = false; // the frame's slice ended: later bytes are drawn from what is known
  size_t run = 0;           // the memo's run at or after the last byte asked about
};
// Starts the matches of a frame at byte from (the top line's start).
void find_view_begin(Editor *editor, FindView *view, uint64_t from);
// Whether byte lies in a match; bytes must come in increasing order. The
// search goes no further than the bytes asked about and, within a frame, for
// no longer than a slice; a byte it could not decide reads as outside every
// match until find_work has decided it and a frame draws it again.
bool find_view_at(Editor *editor, FindView *view, uint64_t byte);
// Releases the compiled pattern; free_editor calls it.
void find_release(Editor *editor);

// --- text changes (edit.cc) ---

// Shown when apply_edit refuses a change that would take the text past
// 4294967295 bytes.
inline constexpr const char *TEXT_TOO_LARGE_MESSAGE = "Not changed: the text would pass 4 GiB (4294967295 bytes)";

// One replacement of the text: `removed` bytes at `start` give way to the
// `inserted` bytes of text (text may be null when inserted is 0).
struct TextChange {
  uint32_t start;
  uint32_t removed;
  const char *text;
  uint32_t inserted;
};

// What made a change: the undo history joins a run of typed characters into
// one step and keeps every other change a step of its own; undo and redo
// replay changes and are not recorded again.
enum EditKind : uint8_t { EDIT_TYPING, EDIT_KEY, EDIT_PASTE, EDIT_UNDO, EDIT_REDO };

// The one way the text changes; every command that edits goes through it.
// Under the text lock held exclusively it replaces the bytes, bumps
// text_version, keeps the column marks and, when a tree exists, pushes the
// tree's edit record before the lock is released. But for undo and redo it
// records the change in the history (kind says how it groups). Then the
// cursor stands
// where the inserted bytes end, moved back to the start of the cluster that
// holds it (a join can make one cluster of two). Returns false, with the
// rope, the version and the cursor unchanged, for a range past the end of
// the text, when memory runs out, or when the inserted bytes and the whole
// old text together would pass 4294967295 bytes (then TEXT_TOO_LARGE_MESSAGE
// is shown on the message row). A change that neither removes nor
// inserts changes nothing and returns true. Main thread only; the caller
// holds no editor lock.
bool apply_edit(Editor *editor, const TextChange &change, EditKind kind);
// Moves the cursor to byte pos of the text (clamped to its end), at the
// start of the cluster holding it. Main thread only, no lock taken.
void place_cursor_at(Editor *editor, uint32_t pos);
// Takes back the last step of the history (the cursor returns to where it
// was before it), or makes again the last step taken back (the cursor goes
// where it was after it). False, with a message, when there is none or
// memory ran out (the text then stays as it was). Main thread only.
bool undo(Editor *editor);
bool redo(Editor *editor);
// Whether the text differs from the file as loaded or last saved (undo back
// to that text makes it unchanged again). Main thread only.
bool buffer_modified(const Editor *editor);
