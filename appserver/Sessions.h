#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// An account the server accepts: a login name and the password digest a client sends
// for it (see PasswordDigest).
struct UserAccount {
  std::string name;
  std::string passwordDigest;
};

// Reads "name:password" lines (split at the first colon; the password may contain
// colons). A password written as its digest ("ver3:" and 32 hexadecimal digits) is taken
// as that digest, so that the file need not hold passwords in clear. Blank lines and lines starting
// with '#' are skipped; a trailing CR is dropped. Throws EOSError when the file cannot be read and
// EConvertError for a line without a colon or without a name.
std::vector<UserAccount> LoadUsersFile(const std::string& path);

// The open sessions of the server and the accounts they may be opened for. "nobody" with
// the empty password may always log in and may hold any number of sessions; any other
// user holds at most one, and a new login replaces it. Session identifiers are random
// positive 63-bit numbers, so that one client cannot guess another's.
//
// Owned by the server core; shared by every request thread; all members are thread-safe.
class SessionRegistry {
 public:
  explicit SessionRegistry(const std::vector<UserAccount>& accounts);

  // True when `user` (ASCII case ignored) is a named user with an open session.
  bool HasOpenSession(const std::string& user) const;

  // Checks the digest and opens a session; a non-empty `newDigest` then becomes the user's
  // digest (not for "nobody"). Returns the new session id. Throws ETaskRefused
  // (kBadCredentials) for an unknown user or a wrong digest.
  int64_t Login(const std::string& user, const std::string& digest, const std::string& newDigest);

  // Opens a session for a user whose certificate was accepted.
  int64_t OpenCertificateSession(const std::string& user);

  bool IsOpen(int64_t sessionId) const;

  // The open session whose identifier has these low 32 bits (the form a CORBA client names
  // a session in); `lowBits` itself when there is none. Open sessions never share them.
  int64_t FindByLowBits(uint32_t lowBits) const;

  // Ends a session. Throws ETaskRefused (kInvalidSession) when it is not open.
  void Logout(int64_t sessionId);

  // Throws ETaskRefused (kInvalidSession) unless the session is open.
  void Require(int64_t sessionId) const;

 private:
  int64_t OpenLocked(const std::string& user);

  mutable std::mutex FMutex;
  std::multimap<std::string, std::string> FDigests;  // lower-cased name -> digest
  std::map<int64_t, std::string> FSessions;          // id -> lower-cased user name
};
