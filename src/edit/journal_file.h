// Inside the journal: its record, the framing of its records and the writer
// it starts. Shared by journal.cc, journal_format.cc and journal_replay.cc
// alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "journal.h"

// What a journal file starts with, before its records.
inline constexpr char JOURNAL_MAGIC[] = "knotjnl1";
inline constexpr uint64_t JOURNAL_MAGIC_LEN = 8;
inline constexpr char JOURNAL_SUFFIX[] = ".journal";

// A record is its payload's length (4 bytes), the payload's CRC-32 (4
// bytes), then the payload: a type byte and its fields, in the machine's
// byte order (a journal never leaves the machine that wrote it).
inline constexpr uint32_t RECORD_FRAME = 8;
inline constexpr char RECORD_HEADER = 'H'; // the file's real path and stamp; first
inline constexpr char RECORD_CHANGE = 'C'; // start, removed and inserted lengths, their bytes

// The CRC-32 (IEEE) of bytes, continuing from crc (0 to begin).
uint32_t journal_crc(uint32_t crc, const char *bytes, size_t len);
// Appends a header record (its checksum left 0, for fill_checksums).
void append_header(std::string *out, const std::string &real_path, const FileStamp &stamp);
// Appends a change record (its checksum left 0); false, with nothing
// appended, for a change past a record's reach (4 GiB together).
bool append_change(std::string *out, uint32_t start, const char *removed, uint32_t removed_len, const char *inserted,
                   uint32_t inserted_len);
// Fills in the checksum of every record of bytes, which holds whole records.
void fill_checksums(std::string *bytes);

// The writer's side of a journal: the file, and how much of it holds whole
// records. The writer thread's alone once it runs.
struct JournalFile {
  int fd = -1;
  uint64_t length = 0;   // bytes of whole records
  bool unsynced = false; // written since the last sync
};

struct Journal {
  std::string path;      // the journal file
  std::string real_path; // the file it is of
  // Main thread only.
  FileStamp stamp;        // the file's, for the next header
  bool header_due = true; // the next change starts a new journal file
  bool replaying = false; // recovery: the changes replayed are in the file already
  bool failure_told = false;
  // Shared with the writer, under mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::string pending;      // framed records not written yet, checksums still to fill in
  bool remove = false;      // the file goes before pending is written
  bool stop = false;        // write what is pending and end
  bool writer_done = false; // the writer has ended
  uint64_t flush_asked = 0;
  uint64_t flush_done = 0;
  std::atomic<int> failed{0}; // the errno of the write that stopped the journal
  JournalFile file;
  std::thread writer;
};

// A journal for the file real_path, kept in the file path, with its writer
// started; fd (when not -1) is that file as an earlier run left it, locked,
// its first length bytes whole records that new ones follow. Null when
// memory or a thread cannot be had (fd is closed then).
Journal *journal_make(const std::string &path, const std::string &real_path, const FileStamp &stamp, int fd,
                      uint64_t length);
