#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "appserver/LoginThrottle.h"
#include "appserver/ServerClock.h"
#include "appserver/SharedSessions.h"

// An account the server accepts: a login name and the stored hash of the password digest
// a client sends for it (see PasswordHash.h).
struct UserAccount {
  std::string name;
  std::string passwordHash;
};

// Reads "name:hash" lines, the hash as "appserver --hash-password" writes it. Blank lines
// and lines starting with '#' are skipped; a trailing CR is dropped. A password in an
// older form (in clear, or as its unsalted "ver3:" digest) is refused with a message that
// tells how to write the line anew. Throws EOSError when the file cannot be read and
// EConvertError naming the line for any line not of the form.
std::vector<UserAccount> LoadUsersFile(const std::string& path);

// What the session table allows.
struct SessionLimits {
  int64_t idleMs = 8LL * 60 * 60 * 1000;  // a session unused that long is ended
  size_t maxPerUser = 10000;              // open sessions of one user name
  size_t maxPerPeer = 256;                // open sessions opened from one address
  bool anonymous = true;                  // whether "nobody" may log in at all
};

// The open sessions of the server and the accounts they may be opened for. "nobody" with
// the empty password may log in (unless the limits forbid it) and may hold many sessions;
// any other user holds at most one, and a new login replaces it. Session identifiers are
// random positive 63-bit numbers, so that one client cannot guess another's. Every
// session ends after its idle time, counted from its last request; the table is indexed
// by identifier, by the low 32 bits, by user, by peer and by the time of last use, so
// that no operation looks at every session.
//
// Password hashes are checked outside the table's lock, and failed logins are slowed down
// by a LoginThrottle, which answers at once instead of waiting.
//
// With a shared store (a fleet of instances), whether a session is open, whose it is, a
// named user's one session, a changed password and the login throttle's counts are the
// store's; the table keeps the sessions opened here for the limits per address and for
// "nobody", which stay the instance's own, as do the low bits a CORBA client names a
// session by.
//
// Owned by the server core; shared by every request thread; all members are thread-safe.
class SessionRegistry {
 public:
  explicit SessionRegistry(const std::vector<UserAccount>& accounts, SessionLimits limits = {},
                           MillisecondClock clock = nullptr,
                           std::shared_ptr<SharedSessionStore> shared = nullptr);

  // True when `user` (ASCII case ignored) is a named user with an open session.
  bool HasOpenSession(const std::string& user);

  // Checks the digest and opens a session for a login from `peer` (empty: unknown); a
  // non-empty `newDigest` then becomes the user's digest (not for "nobody"). Returns the
  // new session id. Throws ETaskRefused (kBadCredentials) for an unknown user, a wrong
  // digest, an attempt the throttle holds back, a refused "nobody" or a full table.
  int64_t Login(const std::string& user, const std::string& digest, const std::string& newDigest,
                const std::string& peer = {});

  // Opens a session for a user whose certificate was accepted.
  int64_t OpenCertificateSession(const std::string& user, const std::string& peer = {});

  // Whether the session is open; an open one counts as used now.
  bool IsOpen(int64_t sessionId);

  // The lower-cased user name of an open session, which counts as used now; empty when
  // it is not open.
  std::string UserOf(int64_t sessionId);

  // The open session whose identifier has these low 32 bits (the form a CORBA client names
  // a session in); `lowBits` itself when there is none. Open sessions never share them.
  int64_t FindByLowBits(uint32_t lowBits);

  // Ends a session. Throws ETaskRefused (kInvalidSession) when it is not open.
  void Logout(int64_t sessionId);

  // Throws ETaskRefused (kInvalidSession) unless the session is open; it counts as used.
  void Require(int64_t sessionId);

  size_t OpenCount();

  // Puts the accounts of a users file read again in force: logins from now on check them,
  // and the open sessions of the users the old file named and the new one does not
  // end (their connections stay open).
  void ReplaceAccounts(const std::vector<UserAccount>& accounts);

 private:
  struct Session {
    std::string user;
    std::string peer;
    int64_t lastUseMs = 0;
  };

  int64_t Now() const;
  int64_t OpenLocked(const std::string& user, const std::string& peer);
  // Records a session just opened here in the shared store, if there is one; a failure
  // takes it back.
  int64_t Share(int64_t sessionId, const std::string& user);
  // The user of an open session, marked as used now, from the shared store when there is
  // one; empty when it is not open.
  std::string TouchUser(int64_t sessionId);
  // Ends the sessions whose idle time is over.
  void ExpireLocked(int64_t nowMs);
  // The open session, marked as used now; null when there is none.
  Session* TouchLocked(int64_t sessionId);
  void EraseLocked(int64_t sessionId);
  bool VerifyPassword(const std::string& name, const std::string& digest);

  SessionLimits FLimits;
  MillisecondClock FClock;
  std::shared_ptr<SharedSessionStore> FShared;  // null: this table alone
  LoginThrottle FThrottle;
  std::mutex FMutex;
  std::multimap<std::string, std::string> FHashes;   // lower-cased name -> stored hash
  std::unordered_map<int64_t, Session> FSessions;    // id -> session
  std::unordered_map<uint32_t, int64_t> FByLowBits;  // low 32 bits -> id
  std::unordered_map<std::string, std::unordered_set<int64_t>> FByUser;  // named users only
  size_t FAnonymousCount = 0;                                            // sessions of "nobody"
  std::unordered_map<std::string, size_t> FPerPeer;                      // peer -> open sessions
  std::set<std::pair<int64_t, int64_t>> FByLastUse;                      // (last use, id)
};
