/*
 * Keeps the table of open sessions and decides who may open one. A login passes the throttle, then
 * the password check, then gets a session in the local table; a certificate login goes straight to
 * that last step. When a shared store is given, the new session is also entered there, and from
 * then on the store decides whether a session is open, while the local table follows it. FMutex
 * guards the session table with its indexes by user, peer, last use and low id bits, and the
 * password hashes. Methods ending in "Locked" expect the caller to hold it.
 */
#include "appserver/Sessions.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <stdexcept>

#include "appserver/Digest.h"
#include "appserver/ErrorDocument.h"
#include "appserver/PasswordHash.h"
#include "common/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "platform/FileStreams.h"

namespace {

// Compared with names already put through LowerCaseAscii, so it must stay in lower case.
constexpr const char* kAnonymousUser = "nobody";

// From libsodium's generator, which reads the kernel's random source.
int64_t NewSessionId() {
  // The static makes sodium_init run once, on the first call, even when several threads arrive
  // together; a negative result means failure.
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium cannot be initialised");
  uint64_t value = 0;
  randombytes_buf(&value, sizeof value);
  // Clearing the top bit keeps the id from turning negative as int64_t, and the next line maps 0
  // to 1, so ids are always positive.
  value &= 0x7FFFFFFFFFFFFFFFull;
  return value == 0 ? 1 : static_cast<int64_t>(value);
}

// A hash that no digest a client sends matches, checked for unknown users so that their
// refusal takes as long as a wrong password's.
const std::string& UnknownUserHash() {
  static const std::string hash = HashLoginDigest("no such user");
  return hash;
}

}  // namespace

// Reads one "name:hash" account a line; a single malformed line rejects the whole file. The line
// is split at its first colon, and only the name is trimmed: " Anna :X" gives "Anna" and "X". A
// name listed twice yields two accounts, and either password is then accepted.
std::vector<UserAccount> LoadUsersFile(const std::string& path) {
  std::vector<UserAccount> accounts;
  std::string text = platform::ReadWholeFile(path);
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For a last line without a line break this moves past the end of the text, which ends the
    // loop.
    start = end + 1;
    ++lineNumber;
    // The hash is taken up to the end of the line untrimmed, so the '\r' of a CRLF file would
    // otherwise become part of it.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || Trim(line).front() == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(line.substr(0, colon)).empty()) {
      throw EConvertError(fmt::format("{}({}): expected name:hash", path, lineNumber));
    }
    std::string name = Trim(line.substr(0, colon));
    std::string stored = line.substr(colon + 1);
    if (!IsLoginDigestHash(stored)) {
      throw EConvertError(fmt::format(
          "{}({}): the password of '{}' is kept in an old form (in clear or as an unsalted "
          "digest), which the server no longer accepts; write the line anew with "
          "'appserver --hash-password {}' and put its output in place of this one",
          path, lineNumber, name, name));
    }
    accounts.push_back({name, stored});
  }
  return accounts;
}

// An empty clock falls back to the platform's monotonic one. FThrottle is built from FClock, not
// from the moved-from parameter, so FClock must be declared before FThrottle in the class.
SessionRegistry::SessionRegistry(const std::vector<UserAccount>& accounts, SessionLimits limits,
                                 MillisecondClock clock, std::shared_ptr<SharedSessionStore> shared)
    : FLimits(limits),
      FClock(clock ? std::move(clock) : MillisecondClock(platform::MonotonicMilliseconds)),
      FShared(std::move(shared)),
      FThrottle({}, FClock) {
  for (const UserAccount& account : accounts) {
    FHashes.emplace(LowerCaseAscii(account.name), account.passwordHash);
  }
}

int64_t SessionRegistry::Now() const { return FClock(); }

// The anonymous user and an empty name are reported as having no session. Expiring first keeps a
// session past its idle time from counting as open.
bool SessionRegistry::HasOpenSession(const std::string& user) {
  std::string name = LowerCaseAscii(user);
  if (name.empty() || name == kAnonymousUser) return false;
  if (FShared) return FShared->HasOpenSession(name);
  std::lock_guard lock(FMutex);
  ExpireLocked(Now());
  auto found = FByUser.find(name);
  return found != FByUser.end() && !found->second.empty();
}

// Expects the name in lower case, as the table's keys are. A hash held by the shared store takes
// precedence: the users file's hashes for that name are then not consulted.
bool SessionRegistry::VerifyPassword(const std::string& name, const std::string& digest) {
  if (name == kAnonymousUser) return SameSecret(PasswordDigest(""), digest);
  std::vector<std::string> hashes;
  if (std::optional<std::string> stored = FShared ? FShared->StoredHash(name) : std::nullopt) {
    hashes.push_back(std::move(*stored));
  } else {
    std::lock_guard lock(FMutex);
    auto [first, last] = FHashes.equal_range(name);
    for (auto it = first; it != last; ++it) hashes.push_back(it->second);
  }
  if (hashes.empty()) {
    VerifyLoginDigest(UnknownUserHash(), digest);
    return false;
  }
  // Each hash is checked in full; the slow check runs without the table's lock.
  bool accepted = false;
  for (const std::string& hash : hashes) accepted |= VerifyLoginDigest(hash, digest);
  return accepted;
}

// The order matters: the throttle is asked before the costly password check, and the session is
// opened only after both have passed. The code relies on Refuse not returning.
int64_t SessionRegistry::Login(const std::string& user, const std::string& digest,
                               const std::string& newDigest, const std::string& peer) {
  std::string name = LowerCaseAscii(user);
  const bool anonymous = name == kAnonymousUser;
  if (anonymous && !FLimits.anonymous) {
    Refuse(refusal::kBadCredentials, "Анонимный вход (nobody) на этом сервере запрещён.");
  }
  // "nobody" has a known password: only its peer is counted, so that nobody can slow
  // down everyone's anonymous logins.
  const std::string throttled = anonymous ? std::string() : name;
  // Its check takes no time either, so a fleet's throttle is asked, and counts a failure,
  // in one step: many anonymous logins at once are never taken for guesses.
  const bool atOnce = FShared && anonymous;
  const bool knownRight = atOnce && VerifyPassword(name, digest);
  const int64_t wait = FShared ? FShared->AdmitLogin(throttled, peer, !knownRight)
                               : FThrottle.Admit(throttled, peer);
  if (wait > 0) {
    Refuse(refusal::kBadCredentials,
           fmt::format("Слишком много неудачных попыток входа. Повторите через {} с.",
                       (wait + 999) / 1000));
  }
  if (atOnce ? !knownRight : !VerifyPassword(name, digest)) {
    FShared ? FShared->LoginFailed(throttled, peer) : FThrottle.Failed(throttled, peer);
    Refuse(refusal::kBadCredentials, "Неверное имя пользователя или пароль.");
  }
  if (FShared && !atOnce) FShared->LoginSucceeded(throttled, peer);
  if (!FShared) FThrottle.Succeeded(throttled, peer);
  // Hashing is slow by design, so it is done before FMutex is taken. A new password sent with an
  // anonymous login is ignored.
  std::string newHash = !newDigest.empty() && !anonymous ? HashLoginDigest(newDigest) : "";
  if (FShared && !newHash.empty()) FShared->StoreHash(name, newHash);
  int64_t id = 0;
  {
    std::lock_guard lock(FMutex);
    if (!newHash.empty()) {
      // Removes every hash of the name, so that after a password change none of several old ones
      // still works.
      FHashes.erase(name);
      FHashes.emplace(name, newHash);
    }
    id = OpenLocked(name, peer);
  }
  return Share(id, name);
}

int64_t SessionRegistry::OpenCertificateSession(const std::string& user, const std::string& peer) {
  const std::string name = LowerCaseAscii(user);
  int64_t id = 0;
  {
    std::lock_guard lock(FMutex);
    id = OpenLocked(name, peer);
  }
  return Share(id, name);
}

// Enters a session already open locally into the shared store, without holding FMutex during that
// call. If the store fails or the id is taken, the local session is removed again before the
// exception goes on, so no session stays open here that the fleet does not know.
int64_t SessionRegistry::Share(int64_t sessionId, const std::string& user) {
  if (!FShared) return sessionId;
  try {
    bool added = false;
    std::optional<int64_t> replaced =
        FShared->Open(sessionId, user, user != kAnonymousUser, FLimits.idleMs, added);
    if (!added) throw ESharedStateError("a new session's id is already in use on the fleet");
    if (replaced) {
      std::lock_guard lock(FMutex);
      // Does nothing when the replaced session is not in this instance's table.
      EraseLocked(*replaced);
    }
  } catch (...) {
    std::lock_guard lock(FMutex);
    EraseLocked(sessionId);
    throw;
  }
  return sessionId;
}

// Returns the session's user, or an empty string when it is not open, and counts as a use of the
// session. With a shared store its answer alone decides: a session opened on another instance is
// found although the local table lacks it.
std::string SessionRegistry::TouchUser(int64_t sessionId) {
  if (!FShared) {
    std::lock_guard lock(FMutex);
    const Session* session = TouchLocked(sessionId);
    return session == nullptr ? std::string() : session->user;
  }
  std::optional<std::string> user = FShared->Touch(sessionId, FLimits.idleMs);
  std::lock_guard lock(FMutex);
  // A session opened here and ended on another instance leaves this table too.
  if (TouchLocked(sessionId) != nullptr && !user) EraseLocked(sessionId);
  return user.value_or(std::string());
}

// Creates the session and enters it into every index, the counterpart of EraseLocked. A named
// user's earlier sessions are closed first, so such a user holds at most one here.
int64_t SessionRegistry::OpenLocked(const std::string& name, const std::string& peer) {
  const int64_t now = Now();
  ExpireLocked(now);
  if (name != kAnonymousUser) {
    auto found = FByUser.find(name);
    if (found != FByUser.end()) {
      // Copied because EraseLocked removes ids from this very set, and finally the set itself,
      // which would invalidate a running iteration.
      const std::vector<int64_t> replaced(found->second.begin(), found->second.end());
      for (int64_t id : replaced) EraseLocked(id);
    }
  }
  const size_t held = name == kAnonymousUser ? FAnonymousCount : 0;
  if (held >= FLimits.maxPerUser) {
    Refuse(refusal::kBadCredentials,
           fmt::format("У пользователя '{}' уже открыто {} сессий; новые сессии не открываются, "
                       "пока не закроются старые.",
                       name, held));
  }
  // With a limit of 256 the 256th session of a peer still opens and the 257th is refused. An empty
  // peer is neither limited nor counted.
  if (auto found = FPerPeer.find(peer);
      !peer.empty() && found != FPerPeer.end() && found->second >= FLimits.maxPerPeer) {
    Refuse(refusal::kBadCredentials,
           fmt::format("С адреса {} уже открыто {} сессий; новые сессии не открываются, пока не "
                       "закроются старые.",
                       peer, found->second));
  }
  // Ids are drawn again until the low 32 bits are unused too, since FindByLowBits must lead to
  // exactly one session.
  int64_t id = NewSessionId();
  while (FByLowBits.contains(static_cast<uint32_t>(id))) id = NewSessionId();
  FSessions.emplace(id, Session{name, peer, now});
  FByLowBits.emplace(static_cast<uint32_t>(id), id);
  if (name == kAnonymousUser) {
    ++FAnonymousCount;
  } else {
    FByUser[name].insert(id);
  }
  if (!peer.empty()) ++FPerPeer[peer];
  FByLastUse.emplace(now, id);
  return id;
}

// FByLastUse is ordered by time, so the loop stops at the first session still fresh. With idleMs
// 1000, a session last used at 5000 ends once the clock reads 6000.
void SessionRegistry::ExpireLocked(int64_t nowMs) {
  while (!FByLastUse.empty() && nowMs - FByLastUse.begin()->first >= FLimits.idleMs) {
    EraseLocked(FByLastUse.begin()->second);
  }
}

// The returned pointer leads into the table, so it may be used only while FMutex is held and the
// session is not erased.
SessionRegistry::Session* SessionRegistry::TouchLocked(int64_t sessionId) {
  const int64_t now = Now();
  ExpireLocked(now);
  auto found = FSessions.find(sessionId);
  if (found == FSessions.end()) return nullptr;
  Session& session = found->second;
  if (session.lastUseMs != now) {
    // The index entry is found by its old time, so it must go before lastUseMs changes; a stale
    // entry would outlive its session and keep ExpireLocked looping.
    FByLastUse.erase({session.lastUseMs, sessionId});
    session.lastUseMs = now;
    FByLastUse.emplace(now, sessionId);
  }
  return &session;
}

// An unknown id is ignored, so callers need not check first. Counters and sets that reach zero are
// dropped, which keeps the maps from growing with every peer and user ever seen.
void SessionRegistry::EraseLocked(int64_t sessionId) {
  auto found = FSessions.find(sessionId);
  if (found == FSessions.end()) return;
  const Session& session = found->second;
  FByLastUse.erase({session.lastUseMs, sessionId});
  FByLowBits.erase(static_cast<uint32_t>(sessionId));
  if (session.user == kAnonymousUser) {
    --FAnonymousCount;
  } else if (auto user = FByUser.find(session.user); user != FByUser.end()) {
    user->second.erase(sessionId);
    if (user->second.empty()) FByUser.erase(user);
  }
  if (auto peer = FPerPeer.find(session.peer); peer != FPerPeer.end() && --peer->second == 0) {
    FPerPeer.erase(peer);
  }
  // Comes last because `session` refers into this entry.
  FSessions.erase(found);
}

// Asking is itself a use: it restarts the session's idle time, and so does Require.
bool SessionRegistry::IsOpen(int64_t sessionId) { return !TouchUser(sessionId).empty(); }

std::string SessionRegistry::UserOf(int64_t sessionId) { return TouchUser(sessionId); }

// Searches only this instance's table and does not prolong the session. Unknown bits come back as
// the id itself, widened without a sign: 0xFFFFFFFF gives 4294967295.
int64_t SessionRegistry::FindByLowBits(uint32_t lowBits) {
  std::lock_guard lock(FMutex);
  ExpireLocked(Now());
  auto found = FByLowBits.find(lowBits);
  return found == FByLowBits.end() ? lowBits : found->second;
}

// With a shared store its answer decides, and the local entry goes either way. Without one,
// TouchLocked expires idle sessions first, so logging out of one that has timed out is refused.
void SessionRegistry::Logout(int64_t sessionId) {
  const bool ended = FShared && FShared->End(sessionId);
  std::lock_guard lock(FMutex);
  if (FShared && !ended) EraseLocked(sessionId);
  if (FShared ? !ended : TouchLocked(sessionId) == nullptr) {
    Refuse(refusal::kInvalidSession, fmt::format("Сессия {} не найдена.", sessionId));
  }
  EraseLocked(sessionId);
}

void SessionRegistry::Require(int64_t sessionId) {
  if (!IsOpen(sessionId)) {
    Refuse(refusal::kInvalidSession,
           fmt::format("Сессия {} не найдена или закрыта. Войдите в систему заново.", sessionId),
           "Запрос отклонён: клиент передал идентификатор сессии, которой нет на сервере, или "
           "сессия закрыта после долгого простоя.");
  }
}

void SessionRegistry::ReplaceAccounts(const std::vector<UserAccount>& accounts) {
  std::multimap<std::string, std::string> hashes;
  for (const UserAccount& account : accounts) {
    hashes.emplace(LowerCaseAscii(account.name), account.passwordHash);
  }
  std::lock_guard lock(FMutex);
  // Only the users the old file named and the new one does not lose their sessions: a user
  // who logged in by certificate is named by no users file.
  std::vector<int64_t> ended;
  // Ids are gathered first, as erasing would change FByUser during the loop, and the comparison
  // needs the old FHashes, so it precedes the move.
  for (const auto& [user, sessions] : FByUser) {
    if (FHashes.count(user) > 0 && hashes.count(user) == 0) {
      ended.insert(ended.end(), sessions.begin(), sessions.end());
    }
  }
  FHashes = std::move(hashes);
  for (int64_t sessionId : ended) EraseLocked(sessionId);
}

// Counts the sessions in this instance's table, not those of the fleet.
size_t SessionRegistry::OpenCount() {
  std::lock_guard lock(FMutex);
  ExpireLocked(Now());
  return FSessions.size();
}
