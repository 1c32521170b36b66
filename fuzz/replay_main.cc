// Replays fuzz inputs without libFuzzer: each argument is a file or a
// directory of files, fed one by one to LLVMFuzzerTestOneInput, so the seed
// corpora and found crashes run as plain tests in every build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace fs = std::filesystem;

// The files named by path (itself, or the regular files under it), sorted so
// a failing run is repeatable.
static std::vector<fs::path> inputs_of(const fs::path &path, std::error_code &error) {
  std::vector<fs::path> files;
  if (fs::is_directory(path, error)) {
    for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::end(it); it.increment(error))
      if (it->is_regular_file()) files.push_back(it->path());
  } else if (!error) {
    files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  return files;
}

int main(int argc, char **argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  size_t replayed = 0;
  for (int i = 1; i < argc; i++) {
    std::error_code error;
    std::vector<fs::path> files = inputs_of(argv[i], error);
    if (error) {
      fprintf(stderr, "replay: %s: %s\n", argv[i], error.message().c_str());
      return 2;
    }
    for (const fs::path &file : files) {
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return 2;
      }
      // A failing check aborts inside the target; naming the file first
      // says which input to look at.
      fprintf(stderr, "replay: %s\n", file.c_str());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      replayed++;
    }
  }
  // An empty corpus would pass while checking nothing.
  if (replayed == 0) {
    fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  printf("replay: %zu inputs\n", replayed);
  return 0;
}
