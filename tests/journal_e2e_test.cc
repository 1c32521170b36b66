// The journal of unsaved changes, end to end: the real knot in a
// pseudo-terminal is killed outright (kill -9) after typing, and the next
// open of the file brings the text back as one undo step, the file left as
// it was; a file changed since gets the changes in NAME.save instead; a
// record torn by the kill is dropped; a full disk stops the journal, not
// the editing. Every run has HOME and XDG_STATE_HOME of the test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "journal.h"
#include "knot_pty.h"

namespace {

constexpr uint16_t ROWS = 8;
constexpr uint16_t COLS = 200;
const char CTRL_Q[] = "\x11";
const char CTRL_S[] = "\x13";
const char CTRL_U[] = "\x15";
const char RECOVERED[] = "Recovered unsaved changes from an earlier run (Ctrl-U undoes the recovery)";

// A test's own file, home and journal folder, shared by the runs it makes.
struct Place {
  ScratchDir dir;
  std::string home() const { return dir.path + "/home"; }
  std::string state() const { return dir.path + "/state"; }
  std::string journals() const { return state() + "/knot"; }
  Place() {
    mkdir(home().c_str(), 0700);
    mkdir(state().c_str(), 0700);
  }
};

std::vector<std::string> entries(const std::string &dir) {
  std::vector<std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}

// The one journal in the folder, or "" while there is none.
std::string journal_in(const Place &place) {
  std::vector<std::string> names = entries(place.journals());
  return names.size() == 1 ? place.journals() + "/" + names[0] : "";
}

void open_in(KnotPty &pty, const Place &place, const std::string &path) {
  pty.env = {"HOME=" + place.home(), "XDG_STATE_HOME=" + place.state()};
  ASSERT_TRUE(pty.start(KNOT_BINARY, {path}, ROWS, COLS)) << pty.error();
  ASSERT_TRUE(pty.wait_until([&] { return pty.output().find("\x1b[2J") != std::string::npos; }, 5000 * SLOW))
      << pty.status_text() << pty.stderr_text();
}

bool shows(KnotPty &pty, uint16_t row, const std::string &text) {
  return pty.wait_until([&] { return pty.screen.line(row) == text; }, 3000 * SLOW);
}

// Waits until some row reads text.
bool any_row_shows(KnotPty &pty, const std::string &text) {
  return pty.wait_until(
      [&] {
        for (uint16_t row = 0; row < ROWS; row++)
          if (pty.screen.line(row) == text) return true;
        return false;
      },
      3000 * SLOW);
}

// The changes the journal in the folder holds whole.
size_t journal_changes(const Place &place) {
  JournalContent content;
  std::string journal = journal_in(place);
  return !journal.empty() && parse_journal(file_bytes(journal), &content) ? content.changes.size() : 0;
}

// Types keys, and waits until the journal holds `changes` changes in all
// (the writer has written the last key's), then kills knot outright.
void type_and_kill(KnotPty &pty, const Place &place, const std::string &keys, size_t changes) {
  ASSERT_TRUE(pty.send(keys));
  ASSERT_TRUE(pty.wait_until([&] { return journal_changes(place) == changes; }, 3000 * SLOW))
      << "the journal holds " << journal_changes(place) << " changes";
  pty.signal(SIGKILL);
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
  ASSERT_TRUE(WIFSIGNALED(pty.status())) << pty.status_text();
}

void quit(KnotPty &pty) {
  ASSERT_TRUE(pty.send(CTRL_Q));
  ASSERT_TRUE(pty.wait_exit(5000 * SLOW));
}

// Typing in three undo steps (a run of typing, Enter, a Backspace), killed:
// the next run shows the text, says so, and one Ctrl-U takes it all back.
// The file is untouched throughout, and the journal is mode 0600 in a 0700
// folder; a clean exit after the undo leaves no journal and no NAME.save.
TEST(Journal, KillNineThenTheNextOpenRecoversAsOneUndoStep) {
  Place place;
  std::string path = place.dir.write("f.rb", "original\n");
  {
    KnotPty pty;
    open_in(pty, place, path);
    type_and_kill(pty, place, "abc\rxyQ\x7f", 8);
  }
  EXPECT_EQ(file_bytes(path), "original\n");
  EXPECT_EQ(entries(place.dir.path).size(), 3u) << "the kill left no NAME.save, only f.rb, home and state";
  struct stat st {};
  ASSERT_EQ(stat(journal_in(place).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(place.journals().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  KnotPty pty;
  open_in(pty, place, path);
  EXPECT_TRUE(shows(pty, 0, "abc")) << pty.screen.line(0);
  EXPECT_TRUE(shows(pty, 1, "xyoriginal")) << pty.screen.line(1);
  EXPECT_TRUE(shows(pty, ROWS - 1, RECOVERED)) << pty.screen.line(ROWS - 1);
  EXPECT_EQ(file_bytes(path), "original\n");
  ASSERT_TRUE(pty.send(CTRL_U));
  EXPECT_TRUE(shows(pty, 0, "original")) << pty.screen.line(0);
  EXPECT_TRUE(shows(pty, 1, "")) << pty.screen.line(1);
  quit(pty);
  EXPECT_EQ(file_bytes(path), "original\n");
  EXPECT_EQ(journal_in(place), "") << "a clean exit leaves the journal";
  EXPECT_EQ(entries(place.dir.path).size(), 3u);
}

// Typing after a recovery goes on in the same journal: killed again, the
// next run has both the recovered and the new text.
TEST(Journal, ARecoveredRunKilledAgainKeepsBoth) {
  Place place;
  std::string path = place.dir.write("f.rb", "base\n");
  {
    KnotPty pty;
    open_in(pty, place, path);
    type_and_kill(pty, place, "one ", 4);
  }
  {
    KnotPty pty;
    open_in(pty, place, path);
    ASSERT_TRUE(shows(pty, 0, "one base"));
    type_and_kill(pty, place, "two ", 8);
  }
  KnotPty pty;
  open_in(pty, place, path);
  EXPECT_TRUE(shows(pty, 0, "one two base")) << pty.screen.line(0);
  // Saved, the journal goes.
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(pty.wait_until([&] { return journal_in(place).empty(); }, 3000 * SLOW));
  EXPECT_EQ(file_bytes(path), "one two base\n");
  quit(pty);
}

// The file changed on disk after the kill: the journal is not replayed on
// it. The changes, made on the new text, go to NAME.save; the buffer is the
// file as it is now.
TEST(Journal, AFileChangedSinceTheKillGetsTheChangesInNameSave) {
  Place place;
  std::string path = place.dir.write("f.rb", "original\n");
  {
    KnotPty pty;
    open_in(pty, place, path);
    type_and_kill(pty, place, "abc", 3);
  }
  place.dir.write("f.rb", "original\nand more of it\n");
  KnotPty pty;
  open_in(pty, place, path);
  EXPECT_TRUE(shows(pty, ROWS - 1,
                    path + " changed on disk since an earlier run; its unsaved changes are in " + path + ".save"))
      << pty.screen.line(ROWS - 1);
  EXPECT_TRUE(shows(pty, 0, "original"));
  EXPECT_EQ(file_bytes(path + ".save"), "abcoriginal\nand more of it\n");
  EXPECT_EQ(file_bytes(path), "original\nand more of it\n");
  EXPECT_EQ(journal_in(place), "") << "the journal stayed once its changes were kept";
  quit(pty);
}

// A kill in the middle of a record's write leaves it torn: cut short, or
// with bytes that are not what was written. Replay drops it and keeps every
// whole record before it.
TEST(Journal, ATornLastRecordIsDroppedOnReplay) {
  struct Case {
    const char *name;
    bool z_kept; // the tear lies past Z's record
    void (*tear)(const std::string &journal);
  };
  const Case cases[] = {
      {"Z's record cut short", false,
       [](const std::string &j) { ASSERT_EQ(truncate(j.c_str(), static_cast<off_t>(file_bytes(j).size() - 3)), 0); }},
      {"Z's last byte changed", false,
       [](const std::string &j) {
         std::string bytes = file_bytes(j);
         bytes.back() ^= 0x20;
         FILE *f = fopen(j.c_str(), "wb");
         ASSERT_TRUE(f);
         fwrite(bytes.data(), 1, bytes.size(), f);
         fclose(f);
       }},
      {"a frame begun past Z's record", true,
       [](const std::string &j) {
         FILE *f = fopen(j.c_str(), "ab");
         ASSERT_TRUE(f);
         fwrite("\x40\x00\x00\x00\x01\x02", 1, 6, f);
         fclose(f);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Place place;
    std::string path = place.dir.write("f.rb", "text\n");
    {
      KnotPty pty;
      open_in(pty, place, path);
      type_and_kill(pty, place, "ab", 2);
    }
    {
      // The same journal, Z's record after the others: the one torn.
      KnotPty pty;
      open_in(pty, place, path);
      ASSERT_TRUE(shows(pty, 0, "abtext"));
      type_and_kill(pty, place, "Z", 3);
    }
    c.tear(journal_in(place));
    KnotPty pty;
    open_in(pty, place, path);
    bool whole = c.z_kept;
    EXPECT_TRUE(shows(pty, 0, whole ? "abZtext" : "abtext")) << pty.screen.line(0);
    EXPECT_TRUE(shows(pty, ROWS - 1, RECOVERED)) << pty.screen.line(ROWS - 1);
    // Typing goes on after the whole records, the torn one cut off; the
    // cursor stands where the last change recovered ends.
    ASSERT_TRUE(pty.send("!"));
    ASSERT_TRUE(shows(pty, 0, whole ? "abZ!text" : "ab!text"));
    type_and_kill(pty, place, "?", whole ? 5 : 4);
    KnotPty again;
    open_in(again, place, path);
    EXPECT_TRUE(shows(again, 0, whole ? "abZ!?text" : "ab!?text")) << again.screen.line(0);
    quit(again);
  }
}

// A NAME.save newer than the file holds changes an earlier run kept at its
// end: the message row names it at open. One older than the file says
// nothing (the file was saved since).
TEST(Journal, ANameSaveNewerThanTheFileIsNamedAtOpen) {
  for (bool newer : {true, false}) {
    SCOPED_TRACE(newer ? "newer" : "older");
    Place place;
    std::string path = place.dir.write("f.rb", "text\n");
    std::string kept = place.dir.write("f.rb.save", "text and more\n");
    timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (newer ? path : kept).c_str(), times, 0), 0);
    KnotPty pty;
    open_in(pty, place, path);
    ASSERT_TRUE(shows(pty, 0, "text"));
    std::string note = kept + " is newer than the file: it holds unsaved changes of an earlier run";
    EXPECT_TRUE(shows(pty, ROWS - 1, newer ? note : "")) << pty.screen.line(ROWS - 1);
    quit(pty);
  }
}

// The journal's folder on a small tmpfs that a paste fills: the journal
// stops, the message row says so, and editing and saving go on. Needs root
// (a mount of the test's own, in a mount namespace of its own).
TEST(Journal, AFullDiskStopsTheJournalButNotTheEditing) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  Place place;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", place.state().c_str(), "tmpfs", 0, "size=16k,mode=0700") != 0)
    GTEST_SKIP() << "no mount namespace of the test's own";
  std::string path = place.dir.write("f.rb", "keep\n");
  KnotPty pty;
  open_in(pty, place, path);
  std::string paste;
  while (paste.size() < 64 * 1024) paste += std::string(31, 'p') + "\n";
  ASSERT_TRUE(pty.send("\x1b[200~" + paste + "\x1b[201~"));
  EXPECT_TRUE(any_row_shows(pty, "The journal of unsaved changes stopped (No space left on device); editing goes on, "
                                 "Ctrl-S saves as before"));
  ASSERT_TRUE(pty.send("more "));
  EXPECT_TRUE(any_row_shows(pty, "more keep"));
  ASSERT_TRUE(pty.send(CTRL_S));
  EXPECT_TRUE(pty.wait_until([&] { return file_bytes(path) == paste + "more keep\n"; }, 3000 * SLOW));
  quit(pty);
  umount2(place.state().c_str(), MNT_DETACH);
}

} // namespace
