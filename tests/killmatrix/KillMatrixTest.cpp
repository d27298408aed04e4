// Updates of a few hundred files killed with SIGKILL at many points: during
// the copies, between setting a file aside and moving its new version in,
// during the commit and during the rollback. After every kill each client
// file must be its old or its new version (none missing), and the next run
// must bring the folder to the master with nothing left over.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/AppServerProcess.h"
#include "tests/support/ProgramSandbox.h"

namespace {

namespace fs = std::filesystem;
using updater_test::ProgramResult;
using updater_test::ProgramSandbox;

constexpr int kKept = 250;    // files of both releases, changed by the master
constexpr int kAdded = 50;    // files only the master has
constexpr int kRemoved = 40;  // files only the old release has
constexpr int kKilledStatus = 128 + 9;

struct KillPoint {
  std::string kill;  // "Operation:n"
  std::string fail;  // empty, or "Operation:n" that fails first
};

// One case of the matrix: an update of the kind the appserver offers, killed
// at one point.
struct KillCase {
  enum class Update { Share, Server } update;
  KillPoint point;
};

// "Copy_1", or "Rename_151_AfterFailedRename_150".
std::string CaseName(const KillCase& c) {
  std::string name = c.point.kill;
  if (!c.point.fail.empty()) name += "_AfterFailed" + c.point.fail;
  for (char& ch : name) {
    if (ch == ':') ch = '_';
  }
  return name;
}

void PrintTo(const KillCase& c, std::ostream* out) { *out << CaseName(c); }

std::string Numbered(const char* stem, int i) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, "%s%03d.bpl", stem, i);
  return buffer;
}

// Content that tells the release and the file apart, a few kilobytes long.
std::string Content(const std::string& name, int release) {
  std::string text = "release " + std::to_string(release) + " of " + name + "\n";
  while (text.size() < 3000) text += text;
  return text;
}

class KillMatrixTest : public ProgramSandbox, public ::testing::WithParamInterface<KillCase> {
 protected:
  void SetUp() override {
    ProgramSandbox::SetUp();
    std::string master = MasterFolder();
    for (int i = 0; i < kKept + kAdded; ++i) {
      Make("master/" + Numbered("lib", i), Content(Numbered("lib", i), 2));
    }
    Make("master/vuruzure.dll", "marks the share as complete\n");
    CopyProgram("VaroRurazadivo.exe", master);
  }

  void TearDown() override {
    unsetenv("KS_KILL_POINT");
    unsetenv("KS_FAIL_POINT");
    ProgramSandbox::TearDown();
  }

  std::string MasterFolder() const { return Root() + "/master"; }

  // The program folder one release behind, without anything an earlier
  // round left.
  void MakeOldRelease() {
    for (const auto& entry : fs::directory_iterator(ProgramFolder())) {
      std::string name = entry.path().filename().string();
      if (name != "updater.exe" && name != "VaroRurazadivo.exe" && name != "Orv2Clnt.ini") {
        fs::remove_all(entry.path());
      }
    }
    for (int i = 0; i < kKept; ++i) {
      Make("program/" + Numbered("lib", i), Content(Numbered("lib", i), 1));
    }
    for (int i = 0; i < kRemoved; ++i) {
      Make("program/" + Numbered("old", i), Content(Numbered("old", i), 1));
    }
  }

  // The client files of a folder: every "*.bpl" and the client executable.
  static std::map<std::string, std::string> ClientFiles(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (entry.is_regular_file() &&
          (name == "VaroRurazadivo.exe" ||
           (name.size() > 4 && name.substr(name.size() - 4) == ".bpl"))) {
        files[name] = Read(entry.path().string());
      }
    }
    return files;
  }

  // Companions and journals anywhere in the program folder.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(ProgramFolder())) {
      std::string name = entry.path().filename().string();
      auto endsWith = [&](const std::string& suffix) {
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
      };
      if (endsWith(".~new") || endsWith(".~del") || name.rfind("updater.~jnl", 0) == 0) {
        found.push_back(name);
      }
    }
    return found;
  }

  // Every client file is its old or its new version; a file of one release
  // only may also be absent. Returns the first offence, empty when none.
  std::string CheckOldOrNew(const std::map<std::string, std::string>& before,
                            const std::map<std::string, std::string>& master) const {
    std::map<std::string, std::string> now = ClientFiles(ProgramFolder());
    for (const auto& [name, old] : before) {
      auto current = now.find(name);
      auto wanted = master.find(name);
      if (current == now.end()) {
        if (wanted != master.end()) return name + " is missing";
        continue;
      }
      if (current->second != old && (wanted == master.end() || current->second != wanted->second)) {
        return name + " is neither version";
      }
    }
    for (const auto& [name, content] : master) {
      auto current = now.find(name);
      if (before.count(name) == 0 && current != now.end() && current->second != content) {
        return name + " is not the master's";
      }
    }
    for (const auto& [name, content] : now) {
      if (before.count(name) == 0 && master.count(name) == 0) return name + " came from nowhere";
    }
    return "";
  }

  void RunPoint(const KillPoint& point) {
    const std::map<std::string, std::string> master = ClientFiles(MasterFolder());
    ASSERT_EQ(master.size(), static_cast<size_t>(kKept + kAdded + 1));
    SCOPED_TRACE("kill at " + point.kill + (point.fail.empty() ? "" : ", fail at " + point.fail));
    MakeOldRelease();
    const std::map<std::string, std::string> before = ClientFiles(ProgramFolder());

    InstallProgram(fs::path(KS_BIN_DIR) / "updater_killpoint", UpdaterExe());
    setenv("KS_KILL_POINT", point.kill.c_str(), 1);
    if (point.fail.empty()) {
      unsetenv("KS_FAIL_POINT");
    } else {
      setenv("KS_FAIL_POINT", point.fail.c_str(), 1);
    }
    ProgramResult killed = Run(UpdaterExe(), {"/UPDATEMODE"});
    unsetenv("KS_KILL_POINT");
    unsetenv("KS_FAIL_POINT");
    ASSERT_EQ(killed.exitCode, kKilledStatus) << "the kill point was not reached\n" << killed.err;
    EXPECT_EQ(CheckOldOrNew(before, master), "");
    EXPECT_TRUE(Exists(ClientExe()));

    CopyProgram("updater.exe", ProgramFolder());
    ProgramResult next = Run(UpdaterExe(), {"/UPDATEMODE"});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(ClientFiles(ProgramFolder()), master);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    std::vector<std::string> log = LogMessages();
    EXPECT_TRUE(updater_test::HasInOrder(log, {"Interrupted update", "Updater finished"}));
  }
};

TEST_P(KillMatrixTest, KilledUpdateConvergesWithNothingLeftOver) {
  const KillCase& c = GetParam();
  AppServerProcess server(
      c.update == KillCase::Update::Share
          ? std::vector<std::string>{"--update-kind", "1", "--share-folder", MasterFolder()}
          : std::vector<std::string>{"--update-kind", "2", "--master", MasterFolder()},
      Root() + "/appserver.stats");
  WriteConnectionSettings(server.Url());
  RunPoint(c.point);
}

using Update = KillCase::Update;

const KillCase kShareCases[] = {
    {Update::Share, {"Copy:1", ""}},
    {Update::Share, {"Copy:120", ""}},
    {Update::Share, {"Copy:300", ""}},
    {Update::Share, {"Link:1", ""}},
    {Update::Share, {"Link:145", ""}},
    {Update::Share, {"Link:290", ""}},
    {Update::Share, {"Write:2", ""}},
    {Update::Share, {"Rename:1", ""}},
    {Update::Share, {"Rename:150", ""}},
    {Update::Share, {"Rename:300", ""}},
    {Update::Share, {"Delete:1", ""}},
    {Update::Share, {"Delete:40", ""}},
    {Update::Share, {"Delete:41", ""}},
    {Update::Share, {"Delete:200", ""}},
    {Update::Share, {"Link:291", "Rename:150"}},
    {Update::Share, {"Rename:151", "Rename:150"}},
    {Update::Share, {"Rename:400", "Rename:150"}},
};

const KillCase kServerCases[] = {
    {Update::Server, {"Create:1", ""}},           {Update::Server, {"Create:150", ""}},
    {Update::Server, {"Create:300", ""}},         {Update::Server, {"Link:1", ""}},
    {Update::Server, {"Link:290", ""}},           {Update::Server, {"Rename:1", ""}},
    {Update::Server, {"Rename:300", ""}},         {Update::Server, {"Delete:1", ""}},
    {Update::Server, {"Delete:100", ""}},         {Update::Server, {"Rename:101", "Rename:100"}},
    {Update::Server, {"Link:291", "Rename:100"}},
};

INSTANTIATE_TEST_SUITE_P(ShareUpdate, KillMatrixTest, ::testing::ValuesIn(kShareCases),
                         [](const auto& info) { return CaseName(info.param); });
INSTANTIATE_TEST_SUITE_P(ServerUpdate, KillMatrixTest, ::testing::ValuesIn(kServerCases),
                         [](const auto& info) { return CaseName(info.param); });

}  // namespace
