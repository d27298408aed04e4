// The flows a session goes through whichever transport carries it, run over HTTP and over
// CORBA against the real application server on loopback, with the server's request counts
// as the record of what the client sent. Questions and dialogs go to the scripted toolkit.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "platform/Errors.h"
#include "tests/server/SessionFlowFixture.h"
#include "ui/DialogTypes.h"

namespace {

using session_flows::IgnoreElements;
using session_flows::kLostConnectionQuestion;
using session_flows::Transport;

class SessionFlowsTest : public session_flows::SessionFlowFixture,
                         public ::testing::WithParamInterface<Transport> {
 protected:
  SessionFlowsTest() : SessionFlowFixture(GetParam()) {}

  // The fault that makes the server's first answer to `task` a lost connection: an error
  // answer of that kind over HTTP, a dropped answer over CORBA.
  std::vector<std::string> LostAnswerFault(const std::string& task) const {
    if (GetTransport() == Transport::Http) return {"--fault-abort", task + ":1"};
    return {"--fault-drop", task + ":1"};
  }
};

TEST_P(SessionFlowsTest, AnonymousLoginIsSentOnceAndLoggedOut) {
  StartServer({});
  Connect(session);
  session.OpenNoBody();
  session.OpenNoBody();  // already open as "nobody": nothing is sent
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(session.UserName(), "nobody");
  EXPECT_EQ(server->Count("SESSIONPROVIDER.check_sessions_count"), 1);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 1);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 0);
  const std::string answer = ResourceDescriptionTask(session)->ExecText();
  EXPECT_FALSE(LoadXMLRoot(answer).IsNull()) << answer;
  EXPECT_EQ(server->Count("CLIENTUPDATE.get_resource_description"), 1);
  session.Close(true);
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 1);
  // Closing a closed session sends nothing.
  session.Close(true);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 1);
}

TEST_P(SessionFlowsTest, LostConnectionAsksToReconnect) {
  struct Case {
    int answer;
    int64_t sent;  // requests of the task the server saw
  };
  for (const Case c : {Case{mrYes, 2}, Case{mrNo, 1}}) {
    SCOPED_TRACE(c.answer);
    // The first answer is lost; the rerun is answered.
    StartServer(LostAnswerFault("CLIENTUPDATE"));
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

TEST_P(SessionFlowsTest, IgnorableErrorAnswers) {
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

TEST_P(SessionFlowsTest, ServerErrorIsRaisedWithItsCodeAndText) {
  StartServer({"--fault-orv", "PUBLIC:1234:отказ сервера"});
  Connect(session);
  session.OpenNoBody();
  try {
    GetNServerTaskIntf(&session, kProcTypeProcedure, "public", "anything")->ExecText();
    FAIL() << "the server's error must be raised";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), 1234);
    EXPECT_NE(error.Msg().find("отказ сервера"), std::string::npos) << error.Msg();
  }
}

TEST_P(SessionFlowsTest, BackgroundJobIsPolledToCompletion) {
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

TEST_P(SessionFlowsTest, LostServerWhilePollingBecomesExceptionText) {
  // Over HTTP every status query is dropped, so that no retry of the transport
  // can reach an answer; over CORBA the server stops once the job runs.
  std::vector<std::string> switches = {"--slow-task", "CLIENTUPDATE", "--slow-ms", "600000"};
  if (GetTransport() == Transport::Http) {
    switches.insert(switches.end(), {"--fault-drop", "job_get_status:1000"});
  }
  StartServer(switches);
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
  if (GetTransport() == Transport::Corba) server->Stop();
  RunUntil(handled);
  EXPECT_FALSE(job->IsRunning());
  if (GetTransport() == Transport::Http) {
    EXPECT_GE(server->Count("job_get_status"), 1);
    EXPECT_EQ(server->Count("job_fetch"), 0);
  }
  ASSERT_EQ(result.rfind("exception:", 0), 0u) << result;
  const XmlNode error = LoadXMLRoot(result.substr(10));
  EXPECT_EQ(error.Name(), "ERROR");
  EXPECT_EQ(error.GetAttribute("code"), "-2147467260") << result;
  session.Close(false);
}

INSTANTIATE_TEST_SUITE_P(Transports, SessionFlowsTest,
                         ::testing::Values(Transport::Http, Transport::Corba),
                         [](const auto& info) { return session_flows::TransportName(info.param); });

}  // namespace
