#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "appserver/LoginThrottle.h"
#include "appserver/RedisClient.h"

// The sessions of a fleet of appservers, kept in the shared-state engine so that a session
// opened on one instance is open on every other, until its idle time passes or it ends on
// any of them. A session is one key holding its user name, whose expiry is moved on at
// every use; a named user's one session is named by a key of the user; a user's stored
// hash, once a login changed it, by another.
//
// The failed logins of a user name and of an address are counted here too, with the rules
// of LoginThrottle and the engine's clock, so that a guesser gains nothing by spreading
// attempts over the instances.
//
// The instance's SessionRegistry calls this where it would look at its own table; the
// limits counted per address and for "nobody" stay the instance's own.
//
// Shared by every request thread; all members are thread-safe and throw ESharedStateError
// when the engine cannot be used.
class SharedSessionStore {
 public:
  explicit SharedSessionStore(std::shared_ptr<RedisClient> engine,
                              LoginThrottle::Settings throttle = {});

  // Records a new session of `user` (lower-cased). For a named user (`replaces`), the
  // user's former session ends; its id is returned. False in `added` when the id is taken.
  std::optional<int64_t> Open(int64_t sessionId, const std::string& user, bool replaces,
                              int64_t idleMs, bool& added);

  // The user of an open session, which counts as used now; nothing when it is not open.
  std::optional<std::string> Touch(int64_t sessionId, int64_t idleMs);

  // Whether the named user has an open session.
  bool HasOpenSession(const std::string& user);

  // Ends a session; false when it was not open.
  bool End(int64_t sessionId);

  // The hash a login stored for `user` in place of the users file's, if any.
  std::optional<std::string> StoredHash(const std::string& user);
  void StoreHash(const std::string& user, const std::string& hash);

  // LoginThrottle's Admit, Succeeded and Failed over the whole fleet. Without `count` the
  // attempt is only admitted or not (its password is known to be right already).
  int64_t AdmitLogin(const std::string& user, const std::string& peer, bool count = true);
  void LoginSucceeded(const std::string& user, const std::string& peer);
  void LoginFailed(const std::string& user, const std::string& peer);

  // Answers when the engine can be used; throws ESharedStateError otherwise.
  void Check();

 private:
  std::vector<std::string> ThrottleKeys(const std::string& user, const std::string& peer) const;
  std::vector<std::string> ThrottleArgs() const;

  std::shared_ptr<RedisClient> FEngine;
  LoginThrottle::Settings FThrottle;
};
