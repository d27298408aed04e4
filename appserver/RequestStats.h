#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Counts of the requests a server received, by kind, so that tests can check what a client
// sent. Optionally rewrites a file with the counts after every request. Shared by every
// request thread; all members are thread-safe.
class RequestStats {
 public:
  // `statsFile` empty: counts are kept in memory only.
  explicit RequestStats(std::string statsFile);

  // Adds one to each key (empty keys are skipped), then rewrites the file. A file that
  // cannot be written is reported on stderr once and otherwise ignored: counting must not
  // fail a request.
  void Count(const std::vector<std::string>& keys);

  int64_t Get(const std::string& key) const;

  // One "KEY COUNT" line per key, in byte order of the keys.
  std::string Text() const;

 private:
  std::string TextLocked() const;

  std::string FStatsFile;
  mutable std::mutex FMutex;
  std::map<std::string, int64_t> FCounts;
  bool FWriteFailed = false;
};
