#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ScratchFolder.h"

namespace updater_test {

// How a program run ended: its exit code (128 + the signal number when a
// signal ended it; -1 when it had to be killed for running far too long) and
// what it wrote to its standard output and error.
struct ProgramResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// A test that runs the real programs (updater.exe, the stand-in client) the
// way a user's machine would: from copies in a program folder of its own,
// with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, XDG_CACHE_HOME, TMPDIR and the
// machine hive in a throw-away folder, no proxy, no display and standard
// input from /dev/null (so the terminal toolkit never asks and gives the safe
// answers). Processes started in the background are ended and reaped in
// TearDown; the folder is removed with everything in it.
//
// Owned by one test; one thread.
class ProgramSandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The sandbox's root, program folder and the environment folders (no
  // trailing separator).
  const std::string& Root() const { return FRoot; }
  std::string ProgramFolder() const { return FRoot + "/program"; }
  std::string DataHome() const { return FRoot + "/data"; }
  std::string RuntimeFolder() const { return FRoot + "/run"; }
  std::string UpdaterExe() const { return ProgramFolder() + "/updater.exe"; }
  std::string ClientExe() const { return ProgramFolder() + "/VaroRurazadivo.exe"; }

  // Creates a file (and its folders) under the root; returns its full path.
  // Every file made gets a last-write time of its own, later than that of
  // the file made before it (starting a day before the sandbox was set up),
  // so that no two compare equal by their times.
  std::string Make(const std::string& relative, const std::string& bytes);
  static std::string Read(const std::string& path);
  static bool Exists(const std::string& path);
  // Copies a file of the build (KS_BIN_DIR) to `folder` under its own name.
  static void CopyProgram(const std::string& name, const std::string& folder);
  // Puts a copy of the program file `from` at `to`, replacing whatever is
  // there, even a program file still busy from a process that just ended.
  static void InstallProgram(const std::string& from, const std::string& to);

  // Adds "NAME=value" to the environment of the programs started from now
  // on (a display, for instance).
  void AddEnvironment(const std::string& entry) { FExtraEnvironment.push_back(entry); }

  // Writes the program folder's "Orv2Clnt.ini" for an HTTP session at `url`.
  void WriteConnectionSettings(const std::string& url);

  // Runs `program` with `args` in the sandbox's environment and waits for
  // it. A run that has not ended after a generous bound (a hung program) is
  // killed and reported with exit code -1 and a test failure.
  ProgramResult Run(const std::string& program, const std::vector<std::string>& args);
  // Starts `program` in the background; returns its process id. Standard
  // output and error go to files of the sandbox.
  int Start(const std::string& program, const std::vector<std::string>& args);
  // Waits for a process started with Start and returns its exit code (see
  // ProgramResult), with the same bound as Run.
  int Finish(int pid);

  // The run log's messages, without their time stamps, oldest first.
  std::vector<std::string> LogMessages() const;
  std::string LogFile() const;
  // The lines of the stand-in client's "VaroRurazadivo.starts".
  std::vector<std::string> ClientStarts() const;

  // Polls `condition` until it holds or about ten seconds have passed;
  // returns whether it held. For the work of programs that run on after the
  // one the test waited for (the relaunched client).
  static bool Eventually(const std::function<bool()>& condition);

  // Every regular file of the program folder but the client's ".starts"
  // record, sorted, as "name size content-hash" lines, for before/after
  // comparisons.
  std::string ProgramFolderSnapshot() const;

 private:
  int Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& outFile, const std::string& errFile);
  std::vector<std::string> Environment() const;

  std::optional<test_support::ScratchFolder> FScratch;
  std::string FRoot;
  std::vector<int> FBackground;
  std::vector<std::string> FExtraEnvironment;
  int FRunCount = 0;
  std::filesystem::file_time_type FMadeTime;
};

// Whether `messages` holds lines that start with each of `prefixes`, in that
// order (other lines may come in between). On failure, `missing` names the
// first prefix not found.
bool HasInOrder(const std::vector<std::string>& messages, const std::vector<std::string>& prefixes,
                std::string* missing = nullptr);

}  // namespace updater_test
