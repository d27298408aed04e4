#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace test_support {

// A fresh folder under the temporary folder ($TMPDIR, else /tmp), removed with
// everything in it when the object ends. Each test makes its own, so tests may
// run in parallel. `stem` begins the folder's name, so that a folder a crashed
// test left behind tells whose it was. Throws std::runtime_error when the
// folder cannot be made. One thread at a time.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& stem = "ks-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    FPath = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // The full path of `relative` inside the folder.
  std::string operator/(const std::string& relative) const { return FPath + "/" + relative; }

  // Creates a file (and its folders) with the given content; returns its path.
  std::string Make(const std::string& relative, const std::string& content = "x") const {
    std::filesystem::path path = FPath + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Creates a folder (and its parents); returns its path.
  std::string MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(FPath + "/" + relative);
    return FPath + "/" + relative;
  }

 private:
  std::string FPath;
};

// The whole content of a file; empty when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test_support
