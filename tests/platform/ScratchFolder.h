#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/KnownFolders.h"

namespace ptest {

// A fresh folder under the temporary folder, removed with everything in it
// when the object ends. Each test gets its own, so tests may run in parallel.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = platform::TempFolder() + "/ks-platform-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& relative) const { return FPath + "/" + relative; }

  // Creates a file (and its folders) with the given content; returns its path.
  std::string Make(const std::string& relative, const std::string& content = "x") const {
    std::filesystem::path path = FPath + "/" + relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::string MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(FPath + "/" + relative);
    return FPath + "/" + relative;
  }

 private:
  std::string FPath;
};

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ptest
