#pragma once

#include <string>

// The folders and environment values that stand in for the Windows known
// folders (application data, temporary files and the like). Every result is a native path without a
// trailing slash.
namespace platform {

// The value of an environment variable; empty when unset.
std::string GetEnv(const std::string& name);

// The roaming application-data folder: $XDG_DATA_HOME, else ~/.local/share.
std::string RoamingAppDataFolder();

// The user's settings folder: $XDG_CONFIG_HOME, else ~/.config.
std::string ConfigFolder();

// The user's folder for data that may be lost at any time (caches):
// $XDG_CACHE_HOME, else ~/.cache. Not created here.
std::string CacheFolder();

// The user's temporary folder: $TMPDIR, else /tmp.
std::string TempFolder();

// A folder of this user alone (mode 0700) under the temporary folder,
// created when missing. Throws EOSError when it cannot be made private.
std::string PrivateTempFolder();

// Where named locks live: $XDG_RUNTIME_DIR, else PrivateTempFolder().
std::string RuntimeFolder();

// The full path of the running program's own file.
std::string ExecutablePath();

// The folder of the running program's own file, with its trailing separator: the program
// folder of the updater, the client and the client library alike.
std::string ProgramFolder();

// The id of the running process.
int CurrentProcessId();

}  // namespace platform
