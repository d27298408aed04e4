#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "engine/ClientUpdateUtils.h"
#include "engine/UpdateFromServer.h"
#include "jobs/NServerIntf.h"
#include "launch/StartupValues.h"
#include "server/NServerConn.Http.h"
#include "server/NServerMain.h"
#include "settings/Updater_Params.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProcessSession.h"
#include "ui/Progress.h"

namespace etest {

// A transport that passes every exchange to a real one and lets a test see
// and change the CLIENTUPDATE exchanges: each such task is recorded, and a
// handler, when set, decides the reply (it may call `forward` to get the real
// server's answer, change it, or throw as a failing transport would).
// Shared by the session and the test. Exchanges may come from several threads
// at once (the update engine fetches chunks ahead on threads of its own), so
// a handler must be safe to run on any thread; set it while no update runs.
class ScriptedTransport : public INServerConnection {
 public:
  using Forward = std::function<std::string()>;
  using Handler = std::function<std::string(const XmlNode& task, const Forward& forward)>;

  explicit ScriptedTransport(INServerConnectionPtr inner)
      : FInner(std::move(inner)), FOwnerThread(std::this_thread::get_id()) {}

  void SetHandler(Handler handler) { FHandler = std::move(handler); }
  // The CLIENTUPDATE tasks sent, as roots of their documents, in order.
  std::vector<XmlNode> Tasks() const {
    std::lock_guard lock(FLock);
    return FTasks;
  }
  // The tasks with this action, in order.
  std::vector<XmlNode> Tasks(const std::string& action) const {
    std::vector<XmlNode> found;
    for (const XmlNode& task : Tasks()) {
      if (task.GetAttribute("action") == action) found.push_back(task);
    }
    return found;
  }
  // The tasks with this action that were sent from another thread than the
  // one that made the transport (the test's main thread), in order.
  std::vector<XmlNode> TasksFromOtherThreads(const std::string& action) const {
    std::lock_guard lock(FLock);
    std::vector<XmlNode> found;
    for (size_t i = 0; i < FTasks.size(); ++i) {
      if (FThreads[i] != FOwnerThread && FTasks[i].GetAttribute("action") == action) {
        found.push_back(FTasks[i]);
      }
    }
    return found;
  }
  // Whether the calling thread is the one that made the transport.
  bool OnOwnerThread() const { return std::this_thread::get_id() == FOwnerThread; }

  std::string GetConnectionMode() override { return FInner->GetConnectionMode(); }
  void Connect(const std::string& userName, bool certificateLogin) override {
    FInner->Connect(userName, certificateLogin);
  }
  void Disconnect() override { FInner->Disconnect(); }
  void SetSessionID(int64_t sessionID) override { FInner->SetSessionID(sessionID); }
  void BeforeLogout() override { FInner->BeforeLogout(); }
  std::string ProcessJob(const std::string& task, bool compress) override {
    XmlNode root = LoadXMLRoot(task);
    Forward forward = [this, &task, compress] { return FInner->ProcessJob(task, compress); };
    if (root.Name() != "CLIENTUPDATE") return forward();
    {
      std::lock_guard lock(FLock);
      FTasks.push_back(root);
      FThreads.push_back(std::this_thread::get_id());
    }
    return FHandler ? FHandler(root, forward) : forward();
  }
  int32_t StartJob(const std::string& task) override { return FInner->StartJob(task); }
  bool CancelJob(int32_t jobID) override { return FInner->CancelJob(jobID); }
  TNServerData GetJobStatus(int32_t jobID) override { return FInner->GetJobStatus(jobID); }
  std::string FetchJob(int32_t jobID) override { return FInner->FetchJob(jobID); }
  TNServerData GetMetadata(const std::string& providerName) override {
    return FInner->GetMetadata(providerName);
  }

 private:
  INServerConnectionPtr FInner;
  Handler FHandler;
  const std::thread::id FOwnerThread;
  mutable std::mutex FLock;
  std::vector<XmlNode> FTasks;
  std::vector<std::thread::id> FThreads;  // the sender of each task
};

// The reply text with the root attribute `name` set to `value`.
inline std::string WithRootAttribute(const std::string& reply, const std::string& name,
                                     const std::string& value) {
  XmlNode root = LoadXMLRoot(reply);
  root.SetAttribute(name, value);
  return root.Xml();
}

// A real HTTP transport to `url`.
inline INServerConnectionPtr HttpTransport(const std::string& url) {
  IniFile settings = IniFile::FromText(HttpSettingsText(url));
  return std::make_shared<TfxHTTPConnection>(&settings);
}

// The resource description of the server tests, for the engine and the
// server alike.
inline const char* const kServerDescription =
    "<RESOURCELIST CAPTION=\"test\"><RESOURCE>"
    "<RESOURCE NAME=\"INI\" REQUIRED=\"0\"><ITEM><ITEM PATH=\"*.INI\"/></ITEM></RESOURCE>"
    "<RESOURCE NAME=\"CLIENT\" REQUIRED=\"1\"><ITEM>"
    "<ITEM PATH=\"*.DLL\"/><ITEM PATH=\"*.BIN\"/><ITEM PATH=\"Sub\\*.*\"/>"
    "</ITEM></RESOURCE>"
    "</RESOURCE></RESOURCELIST>";

// A test with a program folder "prog" and a master folder "master" of its
// own, the updater parameters created empty over a private registry, and
// helpers to start appservers over the master folder and to point the
// process-wide session at one of them. Everything is put back afterwards:
// the process-wide session is closed and restored, the servers stopped.
class ServerEngineTest : public EngineFolderTest {
 protected:
  void SetUp() override {
    EngineFolderTest::SetUp();
    WireProcessSession();
    FConfigHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", FRoot + "/config");
    FMachineHive = std::make_unique<ScopedEnv>("KS_HKLM_PATH", FRoot + "/machine/hklm.db");
    FSavedStartup = StartupValues();
    StartupValues().RegistryRoot = "\\Software\\Tarnel\\ZodeveVirevud\\7.3\\";
    StartupValues().ConnectionIniFile = std::string();
    UpdaterParams = std::make_unique<TUpdaterParams>();
    UpdaterParams->Load();  // the defaults, from the empty private registry
    FEngineOptions.retryPause = [](int64_t) {};
    platform::CreateDirectories(At("prog"));
    platform::CreateDirectories(At("master"));
    platform::WriteWholeFile(At("description.xml"), kServerDescription);
  }

  void TearDown() override {
    SetShowProgress(false);
    SetNServer(nullptr);
    NServer()->Done();
    FTransport.reset();
    FServers.clear();
    UpdaterParams.reset();
    StartupValues() = FSavedStartup;
    FMachineHive.reset();
    FConfigHome.reset();
    EngineFolderTest::TearDown();
  }

  // Starts an appserver with the switches given; its request counts go to
  // "<name>.stats" in the test folder.
  AppServerProcess& StartServer(const std::string& name, const std::vector<std::string>& switches) {
    FServers.push_back(std::make_unique<AppServerProcess>(switches, At(name + ".stats")));
    return *FServers.back();
  }
  // The main server: the master folder with the test description.
  AppServerProcess& StartMainServer(std::vector<std::string> switches = {}) {
    switches.insert(switches.end(),
                    {"--master", At("master"), "--resource-description", At("description.xml")});
    return StartServer("main", switches);
  }

  // The process-wide session on `server` through a scripted transport,
  // opened as "nobody".
  void Connect(AppServerProcess& server) {
    FTransport = std::make_shared<ScriptedTransport>(HttpTransport(server.Url()));
    NServer()->Init(FTransport);
    NServer()->OpenNoBody();
  }

  std::shared_ptr<TUpdateFromServer> Engine() {
    return std::make_shared<TUpdateFromServer>(At("prog"), kServerDescription, FEngineOptions);
  }

  // What Engine() makes its engine with (no pause between retries); a test
  // may change a knob before it calls Engine().
  TEngineOptions FEngineOptions;

  // The get_file offsets asked for `name`, in rising order (requests sent
  // ahead of time may reach the transport in any order).
  std::vector<int64_t> Offsets(const std::string& name) const {
    std::vector<int64_t> offsets;
    for (const XmlNode& task : FTransport->Tasks("get_file")) {
      if (task.GetAttribute("file_name") == name) {
        offsets.push_back(std::stoll(task.GetAttribute("offset").value_or("-1")));
      }
    }
    std::sort(offsets.begin(), offsets.end());
    return offsets;
  }

  std::shared_ptr<ScriptedTransport> FTransport;

 private:
  std::unique_ptr<ScopedEnv> FConfigHome;
  std::unique_ptr<ScopedEnv> FMachineHive;
  TStartupValues FSavedStartup;
  std::vector<std::unique_ptr<AppServerProcess>> FServers;
};

}  // namespace etest
