// Creating the editor from a file: what loads, what is refused, and when
// colouring is switched on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "editor.h"
#include "rope_check.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/knot-load-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string file(const std::string &name, const std::string &bytes) const {
    std::string p = path + "/" + name;
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return p;
  }
};

} // namespace

TEST(LoadFile, ReturnsExactBytesIncludingNul) {
  TempDir dir;
  std::string bytes("a\0b\nc", 5);
  std::string path = dir.file("nul.txt", bytes);
  uint32_t length = 99;
  char *buffer = load_file(path.c_str(), &length);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(std::string(buffer, length), bytes);
  free(buffer);
}

// Paths that are not regular files fail at once; none may block the editor.
TEST(LoadFile, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string dangling = dir.path + "/dangling";
  ASSERT_EQ(symlink((dir.path + "/nowhere").c_str(), dangling.c_str()), 0);
  const std::string paths[] = {dir.path + "/missing", dir.path, fifo, dangling, "/dev/zero", "/dev/null"};
  for (const std::string &path : paths) {
    uint32_t length = 1234;
    EXPECT_EQ(load_file(path.c_str(), &length), nullptr) << path;
    EXPECT_EQ(length, 1234u) << "length must stay untouched on failure: " << path;
  }
}

TEST(LoadFile, RefusesFourGibibytesWithoutReading) {
  TempDir dir;
  std::string path = dir.path + "/huge";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // Sparse: costs no disk, and a refused file is never read.
  ASSERT_EQ(ftruncate(fd, 4ll << 30), 0);
  close(fd);
  uint32_t length = 7;
  EXPECT_EQ(load_file(path.c_str(), &length), nullptr);
  EXPECT_EQ(length, 7u);
}

// Root reads any file: as root the load runs in a child that drops to
// nobody, in a folder open to nobody, so that only the file's own mode
// refuses it.
TEST(LoadFile, UnreadableFileFails) {
  TempDir dir;
  std::string path = dir.file("secret", "x");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    uint32_t length = 0;
    char *buffer = load_file(path.c_str(), &length);
    _exit(buffer == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 2) << "could not drop to nobody";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unreadable file loaded";
}

TEST(NewEditor, StartsAtTheTopWithTheFileInTheRope) {
  TempDir dir;
  std::string path = dir.file("a.rb", "puts 1\nputs 2\n");
  Session *editor = new_editor(path.c_str(), CellPos{3, 4}, ViewSize{24, 80});
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->buffer.file.path, path.c_str()) << "the caller's pointer is kept, not copied";
  EXPECT_EQ(rope_text(editor->buffer.text.root), "puts 1\nputs 2\n");
  EXPECT_EQ(editor->view.position.row, 3u);
  EXPECT_EQ(editor->view.position.col, 4u);
  EXPECT_EQ(editor->view.size.rows, 24u);
  EXPECT_EQ(editor->view.size.cols, 80u);
  EXPECT_EQ(editor->view.selection.head.line, 0u);
  EXPECT_EQ(editor->view.selection.head.byte, 0u);
  EXPECT_EQ(editor->view.scroll.line, 0u);
  EXPECT_EQ(editor->view.scroll.cells, 0u);
  EXPECT_EQ(editor->buffer.colouring.tree, nullptr) << "no parse happens before the worker runs";
  EXPECT_TRUE(editor->buffer.folds.empty());
  free_editor(editor);
}

TEST(NewEditor, EmptyFileLoadsWithColouringOn) {
  TempDir dir;
  std::string path = dir.file("empty.rb", "");
  Session *editor = new_editor(path.c_str(), CellPos{0, 0}, ViewSize{24, 80});
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->buffer.text.root->char_count, 0u);
  EXPECT_EQ(editor->buffer.text.root->line_count, 0u);
  EXPECT_NE(editor->buffer.colouring.parser, nullptr);
  EXPECT_NE(editor->buffer.colouring.language, nullptr);
  free_editor(editor);
}

// Colouring is for files of at most 1 MiB, the bound included.
TEST(NewEditor, ColouringStopsAboveOneMebibyte) {
  TempDir dir;
  for (uint32_t size : {1048576u, 1048577u}) {
    std::string path = dir.file("big.rb", std::string(size, '#'));
    Session *editor = new_editor(path.c_str(), CellPos{0, 0}, ViewSize{24, 80});
    ASSERT_NE(editor, nullptr);
    // The parser and query are there either way, for a text that shrinks.
    EXPECT_NE(editor->buffer.colouring.parser, nullptr);
    EXPECT_NE(editor->buffer.colouring.query, nullptr);
    EXPECT_EQ(editor->buffer.colouring.on.load(), size <= 1048576u) << size;
    EXPECT_EQ(editor->buffer.text.root->char_count, size);
    free_editor(editor);
  }
}

TEST(NewEditor, FailsForAPathThatCannotBeLoaded) {
  TempDir dir;
  std::string plain = dir.file("plain.rb", "x\n");
  std::string dangling = dir.path + "/dangling";
  ASSERT_EQ(symlink((dir.path + "/nowhere").c_str(), dangling.c_str()), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/tmp", "Is a directory"}, {dangling, "No such file or directory"}, {plain + "/x.rb", "Not a directory"}};
  for (const auto &[path, reason] : cases) {
    std::string why;
    EXPECT_EQ(new_editor(path.c_str(), CellPos{0, 0}, ViewSize{24, 80}, &why), nullptr) << path;
    EXPECT_EQ(why, reason) << path;
  }
}

// A name that names nothing yet (no file, no link), even in a folder that
// does not exist, opens empty as a new file.
TEST(NewEditor, OpensANewFileForANameThatNamesNothing) {
  TempDir dir;
  for (std::string path : {dir.path + "/new.rb", dir.path + "/no/such/folder/new.rb"}) {
    Session *editor = new_editor(path.c_str(), CellPos{0, 0}, ViewSize{24, 80});
    ASSERT_NE(editor, nullptr) << path;
    EXPECT_EQ(editor->buffer.text.root->char_count, 0u);
    EXPECT_FALSE(editor->buffer.file.disk.exists);
    EXPECT_FALSE(buffer_modified(&editor->buffer));
    free_editor(editor);
  }
}

// The file is read piece by piece straight into leaves: at sizes around a
// leaf, a power of two, several reads' worth and the size from which two
// threads read it, every byte lands in place and every leaf but the last is
// full.
TEST(NewEditor, ReadsTheFileStraightIntoFullLeaves) {
  TempDir dir;
  std::mt19937 rng(5);
  for (uint32_t size :
       {1u, 959u, 960u, 961u, 1u << 16, 1u << 20, (1u << 20) + 1, (3u << 20) + 17, 16u << 20, (17u << 20) + 3}) {
    std::string bytes(size, 'x');
    for (char &c : bytes) c = "ab\ncd\0 \n"[rng() % 8];
    std::string path = dir.file("f.txt", bytes);
    Session *editor = new_editor(path.c_str(), CellPos{0, 0}, ViewSize{24, 80});
    ASSERT_NE(editor, nullptr) << size;
    EXPECT_EQ(editor->buffer.text.root->chunk_size, optimal_chunk_size(size)) << size;
    EXPECT_EQ(check_loaded(editor->buffer.text.root), "") << size;
    EXPECT_TRUE(rope_text(editor->buffer.text.root) == bytes) << size;
    free_editor(editor);
  }
}

// A file whose size says 0 (as every one in /proc does) still holds text:
// the load reads to the end of the file, not to its size.
TEST(NewEditor, ReadsAFileThatSaysItIsEmptyToItsEnd) {
  struct stat st {};
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0) << "the size /proc gives";
  Session *editor = new_editor("/proc/self/status", CellPos{0, 0}, ViewSize{24, 80});
  ASSERT_NE(editor, nullptr);
  std::string text = rope_text(editor->buffer.text.root);
  EXPECT_EQ(text.rfind("Name:\t", 0), 0u) << text.substr(0, 40);
  EXPECT_NE(text.find("\nVmRSS:"), std::string::npos);
  EXPECT_EQ(check_loaded(editor->buffer.text.root), "");
  free_editor(editor);
}
