// The terminal: raw mode and restore, the screen grid with its frame diff,
// key and mouse decoding, and the display width of text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A cell of the terminal: its row and column, from 0.
struct CellPos {
  uint32_t row;
  uint32_t col;
};

// The size of a grid of cells: of the window, or of a view in it.
struct ViewSize {
  uint32_t rows;
  uint32_t cols;
};

// --- terminal set-up and restore (terminal.cc) ---

// Raw mode, alternate screen, mouse reporting; sizes the screen grids and
// makes a failed frame write fatal (die). Returns the window's size. Dies
// when stdin is not a terminal. Main thread, before the threads.
ViewSize start_screen();
// Writes bytes to the terminal once, as they are (the questions of
// terminal_look.h); a failed or short write is ignored. Main thread.
void write_terminal(const std::string &bytes);
// Gives the terminal back (same as disable_raw_mode); false when the saved
// attributes could not be applied (reported on stderr), which fails the
// run. Main thread.
bool end_screen();
// The grids' size, as init_screen last set it.
ViewSize get_size();
// Saves the attributes of stdin (die("tcgetattr") on failure), registers the
// restore for exit (a failing one makes the exit status 1), for SIGINT,
// SIGQUIT, SIGTERM, SIGHUP (which still end the process with that signal),
// for SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT (which still end it, with a
// core dump) and for std::terminate; blocks SIGTSTP and SIGCONT for good
// (follow_job_signals acts on them); SIGWINCH sets `window_changed`
// (run_flags.h) and wakes the render loop; SIGPIPE is ignored. Then raw,
// non-blocking reads and the alternate screen with mouse reporting. Signals
// the user had ignored stay ignored. The set-up saves the terminal's title
// and turns focus reporting on. Main thread, before the other threads
// start, so that they inherit the blocked stop signals.
void enable_raw_mode();
// Writes the restore sequence (synchronized output ended, leaving the
// alternate screen, the terminal's own cursor shape, mouse, paste and focus
// reporting off, the cursor shown, the terminal's own title back) and applies the
// saved attributes; a failing tcsetattr is reported on stderr and gives
// false. Repeatable; does nothing (true) before enable_raw_mode read the
// attributes or after the first restore.
bool disable_raw_mode();
// Between frames: once the terminal has answered the keyboard protocol's
// query (sent by enable_raw_mode), pushes its first level, which every
// restore pops and a take-over after a stop pushes again. Render loop.
void follow_keyboard_protocol();
// Whether the keyboard protocol is pushed now: Ctrl-C, Ctrl-Z and Ctrl-\ then
// come as keys, not as signals.
bool keyboard_protocol_on();
// Writes text to the system clipboard with OSC 52 (base64, the clipboard
// "c"), which terminals and tmux take over ssh too. Between frames, main
// thread; a failed write is ignored.
void write_clipboard(const char *text, size_t len);
// Blocks (or unblocks) SIGWINCH in the calling thread: the render loop's
// thread handles it. Threads inherit the mask.
void block_job_signals(bool block);
// Acts on a pending stop (Ctrl-Z) or continue, between frames: for a stop,
// gives the terminal back as it was, stops until continued and takes the
// terminal again (where no shell could continue a stop, it does nothing);
// for either, sets `window_changed` so that the next frame repaints all.
// Returns whether there was one. A stop and a continue that both came since
// the last call leave only the later in effect. The render loop's thread.
bool follow_job_signals();
// A descriptor readable while a stop or a continue is pending, for the
// render loop's wait; -1 when none could be made (the loop then looks at
// least every WAKE_FALLBACK_MS).
int job_signal_fd();
// Gives the calling thread a stack of its own for the crash handlers (unless
// it has one already), so a stack overflow still restores the terminal. Once
// per thread.
void install_signal_stack();
// The window size of stdin; 24 x 80 when the query fails or reports a zero.
ViewSize get_terminal_size();
// Prints the system error for msg, restores the terminal, ends the process
// with _exit(1) (no exit handlers, no static destructors).
[[noreturn]] void die(const char *msg);
// Restores the terminal and ends the process by sig as if it had no handler
// (returns only when sig is blocked or ignored). Async-signal-safe: the
// handler of the terminal's fatal and crash signals, and the end of a run a
// signal asked to end.
void end_by_signal(int sig);

// --- screen grid and frame diff (screen.cc) ---

enum CellFlags : uint8_t {
  CF_NONE = 0,
  CF_ITALIC = 1,
  CF_BOLD = 2,
  CF_UNDERLINE = 4,
};

// One cell of a grid. A cluster wider than one cell keeps its text in its
// first cell; the cells after it are its continuations (width 0, no text,
// the cluster's style), which the diff never writes on their own.
struct ScreenCell {
  std::string utf8; // "" shows as a blank
  uint32_t fg;
  uint32_t bg;
  uint8_t flags;
  uint8_t width = 1;     // cells the text covers; 0 for a continuation
  bool disputed = false; // terminals differ on its width: written over blanks, the cursor placed after it
};

// Size of the grids, set only by init_screen.
extern uint32_t rows;
extern uint32_t cols;
// The frame being composed, and the cells as last sent to the terminal;
// row-major, rows x cols.
extern std::vector<ScreenCell> screen;
extern std::vector<ScreenCell> old_screen;
// Sizes both grids to r x c empty cells and sets rows and cols (start_screen
// calls it with the window size; tests call it directly). The next frame is a
// first frame again: it clears the terminal. Out of memory leaves a 0 x 0 grid.
void init_screen(uint32_t r, uint32_t c);

// Where set_cursor last placed the terminal cursor, and whether it is shown.
struct CursorPlace {
  int row;
  int col;
  int show;
};
// The last place set_cursor recorded ({0, 0, 0} before any). Main thread.
CursorPlace cursor_place();

// Stores one cell of the frame being composed; the text is copied. Cells
// outside the window are ignored. text may be null (a blank cell). Out of
// memory stores the cell without its text. Takes the grid's own mutex
// unless this thread holds a ScreenBatch.
void update(uint32_t row, uint32_t col, const char *text, uint32_t fg, uint32_t bg, uint8_t flags);
// update with " " for count cells from col (cut at the grid's edge).
void update_blanks(uint32_t row, uint32_t col, uint32_t count, uint32_t fg, uint32_t bg, uint8_t flags);
// Stores a cluster of len bytes that covers `width` cells from col (its
// continuations after it), disputed as cell_text says. A cluster that would
// cross the grid's right edge is stored as U+FFFD in one cell. A cluster it
// partly overwrites is blanked whole, so no half of a wide cluster stays.
void update_cells(uint32_t row, uint32_t col, const char *text, size_t len, uint8_t width, bool disputed, uint32_t fg,
                  uint32_t bg, uint8_t flags);
// Holds the grid lock for the life of the object, so that a whole frame's
// updates on this thread take it once instead of once a cell. Not nested,
// and not around render on the same thread.
class ScreenBatch {
public:
  ScreenBatch();
  ~ScreenBatch();
  ScreenBatch(const ScreenBatch &) = delete;
  ScreenBatch &operator=(const ScreenBatch &) = delete;
};
// Writes what changed since the last frame to standard output, in one buffer,
// holding the grid's mutex; main thread. The frame is one synchronized
// update (CSI ? 2026 h ... l), with the window title first when it changed
// (set_title), and its colours drawn through the colour map (set_colour_map):
// each changed run of a row after one cursor positioning, a wide cluster
// always whole, and a disputed one over blanks with the cursor placed after
// it, so that a terminal that draws it otherwise shifts nothing after it.
// Control bytes, C1 code points and malformed UTF-8 of a cell are shown as
// pictures or U+FFFD, never sent as such; the stored cells are unchanged.
// A write that fails (not EINTR) calls the write-failure handler (die, once
// the terminal is set up); a write that returns 0 drops the rest and the next
// frame repaints every cell.
void render();
// Moves the terminal cursor at once (0-based) and records whether frames end
// with the cursor shown (show nonzero); a failed write is ignored, the next
// frame places the cursor again. Main thread.
void set_cursor(int row, int col, int show);
// The call render and set_cursor hand the terminal's bytes to (write(2) on
// descriptor 1); tests replace it to see the bytes or to cut a frame short.
// Null restores write(2). Not for use while another thread renders.
using TerminalWrite = ssize_t (*)(int fd, const void *buf, size_t len);
void set_terminal_write(TerminalWrite fn);
// What render calls, with "write failed", when the terminal write fails
// (not EINTR); the terminal unit hands it die. Without one, the failed frame
// is dropped and the next one repaints every cell.
using WriteFailure = void (*)(const char *msg);
void set_write_failure(WriteFailure fn);
// How frames draw theme colours from now on (the light variants, the
// palette: palette.h); null or an identity map draws them as 24-bit colours.
// The map stays the caller's and must live while frames use it; the next
// frame repaints every cell. Main thread.
struct ColourMap;
void set_colour_map(ColourMap *map);
// The window title the next frames leave: written (OSC 2, its control bytes
// as pictures) by the next frame when it differs from the one last written,
// never when it is the same. "" writes none. Main thread.
void set_title(const std::string &title);
// The terminal's title is no longer known to be ours (after a resume): the
// next frame writes it again. Main thread.
void forget_title();

// --- keys and mouse (input.cc) ---

enum KeyType : uint8_t { KEY_CHAR = 0, KEY_SPECIAL = 1, KEY_MOUSE = 2, KEY_NONE = 3, KEY_PASTE = 4, KEY_REPORT = 5 };
// What the terminal tells of itself in a KEY_REPORT: an answer to a question
// knot asked at start (its background colour, whether it draws 24-bit colour,
// its attributes, which come after every other answer), or a change of focus.
enum TerminalReport : uint8_t {
  TR_BACKGROUND = 0,
  TR_DIRECT_COLOUR = 1,
  TR_NO_DIRECT_COLOUR = 2,
  TR_ATTRIBUTES = 3,
  TR_FOCUS_IN = 4,
  TR_FOCUS_OUT = 5,
};
enum SpecialKey : uint8_t {
  SK_UP = 0,
  SK_DOWN = 1,
  SK_LEFT = 2,
  SK_RIGHT = 3,
  SK_DELETE = 4,
  SK_HOME = 5,
  SK_END = 6,
  SK_PAGE_UP = 7,
  SK_PAGE_DOWN = 8,
  SK_BACKTAB = 9,    // Shift-Tab
  SK_BACKSPACE = 10, // Backspace with a modifier: plain Backspace is the byte 127
  SK_F1 = 11,        // F1 to F12 follow in order
  SK_F12 = 22,
  SK_OTHER = 99,
};
// Bits, so they combine: Shift with Ctrl is MOD_SHIFT | MOD_CTRL.
enum Modifier : uint8_t { MOD_NONE = 0, MOD_ALT = 1, MOD_CTRL = 2, MOD_CTRL_ALT = 3, MOD_SHIFT = 4 };
enum MouseButton : uint8_t { MB_LEFT = 0, MB_MIDDLE = 1, MB_RIGHT = 2, MB_SCROLL = 3, MB_NONE = 4 };
enum MouseState : uint8_t { MS_PRESS = 0, MS_RELEASE = 1, MS_DRAG = 2, MS_SCROLL = 3 };
enum ScrollDirection : uint8_t { SD_UP = 0, SD_DOWN = 1, SD_LEFT = 2, SD_RIGHT = 3, SD_NONE = 4 };

// The bytes of the keys the editor acts on, as KEY_CHAR events carry them.
constexpr char BYTE_CTRL_SPACE = 0;
constexpr char BYTE_CTRL_F = 6;
constexpr char BYTE_BS = 8;
constexpr char BYTE_TAB = 9;
constexpr char BYTE_LF = 10;
constexpr char BYTE_CR = 13;
constexpr char BYTE_CTRL_N = 14;
constexpr char BYTE_CTRL_P = 16;
constexpr char BYTE_CTRL_R = 18;
constexpr char BYTE_CTRL_S = 19;
constexpr char BYTE_CTRL_T = 20;
constexpr char BYTE_CTRL_U = 21;
constexpr char BYTE_ESC = 27;
constexpr char BYTE_BACKSPACE = 127;

// One decoded input event, copied by value through the event queue;
// key_type says which fields hold it: c and utf8 for KEY_CHAR, special_* for
// KEY_SPECIAL, mouse_* (and the enums above) for KEY_MOUSE, paste for
// KEY_PASTE, report and report_colour for KEY_REPORT.
struct KeyEvent {
  uint8_t key_type;
  char c; // KEY_CHAR: the character's first (for ASCII its only) byte
  uint8_t special_key;
  uint8_t special_modifier;
  // 0-based cell of a mouse report: wider than a byte, since SGR reports
  // reach past column 223.
  uint32_t mouse_x;
  uint32_t mouse_y;
  uint8_t mouse_button;
  uint8_t mouse_state;
  uint8_t mouse_direction;
  uint8_t mouse_modifier;
  uint8_t utf8_len; // KEY_CHAR: bytes of the character, 1 to 4
  char utf8[4];     // KEY_CHAR: the whole (valid UTF-8) character
  // KEY_PASTE: the pasted bytes (CR and CR LF made LF), from malloc. The
  // event owns them and so does each copy of it: exactly one holder hands
  // them to release_event.
  char *paste;
  uint32_t paste_len;
  uint8_t report;         // KEY_REPORT: a TerminalReport
  uint32_t report_colour; // TR_BACKGROUND: the colour, 0xRRGGBB
};

// Frees what a KEY_PASTE event owns; any other event is left alone.
void release_event(KeyEvent *event);

// Input thread only. Moves the next whole sequence (one byte, a UTF-8
// character, or one escape sequence read by the CSI, SS3 and string
// grammar) from standard input into buf, NUL-terminated and cut to
// buf_len - 1 bytes, keeping bytes that follow it for the next call. After a
// lone ESC it waits about 25 ms for more; once a sequence has started, far
// longer for its tail. Returns the bytes taken (at least 1; more than were
// stored when cut), or -1 when nothing came and for buf_len below 2. Every
// byte that arrived is taken once, in order. *cut (may be null) is set when
// the sequence is one the wait or the end of input cut short, or a piece of
// one too long to hold. End of input or a hang-up ends the run (stop_run,
// wake.h).
int read_input(char *buf, size_t buf_len, bool *cut = nullptr);
// Decodes the X10 mouse report ESC [ M b x y held in buf[0..5] into event:
// button, press, release, drag or wheel direction, modifier bits, and the
// 0-based cell (coordinates below 33 wrap). Pure.
void capture_mouse(char *buf, KeyEvent *event);
// Whether the byte 8 (Ctrl-H) is Ctrl-Backspace: true where the terminal's
// erase character is DEL, so Backspace sends 127 and ^H can only be the
// other key. Set by enable_raw_mode from the terminal's attributes.
void set_ctrl_h_is_ctrl_backspace(bool yes);
// Set by the decoder when the terminal answered the keyboard protocol's
// query (CSI ? flags u); read by the render loop (follow_keyboard_protocol).
bool keyboard_protocol_answered();
// The next event from standard input: a character (ASCII byte or whole UTF-8
// character) as KEY_CHAR, a key sequence as KEY_SPECIAL (SK_OTHER for keys
// without a name here; modifiers of the xterm forms, of SS3 and of the
// keyboard protocol's CSI u form, which is always read: a control key it
// sends comes out as the byte the legacy form sends), a mouse report (X10 or SGR) as KEY_MOUSE, a
// bracketed paste as one KEY_PASTE, the terminal's answers to knot's
// questions and its focus reports as KEY_REPORT (decode_report,
// terminal_look.h); KEY_NONE when nothing is waiting. Sequences that stand
// for nothing (malformed UTF-8, other terminal replies, strings, sequences
// cut short) are dropped whole. Waits only for the tail
// of a sequence that has begun and for the rest of a paste that has begun (a
// paste whose end marker does not come is taken as far as it got). Input
// thread only.
KeyEvent read_key_nonblock();
// The next event that is not KEY_NONE, or KEY_NONE once the run has ended;
// sleeps on standard input with no timeout, woken by stop_run (wake.h).
KeyEvent read_key();

// --- display width (display_width.cc) ---

// Terminal columns taken by a NUL-terminated UTF-8 string (null and "" give
// 0): emoji sequences and flags are measured whole, controls and malformed
// bytes take none, a leading tab takes 4. Pure; any thread.
int display_width(const char *str);
