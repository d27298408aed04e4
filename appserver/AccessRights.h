#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// What each user may do beyond logging in: which data providers it may read (DATASETFETCH,
// get_metadata) and whether it may receive updates (CLIENTUPDATE). A user the rights file
// does not name, "nobody" included, reads no provider and receives updates.
//
// The rights file has one line per user, the name and then its rights:
//   nobody  read=RATES,CURRENCIES
//   ivanov  read=*  update=no
// "read=" takes provider names separated by commas, "*" for every provider or "-" for
// none; "update=" takes yes or no. Names are compared without regard to ASCII case; blank
// lines and lines starting with '#' are skipped.
//
// Read by every request thread; Replace puts the rights of a file read again in force at
// once for the requests that follow. All members are thread-safe.
class AccessRights {
 public:
  AccessRights() = default;
  AccessRights(AccessRights&& other) noexcept : FUsers(other.Snapshot()) {}
  AccessRights& operator=(AccessRights&&) = delete;

  // Throws EOSError when the file cannot be read and EConvertError naming the line for a
  // line not of the form or a user named twice.
  static AccessRights Load(const std::string& path);

  bool MayRead(const std::string& user, const std::string& provider) const;
  bool MayUpdate(const std::string& user) const;

  // The rights of `other` in force from now on.
  void Replace(const AccessRights& other);

 private:
  struct Rights {
    bool readsAll = false;
    std::set<std::string> providers;  // lower-cased
    bool update = true;
  };

  using Table = std::map<std::string, Rights>;  // lower-cased name -> rights

  std::shared_ptr<const Table> Snapshot() const;
  static const Rights& Of(const Table& users, const std::string& user);

  mutable std::mutex FMutex;
  std::shared_ptr<const Table> FUsers = std::make_shared<const Table>();
};
