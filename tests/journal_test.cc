// The journal inside one process: its records read back exactly, every cut
// and every changed byte of its last record detected, its names, and a
// session's changes recovered from it as one undo step, while a journal of
// another user is never read.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "editor.h"
#include "journal.h"

namespace {

// A private temporary folder, removed with everything in it.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    char tmpl[] = "/tmp/knot-journal-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
  }
  ~ScratchDir() {
    if (!path.empty() && system(("rm -rf '" + path + "'").c_str()) != 0) ADD_FAILURE() << "left " << path;
  }
  std::string write(const std::string &name, const std::string &bytes) const {
    std::string full = path + "/" + name;
    FILE *f = fopen(full.c_str(), "wb");
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return full;
  }
};

// A journal of random changes: empty and long, any byte value.
JournalContent random_content(uint32_t seed, size_t count) {
  std::mt19937 rng(seed);
  auto bytes = [&](size_t most) {
    std::string s(rng() % (most + 1), '\0');
    for (char &c : s) c = static_cast<char>(rng());
    return s;
  };
  JournalContent content;
  content.path = "/some/where/f.rb";
  content.stamp = FileStamp{true, 2049, 1234567, 4096, 1700000000, 123456789};
  for (size_t i = 0; i < count; i++)
    content.changes.push_back(JournalChange{static_cast<uint32_t>(rng()), bytes(i % 3 ? 4 : 300), bytes(20)});
  return content;
}

void expect_prefix(const JournalContent &got, const JournalContent &all, size_t changes) {
  ASSERT_EQ(got.changes.size(), changes);
  EXPECT_EQ(got.path, all.path);
  EXPECT_TRUE(got.stamp == all.stamp);
  for (size_t i = 0; i < changes; i++) {
    EXPECT_EQ(got.changes[i].start, all.changes[i].start) << i;
    EXPECT_EQ(got.changes[i].removed, all.changes[i].removed) << i;
    EXPECT_EQ(got.changes[i].inserted, all.changes[i].inserted) << i;
  }
}

// Cut anywhere, a journal reads back as the changes whose records are whole,
// and says where they end.
TEST(JournalFormat, EveryCutReadsBackAsItsWholeRecords) {
  JournalContent all = random_content(7, 12);
  std::string bytes = journal_bytes(all);
  JournalContent got;
  ASSERT_TRUE(parse_journal(bytes, &got));
  expect_prefix(got, all, all.changes.size());
  EXPECT_EQ(got.valid, bytes.size());
  // Where each record ends: the valid lengths a cut can give.
  std::vector<uint64_t> ends;
  for (size_t n = 0; n <= all.changes.size(); n++) {
    JournalContent part = all;
    part.changes.resize(n);
    ends.push_back(journal_bytes(part).size());
  }
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    bool header = parse_journal(bytes.substr(0, cut), &got);
    ASSERT_EQ(header, cut >= ends[0]) << cut;
    if (!header) continue;
    size_t whole = 0;
    while (whole + 1 < ends.size() && ends[whole + 1] <= cut) whole++;
    expect_prefix(got, all, whole);
    ASSERT_EQ(got.valid, ends[whole]) << cut;
  }
}

// Any byte of the last record changed (its frame or its payload) drops that
// record alone; a byte of the header changed drops the whole journal.
TEST(JournalFormat, AChangedByteDropsItsRecord) {
  JournalContent all = random_content(11, 5);
  std::string bytes = journal_bytes(all);
  JournalContent before = all;
  before.changes.pop_back();
  size_t last = journal_bytes(before).size();
  for (size_t at = last; at < bytes.size(); at++) {
    std::string torn = bytes;
    torn[at] = static_cast<char>(torn[at] ^ 0x01);
    JournalContent got;
    ASSERT_TRUE(parse_journal(torn, &got));
    expect_prefix(got, all, all.changes.size() - 1);
    EXPECT_EQ(got.valid, last);
  }
  JournalContent header_only = all;
  header_only.changes.clear();
  for (size_t at = 0; at < journal_bytes(header_only).size(); at++) {
    std::string torn = bytes;
    torn[at] = static_cast<char>(torn[at] ^ 0x80);
    JournalContent got;
    EXPECT_FALSE(parse_journal(torn, &got) && !got.changes.empty()) << at;
  }
}

TEST(JournalFormat, NamesAreTheEncodedPathOrAHashWithinANameLength) {
  EXPECT_EQ(journal_file_name("/home/u/a b%.rb"), "%2Fhome%2Fu%2Fa%20b%25.rb.journal");
  std::string long_a = "/" + std::string(300, 'd') + "/a.rb", long_b = "/" + std::string(300, 'd') + "/b.rb";
  std::string a = journal_file_name(long_a), b = journal_file_name(long_b);
  EXPECT_LE(a.size(), 255u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find('/'), std::string::npos);
}

// HOME and XDG_STATE_HOME of the test's own, and the journal's folder in it.
struct StateHome {
  ScratchDir dir;
  std::string folder = dir.path + "/state/knot";
  StateHome() {
    setenv("HOME", (dir.path + "/home").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir.path + "/state").c_str(), 1);
  }
};

Session *open_session(const std::string &path) { return new_editor(path.c_str(), CellPos{0, 0}, ViewSize{10, 80}); }

void type(Session *s, const std::string &keys) {
  for (char c : keys) {
    KeyEvent event{};
    event.key_type = KEY_CHAR;
    event.c = c;
    handle_editor_event(s, event);
  }
}

std::string text_of(Session *s) {
  char *bytes = read(s->buffer.text.root, 0, s->buffer.text.root->char_count);
  std::string out(bytes, s->buffer.text.root->char_count);
  free(bytes);
  return out;
}

// A session's changes, flushed and left behind (a session never ended is a
// run killed), come back in the next session as one undo step, made 0700.
TEST(JournalSession, ChangesLeftBehindComeBackAsOneUndoStep) {
  StateHome home;
  ASSERT_EQ(system(("mkdir -p '" + home.folder + "' && chmod 0755 '" + home.folder + "'").c_str()), 0);
  std::string path = home.dir.write("f.rb", "abc\n");
  Session *first = open_session(path);
  ASSERT_TRUE(first);
  journal_start(first);
  ASSERT_TRUE(first->journal);
  type(first, "x\ry");
  ASSERT_TRUE(journal_flush(first->journal));
  struct stat st {};
  ASSERT_EQ(stat(home.folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the journal's folder was left open to others";
  std::string journal = journal_path(first->journal);
  // As a kill would leave it: the writer ends, the file stays.
  journal_end(first->journal, false);
  first->journal = nullptr;
  free_editor(first);

  Session *second = open_session(path);
  ASSERT_TRUE(second);
  journal_start(second);
  EXPECT_EQ(text_of(second), "x\nyabc\n");
  EXPECT_EQ(second->message.text, "Recovered unsaved changes from an earlier run (Ctrl-U undoes the recovery)");
  EXPECT_TRUE(buffer_modified(&second->buffer));
  ASSERT_TRUE(undo(second));
  EXPECT_EQ(text_of(second), "abc\n");
  EXPECT_FALSE(buffer_modified(&second->buffer));
  free_editor(second);
}

// Changes made at once (a replace of every match, its undo and its redo) go
// to the journal one by one, and come back as the text they made.
TEST(JournalSession, ChangesMadeAtOnceAreJournaled) {
  StateHome home;
  ASSERT_EQ(system(("mkdir -p '" + home.folder + "' && chmod 0755 '" + home.folder + "'").c_str()), 0);
  std::string path = home.dir.write("f.rb", "a a a\nb a\n");
  Session *first = open_session(path);
  ASSERT_TRUE(first);
  journal_start(first);
  ASSERT_TRUE(first->journal);
  type(first, "\x05"
              "a\r[$0]\r");
  while (replace_busy(first)) replace_work(first);
  type(first, "a");
  while (replace_busy(first)) replace_work(first);
  ASSERT_EQ(text_of(first), "[a] [a] [a]\nb [a]\n");
  type(first, "\x15\x12\x15");
  ASSERT_EQ(text_of(first), "a a a\nb a\n");
  type(first, "\x12");
  ASSERT_TRUE(journal_flush(first->journal));
  journal_end(first->journal, false);
  first->journal = nullptr;
  free_editor(first);

  Session *second = open_session(path);
  ASSERT_TRUE(second);
  journal_start(second);
  EXPECT_EQ(text_of(second), "[a] [a] [a]\nb [a]\n");
  free_editor(second);
}

// A journal file of another user, or a link where the journal would be, is
// never read: the session starts with the file's text and says why it has no
// journal.
TEST(JournalSession, AJournalThatIsNotTheUsersOwnIsNeverRead) {
  StateHome home;
  std::string path = home.dir.write("f.rb", "abc\n");
  Session *first = open_session(path);
  journal_start(first);
  type(first, "x");
  ASSERT_TRUE(journal_flush(first->journal));
  std::string journal = journal_path(first->journal);
  journal_end(first->journal, false);
  first->journal = nullptr;
  free_editor(first);

  struct Case {
    const char *name;
    bool root_only;
    std::string (*make)(const std::string &journal, const std::string &scratch);
  };
  const Case cases[] = {
      {"another user's", true,
       [](const std::string &j, const std::string &) {
         EXPECT_EQ(chown(j.c_str(), 65534, 65534), 0);
         return j + " is not the user's own";
       }},
      {"a link to a journal", false,
       [](const std::string &j, const std::string &scratch) {
         std::string elsewhere = scratch + "/elsewhere";
         EXPECT_EQ(rename(j.c_str(), elsewhere.c_str()), 0);
         EXPECT_EQ(symlink(elsewhere.c_str(), j.c_str()), 0);
         return j + ": " + strerror(ELOOP);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && geteuid() != 0) continue;
    std::string why = c.make(journal, home.dir.path);
    Session *s = open_session(path);
    journal_start(s);
    EXPECT_EQ(text_of(s), "abc\n");
    EXPECT_EQ(s->journal, nullptr);
    EXPECT_EQ(s->message.text, "no journal of unsaved changes: " + why);
    free_editor(s);
  }
}

} // namespace
