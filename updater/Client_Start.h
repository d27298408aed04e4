#pragma once

#include <functional>
#include <string>
#include <vector>

// The start-up of the program: the updater's single-instance lock, the
// start-up values derived from the switches and the client's file version
// (registry root with its migration, instance name), the library
// registration, the shutdown handling and the updater parameters.
// Main thread only.

// join(a, b): a when b is empty, b when a is empty, else a + "_" + b.
std::string JoinSuffix(const std::string& a, const std::string& b);

// The registry root for a suffix and, when known, the client's version.
std::string BuildRegistryRoot(const std::string& suffix, bool hasVersion, unsigned major,
                              unsigned minor);

// Derives prefix, registry suffix and registry root from /PREFIX, /REGNAME
// and the file version of `clientExe`, and copies the settings of one of the
// two previous minor versions when the root does not exist yet.
void InitVars(const std::string& clientExe);

// Takes the mutex "Tarnel Soft Mutex: updater" for the life of the process.
// False when another updater holds it; a mutex that cannot be created at all
// (a runtime folder that is no folder, say) raises the system's error, which
// ends the start as its error.
bool LockUpdater();
void UnlockUpdater();

// "Tarnel Soft Mutex: " + product code + "_" + prefix (backslashes of that
// tail made underscores).
std::string GetInstanceName();

// True when an updater holds the updater mutex (this process included).
bool IsUpdaterRunning();
// True when a mutex of the instance name exists; /INSTANCE makes it false.
bool IsAnotherInstance();

// Registers the libraries named by "LibPath" of the connection settings
// file (a ';'-delimited list of masks relative to the program folder), or
// every "*.ocx" of the program folder.
void RegisterLibraries();

// The files RegisterLibraries registers for the "LibPath" text `libPath`,
// in order: for each item of the list (items separated by ';', and outside
// double quotes by blanks and control characters; a doubled quote inside
// quotes is one quote), every file matching the item's name as a mask in the
// item's folder (relative to `folder`, or absolute); with no item, every
// "*.ocx" of `folder`. A folder that does not exist gives no file.
std::vector<std::string> LibraryFilesToRegister(const std::string& folder,
                                                const std::string& libPath);

// The start-up routine: connection settings file, libraries (unless the
// program is named "updater.exe"), start-up values, instance name,
// shutdown handling and the updater parameters.
void ClientStart(const std::string& clientExe, std::function<void()> shutdownHook);

// Handles a pending end-of-session request (SIGTERM, SIGHUP): logs it, calls
// the shutdown hook, logs the quitting line and terminates the application.
// True when there was one.
bool HandleShutdownRequest();

// Whether the user's session is ending: a request is pending (it is handled
// here, as by HandleShutdownRequest) or has been handled in this process.
bool SessionEnding();
