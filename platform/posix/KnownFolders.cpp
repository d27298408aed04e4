/*
 * Finds the user's and the program's folders from environment variables, with fallbacks, and from
 * /proc. An empty variable counts as unset. RuntimeFolder may create a folder as well: without
 * XDG_RUNTIME_DIR it goes through PrivateTempFolder, which throws when it cannot provide one.
 */
#include "platform/KnownFolders.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/Errors.h"
#include "platform/FilePaths.h"

namespace platform {
namespace {

std::string HomeFolder() {
  std::string home = GetEnv("HOME");
  if (!home.empty()) return home;
  struct passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "/";
}

// Keeps the first character: "/tmp//" becomes "/tmp", but "/" stays "/".
std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string EnvFolderOr(const char* name, const std::string& fallback) {
  std::string value = GetEnv(name);
  return WithoutTrailingSlash(value.empty() ? fallback : value);
}

}  // namespace

std::string GetEnv(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? value : "";
}

std::string RoamingAppDataFolder() {
  return EnvFolderOr("XDG_DATA_HOME", HomeFolder() + "/.local/share");
}

std::string ConfigFolder() { return EnvFolderOr("XDG_CONFIG_HOME", HomeFolder() + "/.config"); }

std::string CacheFolder() { return EnvFolderOr("XDG_CACHE_HOME", HomeFolder() + "/.cache"); }

std::string TempFolder() { return EnvFolderOr("TMPDIR", "/tmp"); }

std::string PrivateTempFolder() {
  std::string folder = TempFolder() + "/ks-updater-" + std::to_string(getuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    int error = errno;
    throw EOSError(folder + ": " + strerror(error), error);
  }
  struct stat info {};
  // EEXIST was let through above, so whatever bears the name is examined here. lstat does not
  // follow a link, so a link is refused, as are another owner and any group or other permission:
  // 0750 & 077 leaves 050.
  if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid() ||
      (info.st_mode & 077) != 0) {
    throw EOSError(folder + ": not a private folder of this user", EPERM);
  }
  return folder;
}

std::string RuntimeFolder() {
  std::string runtime = GetEnv("XDG_RUNTIME_DIR");
  return runtime.empty() ? PrivateTempFolder() : WithoutTrailingSlash(runtime);
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (length <= 0) return "";
  // readlink writes no terminating zero, so the returned length alone marks the end of the path.
  return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string ProgramFolder() { return ExtractFilePath(ExecutablePath()); }

int CurrentProcessId() { return static_cast<int>(getpid()); }

}  // namespace platform
