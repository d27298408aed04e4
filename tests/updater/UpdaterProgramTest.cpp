// The updater program end to end: the real updater.exe, the stand-in client
// and appserver, run from a program folder of their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/FileVersionInfo.h"
#include "platform/FileQueries.h"
#include "platform/NamedMutex.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ProgramSandbox.h"

namespace updater_test {
namespace {

using Lines = std::vector<std::string>;

// The terminal shows a carriage return as a line break.
std::string Shown(std::string text) {
  std::replace(text.begin(), text.end(), '\r', '\n');
  return text;
}

// The spelling of a path inside the system's messages.
std::string SystemPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

namespace fs = std::filesystem;

// The permission bits of a file.
uint32_t ModeOf(const std::string& path) {
  return static_cast<uint32_t>(fs::status(path).permissions() & fs::perms::mask);
}

class UpdaterProgramTest : public ProgramSandbox {
 protected:
  // appserver proposing update kind 1 from `shareFolder`.
  std::unique_ptr<AppServerProcess> StartShareServer(const std::string& shareFolder) {
    auto server = std::make_unique<AppServerProcess>(
        std::vector<std::string>{"--update-kind", "1", "--share-folder", shareFolder},
        Root() + "/appserver.stats");
    WriteConnectionSettings(server->Url());
    return server;
  }

  // A master copy for the default resource description: the client and two
  // libraries, plus the file a share must hold to count as complete.
  std::string MakeMaster() {
    std::string master = Root() + "/master";
    Make("master/Core.bpl", "core library, release 2\n");
    Make("master/Reports.bpl", "reports library, release 2\n");
    Make("master/vuruzure.dll", "marks the share as complete\n");
    CopyProgram("VaroRurazadivo.exe", master);
    return master;
  }

  // The program folder one release behind.
  void MakeOldRelease() {
    Make("program/Core.bpl", "core library, release 1\n");
    Make("program/Legacy.bpl", "a library the new release no longer ships\n");
    Make("program/notes.txt", "notes of the user, not part of any resource\n");
  }

  // Starts the stand-in client to stay alive `waitMs` and returns its process
  // id once it runs (holds its instance mutex and has noted its start).
  int StartRootClient(int waitMs) {
    size_t before = ClientStarts().size();
    int pid = Start(ClientExe(), {"/WAIT:" + std::to_string(waitMs)});
    EXPECT_TRUE(Eventually([&] { return ClientStarts().size() > before; }));
    return pid;
  }

  static std::string Path(const std::string& folder, const std::string& name) {
    return folder + "/" + name;
  }
};

TEST_F(UpdaterProgramTest, UpdateModeWaitsForTheClientUpdatesAndStartsItAgain) {
  std::string master = MakeMaster();
  MakeOldRelease();
  auto server = StartShareServer(master);
  std::string settingsBefore = Read(Path(ProgramFolder(), "Orv2Clnt.ini"));
  int root = StartRootClient(1500);

  std::string shareSwitch = "/UPDATESHAREPATH:" + Root() + "/elsewhere";
  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(root),
                                         shareSwitch, "/COLOR:blue", "/NOTE:two words"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The updater only returns after the client it waited for has ended.
  EXPECT_EQ(Finish(root), 0);

  // Started again with every switch it was given but /UPDATEMODE, plus
  // /AFTERUPDATE; the argument with a blank stays one argument.
  std::string expected = "/ROOTPROCESS:" + std::to_string(root) + " " + shareSwitch +
                         " /COLOR:blue \"/NOTE:two words\" /AFTERUPDATE";
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 2; }));
  EXPECT_EQ(ClientStarts(), (Lines{"/WAIT:1500", expected}));

  Lines log = LogMessages();
  std::string missing;
  EXPECT_TRUE(HasInOrder(
      log,
      {"Updater is starting..", "Controller stopping...", "Update kind: 1",
       "Копируется файл: ", "Updater finished", "Connection closing...", "Connection close: ok"},
      &missing))
      << "missing or out of order: " << missing;
  EXPECT_EQ(log.back(), "Connection close: ok");

  // The folder equals the master within the resources; the rest is the user's.
  EXPECT_EQ(Read(Path(ProgramFolder(), "Core.bpl")), "core library, release 2\n");
  EXPECT_EQ(Read(Path(ProgramFolder(), "Reports.bpl")), "reports library, release 2\n");
  EXPECT_FALSE(Exists(Path(ProgramFolder(), "Legacy.bpl")));
  EXPECT_FALSE(Exists(Path(ProgramFolder(), "vuruzure.dll")));
  EXPECT_EQ(Read(Path(ProgramFolder(), "notes.txt")),
            "notes of the user, not part of any resource\n");
  EXPECT_EQ(Read(Path(ProgramFolder(), "Orv2Clnt.ini")), settingsBefore);
  for (const char* leftover : {"Core.bpl.~new", "Core.bpl.~del", "Legacy.bpl.~del"}) {
    EXPECT_FALSE(Exists(Path(ProgramFolder(), leftover))) << leftover;
  }
  EXPECT_EQ(server->Count("CLIENTUPDATE.get_resource_description"), 1);
}

TEST_F(UpdaterProgramTest, UnreachableServerShowsTheErrorThenTheDialogThenStartsTheClient) {
  MakeOldRelease();
  WriteConnectionSettings("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/");
  std::string before = ProgramFolderSnapshot();

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  // An unattended run that could not reach its server has failed.
  EXPECT_EQ(run.exitCode, 1) << run.err;

  std::string shown = Shown(run.err);
  size_t box = shown.find(
      "Обновление клиентской части [Ошибка]\nНе удалось подключиться к серверу приложения.\n\n");
  size_t dialog = shown.find("Тип обновления:");
  ASSERT_NE(box, std::string::npos) << run.err;
  ASSERT_NE(dialog, std::string::npos) << run.err;
  EXPECT_LT(box, dialog);
  // The box carries the error's text, not the server's raw error document.
  EXPECT_EQ(shown.find("<ERROR"), std::string::npos) << run.err;
  EXPECT_NE(shown.find("Нет соединения с сервером приложений.", box), std::string::npos) << run.err;
  // Without a terminal the dialog is answered with Cancel.
  EXPECT_NE(shown.find("Ответ: Отмена", dialog), std::string::npos) << run.err;

  EXPECT_EQ(ProgramFolderSnapshot(), before);
  // Once the dialog has closed, the client that handed over is started again.
  EXPECT_TRUE(Eventually([&] { return !ClientStarts().empty(); }));
  EXPECT_EQ(ClientStarts(), (Lines{"/ROOTPROCESS:0 /AFTERUPDATE"}));
  std::string missing;
  EXPECT_TRUE(HasInOrder(LogMessages(),
                         {"Updater is starting..", "Не удалось подключиться к серверу приложения.",
                          "Updater finished", "Connection closing...", "Connection close: ok"},
                         &missing))
      << "missing or out of order: " << missing;
}

TEST_F(UpdaterProgramTest, SecondUpdaterEndsAtOnceWritingNothing) {
  // The first updater is this test, holding the mutex in the sandbox's
  // runtime folder.
  std::optional<std::string> savedRuntime;
  if (const char* value = getenv("XDG_RUNTIME_DIR")) savedRuntime = value;
  setenv("XDG_RUNTIME_DIR", RuntimeFolder().c_str(), 1);
  std::unique_ptr<platform::NamedMutex> first =
      platform::NamedMutex::TryAcquire("Tarnel Soft Mutex: updater");
  if (savedRuntime) {
    setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_NE(first, nullptr);

  // Without connection settings a first updater would log and fail: the
  // second one must not get that far.
  for (const Lines& switches :
       {Lines{"/UPDATEMODE", "/ROOTPROCESS:0"}, Lines{}, Lines{"/PREFIX:ABC"}}) {
    ProgramResult run = Run(UpdaterExe(), switches);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(Exists(LogFile()));
  EXPECT_FALSE(Exists(DataHome() + "/ZodeveVirevud/ClientLog/OrvBoot_ABC.log"));
  EXPECT_TRUE(ClientStarts().empty());

  // Once the first has gone, an updater runs (and here fails for want of its
  // settings file, which it logs).
  first.reset();
  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE"});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(Exists(LogFile()));
}

TEST_F(UpdaterProgramTest, MissingConnectionSettingsFileIsLoggedAndEndsTheProgram) {
  struct Case {
    std::vector<std::string> switches;
    std::string expectedFile;
  };
  const std::vector<Case> cases = {
      {{"/UPDATEMODE"}, ProgramFolder() + "/Orv2Clnt.ini"},
      {{"/INI:" + Root() + "/nowhere/custom.ini"}, Root() + "/nowhere/custom.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedFile);
    std::remove(LogFile().c_str());
    ProgramResult run = Run(UpdaterExe(), c.switches);
    std::string message = "Не найден файл параметров \"" + c.expectedFile + "\"";
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    Lines log = LogMessages();
    EXPECT_EQ(log, (Lines{"Updater is starting..", "ENError: " + message}));
  }
  EXPECT_TRUE(ClientStarts().empty());
}

TEST_F(UpdaterProgramTest, FailedUpdateInUpdateModeStillStartsTheClient) {
  MakeOldRelease();
  std::string missingShare = Root() + "/no-such-share";
  auto server = StartShareServer(missingShare);
  std::string before = ProgramFolderSnapshot();

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0", "/COLOR:blue"});
  EXPECT_EQ(run.exitCode, 1) << run.err;

  std::string error = "Ошибка в процессе обновления. \n\rТекст ошибки: ";
  EXPECT_NE(Shown(run.err).find("[Ошибка]\n" + Shown(error)), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(SystemPath(missingShare)), std::string::npos) << run.err;
  // The run ends normally: no settings dialog in update mode.
  EXPECT_EQ(run.err.find("Тип обновления:"), std::string::npos) << run.err;

  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
  EXPECT_EQ(ClientStarts(), (Lines{"/ROOTPROCESS:0 /COLOR:blue /AFTERUPDATE"}));
  EXPECT_EQ(ProgramFolderSnapshot(), before);

  std::string missing;
  EXPECT_TRUE(HasInOrder(LogMessages(),
                         {"Controller stopping...", "Update kind: 1", error, "Updater finished",
                          "Connection close: ok"},
                         &missing))
      << "missing or out of order: " << missing;
}

// A killed run left a journal whose undo cannot be made (a folder now stands
// where its set-aside file must go back). The start says why and goes on:
// the journal stays for a later start, no update runs over the folder, and
// the client is started again.
TEST_F(UpdaterProgramTest, RecoveryThatCannotFinishLeavesTheJournalAndTheClientIsStartedAgain) {
  std::string master = MakeMaster();
  MakeOldRelease();
  auto server = StartShareServer(master);
  Make("program/Reports.bpl/user.txt", "a folder where the file was\n");
  Make("program/Reports.bpl.~del", "reports library, release 1\n");
  const std::string journal =
      Make("program/updater.~jnl", "KS-UPDATE-JOURNAL 1\nstate rollback\ndelete " +
                                       ProgramFolder() + "/Reports.bpl.~del\nend\n");
  std::string before = ProgramFolderSnapshot();

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 1) << run.err;

  const std::string refused =
      "Файлы программы не восстановлены после прерванного обновления: обновление не выполняется";
  EXPECT_NE(run.err.find(refused), std::string::npos) << run.err;
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
  EXPECT_EQ(ClientStarts(), (Lines{"/ROOTPROCESS:0 /AFTERUPDATE"}));
  EXPECT_EQ(ProgramFolderSnapshot(), before);
  EXPECT_TRUE(Exists(journal));

  std::string missing;
  EXPECT_TRUE(HasInOrder(LogMessages(),
                         {"ENError: Не удалось восстановить файлы программы после прерванного "
                          "обновления",
                          "Updater is starting..", "Update kind: 1", "ENError: " + refused,
                          "Ошибка в процессе обновления. ", "Updater finished"},
                         &missing))
      << "missing or out of order: " << missing;
}

// A journal planted in the program folder that names files outside it is set
// aside at start, never carried out; the update then runs as usual.
TEST_F(UpdaterProgramTest, AForgedJournalIsSetAsideAndNothingOutsideTheFolderIsTouched) {
  std::string master = MakeMaster();
  MakeOldRelease();
  auto server = StartShareServer(master);
  const std::string victim = Make("outside/victim.dll", "outside\n");
  Make("outside/victim.dll.~del", "outside, set aside\n");
  Make("program/updater.~jnl",
       "KS-UPDATE-JOURNAL 1\nstate commit\ndelete " + victim + ".~del\nend\n");

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;

  EXPECT_EQ(Read(victim), "outside\n");
  EXPECT_EQ(Read(victim + ".~del"), "outside, set aside\n");
  EXPECT_FALSE(Exists(Path(ProgramFolder(), "updater.~jnl")));
  EXPECT_TRUE(Exists(Path(ProgramFolder(), "updater.~jnl.untrusted")));
  EXPECT_EQ(Read(Path(ProgramFolder(), "Core.bpl")), "core library, release 2\n");
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
  std::string missing;
  EXPECT_TRUE(HasInOrder(LogMessages(),
                         {"Untrusted update journal set aside", "Updater is starting..",
                          "Копируется файл: ", "Updater finished"},
                         &missing))
      << "missing or out of order: " << missing;
}

TEST_F(UpdaterProgramTest, ShutdownSignalWhileWaitingEndsTheRunInOrder) {
  std::string master = MakeMaster();
  MakeOldRelease();
  auto server = StartShareServer(master);
  std::string before = ProgramFolderSnapshot();
  int root = StartRootClient(20000);

  int updater = Start(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(root)});
  ASSERT_TRUE(Eventually([&] {
    std::string missing;
    return HasInOrder(LogMessages(), {"Controller stopping..."}, &missing);
  }));
  ASSERT_EQ(kill(updater, SIGTERM), 0);
  EXPECT_EQ(Finish(updater), 0);

  std::string version = TFileVersionInfo(UpdaterExe()).GetVerStr(true);
  // Four decimal numbers joined by dots.
  ASSERT_EQ(std::count(version.begin(), version.end(), '.'), 3) << version;
  std::string missing;
  Lines log = LogMessages();
  EXPECT_TRUE(HasInOrder(log,
                         {"Controller stopping...", "System shutdown signal received.",
                          "ZodeveVirevud Client " + version + " successfully quitted.",
                          "Updater finished", "Connection closing...", "Connection close: ok"},
                         &missing))
      << "missing or out of order: " << missing;
  // The run stopped waiting: nothing was updated and the client, still
  // running, was not started a second time.
  EXPECT_FALSE(HasInOrder(log, {"Update kind: "}));
  EXPECT_EQ(ProgramFolderSnapshot(), before);
  EXPECT_EQ(ClientStarts(), (Lines{"/WAIT:20000"}));
}

// The end of the session in the middle of the update ends the run in order:
// the two lines of the session's end, no error box, no relaunch, and the
// folder as it was, with nothing of the run left in it.
TEST_F(UpdaterProgramTest, ShutdownSignalDuringAnUpdateEndsTheRunInOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> server;  // appserver's switches after the master's
    std::string signalPoint;          // where the updater sends itself SIGTERM
  };
  const std::vector<Case> cases = {
      // A download that waits on the server (its job runs 30 s) when the
      // test sends the signal.
      {"server request",
       {"--update-kind", "2", "--slow-task", "CLIENTUPDATE.get_file", "--slow-ms", "30000"},
       ""},
      // A copy from the share under way when the signal comes.
      {"share copy", {"--update-kind", "1", "--share-folder", Root() + "/master"}, "Copy:1"},
  };
  std::string master = MakeMaster();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(LogFile().c_str());
    MakeOldRelease();
    // The signal at an operation of the file layer comes from the updater
    // built with operation points, the same program under another file.
    if (!c.signalPoint.empty()) {
      InstallProgram(std::string(KS_BIN_DIR) + "/updater_killpoint", UpdaterExe());
      AddEnvironment("KS_SIGNAL_POINT=" + c.signalPoint);
    }
    std::string version = TFileVersionInfo(UpdaterExe()).GetVerStr(true);
    std::vector<std::string> switches = {"--master", master};
    switches.insert(switches.end(), c.server.begin(), c.server.end());
    AppServerProcess server(switches, Root() + "/appserver.stats");
    WriteConnectionSettings(server.Url());
    std::string before = ProgramFolderSnapshot();

    int updater = Start(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
    if (c.signalPoint.empty()) {
      ASSERT_TRUE(Eventually([&] { return server.Count("CLIENTUPDATE.get_file") > 0; }));
      ASSERT_EQ(kill(updater, SIGTERM), 0);
    }
    EXPECT_EQ(Finish(updater), 0);

    Lines log = LogMessages();
    std::string missing;
    EXPECT_TRUE(HasInOrder(
        log,
        {"Controller stopping...", "Копируется файл: ", "System shutdown signal received.",
         "ZodeveVirevud Client " + version + " successfully quitted.", "Updater finished",
         "Connection close: ok"},
        &missing))
        << "missing or out of order: " << missing;
    EXPECT_FALSE(HasInOrder(log, {"Ошибка в процессе обновления"}));
    EXPECT_FALSE(HasInOrder(log, {"Update cancelled"}));
    EXPECT_EQ(ProgramFolderSnapshot(), before);
    for (const auto& entry : std::filesystem::directory_iterator(ProgramFolder())) {
      std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".~"), std::string::npos) << name;
    }
    EXPECT_TRUE(ClientStarts().empty());
  }
}

TEST_F(UpdaterProgramTest, HelpAndVersionAloneArePrintedAndNothingElseHappens) {
  ProgramResult help = Run(UpdaterExe(), {"--help"});
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("Usage: updater.exe", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("2 after a cancel"), std::string::npos) << help.out;

  ProgramResult version = Run(UpdaterExe(), {"--version"});
  EXPECT_EQ(version.exitCode, 0) << version.err;
  EXPECT_EQ(version.out, "updater.exe " + TFileVersionInfo(UpdaterExe()).GetVerStr(true) + "\n");
  EXPECT_FALSE(Exists(LogFile()));

  // Among other switches the words are the client's: the run goes on (and
  // here fails for want of its settings file).
  ProgramResult passed = Run(UpdaterExe(), {"/UPDATEMODE", "--help"});
  EXPECT_EQ(passed.exitCode, 1);
  EXPECT_EQ(passed.out.find("Usage:"), std::string::npos) << passed.out;
  EXPECT_TRUE(Exists(LogFile()));
}

TEST_F(UpdaterProgramTest, ARuntimeFolderThatIsNoFolderIsALoggedStartUpError) {
  std::filesystem::remove_all(RuntimeFolder());
  Make("run", "a regular file where the runtime folder should be");
  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_FALSE(run.err.empty());
  Lines log = LogMessages();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("Error"), std::string::npos) << log.back();
  EXPECT_TRUE(ClientStarts().empty());
}

TEST_F(UpdaterProgramTest, ADamagedSettingsStoreIsMovedAsideAndTheUpdateRuns) {
  std::string master = MakeMaster();
  MakeOldRelease();
  auto server = StartShareServer(master);
  const std::string garbage(4096, 'x');
  std::string store = Make("config/ZodeveVirevud/registry-hkcu.db", garbage);

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Read(Path(ProgramFolder(), "Core.bpl")), "core library, release 2\n");

  std::vector<std::string> moved;
  for (const auto& entry : std::filesystem::directory_iterator(Root() + "/config/ZodeveVirevud")) {
    std::string name = entry.path().filename().string();
    if (name.rfind("registry-hkcu.db.damaged-", 0) == 0) moved.push_back(entry.path().string());
  }
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(Read(moved[0]), garbage);
  std::string missing;
  EXPECT_TRUE(HasInOrder(
      LogMessages(),
      {"Damaged settings store moved aside: " + moved[0], "Update kind: 1", "Updater finished"},
      &missing))
      << "missing or out of order: " << missing;

  // The next start finds a sound store and moves nothing.
  ProgramResult again = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Root() + "/config/ZodeveVirevud")) {
    if (entry.path().filename().string().rfind("registry-hkcu.db.damaged-", 0) == 0) ++count;
  }
  EXPECT_EQ(count, 1u);
}

TEST_F(UpdaterProgramTest, CtrlCCancelsTheRunLeavesTheFolderAndStartsTheClientAgain) {
  std::string master = MakeMaster();
  MakeOldRelease();
  auto server = StartShareServer(master);
  std::string before = ProgramFolderSnapshot();
  int root = StartRootClient(20000);

  int updater = Start(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:" + std::to_string(root)});
  ASSERT_TRUE(Eventually([&] { return HasInOrder(LogMessages(), {"Controller stopping..."}); }));
  ASSERT_EQ(kill(updater, SIGINT), 0);
  ASSERT_TRUE(Eventually([&] { return HasInOrder(LogMessages(), {"Update cancelled"}); }));
  // The client the updater waited for ends, so the relaunch need not wait.
  ASSERT_EQ(kill(root, SIGTERM), 0);
  Finish(root);
  EXPECT_EQ(Finish(updater), 2);

  EXPECT_EQ(ProgramFolderSnapshot(), before);
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 2; }));
  std::string missing;
  EXPECT_TRUE(HasInOrder(
      LogMessages(),
      {"Controller stopping...", "Update cancelled: interrupt (Ctrl-C)", "Updater finished"},
      &missing))
      << "missing or out of order: " << missing;
}

TEST_F(UpdaterProgramTest, StartUpErrorsAreLoggedOnceAndLeaveNoLibraryCopy) {
  struct Case {
    std::string name;
    std::string settings;
    bool library;  // a client library in the program folder, which start-up copies first
  };
  const std::vector<Case> cases = {
      // A transport that cannot be set up from these settings.
      {"session set-up", "[SERVER]\r\nServerMode=CORBA\r\n", false},
      // A library copy that cannot be registered.
      {"library registration", HttpSettingsText("http://127.0.0.1:1/"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(LogFile().c_str());
    std::remove(Path(ProgramFolder(), "vuruzure.dll").c_str());
    Make("program/Orv2Clnt.ini", c.settings);
    if (c.library) Make("program/vuruzure.dll", "not a loadable library\n");

    ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE"});
    EXPECT_NE(run.exitCode, 0);
    Lines errors;
    for (const std::string& line : LogMessages()) {
      // The exception lines: a class name such as "ENError", ": ", the text.
      if (std::regex_search(line, std::regex("^(E[A-Za-z]+|Exception): "))) errors.push_back(line);
    }
    ASSERT_EQ(errors.size(), 1u) << run.err;
    EXPECT_NE(run.err.find(errors[0].substr(errors[0].find(": ") + 2)), std::string::npos)
        << run.err;
    // However the start ended, the copy is gone.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root() + "/tmp")) {
      EXPECT_NE(entry.path().filename(), "vuruzure.dll.!!!") << entry.path();
    }
  }
  EXPECT_TRUE(ClientStarts().empty());
}

TEST_F(UpdaterProgramTest, KindFourTakesTheClientsShareInUpdateModeElseTheServer) {
  std::string master = MakeMaster();
  struct Case {
    std::vector<std::string> switches;
    int compareRequests;  // 1 when the server engine ran, 0 for the share
  };
  // The proposed list names the master, but an unattended run does not look
  // at the list: without /UPDATESHAREPATH the update goes to the server.
  const std::vector<Case> cases = {
      {{"/UPDATEMODE", "/ROOTPROCESS:0"}, 1},
      {{"/UPDATEMODE", "/ROOTPROCESS:0", "/UPDATESHAREPATH:" + master}, 0},
  };
  for (const Case& c : cases) {
    MakeOldRelease();
    auto server = std::make_unique<AppServerProcess>(
        std::vector<std::string>{"--update-kind", "4", "--paths-list", master, "--master", master},
        Root() + "/appserver.stats");
    WriteConnectionSettings(server->Url());
    size_t logBefore = LogMessages().size();

    ProgramResult run = Run(UpdaterExe(), c.switches);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Lines log = LogMessages();
    Lines thisRun(log.begin() + static_cast<long>(logBefore), log.end());
    EXPECT_TRUE(HasInOrder(thisRun, {"Update kind: 4", "Updater finished"}));
    EXPECT_EQ(server->Count("CLIENTUPDATE.compare_files"), c.compareRequests) << c.switches.size();
    EXPECT_EQ(Read(Path(ProgramFolder(), "Core.bpl")), "core library, release 2\n");
  }
}

TEST_F(UpdaterProgramTest, UpdaterNeverReplacesItself) {
  std::string master = MakeMaster();
  Make("master/updater.exe", "an updater of another release\n");
  MakeOldRelease();
  std::string ownBytes = Read(UpdaterExe());
  auto server = StartShareServer(master);

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Read(Path(ProgramFolder(), "Core.bpl")), "core library, release 2\n");
  EXPECT_EQ(Read(UpdaterExe()), ownBytes);
}

// A release that ships a new updater and a new client executable: the client
// that finds its folder out of date brings updater.exe up to date first and
// hands over to the new one, which updates the rest and starts the new client
// again.
class UpdaterHandOverTest : public UpdaterProgramTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(UpdaterHandOverTest, ClientBringsTheUpdaterUpToDateAndHandsOverToTheNewOne) {
  const std::string nextUpdater = std::string(KS_FIXTURE_DIR) + "/NextReleaseUpdater";
  std::string master = MakeMaster();
  InstallProgram(nextUpdater, Path(master, "updater.exe"));
  // The new client build: the same program with bytes of its own at its end,
  // which its loader leaves alone. The master's copy may carry any mode.
  const std::string newClient = Path(master, "VaroRurazadivo.exe");
  std::ofstream(newClient, std::ios::app | std::ios::binary) << "next client build\n";
  chmod(newClient.c_str(), 0600);
  MakeOldRelease();
  auto server = GetParam() == "share"
                    ? StartShareServer(master)
                    : std::make_unique<AppServerProcess>(
                          std::vector<std::string>{"--update-kind", "2", "--master", master},
                          Root() + "/appserver.stats");
  WriteConnectionSettings(server->Url());
  const std::string updaterStarts = Path(ProgramFolder(), "updater.starts");

  int client = Start(ClientExe(), {"/CHECKUPDATE"});
  EXPECT_EQ(Finish(client), 0);
  // The updater it started is the new one, which then runs the update.
  EXPECT_EQ(Read(UpdaterExe()), Read(nextUpdater));
  EXPECT_EQ(TFileVersionInfo(UpdaterExe()).GetVerStr(true), "7.4.0.2");
  ASSERT_TRUE(Eventually([&] { return ClientStarts().size() == 2; })) << Read(updaterStarts);
  std::string handOver = Read(updaterStarts);
  EXPECT_EQ(
      handOver.rfind("/CHECKUPDATE /ROOTPROCESS:" + std::to_string(client) + " /UPDATEMODE", 0), 0u)
      << handOver;
  EXPECT_EQ(std::count(handOver.begin(), handOver.end(), '\n'), 1) << handOver;
  const std::string relaunch = ClientStarts().back();
  EXPECT_EQ(relaunch.substr(relaunch.rfind(' ') + 1), "/AFTERUPDATE") << relaunch;
  EXPECT_TRUE(Eventually([&] {
    Lines log = LogMessages();
    return !log.empty() && log.back() == "Connection close: ok";
  }));
  EXPECT_EQ(Read(Path(ProgramFolder(), "Core.bpl")), "core library, release 2\n");
  EXPECT_FALSE(Exists(Path(ProgramFolder(), "Legacy.bpl")));
  // The client started again is the new build, installed runnable.
  EXPECT_EQ(Read(ClientExe()), Read(newClient));
  struct stat client_info {};
  ASSERT_EQ(stat(ClientExe().c_str(), &client_info), 0);
  EXPECT_NE(client_info.st_mode & S_IXUSR, 0u);
  for (const char* leftover : {"updater.exe.~new", "updater.exe.~del", "updater.~jnl"}) {
    EXPECT_FALSE(Exists(Path(ProgramFolder(), leftover))) << leftover;
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, UpdaterHandOverTest, ::testing::Values("share", "server"));

TEST_F(UpdaterProgramTest, ClientFileInAnotherLetterCaseIsUpdatedAndStartedAgain) {
  std::string master = MakeMaster();
  MakeOldRelease();
  std::string lowerCase = Path(ProgramFolder(), "varorurazadivo.exe");
  ASSERT_EQ(rename(ClientExe().c_str(), lowerCase.c_str()), 0);
  auto server = StartShareServer(master);

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Replaced under the spelling the folder had, and started from there.
  EXPECT_FALSE(Exists(ClientExe()));
  EXPECT_EQ(Read(lowerCase), Read(Path(master, "VaroRurazadivo.exe")));
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
  EXPECT_EQ(ClientStarts(), (Lines{"/ROOTPROCESS:0 /AFTERUPDATE"}));
}

TEST_F(UpdaterProgramTest, ServerEndingTheSessionInUpdateModeStillStartsTheClient) {
  std::string master = MakeMaster();
  MakeOldRelease();
  auto server = std::make_unique<AppServerProcess>(
      std::vector<std::string>{"--update-kind", "2", "--master", master, "--fault-code8",
                               "CLIENTUPDATE.compare_files"},
      Root() + "/appserver.stats");
  WriteConnectionSettings(server->Url());
  std::string before = ProgramFolderSnapshot();

  ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  EXPECT_EQ(server->Count("CLIENTUPDATE.compare_files"), 1);
  EXPECT_EQ(ProgramFolderSnapshot(), before);
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
  EXPECT_EQ(ClientStarts(), (Lines{"/ROOTPROCESS:0 /AFTERUPDATE"}));
  std::string missing;
  EXPECT_TRUE(HasInOrder(
      LogMessages(),
      {"Update kind: 2", "Ошибка в процессе обновления. \n\rТекст ошибки: Operation aborted",
       "Updater finished"},
      &missing))
      << "missing or out of order: " << missing << "\n"
      << run.err;
}

TEST_F(UpdaterProgramTest, NewProgramsArriveRunnableAndReplacedFilesKeepTheirMode) {
  std::string master = MakeMaster();
  Make("master/KILLCACHE.BAT", "#!/bin/sh\necho ran > \"$0.ran\"\n");
  // A share's own bits are nobody's on the workstation.
  fs::permissions(master + "/KILLCACHE.BAT", fs::perms::all);
  fs::permissions(master + "/Reports.bpl", fs::perms::all);
  const uint32_t mask = platform::FileCreationMask();
  struct Case {
    const char* source;
    std::vector<std::string> serverArgs;
  };
  const std::vector<Case> cases = {
      {"share", {"--update-kind", "1", "--share-folder", master}},
      {"server", {"--update-kind", "2", "--master", master}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    // The client and the script are new to the folder; Core.bpl is replaced.
    fs::remove(ClientExe());
    fs::remove(Path(ProgramFolder(), "KILLCACHE.BAT"));
    fs::remove(Path(ProgramFolder(), "Reports.bpl"));
    const std::string core = Make("program/Core.bpl", "core library, release 1\n");
    fs::permissions(core, fs::perms(0640));
    // Of the master's size: an hour older, so that a share sees it differ.
    fs::last_write_time(core, fs::last_write_time(core) - std::chrono::hours(1));
    const size_t startsBefore = ClientStarts().size();
    AppServerProcess server(c.serverArgs, Root() + "/appserver.stats");
    WriteConnectionSettings(server.Url());

    ProgramResult run = Run(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read(Path(ProgramFolder(), "Core.bpl")), "core library, release 2\n");
    EXPECT_EQ(ModeOf(Path(ProgramFolder(), "Core.bpl")), 0640u);
    EXPECT_EQ(ModeOf(ClientExe()), 0755u & ~mask);
    EXPECT_EQ(ModeOf(Path(ProgramFolder(), "KILLCACHE.BAT")), 0755u & ~mask);
    EXPECT_EQ(ModeOf(Path(ProgramFolder(), "Reports.bpl")), 0644u & ~mask);
    // The client the updater started again really ran, and so does the script.
    EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == startsBefore + 1; }));
    fs::remove(Path(ProgramFolder(), "KILLCACHE.BAT.ran"));
    EXPECT_EQ(Run(Path(ProgramFolder(), "KILLCACHE.BAT"), {}).exitCode, 0);
    EXPECT_EQ(Read(Path(ProgramFolder(), "KILLCACHE.BAT.ran")), "ran\n");
  }
}

}  // namespace
}  // namespace updater_test
