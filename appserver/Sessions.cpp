/*
 * Turns a users file into accounts and keeps the sessions opened for them. LoadUsersFile gives
 * each account a digest, the constructor files the digests under lower-cased names, and Login
 * compares against them before OpenLocked records a new id. Callers then present that id to
 * Require, IsOpen or Logout. One mutex guards both maps, and names are lower-cased before lookup,
 * so the maps must hold lower-cased names only.
 */
#include "appserver/Sessions.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "appserver/Digest.h"
#include "appserver/ErrorDocument.h"
#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

constexpr const char* kAnonymousUser = "nobody";

bool IsPasswordDigest(const std::string& text) {
  if (text.size() != 37 || !text.starts_with("ver3:")) return false;
  return std::all_of(text.begin() + 5, text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// Joins two 32-bit draws and clears the top bit, so the id is positive as an int64_t; 0 is
// replaced by 1. The static mutex serialises use of the shared device.
int64_t NewSessionId() {
  static std::mutex mutex;
  static std::random_device device;
  std::lock_guard lock(mutex);
  uint64_t value = (static_cast<uint64_t>(device()) << 32) | device();
  value &= 0x7FFFFFFFFFFFFFFFull;
  return value == 0 ? 1 : static_cast<int64_t>(value);
}

}  // namespace

std::vector<UserAccount> LoadUsersFile(const std::string& path) {
  std::vector<UserAccount> accounts;
  std::string text = platform::ReadWholeFile(path);
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (Trim(line).empty() || Trim(line).front() == '#') continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos || Trim(line.substr(0, colon)).empty()) {
      throw EConvertError(fmt::format("{}({}): expected name:password", path, lineNumber));
    }
    std::string password = line.substr(colon + 1);
    // The name is trimmed, but the password is digested as written, spaces included. Hex digits
    // are upper-cased, so "ver3:ab..." and "ver3:AB..." are stored alike.
    accounts.push_back({Trim(line.substr(0, colon)),
                        IsPasswordDigest(password) ? "ver3:" + UpperCaseAscii(password.substr(5))
                                                   : PasswordDigest(password)});
  }
  return accounts;
}

SessionRegistry::SessionRegistry(const std::vector<UserAccount>& accounts) {
  FDigests.emplace(kAnonymousUser, PasswordDigest(""));
  for (const UserAccount& account : accounts) {
    // emplace on a multimap adds and never replaces: a name listed twice keeps both digests, and
    // either one logs in.
    FDigests.emplace(LowerCaseAscii(account.name), account.passwordDigest);
  }
}

bool SessionRegistry::HasOpenSession(const std::string& user) const {
  std::string name = LowerCaseAscii(user);
  if (name.empty() || name == kAnonymousUser) return false;
  std::lock_guard lock(FMutex);
  for (const auto& [id, owner] : FSessions) {
    if (owner == name) return true;
  }
  return false;
}

int64_t SessionRegistry::Login(const std::string& user, const std::string& digest,
                               const std::string& newDigest) {
  std::string name = LowerCaseAscii(user);
  std::lock_guard lock(FMutex);
  auto [first, last] = FDigests.equal_range(name);
  bool accepted = false;
  // Compares with every digest of the name, without stopping at a match.
  for (auto it = first; it != last; ++it) accepted |= SameSecret(it->second, digest);
  if (!accepted) {
    Refuse(refusal::kBadCredentials, "Неверное имя пользователя или пароль.");
  }
  if (!newDigest.empty() && name != kAnonymousUser) {
    // Drops all digests of the name, so that the earlier ones stop working once the new one is
    // set.
    FDigests.erase(name);
    FDigests.emplace(name, newDigest);
  }
  return OpenLocked(name);
}

int64_t SessionRegistry::OpenCertificateSession(const std::string& user) {
  std::lock_guard lock(FMutex);
  return OpenLocked(LowerCaseAscii(user));
}

// The caller must hold FMutex; it is not recursive, so calling IsOpen or another locking member
// from here would deadlock.
int64_t SessionRegistry::OpenLocked(const std::string& name) {
  if (name != kAnonymousUser) {
    std::erase_if(FSessions, [&](const auto& session) { return session.second == name; });
  }
  auto taken = [this](int64_t candidate) {
    return std::any_of(FSessions.begin(), FSessions.end(), [&](const auto& session) {
      // Ids count as taken when their low halves agree: 0x100000005 and 0x200000005 both end in
      // 00000005, and FindByLowBits could not tell them apart.
      return static_cast<uint32_t>(session.first) == static_cast<uint32_t>(candidate);
    });
  };
  int64_t id = NewSessionId();
  while (taken(id)) id = NewSessionId();
  FSessions.emplace(id, name);
  return id;
}

bool SessionRegistry::IsOpen(int64_t sessionId) const {
  std::lock_guard lock(FMutex);
  return FSessions.contains(sessionId);
}

int64_t SessionRegistry::FindByLowBits(uint32_t lowBits) const {
  std::lock_guard lock(FMutex);
  for (const auto& [id, owner] : FSessions) {
    if (static_cast<uint32_t>(id) == lowBits) return id;
  }
  // No open id equals this value, since it would have matched above, so Require refuses it.
  return lowBits;
}

void SessionRegistry::Logout(int64_t sessionId) {
  std::lock_guard lock(FMutex);
  if (FSessions.erase(sessionId) == 0) {
    Refuse(refusal::kInvalidSession, fmt::format("Сессия {} не найдена.", sessionId));
  }
}

void SessionRegistry::Require(int64_t sessionId) const {
  if (!IsOpen(sessionId)) {
    Refuse(refusal::kInvalidSession,
           fmt::format("Сессия {} не найдена или закрыта. Войдите в систему заново.", sessionId),
           "Запрос отклонён: клиент передал идентификатор сессии, которой нет на сервере.");
  }
}
