// One open file: its text, its undo history, its fold table, its colouring,
// and what the file on disk was when it was read or last written.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "history.h"
#include "language.h"
#include "line_end.h"
#include "text.h"
#include "ts_spans.h"

// What the fold table says of one line (fold_entry).
enum FoldState : int32_t { FOLD_SHOWN = 0, FOLD_HIDDEN = 1, FOLD_HEAD = 2 };

// One fold: line `start` (its head) shows as the marker row, and the lines
// after it up to `end` (start <= end) are hidden. Lines of the text only.
struct FoldRange {
  uint32_t start;
  uint32_t end;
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

// The stamp of a file's status.
inline FileStamp file_stamp(const struct stat &st) {
  return FileStamp{true,
                   static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino),
                   static_cast<int64_t>(st.st_size),
                   static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// The file a buffer was read from and is saved to. Main thread only.
struct BufferFile {
  const char *path = nullptr;             // kept, not copied: it outlives the buffer
  FileStamp disk;                         // as read or last saved; exists false for a new file
  SaveAsked save_armed = SAVE_ASKED_NONE; // what the next save, with no other key between, may do
  uint32_t umask = 0;                     // the process's file mode creation mask, for new files
};

// How the file's text is written, found at open (from .editorconfig, the
// text itself, the language): what the edits add and what a save does.
struct FileFormat {
  LineEnd line_end = LINE_END_LF; // a new line's where the line it is made from has none
  std::string indent = "  ";      // what Tab inserts: one tab, or spaces
  uint32_t tab_width = TAB_STOP;  // the cells from one tab stop to the next (1 to 64)
  bool final_newline = false;     // a save ends a text that does not end in a line end with one
  bool trim_trailing = false;     // a save takes the blanks off each line's end
};

struct Buffer {
  BufferFile file;
  FileFormat format;
  const Language *file_language = plain_language(); // the file's language (language.h); never null
  Text text;
  EditHistory history;      // main thread only
  uint64_t saved_state = 0; // history_state of the text as loaded or last saved; main thread only
  // The fold table: sorted by start, disjoint, within the text; changes of
  // the text move it with the text. Main thread only.
  std::vector<FoldRange> folds;
  Colouring colouring;
};

// What Tab inserts in the buffer, and what one level of indentation is to
// every command that indents or unindents lines: one tab, or spaces.
inline std::string_view indent_unit(const Buffer *buffer) { return buffer->format.indent; }
