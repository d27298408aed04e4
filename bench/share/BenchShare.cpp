// The program behind the shared-folder update benchmark (bench/share/run).
// Each invocation does one thing, so that the script can time it and measure
// its memory as a process of its own, side by side with rsync and cp:
//
//   bench_share generate MASTER [small]    build the master tree (small: a tenth of it)
//   bench_share change MASTER ORIGINALS    change 1 % of its files (see
//                                          ChangeShareTree)
//   bench_share nochange MASTER PROGRAM    TUpdateFromShare::NeedUpdate; exit
//                                          status 0 when no update is needed,
//                                          3 when one is
//   bench_share full MASTER PROGRAM        TUpdateFromShare::UpdateFiles into
//                                          a missing or empty program folder
//   bench_share update MASTER PROGRAM      UpdateFiles into any program folder
//   bench_share crc [FILE...]              FileCRC32 over the files (names on
//                                          stdin when none are given) against
//                                          zlib's crc32 over the same bytes in
//                                          memory
//
// The engine writes its run log below $XDG_DATA_HOME; the script points that
// at a folder of its own.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/share/ShareTree.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/UpdateFromShare.h"
#include "launch/RunLog.h"
#include "platform/FileStreams.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCrcRounds = 3;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::shared_ptr<TUpdateFromShare> Engine(const std::string& master, const std::string& program) {
  InitLogPath();
  return std::make_shared<TUpdateFromShare>(master, false, program, ShareResourceDescription());
}

int RunUpdate(const std::string& master, const std::string& program, bool requireEmpty) {
  namespace fs = std::filesystem;
  if (requireEmpty && fs::exists(program) && !fs::is_empty(program)) {
    fmt::print(stderr, "bench_share: {} is not empty\n", program);
    return 2;
  }
  fs::create_directories(program);
  std::shared_ptr<TUpdateFromShare> engine = Engine(master, program);
  engine->UpdateFiles(engine->GetResourceNames());
  return 0;
}

// FileCRC32 over every file, best of a few rounds after one warming round,
// against crc32_z over the same bytes loaded into memory beforehand (the
// loading is not timed). Both must give the same values.
int RunCrc(std::vector<std::string> files) {
  if (files.empty()) {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty()) files.push_back(line);
    }
  }
  if (files.empty()) {
    fmt::print(stderr, "bench_share crc: no files\n");
    return 2;
  }

  std::vector<uint32_t> expected;
  expected.reserve(files.size());
  for (const std::string& file : files) expected.push_back(FileCRC32(file));

  double fileBest = std::numeric_limits<double>::max();
  for (int round = 0; round < kCrcRounds; ++round) {
    Clock::time_point start = Clock::now();
    uint32_t mismatches = 0;
    for (size_t i = 0; i < files.size(); ++i) mismatches += FileCRC32(files[i]) != expected[i];
    fileBest = std::min(fileBest, SecondsSince(start));
    if (mismatches != 0) {
      fmt::print(stderr, "bench_share crc: FileCRC32 changed between rounds\n");
      return 1;
    }
  }

  // Each round's total is the sum of its per-file times; the best round wins,
  // as above. Files are loaded one at a time to keep memory small.
  std::vector<double> memoryRounds(kCrcRounds, 0.0);
  int64_t bytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string content = platform::ReadWholeFile(files[i]);
    bytes += static_cast<int64_t>(content.size());
    const auto* data = reinterpret_cast<const Bytef*>(content.data());
    for (int round = 0; round < kCrcRounds; ++round) {
      Clock::time_point start = Clock::now();
      uLong crc = crc32_z(crc32_z(0L, Z_NULL, 0), data, content.size());
      memoryRounds[round] += SecondsSince(start);
      // An empty file's CRC is 0 either way.
      if (static_cast<uint32_t>(crc) != expected[i]) {
        fmt::print(stderr, "bench_share crc: CRC of {} differs from zlib's\n", files[i]);
        return 1;
      }
    }
  }
  double memoryBest = *std::min_element(memoryRounds.begin(), memoryRounds.end());

  // One line a script can read, then the same in words.
  fmt::print("crc files {} bytes {} file_seconds {:.6f} memory_seconds {:.6f}\n", files.size(),
             bytes, fileBest, memoryBest);
  fmt::print("FileCRC32: {:.0f} MB/s, zlib crc32 in memory: {:.0f} MB/s\n", bytes / fileBest / 1e6,
             bytes / memoryBest / 1e6);
  return 0;
}

int Usage() {
  fmt::print(stderr,
             "usage: bench_share generate MASTER [small] | change MASTER ORIGINALS |\n"
             "       nochange MASTER PROGRAM | full MASTER PROGRAM | update MASTER PROGRAM |\n"
             "       crc [FILE...]\n");
  return 2;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage();
  const std::string& command = args[0];
  if (command == "crc") return RunCrc({args.begin() + 1, args.end()});
  if (command == "generate" && (args.size() == 2 || (args.size() == 3 && args[2] == "small"))) {
    ShareTreeSummary summary = GenerateShareTree(args[1], args.size() == 3);
    fmt::print("generated {} files in {} folders, {} bytes\n", summary.files, summary.folders + 1,
               summary.bytes);
    return 0;
  }
  if (args.size() != 3) return Usage();
  if (command == "change") {
    std::vector<std::string> changed = ChangeShareTree(args[1], args[2]);
    fmt::print("changed {} files\n", changed.size());
    return 0;
  }
  if (command == "nochange") return Engine(args[1], args[2])->NeedUpdate() ? 3 : 0;
  if (command == "full") return RunUpdate(args[1], args[2], true);
  if (command == "update") return RunUpdate(args[1], args[2], false);
  return Usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const std::exception& error) {
    fmt::print(stderr, "bench_share: {}\n", error.what());
    return 1;
  }
}
