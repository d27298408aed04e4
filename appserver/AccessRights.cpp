/*
 * Turns the rights file into an immutable table and answers from it who may read a provider or
 * receive updates. Load builds the table in one pass or throws at the first bad line, so a
 * half-read file never comes into force. A question takes a shared pointer to the current table
 * under the mutex and searches it after the lock is released; a Replace meanwhile only swaps the
 * pointer, and the old table lives until its last reader lets go. Names are lower-cased when
 * stored, so every lookup has to lower-case its argument too.
 */
#include "appserver/AccessRights.h"

#include <fmt/format.h>

#include <sstream>

#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "platform/FileStreams.h"

namespace {

[[noreturn]] void BadLine(const std::string& path, int number, const std::string& why) {
  throw EConvertError(fmt::format("{}({}): {}", path, number, why));
}

}  // namespace

AccessRights AccessRights::Load(const std::string& path) {
  auto users = std::make_shared<Table>();
  std::istringstream text(platform::ReadWholeFile(path));
  std::string line;
  int number = 0;
  while (std::getline(text, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string user;
    if (!(words >> user) || user.front() == '#') continue;
    Rights entry;
    std::string word;
    while (words >> word) {
      const size_t equals = word.find('=');
      // Without '=' the position is npos and substr returns the whole word, so a bare "read" gets
      // an empty value and ends in BadLine.
      const std::string key = LowerCaseAscii(word.substr(0, equals));
      const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
      if (key == "read" && !value.empty()) {
        entry.readsAll = value == "*";
        if (value == "*" || value == "-") continue;
        // "read=RATES,,Currencies" gives {rates, currencies}; empty names between commas are
        // passed over.
        std::istringstream names(value);
        std::string name;
        while (std::getline(names, name, ',')) {
          if (!name.empty()) entry.providers.insert(LowerCaseAscii(name));
        }
      } else if (key == "update" &&
                 (LowerCaseAscii(value) == "yes" || LowerCaseAscii(value) == "no")) {
        entry.update = LowerCaseAscii(value) == "yes";
      } else {
        BadLine(
            path, number,
            fmt::format("'{}' is no right; expected read=NAME,NAME|*|- or update=yes|no", word));
      }
    }
    // emplace leaves an existing entry alone and reports false. As the key is lower-cased,
    // "Ivanov" and "ivanov" count as the same user.
    if (!users->emplace(LowerCaseAscii(user), entry).second) {
      BadLine(path, number, fmt::format("'{}' is named twice", user));
    }
  }
  AccessRights rights;
  rights.FUsers = std::move(users);
  return rights;
}

std::shared_ptr<const AccessRights::Table> AccessRights::Snapshot() const {
  std::lock_guard lock(FMutex);
  return FUsers;
}

void AccessRights::Replace(const AccessRights& other) {
  // Snapshot has released the other object's mutex before this one is locked, so two Replace calls
  // in opposite directions cannot deadlock.
  std::shared_ptr<const Table> users = other.Snapshot();
  std::lock_guard lock(FMutex);
  FUsers = std::move(users);
}

// The reference may point into `users`, so the caller must hold its snapshot while using it.
const AccessRights::Rights& AccessRights::Of(const Table& users, const std::string& user) {
  static const Rights kDefault;
  auto found = users.find(LowerCaseAscii(user));
  return found == users.end() ? kDefault : found->second;
}

bool AccessRights::MayRead(const std::string& user, const std::string& provider) const {
  std::shared_ptr<const Table> users = Snapshot();
  const Rights& rights = Of(*users, user);
  return rights.readsAll || rights.providers.contains(LowerCaseAscii(provider));
}

bool AccessRights::MayUpdate(const std::string& user) const {
  std::shared_ptr<const Table> users = Snapshot();
  return Of(*users, user).update;
}
