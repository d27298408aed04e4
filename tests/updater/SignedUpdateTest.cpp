// Signed releases end to end: a master published with ksrelease, its root installed on the
// workstation, and the real updater.exe updating from a share, over HTTP and over CORBA. What
// the signed targets do not vouch for is refused with nothing installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/FileVersionInfo.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProgramSandbox.h"

namespace updater_test {
namespace {

using Lines = std::vector<std::string>;

enum class Source { Share, Http, Corba };

std::string SourceName(const testing::TestParamInfo<Source>& info) {
  switch (info.param) {
    case Source::Share:
      return "Share";
    case Source::Http:
      return "Http";
    case Source::Corba:
      return "Corba";
  }
  return "Unknown";
}

constexpr char kRefusal[] = "Обновление не прошло проверку подписи: ";
constexpr char kNotSigned[] = "Обновление не подписано: доверенный корень не установлен";
constexpr char kAccepted[] = "Подписанный выпуск принят: ";

class SignedUpdateTest : public ProgramSandbox, public testing::WithParamInterface<Source> {
 protected:
  void SetUp() override {
    ProgramSandbox::SetUp();
    if (GetParam() == Source::Corba && !std::filesystem::exists(KS_BIN_DIR "/VuruZure.dll")) {
      GTEST_SKIP() << "the client library is not built";
    }
  }

  std::string Master() const { return Root() + "/master"; }

  ProgramResult Ksrelease(const std::vector<std::string>& args) {
    return Run(std::string(KS_BIN_DIR) + "/ksrelease", args);
  }

  // The release of the default resources: the client and two libraries, plus what a share
  // must hold and what a CORBA client loads.
  void MakeMaster(const std::string& core = "core library, release 2\n") {
    Make("master/Core.bpl", core);
    Make("master/Reports.bpl", "reports library, release 2\n");
    CopyProgram("VaroRurazadivo.exe", Master());
    if (GetParam() == Source::Corba) {
      CopyProgram("VuruZure.dll", Master());
    } else {
      Make("master/vuruzure.dll", "marks the share as complete\n");
    }
  }

  // The program folder one release behind.
  void MakeOldRelease() {
    Make("program/Core.bpl", "core library, release 1\n");
    Make("program/Legacy.bpl", "a library the new release no longer ships\n");
    if (GetParam() == Source::Corba) CopyProgram("VuruZure.dll", ProgramFolder());
  }

  void Publish() {
    if (!Exists(Root() + "/keys")) {
      ProgramResult init = Ksrelease({"init", "--master", Master(), "--keys", Root() + "/keys"});
      ASSERT_EQ(init.exitCode, 0) << init.err;
    }
    ProgramResult publish =
        Ksrelease({"publish", "--master", Master(), "--keys", Root() + "/keys"});
    ASSERT_EQ(publish.exitCode, 0) << publish.err;
  }

  void TrustRoot() {
    ProgramResult trust = Ksrelease({"trust", Master() + "/.tuf/1.root.json"});
    ASSERT_EQ(trust.exitCode, 0) << trust.err;
  }

  // appserver offering the master the way GetParam() names.
  void StartServer() {
    switch (GetParam()) {
      case Source::Share:
        FServer = std::make_unique<AppServerProcess>(
            std::vector<std::string>{"--update-kind", "1", "--share-folder", Master()},
            StatsFile());
        WriteConnectionSettings(FServer->Url());
        break;
      case Source::Http: {
        std::vector<std::string> switches{"--update-kind", "2", "--master", Master()};
        switches.insert(switches.end(), FServerSwitches.begin(), FServerSwitches.end());
        FServer = std::make_unique<AppServerProcess>(switches, StatsFile());
        WriteConnectionSettings(FServer->Url());
        break;
      }
      case Source::Corba: {
        const std::string portFile = Root() + "/corba.port";
        std::vector<std::string> switches{
            "--master", Master(), "--corba-listen", "127.0.0.1:0", "--corba-port-file", portFile};
        switches.insert(switches.end(), FServerSwitches.begin(), FServerSwitches.end());
        FServer = std::make_unique<AppServerProcess>(switches, StatsFile());
        std::ifstream in(portFile);
        int port = 0;
        in >> port;
        ASSERT_GT(port, 0);
        Make("program/Orv2Clnt.ini",
             "[CORBA]\r\nServer=127.0.0.1:" + std::to_string(port) + "\r\n");
        break;
      }
    }
  }

  std::string StatsFile() const { return Root() + "/appserver.stats"; }

  ProgramResult Update() { return Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"}); }

  // The log lines of the runs since `before` lines.
  Lines LogSince(size_t before) const {
    Lines log = LogMessages();
    return Lines(log.begin() + static_cast<long>(std::min(before, log.size())), log.end());
  }

  static size_t CountStarting(const Lines& lines, const std::string& prefix) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }

  static unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  // Expects a run refused for `subject` with `detail`, logged, and the program folder as
  // `before`.
  void ExpectRefused(const ProgramResult& run, const std::string& subject,
                     const std::string& detail, const std::string& before) {
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::string message = kRefusal + subject + ": " + detail;
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    const Lines log = LogMessages();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.find(message) != std::string::npos;
    })) << message;
    EXPECT_EQ(ProgramFolderSnapshot(), before);
  }

  std::unique_ptr<AppServerProcess> FServer;
  std::vector<std::string> FServerSwitches;  // more switches for the HTTP or CORBA server
};

using SignedUpdateFromAnySource = SignedUpdateTest;
using SignedUpdateFromShareOrHttp = SignedUpdateTest;
using SignedUpdateFromHttp = SignedUpdateTest;
using SignedUpdateOverCorba = SignedUpdateTest;

TEST_P(SignedUpdateFromAnySource, PassesEveryCheckAndTakesTheTargetsModes) {
  MakeMaster();
  Publish();
  TrustRoot();
  // A mode given on the master after publishing is not the one installed.
  std::filesystem::permissions(Master() + "/Core.bpl", std::filesystem::perms::all);
  MakeOldRelease();
  StartServer();

  ProgramResult run = Update();
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 2\n");
  EXPECT_EQ(Read(ProgramFolder() + "/Reports.bpl"), "reports library, release 2\n");
  EXPECT_FALSE(Exists(ProgramFolder() + "/Legacy.bpl"));
  EXPECT_EQ(ModeOf(ProgramFolder() + "/Core.bpl"), 0644u);
  const Lines log = LogMessages();
  EXPECT_EQ(CountStarting(log, kAccepted), 1u);
  EXPECT_EQ(CountStarting(log, kNotSigned), 0u);
  EXPECT_TRUE(HasInOrder(log, {kAccepted, "Копируется файл: ", "Updater finished"}));
}

INSTANTIATE_TEST_SUITE_P(Sources, SignedUpdateFromAnySource,
                         testing::Values(Source::Share, Source::Http, Source::Corba), SourceName);

TEST_P(SignedUpdateFromShareOrHttp, RefusesWhatTheTargetsDoNotVouchFor) {
  struct Case {
    const char* name;
    const char* file;  // written to the master after publishing
    const char* bytes;
    const char* subject;
    const char* detail;
  };
  const Case cases[] = {
      {"bytes other than the target's", "Core.bpl", "core library, release 2 (altered)\n",
       "Core.bpl", "длина 34 вместо подписанной 24"},
      {"a file the targets do not list", "Extra.bpl", "a library nobody signed\n", "Extra.bpl",
       "файла нет в подписанном списке файлов"},
  };
  MakeMaster();
  Publish();
  TrustRoot();
  StartServer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeOldRelease();
    Make(std::string("master/") + c.file, c.bytes);
    const std::string before = ProgramFolderSnapshot();
    ExpectRefused(Update(), c.subject, c.detail, before);
    // The master as it was signed again for the next case.
    std::filesystem::remove(Master() + "/Extra.bpl");
    Make("master/Core.bpl", "core library, release 2\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, SignedUpdateFromShareOrHttp,
                         testing::Values(Source::Share, Source::Http), SourceName);

TEST_P(SignedUpdateFromHttp, RefusesAServerThatAnswersNoChangeOverAChangedLocalFile) {
  MakeMaster();
  Publish();
  TrustRoot();
  // The program folder is the release but for one file, and the server's master has that
  // file as the program folder has it: the server sees nothing to change.
  for (const char* name : {"Reports.bpl", "VaroRurazadivo.exe"}) {
    std::filesystem::copy_file(Master() + "/" + name, ProgramFolder() + "/" + name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  Make("program/Core.bpl", "core library, release 1\n");
  Make("master/Core.bpl", "core library, release 1\n");
  StartServer();
  const std::string before = ProgramFolderSnapshot();

  ExpectRefused(Update(), "Core.bpl",
                "файл в папке программы не совпадает с подписанным, а источник обновления не "
                "заменяет его",
                before);
}

TEST_P(SignedUpdateFromHttp, RefusesMetadataOlderThanAcceptedBefore) {
  MakeMaster();
  Publish();
  std::filesystem::copy(Master() + "/.tuf", Root() + "/old-tuf");
  TrustRoot();
  Make("master/Core.bpl", "core library, release 3\n");
  Publish();
  MakeOldRelease();
  StartServer();
  ProgramResult first = Update();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  ASSERT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 3\n");

  // The older release, as it was signed, served again.
  std::filesystem::remove_all(Master() + "/.tuf");
  std::filesystem::copy(Root() + "/old-tuf", Master() + "/.tuf");
  Make("master/Core.bpl", "core library, release 2\n");
  Make("program/Legacy.bpl", "a library the new release no longer ships\n");
  const std::string before = ProgramFolderSnapshot();
  ProgramResult run = Update();
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(std::string(kRefusal) + "timestamp.json: "), std::string::npos) << run.err;
  EXPECT_EQ(ProgramFolderSnapshot(), before);
}

TEST_P(SignedUpdateFromHttp, WithoutARootTheUpdateRunsUnsignedUnlessTheMachineDemandsIt) {
  MakeMaster();
  MakeOldRelease();
  StartServer();

  ProgramResult unsigned_ = Update();
  EXPECT_EQ(unsigned_.exitCode, 0) << unsigned_.err;
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 2\n");
  EXPECT_EQ(CountStarting(LogMessages(), kNotSigned), 1u);

  // The machine demands signed updates (under the client's version's settings key).
  const std::string version = TFileVersionInfo(ClientExe()).GetVerStr(true);
  const std::string majorMinor = version.substr(0, version.find('.', version.find('.') + 1));
  ProgramResult setting =
      Run(std::string(KS_BIN_DIR) + "/ksreg",
          {"add", "HKLM\\Software\\Tarnel\\ZodeveVirevud\\" + majorMinor + "\\Updater", "/v",
           "RequireSignedUpdates", "/t", "REG_DWORD", "/d", "1", "/f"});
  ASSERT_EQ(setting.exitCode, 0) << setting.err;
  MakeOldRelease();
  const size_t logBefore = LogMessages().size();
  const std::string before = ProgramFolderSnapshot();
  ExpectRefused(Update(), "trusted-root.json",
                "обновления должны быть подписаны, а доверенный корень на рабочем месте не "
                "установлен",
                before);
  EXPECT_EQ(CountStarting(LogSince(logBefore), kNotSigned), 0u);
}

TEST_P(SignedUpdateFromHttp, AnUnchangedReleaseInstalledAlreadyNeedsNoInventory) {
  MakeMaster();
  // Resources with a file two folders down too.
  Make("master/Sub/Deeper/Deep.bpl", "a library two folders down\n");
  FServerSwitches = {"--resource-description",
                     Make("description.xml",
                          "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM>"
                          "<ITEM PATH=\"*.BPL\"/><ITEM PATH=\"SUB\\*\\*.BPL\"/>"
                          "</ITEM></RESOURCE></RESOURCE></RESOURCELIST>")};
  Publish();
  TrustRoot();
  MakeOldRelease();
  StartServer();
  ASSERT_EQ(Update().exitCode, 0);
  ASSERT_EQ(FServer->Count("CLIENTUPDATE.compare_files"), 1);

  ProgramResult again = Update();
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(FServer->Count("CLIENTUPDATE.compare_files"), 1);
  EXPECT_EQ(CountStarting(LogMessages(), "Подписанный выпуск уже установлен"), 1u);

  // A local file that no longer matches its target sends the inventory again.
  Make("program/Core.bpl", "core library, changed here\n");
  ProgramResult repaired = Update();
  EXPECT_EQ(repaired.exitCode, 0) << repaired.err;
  EXPECT_EQ(FServer->Count("CLIENTUPDATE.compare_files"), 2);
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 2\n");
  EXPECT_EQ(Read(ProgramFolder() + "/Sub/Deeper/Deep.bpl"), "a library two folders down\n");
}

TEST_P(SignedUpdateFromHttp, AFolderAsTheLastCheckFoundItIsTakenOnItsRecordUntilAnythingChanges) {
  constexpr char kAsRecorded[] = "файлы программы те же, что при прошлой проверке";
  const auto countAsRecorded = [&](const Lines& lines) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(kAsRecorded) != std::string::npos;
    });
  };
  // A check records only files that changed at least two seconds before it (a file changed
  // later could change again within the same timestamp): waits until every file of the
  // program folder is that old.
  const auto letTheFolderSettle = [&] {
    struct stat info {};
    int64_t last = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ProgramFolder())) {
      if (stat(entry.path().c_str(), &info) != 0) continue;
      last =
          std::max<int64_t>(last, int64_t{info.st_ctim.tv_sec} * 1000000000 + info.st_ctim.tv_nsec);
      last =
          std::max<int64_t>(last, int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
    }
    const auto settled = std::chrono::system_clock::time_point(std::chrono::nanoseconds(last) +
                                                               std::chrono::milliseconds(2200));
    std::this_thread::sleep_until(settled);
  };
  // Runs the updater and expects it to take the record (no inventory) or the whole way.
  const auto update = [&](bool onTheRecord) {
    const size_t before = LogMessages().size();
    const int compares = FServer->Count("CLIENTUPDATE.compare_files");
    ProgramResult run = Update();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(countAsRecorded(LogSince(before)), onTheRecord ? 1 : 0);
    return FServer->Count("CLIENTUPDATE.compare_files") - compares;
  };
  MakeMaster();
  Publish();
  TrustRoot();
  MakeOldRelease();
  StartServer();
  ASSERT_EQ(Update().exitCode, 0);

  letTheFolderSettle();
  EXPECT_EQ(update(false), 0);  // checked in full, and recorded
  EXPECT_EQ(update(true), 0);

  // A file rewritten with its size and modification time put back.
  const std::string core = ProgramFolder() + "/Core.bpl";
  const auto time = std::filesystem::last_write_time(core);
  Make("program/Core.bpl", "core library, release X\n");
  std::filesystem::last_write_time(core, time);
  EXPECT_EQ(update(false), 1);
  EXPECT_EQ(Read(core), "core library, release 2\n");

  // A newer release on the server.
  letTheFolderSettle();
  EXPECT_EQ(update(false), 0);
  EXPECT_EQ(update(true), 0);
  Make("master/Core.bpl", "core library, release 3\n");
  Publish();
  EXPECT_EQ(update(false), 1);
  EXPECT_EQ(Read(core), "core library, release 3\n");
}

INSTANTIATE_TEST_SUITE_P(Sources, SignedUpdateFromHttp, testing::Values(Source::Http), SourceName);

}  // namespace
}  // namespace updater_test

namespace updater_test {
namespace {

TEST_P(SignedUpdateOverCorba, ALibraryThatNoLongerMatchesTheAcceptedTargetsIsNotLoaded) {
  MakeMaster();
  Publish();
  TrustRoot();
  MakeOldRelease();
  StartServer();
  ProgramResult first = Update();
  ASSERT_EQ(first.exitCode, 0) << first.err;

  // The client library changed after the release was accepted: the connection that needs
  // it is never made.
  std::ofstream(ProgramFolder() + "/VuruZure.dll", std::ios::app) << "planted";
  Make("program/Core.bpl", "core library, release 1\n");
  const std::string before = ProgramFolderSnapshot();
  ProgramResult run = Update();
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(std::string(kRefusal) + "vuruzure.dll: длина "), std::string::npos)
      << run.err;
  EXPECT_EQ(ProgramFolderSnapshot(), before);
}

TEST_P(SignedUpdateOverCorba, ANewClientLibraryOfTheReleaseIsWhatTheNextRunLoads) {
  // The release brings a new client library: the built one with bytes of its own after it,
  // which the loader ignores; the client's resource covers libraries.
  Make("resources.xml",
       "<RESOURCELIST><RESOURCE><RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM>"
       "<ITEM PATH=\"VARORURAZADIVO.EXE\"/><ITEM PATH=\"*.BPL\"/><ITEM PATH=\"*.DLL\"/>"
       "</ITEM></RESOURCE></RESOURCE></RESOURCELIST>");
  FServerSwitches = {"--resource-description", Root() + "/resources.xml"};
  MakeMaster();
  const std::string oldLibrary = Read(Master() + "/VuruZure.dll");
  std::ofstream(Master() + "/VuruZure.dll", std::ios::app | std::ios::binary) << "release 2";
  const std::string newLibrary = Read(Master() + "/VuruZure.dll");
  Publish();
  TrustRoot();
  MakeOldRelease();
  StartServer();
  ProgramResult first = Update();
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(Read(ProgramFolder() + "/VuruZure.dll") == newLibrary);

  // A server that names the library "\VURUZURE.DLL" leaves the new one beside the old, for
  // something else to swap in. The old one no longer matches the accepted release, the new
  // one does: the next run connects through the new one.
  std::filesystem::rename(ProgramFolder() + "/VuruZure.dll", ProgramFolder() + "/_VURUZURE.DLL");
  Make("program/VuruZure.dll", oldLibrary);
  Make("program/Core.bpl", "core library, release 1\n");
  const size_t before = LogMessages().size();
  ProgramResult second = Update();
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), "core library, release 2\n");
  EXPECT_TRUE(HasInOrder(LogSince(before), {"Библиотека загружается из файла, который её заменит: ",
                                            kAccepted, "Updater finished"}))
      << testing::PrintToString(LogSince(before));
}

INSTANTIATE_TEST_SUITE_P(Sources, SignedUpdateOverCorba, testing::Values(Source::Corba),
                         SourceName);

}  // namespace
}  // namespace updater_test
