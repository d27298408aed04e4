// The session's login flows, the error handlers of program start and the job
// layer against the real application server on loopback, with the server's
// request counts as the record of what the client sent. Questions and dialogs
// go to the scripted toolkit.

#include <gtest/gtest.h>

#include <cstdint>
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
#include "jobs/NServerHandlers.h"
#include "jobs/NServerJobs.h"
#include "platform/Clock.h"
#include "platform/Errors.h"
#include "server/NServerMain.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProcessSession.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/DialogTypes.h"
#include "ui/ServerErrorPrompts.h"

namespace {

const std::string kLostConnectionQuestion =
    "Нет соединения с сервером приложений.\r\rПопробовать восстановить?";

// "id/param" of each ignore_exception child of a task document.
std::vector<std::string> IgnoreElements(const XmlNode& doc) {
  std::vector<std::string> found;
  for (XmlNode child : ChildElements(doc)) {
    if (child.Name() != "ignore_exception") continue;
    std::string text = child.GetAttribute("id").value_or("?");
    if (auto param = child.GetAttribute("param")) text += "/" + *param;
    found.push_back(text);
  }
  return found;
}

// The names of the child elements of a task document, ignore_exception aside.
std::vector<std::string> ItemNames(const XmlNode& doc) {
  std::vector<std::string> names;
  for (XmlNode child : ChildElements(doc)) {
    if (child.Name() != "ignore_exception") names.push_back(child.Name());
  }
  return names;
}

// The handlers of program start with the program's dialogs on a scripted
// toolkit, and sessions on an appserver that each test starts with its own
// switches. The job poll sleeps are recorded and kept short.
class NServerAppServerFlowsTest : public ScriptedFixture {
 protected:
  void SetUp() override {
    WireProcessSession();
    ScriptedFixture::SetUp();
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
    SetJobPollSleep(FPreviousSleep);
    TNServerErrorHandlers::Clear();
    SetServerErrorPrompts(FPreviousPrompts);
    ScriptedFixture::TearDown();
  }

  AppServerProcess& StartServer(std::vector<std::string> switches) {
    server = std::make_unique<AppServerProcess>(switches, (folder / "appserver.stats"));
    return *server;
  }

  // Initialises `session` for the running server; `serverSection` adds lines
  // to the SERVER section of the connection settings.
  void Connect(TNServer& session, const std::string& serverSection = "") {
    settings.push_back(std::make_unique<IniFile>(
        IniFile::FromText("[SERVER]\r\nServerMode=HTTP\r\n" + serverSection +
                          "[HTTP]\r\nURL=" + server->Url() + "\r\n")));
    session.Init(settings.back().get());
  }

  INServerTaskPtr ResourceDescriptionTask(TNServer& session) {
    return GetNServerTaskIntf(&session, kProcTypeProcedure, "clientupdate",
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

  test_support::ScratchFolder folder;
  NoEnvironmentProxy noProxy;
  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  std::unique_ptr<AppServerProcess> server;
  std::vector<std::unique_ptr<IniFile>> settings;
  TNServer session;
  std::vector<int64_t> pollDelays;
  int mainWindowCloses = 0;

 private:
  ServerErrorPrompts FPreviousPrompts;
  TJobPollSleep FPreviousSleep;
};

TEST_F(NServerAppServerFlowsTest, AnonymousLoginIsSentOnceAndLoggedOut) {
  StartServer({});
  Connect(session);
  session.OpenNoBody();
  session.OpenNoBody();  // already open as "nobody": nothing is sent
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(session.UserName(), "nobody");
  EXPECT_EQ(server->Count("SESSIONPROVIDER.check_sessions_count"), 1);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 1);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 0);
  session.Close(true);
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 1);
  // Closing a closed session sends nothing.
  session.Close(true);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 1);
}

TEST_F(NServerAppServerFlowsTest, AnonymousLoginAfterAnotherUserLogsThatUserOut) {
  const std::string users = (folder / "users.txt");
  std::ofstream(users) << HashedUsersLine("ivanov", "s3cret");
  StartServer({"--users", users});
  Connect(session);
  session.Open("ivanov", "s3cret", 0, 0);
  session.OpenNoBody();
  EXPECT_EQ(session.UserName(), "nobody");
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 1);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 2);
}

TEST_F(NServerAppServerFlowsTest, ExistingSessionQuestionYesLogsInAndNoAbortsSilently) {
  const std::string users = (folder / "users.txt");
  std::ofstream(users) << HashedUsersLine("ivanov", "s3cret");
  StartServer({"--users", users});
  Connect(session);
  session.Open("ivanov", "s3cret", 0, 0);
  const std::string question =
      "Для пользователя с логином 'ivanov' уже существует открытая сессия, которая будет "
      "закрыта в случае создания новой. Продолжить с закрытием старой сессии?";

  TNServer refused;
  Connect(refused);
  toolkit->QueueAnswer(mrNo);
  EXPECT_THROW(refused.Open("ivanov", "s3cret", 0, 0), EAbort);
  EXPECT_FALSE(refused.Active());
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 1);
  EXPECT_EQ(Questions(), std::vector<std::string>{question});

  toolkit->ClearEvents();
  TNServer second;
  Connect(second);
  toolkit->QueueAnswer(mrYes);
  second.Open("ivanov", "s3cret", 0, 0);
  EXPECT_TRUE(second.Active());
  EXPECT_NE(second.SessionID(), session.SessionID());
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 2);
  EXPECT_EQ(Questions(), std::vector<std::string>{question});
}

TEST_F(NServerAppServerFlowsTest, CodeEightClosesTheMainWindowAndAbortsSilently) {
  StartServer({"--fault-code8", "CLIENTUPDATE"});
  Connect(session);
  session.OpenNoBody();
  EXPECT_THROW(ResourceDescriptionTask(session)->ExecText(), EAbort);
  EXPECT_EQ(mainWindowCloses, 1);
  EXPECT_EQ(server->Count("CLIENTUPDATE.get_resource_description"), 1);
  EXPECT_EQ(session.InteractiveLockCount(), 0);  // the lock is released
}

TEST_F(NServerAppServerFlowsTest, LostConnectionErrorAsksToReconnect) {
  struct Case {
    int answer;
    int64_t sent;  // requests of the task the server saw
  };
  for (const Case c : {Case{mrYes, 2}, Case{mrNo, 1}}) {
    SCOPED_TRACE(c.answer);
    // The first answer is the lost-connection error; the rerun is answered.
    StartServer({"--fault-abort", "CLIENTUPDATE:1"});
    TNServer local;
    Connect(local);
    local.OpenNoBody();
    toolkit->ClearEvents();
    toolkit->QueueAnswer(c.answer);
    INServerTaskPtr task = ResourceDescriptionTask(local);
    if (c.answer == mrYes) {
      EXPECT_FALSE(LoadXMLRoot(task->ExecText()).IsNull());
    } else {
      EXPECT_THROW(task->ExecText(), EAbort);
    }
    EXPECT_EQ(server->Count("CLIENTUPDATE.get_resource_description"), c.sent);
    EXPECT_EQ(Questions(), std::vector<std::string>{kLostConnectionQuestion});
    EXPECT_EQ(local.InteractiveLockCount(), 0);
    local.Done();
  }
}

TEST_F(NServerAppServerFlowsTest, IgnorableErrorAnswers) {
  // "Да" writes the listed case into the task and runs it again, which the
  // server then answers; "Нет" ends in the silent abort without a rerun.
  struct Case {
    int answer;
    int64_t sent;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {mrYes, 2, {"300/ACC-1"}},
      {mrCancel, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    StartServer({"--fault-ignorable", "CLIENTUPDATE:300:ACC-1"});
    TNServer local;
    Connect(local);
    local.OpenNoBody();
    toolkit->ClearEvents();
    toolkit->QueueAnswer(c.answer);
    INServerTaskPtr task = ResourceDescriptionTask(local);
    if (c.answer == mrYes) {
      EXPECT_FALSE(LoadXMLRoot(task->ExecText()).IsNull());
    } else {
      EXPECT_THROW(task->ExecText(), EAbort);
    }
    EXPECT_EQ(server->Count("CLIENTUPDATE.get_resource_description"), c.sent);
    EXPECT_EQ(IgnoreElements(task->GetDoc()), c.written);
    EXPECT_EQ(toolkit->Events(ScriptedEvent::Kind::ErrorDialog).size(), 1u);
    local.Done();
  }
}

TEST_F(NServerAppServerFlowsTest, CompletedItemOfATaskDocumentIsNotSentAgain) {
  StartServer(
      {"--fault-ignorable", "SECOND:300:P1", "--stats-task", "FIRST", "--stats-task", "SECOND"});
  Connect(session);
  session.OpenNoBody();
  XmlNode doc = NewXMLRoot("TASK");
  doc.AppendChild("FIRST").SetAttribute("action", "a");
  doc.AppendChild("SECOND").SetAttribute("action", "b");
  toolkit->QueueAnswer(mrYes);
  const std::string result = GetNServerTaskIntf(&session, doc)->ExecText();
  // The first run did FIRST and failed SECOND; the rerun held SECOND alone.
  EXPECT_EQ(server->Count("FIRST.a"), 1);
  EXPECT_EQ(server->Count("SECOND.b"), 2);
  EXPECT_EQ(server->Count("TASK"), 2);
  // Each completed item has left the document; the ignored case stays.
  EXPECT_TRUE(ItemNames(doc).empty());
  EXPECT_EQ(IgnoreElements(doc), std::vector<std::string>{"300/P1"});
  const XmlNode answer = LoadXMLRoot(result);
  ASSERT_EQ(ItemNames(answer), std::vector<std::string>{"SECOND"}) << result;
  for (XmlNode item : ChildElements(answer)) EXPECT_EQ(item.GetAttribute("completed"), "true");
}

TEST_F(NServerAppServerFlowsTest, BackgroundJobIsPolledToCompletion) {
  StartServer({"--slow-task", "CLIENTUPDATE.get_resource_description", "--slow-ms", "300"});
  Connect(session);
  session.OpenNoBody();
  const std::string answer = ResourceDescriptionTask(session)->ExecText();
  EXPECT_FALSE(LoadXMLRoot(answer).IsNull()) << answer;
  // One status query at once, then one after each sleep of the back-off.
  ASSERT_FALSE(pollDelays.empty());
  for (size_t i = 0; i < pollDelays.size(); ++i) {
    EXPECT_EQ(pollDelays[i], TNServerJob::PollDelay(static_cast<int>(i))) << i;
  }
  EXPECT_EQ(server->Count("job_get_status"), static_cast<int64_t>(pollDelays.size()) + 1);
  EXPECT_EQ(server->Count("job_fetch"), 1);
}

TEST_F(NServerAppServerFlowsTest, DroppedConnectionWhilePollingBecomesExceptionText) {
  // Every status query is dropped, so that no retry of the transport can
  // reach an answer.
  StartServer({"--slow-task", "CLIENTUPDATE", "--slow-ms", "600000", "--fault-drop",
               "job_get_status:1000"});
  Connect(session);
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
  IMainThreadPtr mainThread = GetMainThread();
  ASSERT_NE(mainThread, nullptr);
  while (!handled) {
    mainThread->ProcessMessages();
    if (!handled) mainThread->WaitMessage();
  }
  EXPECT_FALSE(job->IsRunning());
  EXPECT_GE(server->Count("job_get_status"), 1);
  EXPECT_EQ(server->Count("job_fetch"), 0);
  ASSERT_EQ(result.rfind("exception:", 0), 0u) << result;
  const XmlNode error = LoadXMLRoot(result.substr(10));
  EXPECT_EQ(error.Name(), "ERROR");
  EXPECT_EQ(error.GetAttribute("code"), "-2147467260") << result;
}

TEST_F(NServerAppServerFlowsTest, LargeFormTasksReachTheServerUncompressed) {
  StartServer({"--slow-ms", "0"});
  Connect(session, "ClientCompression=FALSE\r\n");
  ASSERT_FALSE(session.ClientCompression());
  session.OpenNoBody();
  std::string text;
  for (int i = 0; text.size() < 100 * 1024; ++i) text += "строка " + std::to_string(i) + " & = %\n";
  INServerTaskPtr task = GetNServerTaskIntf(&session, kProcTypeProcedure, "echo", "large");
  task->SetValue("T", Variant(text));
  const std::string answer = task->ExecText();
  EXPECT_EQ(GetChildCData(LoadXMLRoot(answer), "T").ToString(), text);

  // The same stamped task as a background job: job_start is always a form.
  const int32_t jobID = session.StartJob(task->GetXML());
  ASSERT_GE(jobID, 0);
  const TNServerJobStatus status = session.GetJobStatus(jobID);
  EXPECT_GE(status.globalCompletionStatus, status.globalWorkAmount);
  EXPECT_EQ(GetChildCData(LoadXMLRoot(session.FetchJob(jobID)), "T").ToString(), text);
  EXPECT_EQ(server->Count("job_start"), 1);
}

}  // namespace
