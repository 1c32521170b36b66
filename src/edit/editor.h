// The session: the open buffer and its view, the prompt and Find, the
// message row and the theme's styles for the editor's own parts; and the
// operations on it: loading, the keys, Find, saving, the message row and the
// text's changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "buffer.h"
#include "history.h"
#include "prompt_line.h"
#include "rope.h"
#include "ts_spans.h"
#include "ui.h"
#include "view.h"

// One line of text for the user, drawn over the view's bottom row (its top
// row while the cursor is on the bottom one) until the next key. Main thread
// only.
struct MessageRow {
  std::string text;    // empty: no message
  int64_t cursor = -1; // a prompt's byte of text the terminal cursor stands before; -1: it stays in the text
  uint32_t label = 0;  // a prompt's first bytes, kept when its input scrolls to show the cursor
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

// Find's state (find.cc): the prompt while it is open, then the pattern in
// force for Ctrl-N / Ctrl-P and for drawing the matches. Main thread only.
struct FindState {
  bool prompting = false;           // the "Find:" prompt takes the keys
  bool active = false;              // a pattern stays in force after Enter
  PromptLine pattern;               // as typed: its text, the prompt's cursor in it and the patterns entered before
  std::string error;                // PCRE2's message for a pattern that does not compile
  RopeSearcher *searcher = nullptr; // the compiled pattern; null when none or invalid
  uint64_t text_version = 0;        // the text the searcher knows
  uint64_t origin = 0;              // byte where Find began
  Selection origin_cursor{};        // where Esc puts the cursor and the view back
  ScrollPos origin_scroll{};
  bool have_match = false; // the cursor is on the match [match_start, match_end)
  uint64_t match_start = 0;
  uint64_t match_end = 0;
  SearchLoop count_loop; // the count of every match, made between keys
  uint64_t count = 0;
  FindCount count_state = FIND_COUNT_NONE;
  // Which of them the cursor's match is: the matches of a loop from the
  // text's start that begin at or before it, counted between keys; the
  // first match past it is held, so a later target goes on from there.
  SearchLoop rank_loop;
  uint64_t rank = 0;
  uint64_t rank_target = 0;
  FindCount rank_state = FIND_COUNT_NONE;
  bool rank_held = false;
  SearchMatch rank_next;
  bool reporting = false; // the message row shows where Ctrl-N / Ctrl-P went, "Match 3 of 17" once known
  std::string report;     // what it says before the place ("Search wrapped to the start")
  FindSeek seek;          // the match to go to, while it is being searched for
  FindViewMemo view;      // the matches the frames draw
  // When the slice of search under way ends: the searcher's stop reads it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // Tests: every slice ends at its first chance, so searches pass through
  // every point where they can be resumed.
  bool least_slices = false;
};

struct Journal;    // journal.h
struct StagedLoad; // editor.cc
struct DiskWatch;  // disk_watch.cc

// What Ctrl-X, Ctrl-K and Ctrl-C last took, for Ctrl-V. Main thread only.
struct Clip {
  std::string text;
  bool lines = false;     // whole lines (a cut with nothing selected): pasted at the start of a line
  bool line_run = false;  // the last command was a line cut: the next one adds to this clip
  bool to_system = false; // not yet written to the system clipboard (the render loop's)
};

// Where the last press of the left button was, to tell double and triple
// clicks from single ones.
struct ClickState {
  std::chrono::steady_clock::time_point at{};
  uint32_t x = UINT32_MAX;
  uint32_t y = UINT32_MAX;
  uint32_t count = 0; // 1 a click, 2 a double click, 3 a triple
};

// Ctrl-G's prompt (goto.cc): the line typed, with the lines entered before.
struct GotoState {
  bool prompting = false;
  PromptLine line;
};

// The F1 screen (help.cc): shown over the view while open, from its top line.
struct HelpState {
  bool open = false;
  uint32_t top = 0;
};

// One replacement of the text: `removed` bytes at `start` give way to the
// `inserted` bytes of text (text may be null when inserted is 0).
struct TextChange {
  uint32_t start;
  uint32_t removed;
  const char *text;
  uint32_t inserted;
};

struct ChangeBuild;

// Where Ctrl-E stands: its two prompts, the search for the next match, the
// question at one, and the gathering of all the rest.
enum ReplaceStage : uint8_t {
  REPLACE_OFF,
  REPLACE_PATTERN,
  REPLACE_WITH,
  REPLACE_SEEKING,
  REPLACE_ASKING,
  REPLACE_ALL
};

// Replace's state (replace.cc). Main thread only.
struct ReplaceState {
  ReplaceStage stage = REPLACE_OFF;
  PromptLine pattern; // "Replace:", Find's kind of pattern
  PromptLine with;    // "With:", PCRE2's substitution syntax
  RopeSearcher *searcher = nullptr;
  SearchLoop loop;             // the matches from where Enter was pressed on
  uint64_t upper = UINT64_MAX; // matches end by here (a selection's end)
  SearchMatch match;           // the one asked about
  std::string replacement;     // and what it becomes
  uint64_t replaced = 0;       // matches replaced, and all met, for "Replaced 12 of 40"
  uint64_t seen = 0;
  ChangeBuild *rest = nullptr; // `a`: all the rest, gathered a slice at a time, then made at once
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  bool least_slices = false; // tests: every slice ends at its first chance
};

// The open buffer and the view on it: one of each for now, each operation
// taking the buffer and the view it works on, so that a list of either is a
// step of its own. Main thread only, but for what buffer names as shared.
struct Session {
  Buffer buffer;
  View view{.buffer = &buffer};
  FindState find;
  GotoState go_to;
  HelpState help;
  ReplaceState replace;
  MessageRow message;
  UiStyles styles;            // the theme's styles of Find's matches and the editor's rows
  Journal *journal = nullptr; // the buffer's journal of unsaved changes; null: none (journal_start makes it)
  DiskWatch *watch = nullptr; // the watch on the file's folder; null: none (watch_file makes it)
  FileStamp disk_noticed;     // the file on disk as the message row last told of a change of it
  Clip clip;
  bool mark = false; // Ctrl-Space: motions extend the selection until Esc or an edit
  ClickState click;
  StagedLoad *loading = nullptr; // the rest of a large file still being read; null: all of it is in
};

// --- loading (editor.cc) ---

// The whole file in a malloc'd buffer (no terminator), its size in *length.
// Null on any failure (missing, unreadable, not a regular file, 4 GiB or more).
char *load_file(const char *path, uint32_t *length);
// The session for path: a buffer with its whole file in the rope, a fold
// table, a parser and the query, colouring on for files up to the colouring
// limit and a first window to colour (the view's first rows), no parse yet;
// and a view on it at position with the given size.
// A path that names nothing at all (no file, no link) gives an empty buffer
// for a new file. Null when the file cannot be loaded or memory runs out,
// with the reason in *error (may be null): the system's message, "not a
// regular file", "4 GiB or more" or "out of memory". A parser or query that
// cannot be made only turns colouring off, and a query that cannot be read or
// does not compile says so on the message row. The language is language
// when given (plain_language(): none), else the one language_for_path
// finds for the file, else none. path is kept, not copied, and must outlive
// the session. Call before the threads start (it reads the umask).
Session *new_editor(const char *path, CellPos position, ViewSize size, std::string *error = nullptr,
                    const Language *language = nullptr, bool staged = false);
// With staged on, new_editor reads a large file only as far as its first
// screens and a thread reads the rest (load_pending), while the first frame
// shows: colouring, the open notes and the first window wait for
// finish_load, and so must every key and every look at the file on disk.
bool load_pending(const Session *session);
// Whether the rest has been read (or failed); true with no load pending.
bool load_finished(const Session *session);
// The message row tells how far the load is, once it has taken a second.
void show_load_progress(Session *session);
// Waits for the rest of the file and puts it after the first bytes, as one
// new version of the text, then does what new_editor left for it. False with
// the reason in *why when the rest could not be read (the buffer then holds
// only the first bytes and must not be saved). Main thread.
bool finish_load(Session *session, std::string *why);
// Releases the session and all it owns (rope, fold table, parser, tree,
// query, spans, Find's pattern). Only once no other thread uses it: after the
// worker is joined.
void free_editor(Session *session);
// At the end of the run, once no other thread uses the session: leaves it and
// all it owns to the system, which takes a process's memory back whole.
// Freeing a syntax tree of a million nodes piece by piece would hold the
// exit up by a tenth of a second or more. The session stays reachable, so a
// leak checker sees nothing lost. Main thread.
void abandon_editor(Session *session);

// --- the file's format (file_format.cc) ---

// At open: the buffer's format. The .editorconfig of its path (editorconfig.h)
// gives the indent style and size, the tab width, whether a save trims
// trailing blanks and ends the text with a line end, and the line end of a
// text that has none yet; the text's own first line end always wins, and
// without .editorconfig its lines give the indentation (guess_indent), and
// without those the file's kind (tabs for Makefiles and Go) or its
// language. What the message row should say (a charset other than utf-8,
// left alone; an .editorconfig that could not be read), or "". Main thread.
std::string settle_file_format(Buffer *buffer);

// --- edit commands (edit.cc) ---

// Applies one key event: Find's keys through find_key, else the command the
// key table (keys.h) gives it in the text: motion, typing, Tab, Enter,
// Backspace, Delete, a paste, undo and redo, save, Ctrl-T's fold; then
// scrolls the cursor into view. Every text change goes through apply_change_set. A paste's
// bytes stay the caller's (release_event). Null session or root: no effect.
// Main thread only, holding no lock.
void handle_editor_event(Session *session, KeyEvent event);
// Ctrl-T: unfolds the lines after the cursor's line when they are folded;
// otherwise folds all but the first line of the block at the cursor (the
// cursor goes to where that line's text begins if it was below it), or says
// there is nothing to fold. Main thread, holding no lock.
void toggle_fold(Session *session);
// Whether event, in the session as it stands, is Ctrl-C meaning interrupt
// (nothing selected, or the prompt open): the render loop then raises
// SIGINT rather than handling it. Only under the keyboard protocol does
// Ctrl-C come as a key at all.
bool key_interrupts(const Session *session, const KeyEvent &event);
// SIGINT came while the session has a selection: Ctrl-C without the keyboard
// protocol. Copies it (true) or, with nothing selected, does nothing (false:
// the signal interrupts). Main thread, between events.
bool interrupt_copies(Session *session);
// The clip above 1 MiB stays in the editor: the system clipboard's limit.
inline constexpr size_t SYSTEM_CLIP_LIMIT = 1u << 20;

// --- the frame (frame.cc) ---

// The overlays' priorities, above every span's (which run to 255): the
// higher shows where two mark a byte.
inline constexpr uint16_t OVERLAY_FIND_MATCH = 300;

// Composes the session's frame into the screen grid: the view with the
// overlays over its spans (Find's matches), then the message row, in the
// theme's styles (UiStyles); sets the window title (set_title: the last part
// of the file's path, then " ●" while there are unsaved changes). Main
// thread only, holding no lock.
void render_editor(Session *session);

// --- saving (save.cc) ---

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
// buffer then counts as unchanged. The message goes to *message. Main
// thread only.
bool save_file(Buffer *buffer, MessageRow *message);
// At exit: writes the buffer the same way, mode 0600, to PATH.save beside
// the path given (PATH.save.1, .2 ... when that exists; nothing is ever
// overwritten, and the file itself is not touched); where that folder takes
// no new file, to NAME.save in $HOME, then in $TMPDIR, then in /tmp. A
// NAME too long for that (and a ".N") is cut to its start and end around a
// hash of the whole. The name in *kept, or false with "NAME: reason; ..."
// for each place in *error.
bool keep_unsaved(const Buffer *buffer, std::string *kept, std::string *error);
// At open: removes the temporary files a save of path cut short (a kill
// during it) left in the folder of the file it writes, those of the user's
// own that have not changed for a minute, so no other run's save in
// progress is touched. Their names, in the order removed.
std::vector<std::string> remove_leftovers(const char *path);

// --- the file on disk (disk_watch.cc, disk_follow.cc) ---

// Watches the folder of the file (through links, the folder of the file
// they name) with a thread of its own, so that a write, a replace by rename
// or a removal of the file wakes the render loop at once (follow_files). No
// watch when the system gives none; the file is then looked at only when
// check_file_on_disk is called. Main thread.
void watch_file(Session *session);
// Ends the watch and its thread; no watch does nothing. Main thread.
void unwatch_file(Session *session);
// Whether the watch saw something happen to the file since it was last
// asked. Main thread.
bool file_event_seen(Session *session);
// Looks at the file on disk now (the watch's news, or a focus-in where the
// terminal reports focus). When it differs from the buffer's stamp and the
// message row has not told of it yet: a buffer without unsaved changes
// follows it, the bytes that differ replaced as one undo step, the cursor
// kept on its line, the file counting as saved; a buffer with unsaved
// changes keeps them, its stamp unchanged, so a save still asks twice; a
// file removed or moved away leaves the buffer as it is. Each says so on
// the message row. True when the text or the message row changed. Main
// thread, holding no lock.
bool check_file_on_disk(Session *session);
// The render loop's look at the world between keys: a journal that stopped
// (its message, once) and the watch's news (check_file_on_disk). True when a
// frame is due for it. Main thread, holding no lock.
bool follow_files(Session *session);

// --- the message row (message.cc) ---

// Shows text on the message row until the next key (handle_editor_event
// clears it before it applies a key, so a key's own message stays). The text
// is copied; out of memory shows nothing. Main thread only.
void show_message(MessageRow *message, const std::string &text);
// Takes the message off the row (nothing shows). Main thread only.
void clear_message(MessageRow *message);
// Draws the message, if any, on the view row `row` (0-based within the view)
// over whatever the frame put there: one cluster a cell, the rest of the row
// blank. A message (not a prompt) wider than the view goes on in the row
// after (message_rows); one wider than both rows shows its start, the cut
// mark and its end. Otherwise it is cut at the view's width. Places the terminal cursor on its cell
// for a prompt; a prompt whose text before the cursor does not leave it a
// cell shows its label, a cut mark and the end of its input instead.
// The row lies in a view at position of the given size, drawn in style.
// Called by render_editor; main thread only.
void draw_message(const MessageRow &message, CellPos position, ViewSize size, uint32_t row, const Highlight &style);
// The rows the message takes in a view of size: 2 for a message wider than
// the view (when the view has two rows), else 1.
uint32_t message_rows(const MessageRow &message, ViewSize size);
// The view row the message's first of count rows goes on: the bottom rows,
// or the top when the cursor is drawn on one of them (cursor_row, -1 when
// not drawn).
uint32_t message_row(ViewSize size, int64_t cursor_row, uint32_t count = 1);

// --- find (find.cc) ---
// Main thread only; they read the rope without a lock, as its only writer.

// Takes the keys of Find: Ctrl-F opens the "Find:" prompt; while it is open
// every key is its own, by the key table's prompt mode (the pattern is edited
// as a PromptLine: characters, a paste, Backspace, Delete and Up / Down
// change it, and then the cursor moves to the first match at or after where
// Find began, wrapping to the start; Left, Right, Home and End move in it; Enter keeps the cursor there and the pattern
// in force; Esc puts cursor and view back and drops the pattern; Ctrl-N / Ctrl-P move on); after it, Ctrl-N and Ctrl-P.
// The pattern is PCRE2's, with UTF-8 (invalid bytes never match), caseless unless it holds a capital letter. A fold
// holding the match opens. True when the key was Find's.
bool find_key(Session *session, const KeyEvent &event);
// Moves the cursor to the next (forward) or previous match of the pattern in
// force, wrapping with a message; a message when there is none. The search
// runs for one slice here and goes on in find_work; the message says so
// meanwhile, and any other key abandons it.
void find_next(Session *session, bool forward);
// One slice (a few milliseconds) of Find's work between keys: the search for
// the match to go to, then what the last frame left undecided, then the count
// of all matches. True when something shown changed, so a frame is due.
bool find_work(Session *session);
// Whether Find has work left: the render loop then turns again at once.
bool find_busy(const Session *session);

// A frame's walk over the matches in view (FindViewMemo).
struct FindView {
  bool active = false;
  bool out_of_time = false; // the frame's slice ended: later bytes are drawn from what is known
  size_t run = 0;           // the memo's run at or after the last byte asked about
};
// Starts the matches of a frame at byte from (the top line's start).
void find_view_begin(Session *session, FindView *view, uint64_t from);
// Whether byte lies in a match; bytes must come in increasing order. The
// search goes no further than the bytes asked about and, within a frame, for
// no longer than a slice; a byte it could not decide reads as outside every
// match until find_work has decided it and a frame draws it again.
bool find_view_at(Session *session, FindView *view, uint64_t byte);
// Releases the compiled pattern; free_editor calls it.
void find_release(FindState *find);
// PCRE2's compile options for a pattern of Find's (Replace's too): UTF-8
// with invalid bytes matching nothing, ^ and $ at lines, caseless unless the
// pattern holds a capital letter.
uint32_t find_options(const std::string &pattern);
// The bounds of one match attempt for interactive searches (Find's and
// Replace's), given to searcher_set_limits: PCRE2's match limit, about a
// millisecond of backtracking, the longest a slice can run past its end;
// and the longest window one attempt may need (one pcre2_match call over it
// takes a few milliseconds), past which a match is reported as a limit.
inline constexpr uint32_t FIND_MATCH_LIMIT = 100000;
inline constexpr uint64_t FIND_MAX_WINDOW = 4 << 20;

// --- replace (replace.cc) ---
// Main thread only.

// Takes Ctrl-E and every key while Replace goes on: the "Replace:" prompt
// (a pattern as Find's), Enter, the "With:" prompt (PCRE2's substitution
// syntax: $1, ${name}, $0, $$), Enter, then at each match from the cursor
// on (within the selection when there is one) y replaces it and goes on, n
// skips it, a replaces it and all the rest, Esc or q stops; at the end the
// message row says "Replaced R of N". All of one Ctrl-E's replacements are
// one undo step. An invalid pattern stays in its prompt with PCRE2's message;
// an invalid replacement ends it with PCRE2's message and nothing changed.
// True when the key was Replace's. A change it asks for comes back in *edit,
// for the key handler to make (apply_edit) and tell replace_edit_made of.
struct PendingEdit {
  bool wanted = false;
  TextChange change{};
};
bool replace_key(Session *session, const KeyEvent &event, PendingEdit *edit);
// After the change replace_key asked for was made (or could not be): the
// search goes on after it.
void replace_edit_made(Session *session, bool made);
// One slice of Replace's search between keys; true when something shown
// changed.
bool replace_work(Session *session);
// Whether Replace has work left for replace_work.
bool replace_busy(const Session *session);
// Whether byte lies in the match Replace asks about, for the frame.
bool replace_marks(const Session *session, uint64_t byte);
// Releases the compiled pattern; free_editor calls it.
void replace_release(ReplaceState *replace);

// --- the comment toggle (comment.cc) ---

// Ctrl-/'s changes to lines first to last of the buffer, in order, into
// *out: when every line with text begins (after its blanks) with the
// language's line comment, each loses it and a space after it; otherwise
// each line with text gets `with` (the comment and a space, which must
// outlive the changes) at the smallest indentation among them. Blank lines
// are left as they are. False, with no changes, when the language has no
// line comment, no line has text, or memory runs out. Pure.
bool comment_changes(const Buffer &buffer, uint32_t first, uint32_t last, const char *with,
                     std::vector<TextChange> *out);

// --- go to (goto.cc) ---

// Takes Ctrl-G, which opens the "Go to line (now L of N, column C):" prompt,
// and every key while it is open (the line edited as a PromptLine); Enter
// goes to what it holds, Esc closes it. True when the key was its.
bool goto_key(Session *session, const KeyEvent &event);
// Reads "N" or "N:C" (blanks around them allowed), counted from 1: the line
// and column, 0-based, in *line and *column (0 when none is given). False
// for anything else.
bool parse_go_to(std::string_view text, uint32_t *line, uint32_t *column);
// Puts the cursor on the line (the last one for a line past it) at the
// cluster of the column (the line's end past it), opens a fold holding it
// and brings it into view. Main thread.
void go_to_place(Session *session, uint32_t line, uint32_t column);

// --- help (help.cc) ---

// Takes F1, which shows the key table over the view, and every key while it
// shows (scrolling, and Esc back to the text); a key the text has no use for
// says so on the message row, naming F1. True when the key was its.
bool help_key(Session *session, const KeyEvent &event);
// Draws the help over the view, its last row telling how to leave it.
void draw_help(Session *session);

// --- text changes (edit.cc) ---

// Shown when apply_change_set refuses a change that would take the text past
// 4294967295 bytes.
inline constexpr const char *TEXT_TOO_LARGE_MESSAGE = "Not changed: the text would pass 4 GiB (4294967295 bytes)";

// What made a change: the undo history joins a run of typed characters into
// one step and keeps every other change a step of its own; undo and redo
// replay changes and are not recorded again. The changes recovered from a
// journal join into one step, and are not journaled again.
// A change of EDIT_JOINED joins the history's step before it while no
// history_end_run comes between: one command of several changes (Replace's
// answers at each match) is undone whole.
enum EditKind : uint8_t { EDIT_TYPING, EDIT_KEY, EDIT_PASTE, EDIT_UNDO, EDIT_REDO, EDIT_RECOVER, EDIT_JOINED };

// The one way the text changes; every command that edits goes through it.
// The set's changes are made at once, under one exclusive hold of the text
// lock: one new version of the text, one pass of the followers (the folds,
// the view's row marks and line memo, and, while colouring is on, the tree's
// edit records, one batch for the worker; Find follows the version), and,
// but for undo and redo, one step of the history (kind says how it groups),
// which keeps the set with what it removed (set->removed_bytes) and the
// selection before and after (set->before is taken from the view); and each
// change goes to the session's journal (journal_record), undo's and redo's
// too, as if made one at a time. Then the
// cursor stands at set->after's head, moved back to the start of the
// cluster that holds it (a join can make one cluster of two). Returns false,
// with the rope, the version and the cursor unchanged, for changes out of
// order or past the end of the text, when memory runs out, or when the
// inserted bytes and the whole old text together would pass 4294967295
// bytes (then TEXT_TOO_LARGE_MESSAGE is shown on the message row). A set that
// neither removes nor inserts changes nothing and returns true. The history
// takes the set (it is left empty when recorded). Main thread only; the
// caller holds no lock.
bool apply_change_set(Session *session, ChangeSet *set, EditKind kind);
// apply_change_set of the one change, the cursor after it standing where its
// inserted bytes end.
bool apply_edit(Session *session, const TextChange &change, EditKind kind);
// Changes of the text gathered one by one and made at once (apply_changes,
// and Replace's `a`, which gathers them a slice at a time) as one change
// set; the text must not change until the build is finished or abandoned.
struct ChangeBuild {
  ChangeSet set;
  bool started = false;
  bool too_large = false; // the last change refused would pass 4294967295 bytes
  EditKind kind = EDIT_KEY;
  uint64_t old_size = 0;
  uint32_t copied = 0; // the end of the last change, in the text before the build's
  int64_t shift = 0;   // bytes the changes so far added (or took away)
  uint64_t count = 0;  // changes gathered
};
// Starts a build on the text root, for changes of kind. True (it cannot
// fail; kept for its callers' error path).
bool change_build_begin(ChangeBuild *build, const Knot *root, EditKind kind);
// Adds the next change, at its place in the text before any of the build's,
// after the one before it. False, the build to be abandoned, for one out of
// order or past the end, past 4294967295 bytes (too_large), or out of memory.
bool change_build_add(ChangeBuild *build, const Knot *root, const TextChange &change);
// Makes the changes as one change set (apply_change_set, which records it
// as kind says), the cursor going to byte cursor_after of the new text. True, changing nothing, for a build of no
// change. False, nothing changed and the build spent, when memory runs out
// or the text changed since the build began.
bool change_build_finish(Session *session, ChangeBuild *build, uint32_t cursor_after);
// Releases a build that is not to be made.
void change_build_abandon(ChangeBuild *build);

// Changes of the text made at once: in order, none overlapping another,
// each at its place in the text before any of them, as one change set
// (apply_change_set, recorded as kind says). Then the cursor goes to byte
// cursor_after of the new text.
// False, changing nothing, for changes out of order or past the end, when
// memory runs out, or past 4294967295 bytes (with TEXT_TOO_LARGE_MESSAGE).
// Main thread only; the caller holds no lock.
bool apply_changes(Session *session, std::span<const TextChange> changes, EditKind kind, uint32_t cursor_after);
// Takes back the last step of the history (the cursor returns to where it
// was before it), or makes again the last step taken back (the cursor goes
// where it was after it). False, with a message, when there is none or
// memory ran out (the text then stays as it was). Main thread only.
bool undo(Session *session);
bool redo(Session *session);
// Whether the text differs from the file as loaded or last saved (undo back
// to that text makes it unchanged again). Main thread only.
bool buffer_modified(const Buffer *buffer);
