// The version block reader: the input is taken as an executable file (ELF or
// PE) and as a version block itself.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/FileVersionInfo.h"
#include "fuzz/FuzzSupport.h"
#include "platform/VersionBlock.h"

namespace {

// One scratch file per process, reused for every input.
const std::string& ScratchFile() {
  static const std::string path = [] {
    std::string name =
        (std::filesystem::temp_directory_path() / "version-block-fuzz-XXXXXX").string();
    int fd = mkstemp(name.data());
    if (fd < 0) std::abort();
    close(fd);
    return name;
  }();
  static const bool removedAtExit = [] {
    std::atexit([] { std::remove(ScratchFile().c_str()); });
    return true;
  }();
  (void)removedAtExit;
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = InputText(data, size);
  FILE* file = std::fopen(ScratchFile().c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  const std::string block = platform::ReadVersionBlock(ScratchFile());
  if (block.size() > platform::kMaxVersionBlockSize) std::abort();
  Refusable([&] {
    TFileVersionInfo info(ScratchFile());
    info.IsEmpty();
  });
  Refusable([&] {
    TFileVersionInfo info(ScratchFile());
    info.InitFromBlock(bytes);
  });
  return 0;
}
