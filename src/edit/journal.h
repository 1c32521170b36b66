// The journal of unsaved changes: every change of the text appended to a
// file of the user's own, so that a run killed outright (kill -9, a crash, a
// lost terminal) leaves its changes behind for the next open of the file.
// Defined in journal.cc (the file, its records, the writer thread) and
// journal_replay.cc (recovery at open).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "buffer.h"

struct Journal;
struct Session;
struct TextChange;

// One change as a journal holds it: at start, the removed bytes gave way to
// the inserted ones.
struct JournalChange {
  uint32_t start = 0;
  std::string removed;
  std::string inserted;
};

// What a journal file holds: the file it is of (its real path, and its stamp
// when the first change was made), then its changes in order. valid is how
// many bytes of the journal file hold whole records; past it lies a record
// cut short (a kill during its write), dropped.
struct JournalContent {
  std::string path;
  FileStamp stamp;
  std::vector<JournalChange> changes;
  uint64_t valid = 0;
};

// The folder journals live in: $XDG_STATE_HOME/knot, else
// $HOME/.local/state/knot (absolute values only); "" when there is none.
std::string journal_folder();
// The journal's file name for a file's real path: the path with every byte
// but letters, digits, '.', '-' and '_' as %XX, or, when that would not fit
// a name, a hash of the path (the path itself is inside the journal, and is
// checked when it is read).
std::string journal_file_name(const std::string &real_path);
// The file's real path: links and dots resolved, the file's own name kept
// when it does not exist yet. "" when its folder cannot be resolved.
std::string journal_real_path(const char *path);

// The records of a journal's bytes, up to the first that is cut short or
// fails its checksum. False when the bytes do not begin with a header.
bool parse_journal(const std::string &bytes, JournalContent *out);
// The bytes of a journal holding content's header and changes, as the writer
// frames them; for tests and benchmarks.
std::string journal_bytes(const JournalContent &content);

// Starts the session's journal (session->journal) for its file, in folder
// (journal_folder() when empty): first recovers what an earlier run of the
// same file left, then starts the writer thread. A journal whose stamp is
// the file's is replayed into the buffer as one undo step, the file left as
// it is; one of a file changed since goes to NAME.save (keep_unsaved). The
// message row says what was recovered, or why there is no journal (a folder
// or journal that is not the user's own, another run on the same file). No
// journal at all when no folder can be had. Main thread, before the render
// loop starts, holding no lock.
void journal_start(Session *session, const std::string &folder = "");
// Appends one change, made on the text just now, to the journal: a copy of
// its bytes into the writer's buffer, written within a second by the writer.
// removed holds the change's removed bytes (change.removed of them). Does
// nothing for a null journal, during recovery, or once the journal stopped.
// Called by the text's changes alone (apply_change_set). Main thread; never
// waits on the disk.
void journal_record(Journal *journal, const TextChange &change, const char *removed);
// The buffer now matches the file on disk, whose stamp is disk (a save, a
// reload): the journal is removed, and the next change starts a new one.
void journal_saved(Journal *journal, const FileStamp &disk);
// Whether the journal is running: made, and not stopped by a failed write.
bool journal_running(const Journal *journal);
// A failed write's message (the disk full, say), once: the journal stopped,
// and editing goes on without it. "" when there is nothing new to say.
std::string journal_failure(Journal *journal);
// Ends the journal: the writer writes what it holds and stops; with remove
// the journal file goes too (the changes are saved, or kept in NAME.save).
// Waits for the writer at most about a second. Frees the journal; null does
// nothing. Main thread.
void journal_end(Journal *journal, bool remove);
// The journal file's path ("" when none); for tests.
std::string journal_path(const Journal *journal);
// Writes everything appended so far and syncs it, waiting for the writer.
// For tests and benchmarks; false when the journal stopped.
bool journal_flush(Journal *journal);
