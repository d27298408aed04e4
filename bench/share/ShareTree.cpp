#include "bench/share/ShareTree.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/DateUtils.h"
#include "platform/FileChanges.h"
#include "platform/FileCopy.h"
#include "platform/FileQueries.h"

namespace {

namespace fs = std::filesystem;

// With the two files named in GenerateShareTree, these counts give 2 + 300 + 150 + 300 * 65 =
// 19952 files.
constexpr int kTopPackages = 300;    // "PkgNNN.BPL"
constexpr int kTopLibraries = 150;   // "LibNNN.DLL"
constexpr int kModules = 300;        // "ModuleNNN" folders
constexpr int kFilesPerModule = 65;  // "ItemNN" + an extension each
constexpr int64_t kMiB = 1024 * 1024;
// Small files are spread evenly on a log scale between these sizes; one in
// a thousand is empty.
constexpr double kSmallMin = 256;
constexpr double kSmallMax = 256 * 1024;
// The large files: the first few top-level packages and the first file of a
// few modules, in this order.
constexpr int64_t kLargeSizes[] = {48 * kMiB, 40 * kMiB, 36 * kMiB, 32 * kMiB,
                                   28 * kMiB, 24 * kMiB, 24 * kMiB, 20 * kMiB,
                                   20 * kMiB, 16 * kMiB, 16 * kMiB, 16 * kMiB};
constexpr int kLargeAtTop = 4;
constexpr int kLargeModuleStep = 37;  // modules 0, 37, 74, ... hold one each
// File contents are slices of this pool, taken at pseudo-random offsets and
// wrapping at its end.
constexpr size_t kPoolSize = 64 * kMiB;
constexpr size_t kWriteChunk = 1 * kMiB;

const char* const kModuleExtensions[] = {".dat", ".xml", ".rpt", ".bmp",
                                         ".txt", ".cfg", ".res", ""};

// A small, fast generator with a fixed sequence for a given seed (splitmix64).
class SplitMix {
 public:
  explicit SplitMix(uint64_t seed) : FState(seed) {}
  uint64_t Next() {
    // The state moves by an odd step and wraps at 64 bits, so it takes every value before
    // repeating; the lines below only scramble a copy.
    uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t FState;
};

const std::vector<unsigned char>& Pool() {
  static const std::vector<unsigned char> pool = [] {
    std::vector<unsigned char> bytes(kPoolSize);
    SplitMix random(0x5EED0001);
    // The pool size must stay a multiple of 8, or the last copy would run past the end.
    for (size_t i = 0; i < bytes.size(); i += sizeof(uint64_t)) {
      uint64_t value = random.Next();
      std::copy_n(reinterpret_cast<const unsigned char*>(&value), sizeof value, &bytes[i]);
    }
    return bytes;
  }();
  return pool;
}

// Writes `size` bytes of the pool from `offset` on (wrapping) to a new or
// emptied file.
void WriteContent(const fs::path& path, int64_t size, uint64_t offset) {
  const std::vector<unsigned char>& pool = Pool();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot create " + path.string());
  size_t position = static_cast<size_t>(offset % pool.size());
  auto remaining = static_cast<size_t>(size);
  while (remaining > 0) {
    // A chunk also stops at the pool's end: 3000 bytes from 1000 before the end go out as 1000,
    // then 2000 from position 0.
    size_t chunk = std::min({remaining, kWriteChunk, pool.size() - position});
    out.write(reinterpret_cast<const char*>(&pool[position]), static_cast<std::streamsize>(chunk));
    remaining -= chunk;
    position = (position + chunk) % pool.size();
  }
  // Closing flushes the buffer, so the check below also catches errors that surface only then.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

int64_t SmallSize(SplitMix& random, int64_t index) {
  if (index % 1000 == 999) return 0;
  // A draw of 0.5 gives 256 * sqrt(1024) = 8192 bytes, so half the sizes fall below that.
  return static_cast<int64_t>(kSmallMin * std::pow(kSmallMax / kSmallMin, random.Unit()));
}

// Distinct whole-millisecond times, spread over some months.
TDateTime FileTime(int64_t index) {
  // Index 1 lands 37.014 seconds after the base date. The remainder falls back by 999 at each
  // thousand, less than the 37013 step, so times keep rising.
  return MillisecondsToDateTime(DateTimeToMilliseconds(EncodeDate(2024, 1, 15)) + index * 37013 +
                                index % 1000);
}

}  // namespace

// The patterns go with the names GenerateShareTree writes; change both together.
std::string ShareResourceDescription() {
  return "<RESOURCELIST CAPTION=\"bench\"><RESOURCE>"
         "<RESOURCE NAME=\"CLIENT\" CAPTION=\"client\" REQUIRED=\"1\"><ITEM>"
         "<ITEM PATH=\"VaroRurazadivo.exe\"/><ITEM PATH=\"*.BPL\"/><ITEM PATH=\"*.DLL\"/>"
         "<ITEM PATH=\"*\\*.*\"/>"
         "</ITEM></RESOURCE>"
         "</RESOURCE></RESOURCELIST>";
}

ShareTreeSummary GenerateShareTree(const std::string& root, bool small) {
  // A small tree has the same shape: a tenth of the modules and packages, no large file.
  const int topPackages = small ? kTopPackages / 10 : kTopPackages;
  const int topLibraries = small ? kTopLibraries / 10 : kTopLibraries;
  const int modules = small ? kModules / 10 : kModules;
  fs::create_directories(root);
  ShareTreeSummary summary;
  SplitMix random(0x5EED0002);
  int64_t index = 0;
  size_t large = 0;

  auto write = [&](const fs::path& path, int64_t size) {
    WriteContent(path, size, random.Next());
    platform::SetLastWriteTime(path.string(), FileTime(index));
    ++summary.files;
    summary.bytes += size;
    ++index;
  };
  auto nextSize = [&](bool wantLarge) {
    if (wantLarge && !small && large < std::size(kLargeSizes)) return kLargeSizes[large++];
    return SmallSize(random, index);
  };

  fs::path top(root);
  write(top / "vuruzure.dll", 3 * kMiB + 12345);
  write(top / "VaroRurazadivo.exe", 9 * kMiB + 4321);
  for (int i = 0; i < topPackages; ++i) {
    write(top / fmt::format("Pkg{:03}.BPL", i), nextSize(i < kLargeAtTop));
  }
  for (int i = 0; i < topLibraries; ++i) {
    write(top / fmt::format("Lib{:03}.DLL", i), nextSize(false));
  }
  for (int m = 0; m < modules; ++m) {
    fs::path folder = top / fmt::format("Module{:03}", m);
    fs::create_directory(folder);
    ++summary.folders;
    for (int f = 0; f < kFilesPerModule; ++f) {
      const char* extension = kModuleExtensions[f % std::size(kModuleExtensions)];
      write(folder / fmt::format("Item{:02}{}", f, extension),
            nextSize(f == 0 && m % kLargeModuleStep == 0));
    }
  }
  return summary;
}

std::vector<std::string> ChangeShareTree(const std::string& master, const std::string& originals) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(master)) {
    if (entry.is_regular_file()) {
      names.push_back(fs::relative(entry.path(), master).generic_string());
    }
  }
  // Directory iteration has no set order; sorting makes every run pick the same files.
  std::sort(names.begin(), names.end());

  std::vector<std::string> changed;
  SplitMix random(0x5EED0003);
  // Takes the 51st name of each hundred: 200 of the 19952 generated files, and none from a tree of
  // 50 or fewer.
  for (size_t i = 50; i < names.size(); i += 100) {
    fs::path source = fs::path(master) / names[i];
    fs::path saved = fs::path(originals) / names[i];
    fs::create_directories(saved.parent_path());
    platform::CopyFile(source.string(), saved.string(), true);
    int64_t size = static_cast<int64_t>(fs::file_size(source));
    // Every second pick grows by 1000 bytes. The others keep their size, so a size comparison
    // alone would miss them.
    if (changed.size() % 2 == 1) size += 1000;
    // Read before the rewrite replaces it; the new time is this one plus exactly a day.
    TDateTime time = platform::GetLastWriteTime(source.string());
    WriteContent(source, size, random.Next());
    platform::SetLastWriteTime(source.string(),
                               MillisecondsToDateTime(DateTimeToMilliseconds(time) + 86400000));
    changed.push_back(names[i]);
  }
  return changed;
}
