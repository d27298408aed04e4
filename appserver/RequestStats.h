#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Counts of the requests a server received, by kind, so that tests can check what a client
// sent. Optionally keeps a file with the counts: a thread of its own rewrites it at most
// once a second while counts change, and once more when the object ends, so that counting
// never waits for the file. Shared by every request thread; all members are thread-safe.
class RequestStats {
 public:
  // `statsFile` empty: counts are kept in memory only.
  explicit RequestStats(std::string statsFile);
  // Writes what is not written yet.
  ~RequestStats();
  RequestStats(const RequestStats&) = delete;
  RequestStats& operator=(const RequestStats&) = delete;

  // Adds one to each key (empty keys are skipped). A file that cannot be written is reported
  // on stderr once and otherwise ignored: counting must not fail a request.
  void Count(const std::vector<std::string>& keys);

  int64_t Get(const std::string& key) const;

  // One "KEY COUNT" line per key, in byte order of the keys.
  std::string Text() const;

  // The shortest time between two writes of the file.
  static constexpr std::chrono::seconds kWritePeriod{1};

 private:
  std::string TextLocked() const;
  void WriteFile(const std::string& text);
  void RunWriter();

  std::string FStatsFile;
  mutable std::mutex FMutex;
  std::condition_variable FChanged;
  std::map<std::string, int64_t> FCounts;
  bool FDirty = false;
  bool FStopping = false;
  bool FWriteFailed = false;
  std::thread FWriter;  // last: starts once everything else is in place
};
