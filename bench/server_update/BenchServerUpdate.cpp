// The program behind the network benchmark of the server update
// (bench/server_update/run). Each invocation does one thing against a running
// appserver, so that the script can time it and measure its memory as a
// process of its own, side by side with curl:
//
//   bench_server_update update INI DESCRIPTION PROGRAM
//       TUpdateFromServer::UpdateFiles for every resource of the description
//       into PROGRAM (created when missing); prints
//       "files N bytes B seconds S" (the files and bytes of PROGRAM afterwards)
//   bench_server_update update-only INI DESCRIPTION PROGRAM
//       the same without looking at PROGRAM afterwards; prints "seconds S"
//       (the peer of "nochange" for a signed release, whose no-change check
//       is a whole UpdateFiles)
//   bench_server_update compare INI DESCRIPTION PROGRAM
//       the checksums of the inventory that compare_files builds (the CRC-32
//       of every listed file, on the list the request's listing made), the
//       whole local inventory of PROGRAM (FillFileList: the listing, then
//       name, size, time and CRC-32 of every file), then the whole
//       "compare_files" request, then zlib's crc32 over the same bytes loaded
//       into memory beforehand (the loading is not timed); prints "files N
//       bytes B crc_seconds S inventory_seconds S compare_seconds S
//       memory_crc_seconds S", best of a few rounds each; the checksum cache
//       is removed before each inventory and request, so that both read
//       every file
//   bench_server_update nochange INI DESCRIPTION PROGRAM
//   bench_server_update nochange-cold INI DESCRIPTION PROGRAM
//       TUpdateFromServer::NeedUpdate once (compare_files with the inventory
//       of PROGRAM), with the checksum cache as it stands or removed first;
//       prints "need_update 0|1 seconds S cached N" (N: the files the cache
//       of PROGRAM holds afterwards); fails when an update is needed
//   bench_server_update share-update MASTER DESCRIPTION PROGRAM
//       the peer of "update" for one wide folder: TUpdateFromShare::UpdateFiles
//       for every resource of the description from the folder MASTER into
//       PROGRAM (created when missing); prints "files N bytes B seconds S" as
//       "update" does
//
// BENCH_PREFETCH_WINDOW, when set, replaces the number of get_file requests
// the engine keeps in flight (0: one request at a time), so that the window
// can be chosen by measurement.
//
// INI is a connection settings file naming the server, DESCRIPTION the
// resource description XML the server uses too. The session logs in as
// "nobody". The engine's run log and the updater's settings live below
// $XDG_DATA_HOME and $XDG_CONFIG_HOME; the script points them at folders of
// its own.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/FileCrcCache.h"
#include "engine/UpdateFromServer.h"
#include "engine/UpdateFromShare.h"
#include "jobs/MainThread.h"
#include "jobs/NServerSession.h"
#include "launch/RunLog.h"
#include "launch/StartupValues.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "ui/ApplicationMainThread.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCompareRounds = 5;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Points the process-wide session at the server of `ini` and opens it as
// "nobody", with the updater's parameters loaded as at start-up.
void OpenSession(const std::string& ini) {
  InitLogPath();
  StartupValues().RegistryRoot = "\\Software\\Tarnel\\ZodeveVirevud\\bench\\";
  StartupValues().ConnectionIniFile = fs::absolute(ini).string();
  TUpdaterParams::Init();
  SetMainThread(std::make_shared<ApplicationMainThread>());
  SetGlobalNServerSessionProvider([]() -> INServerSession* { return NServer(); });
  NServer()->Init(nullptr);
  NServer()->OpenNoBody();
}

// The program folder with the trailing separator the engine expects.
std::string FolderPath(const std::string& folder) {
  std::string path = fs::absolute(folder).lexically_normal().string();
  if (path.back() != '/') path += '/';
  return path;
}

struct TreeSize {
  int64_t files = 0;
  int64_t bytes = 0;
  std::vector<std::string> paths;
};

TreeSize Measure(const std::string& folder) {
  TreeSize size;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ++size.files;
    size.bytes += static_cast<int64_t>(entry.file_size());
    size.paths.push_back(entry.path().string());
  }
  return size;
}

int RunUpdate(const std::string& ini, const std::string& description, const std::string& program,
              bool measure = true) {
  fs::create_directories(program);
  TEngineOptions options;
  if (const char* window = std::getenv("BENCH_PREFETCH_WINDOW")) {
    options.prefetchWindow = std::stoul(window);
  }
  OpenSession(ini);
  auto engine =
      std::make_shared<TUpdateFromServer>(FolderPath(program), ReadText(description), options);
  Clock::time_point start = Clock::now();
  engine->BeforeUpdate();
  engine->UpdateFiles(engine->GetResourceNames());
  engine->AfterUpdate();
  double seconds = SecondsSince(start);
  if (measure) {
    TreeSize size = Measure(program);
    fmt::print("files {} bytes {} seconds {:.6f}\n", size.files, size.bytes, seconds);
  } else {
    fmt::print("seconds {:.6f}\n", seconds);
  }
  NServer()->Close(false);
  return 0;
}

int RunShareUpdate(const std::string& master, const std::string& description,
                   const std::string& program) {
  fs::create_directories(program);
  InitLogPath();
  auto engine = std::make_shared<TUpdateFromShare>(FolderPath(master), false, FolderPath(program),
                                                   ReadText(description));
  Clock::time_point start = Clock::now();
  engine->UpdateFiles(engine->GetResourceNames());
  double seconds = SecondsSince(start);
  TreeSize size = Measure(program);
  fmt::print("files {} bytes {} seconds {:.6f}\n", size.files, size.bytes, seconds);
  return 0;
}

// zlib's crc32 over every file's bytes in memory, one checksum per file as
// the inventory computes them; the sum of the values keeps the work from
// being optimised away.
uint64_t MemoryCrc(const std::vector<std::string>& contents) {
  uint64_t sum = 0;
  for (const std::string& bytes : contents) {
    sum +=
        crc32_z(crc32_z(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
  }
  return sum;
}

void RemoveCrcCache(const std::string& program) {
  const std::string cache = TFileCrcCache::CacheFileName(FolderPath(program));
  if (!cache.empty()) fs::remove(cache);
}

int RunCompare(const std::string& ini, const std::string& description, const std::string& program) {
  OpenSession(ini);
  auto engine = std::make_shared<TUpdateFromServer>(FolderPath(program), ReadText(description));
  std::vector<std::string> names = engine->GetResourceNames();
  std::vector<std::string> masks = engine->GetResourceMasks(names);

  // The bytes of every file, loaded once (untimed) for the in-memory side.
  TreeSize size = Measure(program);
  std::vector<std::string> contents;
  contents.reserve(size.paths.size());
  for (const std::string& path : size.paths) contents.push_back(ReadText(path));
  const uint64_t check = MemoryCrc(contents);

  // One untimed round warms the page cache and the server's own CRC cache of
  // the master. Then every round measures each side once, so that load on the
  // machine falls on all of them alike.
  XmlNode reply = engine->CompareFiles(names);
  double checksums = std::numeric_limits<double>::max();
  double inventory = std::numeric_limits<double>::max();
  double compare = std::numeric_limits<double>::max();
  double memory = std::numeric_limits<double>::max();
  int64_t listed = 0;
  for (int round = 0; round < kCompareRounds; ++round) {
    Clock::time_point start = Clock::now();
    if (MemoryCrc(contents) != check) throw std::runtime_error("crc32 is not repeatable");
    memory = std::min(memory, SecondsSince(start));

    // The two steps of FillFileList's inventory, the second one timed.
    TFilesList files;
    files.BuildFileList(masks, FolderPath(program));
    start = Clock::now();
    files.ComputeCRCs();
    checksums = std::min(checksums, SecondsSince(start));

    XmlNode list = NewXMLRoot("FILE");
    RemoveCrcCache(program);
    start = Clock::now();
    engine->FillFileList(masks, list);
    inventory = std::min(inventory, SecondsSince(start));
    listed = 0;
    for (XmlNode file : ChildElements(list)) listed += file.Name() == "FILE" ? 1 : 0;

    RemoveCrcCache(program);
    start = Clock::now();
    reply = engine->CompareFiles(names);
    compare = std::min(compare, SecondsSince(start));
  }
  if (listed != size.files) {
    fmt::print(stderr, "bench_server_update: the inventory lists {} of {} files\n", listed,
               size.files);
    return 1;
  }
  fmt::print(
      "files {} bytes {} crc_seconds {:.6f} inventory_seconds {:.6f} compare_seconds {:.6f} "
      "memory_crc_seconds {:.6f}\n",
      size.files, size.bytes, checksums, inventory, compare, memory);
  NServer()->Close(false);
  return 0;
}

int RunNoChange(const std::string& ini, const std::string& description, const std::string& program,
                bool cold) {
  if (cold) RemoveCrcCache(program);
  OpenSession(ini);
  auto engine = std::make_shared<TUpdateFromServer>(FolderPath(program), ReadText(description));
  Clock::time_point start = Clock::now();
  const bool needed = engine->NeedUpdate();
  double seconds = SecondsSince(start);
  fmt::print("need_update {} seconds {:.6f} cached {}\n", needed ? 1 : 0, seconds,
             TFileCrcCache(FolderPath(program)).LoadedCount());
  NServer()->Close(false);
  if (needed) {
    fmt::print(stderr, "bench_server_update: the folder differs from the server's master\n");
    return 1;
  }
  return 0;
}

int Usage() {
  fmt::print(stderr,
             "usage: bench_server_update update|update-only|compare|nochange|nochange-cold INI "
             "DESCRIPTION "
             "PROGRAM\n"
             "       bench_server_update share-update MASTER DESCRIPTION PROGRAM\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() != 4) return Usage();
    if (args[0] == "update") return RunUpdate(args[1], args[2], args[3]);
    if (args[0] == "update-only") return RunUpdate(args[1], args[2], args[3], false);
    if (args[0] == "compare") return RunCompare(args[1], args[2], args[3]);
    if (args[0] == "nochange") return RunNoChange(args[1], args[2], args[3], false);
    if (args[0] == "nochange-cold") return RunNoChange(args[1], args[2], args[3], true);
    if (args[0] == "share-update") return RunShareUpdate(args[1], args[2], args[3]);
    return Usage();
  } catch (const Exception& error) {
    fmt::print(stderr, "bench_server_update: {}: {}\n", error.ClassName(), error.Message());
  } catch (const std::exception& error) {
    fmt::print(stderr, "bench_server_update: {}\n", error.what());
  }
  return 1;
}
