// The journal of unsaved changes: what it adds to a key and to a 1 MiB
// paste (each with the journal and without, the pairs' ratios after the
// table), the bytes it writes per 1,000 typed keys, and the recovery of
// 10,000 changes on a 100 MiB file at open. HOME and XDG_STATE_HOME are a
// scratch folder of the program's own.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench_common.h"
#include "editor.h"
#include "journal.h"
#include "ui.h"

namespace {

constexpr ViewSize SIZE{24, 80};

// The program's HOME and XDG_STATE_HOME, removed at exit.
struct ScratchHome {
  std::string dir;
  ScratchHome() {
    char tmpl[] = "/tmp/knot-journal-bench-XXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "/nonexistent";
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
  }
  ~ScratchHome() {
    if (system(("rm -rf '" + dir + "'").c_str()) != 0) fprintf(stderr, "left %s\n", dir.c_str());
  }
};

ScratchHome &home() {
  static ScratchHome scratch;
  return scratch;
}

std::string write_file(const std::string &name, const std::string &text) {
  std::string path = home().dir + "/" + name;
  FILE *f = fopen(path.c_str(), "wb");
  if (f) {
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  return path;
}

// A session on a file of the scratch folder, with its journal when asked.
Session *session_on(const std::string &path, bool journal) {
  Session *s = new_editor(path.c_str(), CellPos{0, 0}, SIZE);
  init_screen(SIZE.rows, SIZE.cols);
  if (s && journal) journal_start(s);
  return s;
}

void end_session(benchmark::State &state, Session *s, bool journal) {
  if (journal && !journal_flush(s->journal)) fail_bench(state, "the journal stopped");
  journal_end(s->journal, true);
  s->journal = nullptr;
  free_editor(s);
}

KeyEvent char_event(char c) {
  KeyEvent event{};
  event.key_type = KEY_CHAR;
  event.c = c;
  return event;
}

// One typed key in a 1 MiB file: the edit, its history and (range 1) its
// journal record.
void BM_Key(benchmark::State &state) {
  bool journal = state.range(0) != 0;
  Session *s = session_on(write_file("key.cc", make_source_text(1 << 20)), journal);
  if (!s) return fail_bench(state, "no session");
  KeyEvent key = char_event('x');
  for (auto _ : state) handle_editor_event(s, key);
  end_session(state, s, journal);
}
BENCHMARK(BM_Key)->ArgName("journal")->Arg(0)->Arg(1);

// A paste of 1 MiB into a small file (undone, untimed, between the pastes).
void BM_Paste1MiB(benchmark::State &state) {
  bool journal = state.range(0) != 0;
  Session *s = session_on(write_file("paste.cc", make_source_text(4096)), journal);
  if (!s) return fail_bench(state, "no session");
  std::string text = make_source_text(1 << 20, 2);
  KeyEvent paste{};
  paste.key_type = KEY_PASTE;
  paste.paste = text.data();
  paste.paste_len = static_cast<uint32_t>(text.size());
  for (auto _ : state) {
    handle_editor_event(s, paste);
    state.PauseTiming();
    undo(s);
    state.ResumeTiming();
  }
  end_session(state, s, journal);
}
BENCHMARK(BM_Paste1MiB)->ArgName("journal")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(50);

// The journal's bytes on disk for 1,000 typed keys (after the first key's,
// which carries the header).
void BM_BytesPer1000Keys(benchmark::State &state) {
  std::string path = write_file("bytes.cc", make_source_text(1 << 20));
  double bytes = 0;
  for (auto _ : state) {
    Session *s = session_on(path, true);
    handle_editor_event(s, char_event('a'));
    journal_flush(s->journal);
    struct stat before {
    }, after{};
    stat(journal_path(s->journal).c_str(), &before);
    for (int i = 0; i < 1000; i++) handle_editor_event(s, char_event(static_cast<char>('a' + i % 26)));
    journal_flush(s->journal);
    stat(journal_path(s->journal).c_str(), &after);
    bytes = static_cast<double>(after.st_size - before.st_size);
    end_session(state, s, true);
  }
  state.counters["journal_bytes_per_1000_keys"] = bytes;
}
BENCHMARK(BM_BytesPer1000Keys)->Iterations(3)->Unit(benchmark::kMillisecond);

// Opening a 100 MiB file whose journal holds 10,000 changes (typing and
// erasing all over it): the time of journal_start alone, which replays them
// as one undo step.
void BM_Recover10000ChangesOn100MiB(benchmark::State &state) {
  static std::string path = write_file("big.cc", make_source_text(100u << 20));
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return fail_bench(state, "no file");
  JournalContent content;
  content.path = journal_real_path(path.c_str());
  content.stamp = file_stamp(st);
  std::mt19937 rng(5);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  for (int i = 0; i < 10000; i++) {
    JournalChange c;
    c.start = static_cast<uint32_t>(rng() % size);
    if (i % 4 == 3 && c.start + 3 <= size) c.removed = "???"; // the replay takes the count, not the bytes
    else c.inserted = std::string(1 + rng() % 8, 'k');
    size += c.inserted.size() - c.removed.size();
    content.changes.push_back(c);
  }
  std::string journal = journal_folder() + "/" + journal_file_name(content.path);
  std::string bytes = journal_bytes(content);
  for (auto _ : state) {
    state.PauseTiming();
    mkdir((home().dir + "/state").c_str(), 0700);
    mkdir(journal_folder().c_str(), 0700);
    FILE *f = fopen(journal.c_str(), "wb");
    if (!f) return fail_bench(state, "no journal file");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    chmod(journal.c_str(), 0600);
    Session *s = session_on(path, false);
    state.ResumeTiming();
    journal_start(s);
    state.PauseTiming();
    if (s->buffer.text.root->char_count != size) fail_bench(state, "not every change was replayed");
    end_session(state, s, false);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Recover10000ChangesOn100MiB)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
  home();
  return run_with_ratios(
      argc, argv, {{"BM_Key/journal:1", "BM_Key/journal:0"}, {"BM_Paste1MiB/journal:1", "BM_Paste1MiB/journal:0"}});
}
