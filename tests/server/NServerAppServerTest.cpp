// The session, its tasks and jobs against the real application server on
// loopback, over the HTTP transport.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "jobs/MainThread.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerJobs.h"
#include "platform/Clock.h"
#include "server/NServerMain.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProcessSession.h"

namespace {

class NServerAppServerTest : public ::testing::Test {
 protected:
  // The poll sleep hook belongs to the process, not to the session, so the previous one is kept
  // and TearDown puts it back; otherwise later tests would run with this short sleep.
  void SetUp() override {
    WireProcessSession();
    FPreviousSleep = SetJobPollSleep([](int64_t) {
      platform::SleepMilliseconds(10);  // short, not the real back-off
      return true;
    });
  }
  void TearDown() override { SetJobPollSleep(FPreviousSleep); }

  // A session on the running server, initialised from connection settings.
  void InitSession(const AppServerProcess& appServer) {
    // The port is checked first because the settings text is of no use for a server that has not
    // started. An ASSERT_ macro returns from the function it stands in, so this helper has to
    // return void.
    ASSERT_GT(appServer.Port(), 0) << "appserver did not come up";
    // Init receives a bare pointer, so the settings live in a member. It is declared above
    // `session` and is therefore destroyed after it.
    settings = std::make_unique<IniFile>(IniFile::FromText(appServer.SettingsText()));
    session.Init(settings.get());
  }

  test_support::ScratchFolder folder;
  NoEnvironmentProxy noProxy;
  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  std::unique_ptr<IniFile> settings;
  TNServer session;

 private:
  TJobPollSleep FPreviousSleep;
};

TEST_F(NServerAppServerTest, AnonymousLoginAndLogout) {
  AppServerProcess appServer;
  InitSession(appServer);
  EXPECT_EQ(session.ConnectionMode(), "HTTP");
  session.OpenNoBody();
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(session.UserName(), "nobody");
  EXPECT_NE(session.SessionID(), 0);
  session.OpenNoBody();  // already open: nothing sent
  session.Close(true);
  EXPECT_FALSE(session.Active());
}

TEST_F(NServerAppServerTest, PasswordLoginSendsTheDigest) {
  const std::string users = (folder / "users.txt");
  std::ofstream(users) << HashedUsersLine("ivanov", "s3cret");
  AppServerProcess appServer({"--users", users});
  InitSession(appServer);
  session.Open("ivanov", "s3cret", 0, 0);
  EXPECT_TRUE(session.Active());
  session.Close(true);
  EXPECT_THROW(session.Open("ivanov", "wrong", 0, 0), ENError);
  EXPECT_FALSE(session.Active());
}

TEST_F(NServerAppServerTest, WaitingTaskFollowsABackgroundJobToItsResult) {
  AppServerProcess appServer(
      {"--slow-task", "CLIENTUPDATE.get_resource_description", "--slow-ms", "300"});
  InitSession(appServer);
  session.OpenNoBody();
  INServerTaskPtr task =
      GetNServerTaskIntf(&session, kProcTypeProcedure, "clientupdate", "get_resource_description");
  // The job takes 300 ms and each poll sleep 10 ms, so ExecText has to go through several status
  // queries before it can fetch the answer.
  const std::string answer = task->ExecText();
  XmlNode root = LoadXMLRoot(answer);
  EXPECT_FALSE(root.IsNull()) << answer;
}

TEST_F(NServerAppServerTest, BackgroundRunHandsItsResultToTheMainThread) {
  AppServerProcess appServer(
      {"--slow-task", "CLIENTUPDATE.get_resource_description", "--slow-ms", "200"});
  InitSession(appServer);
  session.OpenNoBody();
  INServerTaskPtr task =
      GetNServerTaskIntf(&session, kProcTypeProcedure, "clientupdate", "get_resource_description");
  bool handled = false;
  std::string result;
  INServerJobPtr job = task->Exec(
      false, 0, [&](const INServerJobPtr& finished, const INServerErrorPtr& error, bool&) {
        EXPECT_EQ(error, nullptr);
        result = finished->GetResultData();
        handled = true;
      });
  ASSERT_TRUE(job->IsRunning());
  EXPECT_GE(job->GetJobID(), 0);
  IMainThreadPtr mainThread = GetMainThread();
  ASSERT_NE(mainThread, nullptr);
  // The loop pumps messages until the handler has run. `handled` is tested again before
  // WaitMessage, because the last ProcessMessages may have delivered the result and no further
  // message need come to end the wait.
  while (!handled) {
    mainThread->ProcessMessages();
    if (!handled) mainThread->WaitMessage();
  }
  EXPECT_FALSE(job->IsRunning());
  EXPECT_FALSE(LoadXMLRoot(result).IsNull()) << result;
}

TEST_F(NServerAppServerTest, LostServerWhilePollingBecomesExceptionText) {
  AppServerProcess appServer({"--slow-task", "CLIENTUPDATE", "--slow-ms", "600000"});
  InitSession(appServer);
  session.OpenNoBody();
  XmlNode doc = NewXMLRoot("CLIENTUPDATE");
  doc.SetAttribute("action", "get_resource_description");
  bool handled = false;
  std::string result;
  INServerJobPtr job = session.ExecJob(doc, false, [&](const INServerJobPtr& finished, bool&) {
    result = finished->GetResultData();
    handled = true;
  });
  ASSERT_TRUE(job->IsRunning());
  // The job runs for ten minutes; the server goes away while it is polled.
  appServer.Stop();
  IMainThreadPtr mainThread = GetMainThread();
  while (!handled) {
    mainThread->ProcessMessages();
    if (!handled) mainThread->WaitMessage();
  }
  // rfind with position 0 can match only at the start, so this is a prefix test. The prefix
  // "exception:" has 10 characters, hence substr(10) for the XML behind it.
  ASSERT_EQ(result.rfind("exception:", 0), 0u) << result;
  XmlNode error = LoadXMLRoot(result.substr(10));
  EXPECT_EQ(error.Name(), "ERROR");
  EXPECT_EQ(error.GetAttribute("code"), "-2147467260") << result;
  // Nobody is there to log out from.
  session.Close(false);
  EXPECT_FALSE(session.Active());
}

TEST_F(NServerAppServerTest, ServerErrorOfATaskIsRaised) {
  // The switch value reads as root element, code and message; the 1234 given here is what Code()
  // must return below.
  AppServerProcess appServer({"--fault-orv", "CLIENTUPDATE:1234:отказ сервера"});
  InitSession(appServer);
  session.OpenNoBody();
  INServerTaskPtr task =
      GetNServerTaskIntf(&session, kProcTypeProcedure, "clientupdate", "get_resource_description");
  try {
    task->ExecText();
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "ExecText must raise";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Msg().rfind("Произошла серверная ошибка", 0), 0u) << error.Msg();
    EXPECT_EQ(error.Code(), 1234);
  }
}

}  // namespace
