// Real Ruby source for the benchmarks: the .rb files of Debian's ruby package
// (scripts/install-deps bench installs it), concatenated in name order and repeated
// to the size asked, cut at a line end. Nothing of them is kept in the tree.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline const char *const RUBY_SOURCE_DIR = "/usr/lib/ruby";

// All the .rb files under RUBY_SOURCE_DIR in name order, read once; empty
// when the package is absent.
inline const std::string &ruby_corpus() {
  static const std::string all = [] {
    std::error_code error;
    std::vector<std::string> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(RUBY_SOURCE_DIR, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
      if (it->path().extension() == ".rb") paths.push_back(it->path().string());
    std::sort(paths.begin(), paths.end());
    std::string text;
    for (const std::string &path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      text += bytes.str();
      if (!text.empty() && text.back() != '\n') text += '\n';
    }
    return text;
  }();
  return all;
}

// At most size bytes of the corpus, repeated as needed, ending at a line end
// and padded with spaces to size exactly; empty when there is no corpus.
inline std::string ruby_source(size_t size) {
  const std::string &all = ruby_corpus();
  if (all.empty()) return std::string();
  std::string text;
  text.reserve(size);
  while (text.size() + all.size() <= size) text += all;
  if (text.size() < size) {
    size_t cut = all.rfind('\n', size - text.size() - 1);
    if (cut != std::string::npos) text.append(all, 0, cut + 1);
  }
  text.resize(size, ' ');
  return text;
}
