#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "appserver/MasterFolder.h"
#include "appserver/ServerClock.h"

// The release each update session is served from. A master that is a symbolic link to a
// release folder is published by turning the link to another folder in one rename; a session
// that began on the old release must finish on it, so the first time a session reaches the
// master (its compare_files, or the signed metadata it reads before) the link is resolved
// and the session is pinned to the folder it named then. Every later request of the session
// compares with and sends files from that folder, until the session ends (Forget) or the
// grace time since the pin has passed; after that the old folder may go. Sessions of the same
// release share one MasterFolder, and with it its listings and CRC-32 values; a release no
// session is pinned to and that the link no longer names is let go.
//
// A master that is a plain folder has one release, the folder itself, and its MasterFolder is
// the one every session gets.
//
// Owned by the update service; shared by every request thread; all members are thread-safe.
class ReleasePins {
 public:
  // `master` as --master names it (empty: no master folder); `keepListings` as for
  // MasterFolder; `graceMs`: how long a pin holds at most. `clock` null: the monotonic clock.
  ReleasePins(const std::string& master, bool keepListings, int64_t graceMs,
              MillisecondClock clock = nullptr);

  // The master as configured, its link resolved anew at every operation: for the checks at
  // start and the requests of no session.
  MasterFolder& Configured() { return *FConfigured; }
  const MasterFolder& Configured() const { return *FConfigured; }

  // The release folder `session` is pinned to; a session not pinned (or whose pin outlived
  // the grace time) is pinned now to the release the master names.
  std::shared_ptr<MasterFolder> For(int64_t session);

  // The session ended: its release is no longer held for it.
  void Forget(int64_t session);

  // How many sessions are pinned (pins past their grace time included until they are let go).
  size_t PinnedCount();

 private:
  struct Pin {
    std::shared_ptr<MasterFolder> release;
    int64_t sinceMs = 0;
  };

  int64_t Now() const;
  // The release the master names now. REQUIRES: FMutex held.
  std::shared_ptr<MasterFolder> CurrentLocked();
  // Lets go of the pins past their grace time. REQUIRES: FMutex held.
  void ExpireLocked(int64_t nowMs);

  const bool FKeepListings;
  const int64_t FGraceMs;
  MillisecondClock FClock;
  std::shared_ptr<MasterFolder> FConfigured;
  std::mutex FMutex;
  std::shared_ptr<MasterFolder> FCurrent;                        // the release the link named last
  std::map<std::string, std::weak_ptr<MasterFolder>> FReleases;  // real path -> release
  std::unordered_map<int64_t, Pin> FPins;
  std::deque<std::pair<int64_t, int64_t>> FPinOrder;  // (pinned at, session), oldest first
};
