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
#include "tests/server/SessionFlowFixture.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProcessSession.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/DialogTypes.h"
#include "ui/ServerErrorPrompts.h"

namespace {

using session_flows::IgnoreElements;

// The names of the child elements of a task document, ignore_exception aside.
std::vector<std::string> ItemNames(const XmlNode& doc) {
  std::vector<std::string> names;
  for (XmlNode child : ChildElements(doc)) {
    if (child.Name() != "ignore_exception") names.push_back(child.Name());
  }
  return names;
}

// The session flows of the HTTP transport alone (SessionFlowsTest has those of
// every transport).
class NServerAppServerFlowsTest : public session_flows::SessionFlowFixture {
 protected:
  NServerAppServerFlowsTest() : SessionFlowFixture(session_flows::Transport::Http) {}
};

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
