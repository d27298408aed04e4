#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "appserver/ServerClock.h"

// Slows down password guessing. Every login attempt counts as a failure of its user name
// and of its peer address until it succeeds; after a few failures of one name (or rather
// more of one peer),
// its next attempt is refused unheard until a delay has passed, and the delay doubles with
// each further failure up to a cap. Nothing waits: a refused attempt is answered at once,
// so no thread is held and every other name and peer is served as before. Counting an
// attempt before its password is checked keeps attempts sent in parallel from all passing
// while the first of them is still being checked.
//
// Owned by the session registry; all members are thread-safe.
class LoginThrottle {
 public:
  struct Settings {
    // Failures before the first delay: of one user name, and of one address, which many
    // users behind one router or proxy may share.
    int userFreeFailures = 3;
    int peerFreeFailures = 20;
    int64_t firstDelayMs = 1000;        // the delay after the first failure beyond those
    int64_t maxDelayMs = 60 * 1000;     // the cap of the doubling
    int64_t forgetMs = 15 * 60 * 1000;  // a key silent that long starts afresh
  };

  LoginThrottle(Settings settings, MillisecondClock clock);

  // Admits an attempt for `user` from `peer` (either may be empty: not counted) and
  // counts it as a failure of both; or, when one of them is still delayed, admits nothing
  // and returns the milliseconds until it may try again.
  int64_t Admit(const std::string& user, const std::string& peer);

  // The admitted attempt succeeded: the user name starts afresh and the peer's count of
  // this attempt is taken back.
  void Succeeded(const std::string& user, const std::string& peer);

  // The admitted attempt failed: the delays it set stand.
  void Failed(const std::string& user, const std::string& peer);

 private:
  struct Entry {
    int failures = 0;
    int64_t allowedAtMs = 0;
    int64_t lastMs = 0;         // the last attempt counted
    int64_t lastFailureMs = 0;  // the last attempt that failed
  };

  // The delay after this many failures of a key.
  int64_t DelayAfter(const std::string& key, int failures) const;
  int64_t WaitLocked(const std::string& key, int64_t nowMs) const;
  void CountLocked(const std::string& key, int64_t nowMs);
  void ForgetStaleLocked(int64_t nowMs);

  Settings FSettings;
  MillisecondClock FClock;
  std::mutex FMutex;
  std::unordered_map<std::string, Entry> FEntries;  // "u:NAME" or "p:ADDRESS"
  uint64_t FAdmitted = 0;
};
