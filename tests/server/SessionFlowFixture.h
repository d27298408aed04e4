#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "common/XmlNode.h"
#include "jobs/MainThread.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerJobs.h"
#include "platform/Clock.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerMain.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProcessSession.h"
#include "tests/support/ScratchFolder.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/ServerErrorPrompts.h"

namespace session_flows {

inline const std::string kAppServer = KS_BIN_DIR "/appserver";
inline const std::string kLibrary = KS_BIN_DIR "/VuruZure.dll";
inline const std::string kLostConnectionQuestion =
    "Нет соединения с сервером приложений.\r\rПопробовать восстановить?";

// The transports a session reaches the application server by.
enum class Transport { Http, Corba };

inline std::string TransportName(Transport transport) {
  return transport == Transport::Http ? "Http" : "Corba";
}
inline void PrintTo(Transport transport, std::ostream* out) { *out << TransportName(transport); }

// "id/param" of each ignore_exception child of a task document.
inline std::vector<std::string> IgnoreElements(const XmlNode& doc) {
  std::vector<std::string> found;
  for (XmlNode child : ChildElements(doc)) {
    if (child.Name() != "ignore_exception") continue;
    std::string text = child.GetAttribute("id").value_or("?");
    if (auto param = child.GetAttribute("param")) text += "/" + *param;
    found.push_back(text);
  }
  return found;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// appserver on loopback (with its CORBA front for the CORBA transport) and sessions over
// one transport to it. The handlers of program start run with the program's dialogs on a
// scripted toolkit; closing the main window is counted; the job poll sleeps are recorded
// and kept short. A CORBA test is skipped when appserver or the client library is not
// built.
class SessionFlowFixture : public ScriptedFixture {
 protected:
  explicit SessionFlowFixture(Transport transport) : FTransport(transport) {}

  void SetUp() override {
    if (FTransport == Transport::Corba &&
        (!std::filesystem::exists(kAppServer) || !std::filesystem::exists(kLibrary))) {
      GTEST_SKIP() << "appserver or the client library is not built";
    }
    WireProcessSession();
    ScriptedFixture::SetUp();
    if (FTransport == Transport::Corba) SetServerLibraryFolder(KS_BIN_DIR);
    FPreviousPrompts = GetServerErrorPrompts();
    ServerErrorPrompts prompts;
    prompts.CloseMainWindow = [this] { ++mainWindowCloses; };
    SetServerErrorPrompts(prompts);
    TNServerErrorHandlers::Clear();
    TNServerErrorHandlers::RegisterStandardHandlers();
    InstallServerErrorPrompts();
    FPreviousSleep = SetJobPollSleep([this](int64_t milliseconds) {
      pollDelays.push_back(milliseconds);
      platform::SleepMilliseconds(20);  // short, not the real back-off
      return true;
    });
  }
  void TearDown() override {
    if (IsSkipped()) return;
    session.Done();
    SetJobPollSleep(FPreviousSleep);
    TNServerErrorHandlers::Clear();
    SetServerErrorPrompts(FPreviousPrompts);
    ScriptedFixture::TearDown();
  }

  Transport GetTransport() const { return FTransport; }

  // Starts appserver with the given switches (and, for CORBA, its CORBA front on a free
  // port, kept in corbaPort).
  AppServerProcess& StartServer(std::vector<std::string> switches) {
    std::string portFile;
    if (FTransport == Transport::Corba) {
      portFile = folder / "corba.port";
      std::filesystem::remove(portFile);
      switches.insert(switches.end(),
                      {"--corba-listen", "127.0.0.1:0", "--corba-port-file", portFile});
    }
    server = std::make_unique<AppServerProcess>(switches, folder / "appserver.stats");
    if (FTransport == Transport::Corba) corbaPort = std::stoi(ReadFile(portFile));
    return *server;
  }

  // Initialises `local` for the running server over this fixture's transport; `serverSection`
  // adds lines to the SERVER section of the connection settings.
  void Connect(TNServer& local, const std::string& serverSection = "") {
    if (FTransport == Transport::Corba) {
      ConnectCorba(local, "Server=" + Address() + "\r\n", serverSection);
      return;
    }
    settings.push_back(std::make_unique<IniFile>(
        IniFile::FromText("[SERVER]\r\nServerMode=HTTP\r\n" + serverSection +
                          "[HTTP]\r\nURL=" + server->Url() + "\r\n")));
    local.Init(settings.back().get());
  }

  // Initialises `local` from settings with a CORBA section of the lines given (and a SERVER
  // section when `serverSection` is not empty).
  void ConnectCorba(TNServer& local, const std::string& corbaSection,
                    const std::string& serverSection = "") {
    const std::string server = serverSection.empty() ? "" : "[SERVER]\r\n" + serverSection;
    settings.push_back(
        std::make_unique<IniFile>(IniFile::FromText(server + "[CORBA]\r\n" + corbaSection)));
    local.Init(settings.back().get());
  }

  // The CORBA front's address.
  std::string Address() const { return "127.0.0.1:" + std::to_string(corbaPort); }

  INServerTaskPtr ResourceDescriptionTask(TNServer& local) {
    return GetNServerTaskIntf(&local, kProcTypeProcedure, "clientupdate",
                              "get_resource_description");
  }

  // The questions asked so far, whichever way the toolkit drew them.
  std::vector<std::string> Questions() const {
    std::vector<std::string> asked;
    for (const ScriptedEvent& event : toolkit->Events()) {
      if (event.kind == ScriptedEvent::Kind::Dialog ||
          event.kind == ScriptedEvent::Kind::MessageBox) {
        asked.push_back(event.text);
      }
    }
    return asked;
  }

  // Runs the main thread's queue until `done` holds.
  static void RunUntil(const bool& done) {
    IMainThreadPtr mainThread = GetMainThread();
    ASSERT_NE(mainThread, nullptr);
    while (!done) {
      mainThread->ProcessMessages();
      if (!done) mainThread->WaitMessage();
    }
  }

  test_support::ScratchFolder folder{"ks-session-flows"};
  NoEnvironmentProxy noProxy;
  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  std::unique_ptr<AppServerProcess> server;
  int corbaPort = 0;
  std::vector<std::unique_ptr<IniFile>> settings;
  TNServer session;
  std::vector<int64_t> pollDelays;
  int mainWindowCloses = 0;

 private:
  Transport FTransport;
  ServerErrorPrompts FPreviousPrompts;
  TJobPollSleep FPreviousSleep;
};

}  // namespace session_flows
