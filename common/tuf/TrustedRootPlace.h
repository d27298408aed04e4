#pragma once

#include <optional>
#include <string>

// Where a workstation keeps the root of trust for signed releases: outside
// the program folder, beside the settings stores, so that whoever may change
// the machine's settings decides what the updater trusts.
//   machine: the folder of the machine settings store (KS_HKLM_PATH moves it
//            with the store), file "trusted-root.json"; readable by every
//            user, written by an administrator.
//   user:    the folder of the user's settings store, same file name, for
//            installs without administrator rights.
// A machine root overrides a user root. Any thread.
namespace tuf {

extern const char* const kTrustedRootFileName;  // "trusted-root.json"

std::string MachineTrustedRootPath();
std::string UserTrustedRootPath();

// The path of the root the updater must trust: the machine one when it
// exists, else the user one when it exists, else none (updates are then not
// signed).
std::optional<std::string> FindTrustedRoot();

// The folder where the updater keeps the metadata it accepted for the
// program folder `programFolder`: under the user's data folder, one folder
// per program folder.
std::string AcceptedMetadataFolder(const std::string& programFolder);

// Checks that `bytes` are a well-formed root signed by the threshold of its
// own root keys (ETufError otherwise) and writes them to `path` in one step
// (readable by all, folders created as needed).
void InstallTrustedRoot(const std::string& bytes, const std::string& path);

}  // namespace tuf
