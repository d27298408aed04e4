#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/DateUtils.h"
#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "jobs/NServerJobs.h"
#include "launch/RunLog.h"
#include "platform/Clock.h"
#include "server/NServerMain.h"
#include "tests/scripted/ScriptedToolkit.h"
#include "tests/server/TestSupport.h"
#include "tests/support/ProcessSession.h"
#include "ui/Toolkit.h"

namespace {

// A transport that records every call as one line and answers task
// documents by "<root>/<action>" as the test tells it.
class FakeConnection : public INServerConnection {
 public:
  using Answer = std::function<std::string(const XmlNode& task)>;

  // A second call with the same key replaces the first answer, which is how tests override the
  // login replies of SetUp. It takes no lock, so answers are to be set while no call is running.
  void On(const std::string& key, Answer answer) { FAnswers[key] = std::move(answer); }
  // A string literal selects this overload because it cannot be called like a function. The reply
  // is captured by value and may be a temporary.
  void On(const std::string& key, const std::string& reply) {
    On(key, [reply](const XmlNode&) { return reply; });
  }
  void SetStatus(TNServerData status) { FStatus = std::move(status); }

  // Returns a copy made under the lock, so a test can walk through it without holding up further
  // calls.
  std::vector<std::string> Calls() {
    std::lock_guard lock(FLock);
    return FCalls;
  }
  // The task documents sent with ProcessJob whose key is `key`.
  std::vector<XmlNode> Sent(const std::string& key) {
    std::lock_guard lock(FLock);
    std::vector<XmlNode> found;
    for (const XmlNode& task : FSent) {
      if (Key(task) == key) found.push_back(task);
    }
    return found;
  }
  bool LastCompress() const { return FLastCompress; }

  std::string GetConnectionMode() override { return "FAKE"; }
  void Connect(const std::string& userName, bool certificateLogin) override {
    Record("Connect " + userName + (certificateLogin ? " cert" : ""));
  }
  void Disconnect() override { Record("Disconnect"); }
  void SetSessionID(int64_t sessionID) override {
    Record("SetSessionID " + std::to_string(sessionID));
  }
  void BeforeLogout() override { Record("BeforeLogout"); }
  std::string ProcessJob(const std::string& task, bool compress) override {
    XmlNode doc = LoadXMLRoot(task);
    const std::string key = Key(doc);
    // The answer is copied under the lock and run after its release. An answer may call back into
    // the session, and if that led to another recorded call while the lock was held, the
    // non-recursive mutex would block for good.
    Answer answer;
    {
      std::lock_guard lock(FLock);
      FCalls.push_back("ProcessJob " + key);
      FSent.push_back(doc);
      FLastCompress = compress;
      auto found = FAnswers.find(key);
      if (found != FAnswers.end()) answer = found->second;
    }
    // Tasks without a scripted answer succeed with a neutral document. The logout and certificate
    // check tasks rely on this in tests that do not script them.
    return answer ? answer(doc) : "<OK/>";
  }
  int32_t StartJob(const std::string&) override {
    Record("StartJob");
    // A fixed id that the test of the job operations expects back from the session.
    return 31;
  }
  bool CancelJob(int32_t jobID) override {
    Record("CancelJob " + std::to_string(jobID));
    return true;
  }
  TNServerData GetJobStatus(int32_t jobID) override {
    Record("GetJobStatus " + std::to_string(jobID));
    return FStatus;
  }
  std::string FetchJob(int32_t jobID) override {
    Record("FetchJob " + std::to_string(jobID));
    return "<FETCHED/>";
  }
  TNServerData GetMetadata(const std::string&) override { return {}; }

 private:
  static std::string Key(const XmlNode& task) {
    // A task without an action keeps the slash, so `<T/>` has the key "T/".
    return task.Name() + "/" + task.GetAttribute("action").value_or("");
  }
  void Record(const std::string& line) {
    std::lock_guard lock(FLock);
    FCalls.push_back(line);
  }

  // Held while calls and sent tasks are recorded or copied out and while an answer is looked up,
  // so that calls from more than one thread leave whole entries.
  std::mutex FLock;
  std::vector<std::string> FCalls;
  std::vector<XmlNode> FSent;
  std::map<std::string, Answer> FAnswers;
  TNServerData FStatus;
  bool FLastCompress = false;
};

// These keys serve twice: to script an answer with On and, after "ProcessJob ", as lines in the
// recorded calls.
const std::string kCheck = "SESSIONPROVIDER/check_sessions_count";
const std::string kLogin = "SESSIONPROVIDER/login";
const std::string kLogout = "SESSIONPROVIDER/logout";

class NServerMainTest : public ::testing::Test {
 protected:
  // The members, and with them the XDG_DATA_HOME override, exist before SetUp runs, so InitLogPath
  // already sees the temporary folder.
  void SetUp() override {
    InitLogPath();  // in the test's own data folder
    SetToolkit(toolkit);
    // The confirm procedure is static and therefore also serves sessions that a test creates
    // itself. The lambda holds `this`, so TearDown must put the old procedure back before the
    // fixture is destroyed.
    FPreviousConfirm = TNServer::SetConfirmProc([this](const std::string& text) {
      questions.push_back(text);
      return answerYes;
    });
    // By default no other session exists and the login yields session id 77, the number that later
    // checks look for.
    connection->On(kCheck, "<SESSIONPROVIDER session_already_exists=\"0\"/>");
    connection->On(kLogin, "<SESSIONPROVIDER SESSION_ID=\"77\"/>");
    server.Init(connection);
  }
  void TearDown() override {
    // Done comes first, so that a session still open can end while the confirm procedure and the
    // toolkit are in place.
    server.Done();
    TNServer::SetConfirmProc(FPreviousConfirm);
    SetToolkit(nullptr);
  }

  std::string ReadLog() {
    // Opened as binary so that line ends and the UTF-8 bytes of the messages come through
    // unchanged for the searches.
    std::ifstream file(GetLogFileName(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  test_support::ScratchFolder folder;
  EnvOverride dataHome{"XDG_DATA_HOME", folder.Path()};
  std::shared_ptr<ScriptedToolkit> toolkit = std::make_shared<ScriptedToolkit>();
  std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>();
  TNServer server;
  // The existing-session questions asked, and the answer to give.
  std::vector<std::string> questions;
  bool answerYes = true;

 private:
  TNServer::TConfirmProc FPreviousConfirm;
};

// The digest is the prefix "ver3:" and 32 upper-case hex digits. An empty password is hashed like
// any other and not sent as an empty text.
TEST(NServerPasswordDigestTest, UpperCaseMD5WithVersionPrefix) {
  EXPECT_EQ(TNServer::PasswordDigest(""), "ver3:D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(TNServer::PasswordDigest("secret"), "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69");
}

TEST_F(NServerMainTest, NewSessionState) {
  TNServer fresh;
  EXPECT_FALSE(fresh.Initialized());
  EXPECT_FALSE(fresh.Active());
  EXPECT_FALSE(fresh.Interactive());
  EXPECT_TRUE(fresh.ClientCompression());
  EXPECT_TRUE(fresh.ServerCompression());
  EXPECT_EQ(fresh.ConnectionMode(), "");
  // The two checks raise different types: CheckInit a plain Exception, CheckActive an ENError. A
  // handler for ENError stands first here, so that the more specific type is reported as a failure
  // and not accepted as an Exception.
  try {
    fresh.CheckInit();
    FAIL() << "CheckInit must fail";
  } catch (const ENError&) {
    FAIL() << "not an ENError";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Server connection is not initialized");
  }
  try {
    fresh.CheckActive();
    FAIL() << "CheckActive must fail";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), "Server connection not active");
  }
  EXPECT_EQ(server.ConnectionMode(), "FAKE");
}

TEST_F(NServerMainTest, OpenNoBodyTwiceSendsOneLogin) {
  server.OpenNoBody();
  server.OpenNoBody();
  EXPECT_TRUE(server.Active());
  EXPECT_EQ(server.UserName(), "nobody");
  EXPECT_EQ(server.SessionID(), 77);
  // The exact list shows two things: the second OpenNoBody adds nothing, and the transport gets
  // the session id just after the login reply has supplied it.
  EXPECT_EQ(connection->Calls(),
            (std::vector<std::string>{"Connect nobody", "ProcessJob " + kCheck,
                                      "ProcessJob " + kLogin, "SetSessionID 77"}));

  const XmlNode login = connection->Sent(kLogin).at(0);
  EXPECT_EQ(login.GetAttribute("LOGIN"), "nobody");
  EXPECT_EQ(login.GetAttribute("PASSWORD"), "ver3:D41D8CD98F00B204E9800998ECF8427E");
  // Without a password change the attribute is left out altogether, not sent empty.
  EXPECT_FALSE(login.HasAttribute("NEW_PASSWORD"));
  EXPECT_EQ(login.GetAttribute("BUDGET_ID"), "0");
  // Today, without a time of day.
  EXPECT_EQ(login.GetAttribute("CURDATE"), DateTimeToISO(std::floor(platform::Now())));
  // Dates count whole days and keep the time of day in the fraction, so floor leaves midnight. The
  // ISO text then ends after the date, ten characters as in 2020-01-02.
  EXPECT_EQ(login.GetAttribute("CURDATE")->size(), 10u);
  EXPECT_EQ(server.WorkDate(), std::floor(server.WorkDate()));
  // The job stamps are on the session's own tasks too.
  EXPECT_TRUE(login.HasAttribute("TRUST_CODE"));
  // Server compression is on by default and shows as "1" in the task.
  EXPECT_EQ(login.GetAttribute("zip_result"), "1");

  const XmlNode check = connection->Sent(kCheck).at(0);
  EXPECT_EQ(check.GetAttribute("LOGIN"), "nobody");
  // For a login by name, both certificate attributes are present but empty.
  EXPECT_EQ(check.GetAttribute("CERTSN"), "");
  EXPECT_EQ(check.GetAttribute("CERTISSUERSN"), "");
}

TEST_F(NServerMainTest, OpenNoBodyReplacesASessionOfAnotherUser) {
  // Date and time add up to one number. Because its fraction is not zero, CURDATE keeps the time
  // of day down to the milliseconds, unlike the date-only form of the anonymous login.
  server.Open("ivanov", "secret", 5, EncodeDate(2024, 3, 1) + EncodeTime(13, 4, 5, 6));
  const XmlNode login = connection->Sent(kLogin).at(0);
  EXPECT_EQ(login.GetAttribute("PASSWORD"), "ver3:5EBE2294ECD0E0F08EAB7690D2A6EE69");
  EXPECT_EQ(login.GetAttribute("BUDGET_ID"), "5");
  EXPECT_EQ(login.GetAttribute("CURDATE"), "2024-03-01T13:04:05.006");
  EXPECT_EQ(server.Budget_ID(), 5);

  server.OpenNoBody();
  EXPECT_EQ(server.UserName(), "nobody");
  const auto logouts = connection->Sent(kLogout);
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].GetAttribute("SESSION_ID"), "77");
  EXPECT_EQ(connection->Sent(kLogin).size(), 2u);
  const auto calls = connection->Calls();
  // Calls 0 to 3 are the first login: Connect, check, login, SetSessionID. The next three, 4 to 6,
  // must be the closing, with BeforeLogout ahead of the logout task and Disconnect after it, since
  // the task still needs the connection.
  const std::vector<std::string> closing(calls.begin() + 4, calls.begin() + 7);
  EXPECT_EQ(closing,
            (std::vector<std::string>{"BeforeLogout", "ProcessJob " + kLogout, "Disconnect"}));
}

// The name is compared without regard to case but stored as the caller gave it. OpenNoBody
// therefore sees an anonymous session, keeps it and leaves the name "NoBody".
TEST_F(NServerMainTest, AnonymousNameIgnoresLetterCase) {
  server.Open("NoBody", "", 0, 0);
  server.OpenNoBody();
  EXPECT_EQ(connection->Sent(kLogin).size(), 1u);
  EXPECT_EQ(server.UserName(), "NoBody");
}

TEST_F(NServerMainTest, NewPasswordIsSentAsDigest) {
  // This overload takes the new password between the old one and the budget. A date of 0 stands
  // for no date and gives an empty CURDATE.
  server.Open("u", "old", "new", 0, 0);
  const XmlNode login = connection->Sent(kLogin).at(0);
  EXPECT_EQ(login.GetAttribute("NEW_PASSWORD"), TNServer::PasswordDigest("new"));
  EXPECT_EQ(login.GetAttribute("CURDATE"), "");  // no date at all
}

TEST_F(NServerMainTest, SecondLoginWhileActiveFails) {
  server.OpenNoBody();
  try {
    server.Open("x", "", 0, 0);
    FAIL() << "Open must fail";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(), "Server connection already active");
  }
  // The refused call must leave the running session as it was.
  EXPECT_TRUE(server.Active());
}

TEST_F(NServerMainTest, ExistingSessionThatMayNotBeReplacedRefusesTheLogin) {
  // With can_overwrite_session at "0" there is nothing to ask: the login ends with an error before
  // the login task is sent, and the connection opened for the check is closed again.
  connection->On(kCheck, "<R session_already_exists=\"1\" can_overwrite_session=\"0\"/>");
  try {
    server.Open("petrov", "pw", 0, 0);
    FAIL() << "Open must fail";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(),
              "Для пользователя с логином 'petrov' уже существует открытая сессия. Вход в "
              "систему невозможен.");
    EXPECT_EQ(error.Code(), -1);
  }
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(connection->Sent(kLogin).empty());
  EXPECT_EQ(connection->Calls().back(), "Disconnect");
  EXPECT_TRUE(questions.empty());
  // The refusal is also written to the log, not just raised.
  EXPECT_NE(ReadLog().find("уже существует открытая сессия"), std::string::npos);
}

TEST_F(NServerMainTest, ExistingSessionQuestionAnsweredYesGoesOn) {
  // Just "0" forbids replacing the old session; an empty or unknown value leads to the question
  // like "1" does.
  for (const std::string overwrite : {"1", "", "2"}) {
    // Each pass has its own transport and session, so the login left open by one value cannot make
    // the next Open fail as already active.
    auto conn = std::make_shared<FakeConnection>();
    conn->On(kCheck,
             "<R session_already_exists=\"1\" can_overwrite_session=\"" + overwrite + "\"/>");
    conn->On(kLogin, "<R SESSION_ID=\"5\"/>");
    TNServer session;
    session.Init(conn);
    questions.clear();
    session.Open("petrov", "pw", 0, 0);
    EXPECT_TRUE(session.Active()) << overwrite;
    EXPECT_EQ(questions,
              std::vector<std::string>{
                  "Для пользователя с логином 'petrov' уже существует открытая сессия, которая "
                  "будет закрыта в случае создания новой. Продолжить с закрытием старой сессии?"})
        << overwrite;
  }
}

// The refusal by the user raises EAbort instead of ENError. The check has already connected by
// then, so Disconnect must still follow, and no login task may go out.
TEST_F(NServerMainTest, ExistingSessionQuestionAnsweredNoAbortsSilently) {
  connection->On(kCheck, "<R session_already_exists=\"1\" can_overwrite_session=\"1\"/>");
  answerYes = false;
  EXPECT_THROW(server.Open("petrov", "pw", 0, 0), EAbort);
  EXPECT_EQ(questions.size(), 1u);
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(connection->Sent(kLogin).empty());
  EXPECT_EQ(connection->Calls().back(), "Disconnect");
}

TEST_F(NServerMainTest, SessionCheckWithoutExistingSessionAsksNothing) {
  // Just "1" means that a session exists. Each reply also forbids overwriting, so a value wrongly
  // taken for "1" would make Open fail instead of passing unnoticed.
  for (const std::string exists : {"0", "", "yes", "2"}) {
    connection->On(kCheck,
                   "<R session_already_exists=\"" + exists + "\" can_overwrite_session=\"0\"/>");
    server.Open("u", "", 0, 0);
    EXPECT_TRUE(server.Active()) << exists;
    // Needed for the next pass, because Open raises an error while a session is active.
    server.Close(true);
  }
  EXPECT_TRUE(questions.empty());
}

TEST_F(NServerMainTest, CertificateLoginNamesTheCertificateInTheQuestion) {
  connection->On(kCheck, "<R session_already_exists=\"1\" can_overwrite_session=\"0\"/>");
  try {
    // The user name goes to Connect alone. The session check sends an empty LOGIN and identifies
    // the user by certificate number and issuer, and the message accordingly names the
    // certificate.
    server.OpenCert("user", "kp", "sp", "SN-1", "ISS-2", "BLOB", 3, 0);
    FAIL() << "OpenCert must fail";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message(),
              "Для пользователя с сертификатом 'SN-1' уже существует открытая сессия. Вход в "
              "систему невозможен.");
  }
  const XmlNode verify = connection->Sent("PUBLIC/verify_cert").at(0);
  EXPECT_EQ(verify.GetAttribute("signFormat"), "0");
  EXPECT_EQ(verify.GetAttribute("cert"), "BLOB");
  const XmlNode check = connection->Sent(kCheck).at(0);
  EXPECT_EQ(check.GetAttribute("LOGIN"), "");
  EXPECT_EQ(check.GetAttribute("CERTSN"), "SN-1");
  EXPECT_EQ(check.GetAttribute("CERTISSUERSN"), "ISS-2");
  EXPECT_EQ(connection->Calls().front(), "Connect user cert");
  EXPECT_EQ(connection->Calls().back(), "Disconnect");
}

// A certificate login has a task of its own, crtlogin, in place of login. The caller passes no
// name here, so the USER_NAME of the reply becomes the session's name.
TEST_F(NServerMainTest, CertificateLoginTakesTheUserNameFromTheServer) {
  connection->On("SESSIONPROVIDER/crtlogin", "<R SESSION_ID=\"901\" USER_NAME=\"Сидоров\"/>");
  server.OpenCert("", "kp", "sp", "SN", "ISS", "BLOB", 3, EncodeDate(2020, 1, 2));
  EXPECT_TRUE(server.Active());
  EXPECT_EQ(server.SessionID(), 901);
  EXPECT_EQ(server.UserName(), "Сидоров");
  const XmlNode login = connection->Sent("SESSIONPROVIDER/crtlogin").at(0);
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"KEYPHRASE", "kp"},
                                                        {"SIGNEDPHRASE", "sp"},
                                                        {"CERTSN", "SN"},
                                                        {"CERTISSUERSN", "ISS"},
                                                        {"CERTIFICATE", "BLOB"},
                                                        {"BUDGET_ID", "3"},
                                                        {"CURDATE", "2020-01-02"}}) {
    EXPECT_EQ(login.GetAttribute(name), value) << name;
  }
}

TEST_F(NServerMainTest, LoginReplyWithoutUsableSessionIdFails) {
  // A reply without the id and one whose id is not a number fail alike with EConvertError. The
  // session must end up inactive and disconnected, which also lets the second pass call Open
  // again.
  for (const std::string reply : {"<R/>", "<R SESSION_ID=\"abc\"/>"}) {
    connection->On(kLogin, reply);
    EXPECT_THROW(server.Open("u", "", 0, 0), EConvertError) << reply;
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(connection->Calls().back(), "Disconnect");
  }
}

TEST_F(NServerMainTest, FailedLoginNeverShowsOrLogsThePassword) {
  // This reply is neither XML nor prefixed with "error:", yet it has to surface as an ENError. The
  // password is then searched for in the places it could reach: the exception text, the log and
  // the task sent.
  connection->On(kLogin, "ORV-0001 неверный пароль");
  try {
    server.Open("u", "Sup3rSecret", 0, 0);
    FAIL() << "Open must fail";
  } catch (const ENError& error) {
    EXPECT_EQ(std::string(error.what()).find("Sup3rSecret"), std::string::npos);
  }
  EXPECT_EQ(ReadLog().find("Sup3rSecret"), std::string::npos);
  for (const XmlNode& sent : connection->Sent(kLogin)) {
    EXPECT_EQ(sent.Xml().find("Sup3rSecret"), std::string::npos);
  }
}

TEST_F(NServerMainTest, CloseWithFailingLogoutLogsAndLeavesTheSessionInactive) {
  server.OpenNoBody();
  connection->On(kLogout, [](const XmlNode&) -> std::string { throw ENError("обрыв связи", -1); });
  // The argument decides what happens to a logout error: false writes it to the log and carries
  // on, true passes it to the caller. In both cases the session is inactive afterwards and the
  // interactive lock is released.
  server.Close(false);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.InteractiveLockCount(), 0);
  EXPECT_EQ(connection->Calls().back(), "Disconnect");
  EXPECT_NE(ReadLog().find("NServer logout error: "), std::string::npos);

  // Possible because the failed logout above left the session closed and the transport
  // disconnected.
  server.OpenNoBody();
  EXPECT_THROW(server.Close(true), ENError);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.InteractiveLockCount(), 0);
}

TEST_F(NServerMainTest, LogoutRunsWithTheInteractiveLockTaken) {
  server.OpenNoBody();
  // Starts as true, so the test also fails if the logout answer is never run.
  bool acquiredDuringLogout = true;
  connection->On(kLogout, [&](const XmlNode&) {
    // Being refused here shows that Close already holds the lock. The count of 0 after Close shows
    // that it was given back.
    acquiredDuringLogout = server.AcquireInteractive();
    return std::string("<OK/>");
  });
  server.Close(true);
  EXPECT_FALSE(acquiredDuringLogout);
  EXPECT_EQ(server.InteractiveLockCount(), 0);
}

TEST_F(NServerMainTest, CloseOnAnInactiveSessionDoesNothing) {
  // With no open session, neither form of Close sends a logout or even disconnects.
  server.Close(true);
  server.Close(false);
  EXPECT_TRUE(connection->Calls().empty());
}

// AcquireInteractive succeeds at count 0 and raises it to 1; a refused call must not raise it, or
// one EnableInteractive would not make the next attempt succeed. DisableInteractive raises the
// count without asking, and each EnableInteractive lowers it by one.
TEST_F(NServerMainTest, InteractiveLock) {
  EXPECT_TRUE(server.AcquireInteractive());
  EXPECT_FALSE(server.AcquireInteractive());
  server.EnableInteractive();
  EXPECT_TRUE(server.AcquireInteractive());
  server.EnableInteractive();
  server.DisableInteractive();
  EXPECT_FALSE(server.AcquireInteractive());
  server.EnableInteractive();
  EXPECT_EQ(server.InteractiveLockCount(), 0);
}

TEST_F(NServerMainTest, JobStatusFromADocument) {
  connection->SetStatus(TNServerData::FromText(
      "<JOB><Status global_work_amount=\"10\" global_completion_status=\"4\" "
      "global_task_name=\"Копирование\" local_work_amount=\"3\" local_completion_status=\"1\" "
      "local_task_name=\"файл\"/></JOB>"));
  const TNServerJobStatus status = server.GetJobStatus(12);
  EXPECT_EQ(status.globalWorkAmount, 10);
  EXPECT_EQ(status.globalCompletionStatus, 4);
  EXPECT_EQ(status.globalTaskName, "Копирование");
  EXPECT_EQ(status.localWorkAmount, 3);
  EXPECT_EQ(status.localCompletionStatus, 1);
  EXPECT_EQ(status.localTaskName, "файл");
  EXPECT_EQ(connection->Calls().back(), "GetJobStatus 12");

  // The element is found as `Status` above and as `status` here, so letter case does not matter.
  // The two task names may be missing and then read as empty, while the amounts are required.
  connection->SetStatus(
      TNServerData::FromText("<JOB><status global_work_amount=\"1\" global_completion_status=\"1\" "
                             "local_work_amount=\"0\" local_completion_status=\"0\"/></JOB>"));
  const TNServerJobStatus unnamed = server.GetJobStatus(1);
  EXPECT_EQ(unnamed.globalTaskName, "");
  EXPECT_EQ(unnamed.localTaskName, "");
}

TEST_F(NServerMainTest, JobStatusFromSixValues) {
  std::vector<TNServerData> items;
  // The array form has no names, so the order counts: global amount, completion and name, then the
  // same three for the local task.
  for (const Variant& value : {Variant(int32_t{8}), Variant(int32_t{2}), Variant("шаг"),
                               Variant(int32_t{5}), Variant(int32_t{1}), Variant("подшаг")}) {
    TNServerData item;
    item.Value = value;
    items.push_back(item);
  }
  connection->SetStatus(TNServerData::FromArray(items));
  const TNServerJobStatus status = server.GetJobStatus(3);
  EXPECT_EQ(status.globalWorkAmount, 8);
  EXPECT_EQ(status.globalCompletionStatus, 2);
  EXPECT_EQ(status.globalTaskName, "шаг");
  EXPECT_EQ(status.localWorkAmount, 5);
  EXPECT_EQ(status.localCompletionStatus, 1);
  EXPECT_EQ(status.localTaskName, "подшаг");

  // With five values the positions can no longer be relied on, so the whole status is refused
  // instead of leaving the last name empty.
  items.pop_back();
  connection->SetStatus(TNServerData::FromArray(items));
  EXPECT_THROW(server.GetJobStatus(3), ENError);
}

TEST_F(NServerMainTest, JobStatusDocumentOfTheWrongShapeFails) {
  // The missing element gives the general XML error, naming the child in lower case. Below, the
  // element is there but lacks global_work_amount, which must fail too and not count as 0.
  connection->SetStatus(TNServerData::FromText("<JOB><other/></JOB>"));
  try {
    server.GetJobStatus(1);
    FAIL() << "GetJobStatus must fail";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "XML format error: child node with name \"status\" not found");
  }
  connection->SetStatus(
      TNServerData::FromText("<JOB><status global_completion_status=\"1\" local_work_amount=\"0\" "
                             "local_completion_status=\"0\"/></JOB>"));
  EXPECT_THROW(server.GetJobStatus(1), Exception);
}

// The session is initialised but not logged in, and the record holds the five calls alone: job
// operations neither need an open session nor start a login.
TEST_F(NServerMainTest, JobOperationsGoToTheTransport) {
  EXPECT_EQ(server.FetchJob(4), "<FETCHED/>");
  EXPECT_TRUE(server.CancelJob(4));
  EXPECT_EQ(server.StartJob("<T/>"), 31);
  // The flag is read at each ProcessJob, so a change applies from the next task without another
  // Init.
  server.SetClientCompression(false);
  server.ProcessJob("<T/>");
  EXPECT_FALSE(connection->LastCompress());
  server.SetClientCompression(true);
  server.ProcessJob("<T/>");
  EXPECT_TRUE(connection->LastCompress());
  EXPECT_EQ(connection->Calls(), (std::vector<std::string>{"FetchJob 4", "CancelJob 4", "StartJob",
                                                           "ProcessJob T/", "ProcessJob T/"}));
}

TEST_F(NServerMainTest, WaitingTaskPollsABackgroundJobOfTheSession) {
  const TJobPollSleep previous = SetJobPollSleep([](int64_t) { return true; });
  // A reply of this form means that the task runs in the background under the id 15. The provider
  // name is put into upper case for the root element, which is why the key reads CLIENTUPDATE.
  connection->On("CLIENTUPDATE/compare_files", "job started:15");
  // Completion 1 of amount 1 marks the job as finished, so one status query is enough and the
  // fetch follows directly.
  connection->SetStatus(
      TNServerData::FromText("<J><status global_work_amount=\"1\" global_completion_status=\"1\" "
                             "local_work_amount=\"0\" local_completion_status=\"0\"/></J>"));
  INServerTaskPtr task =
      GetNServerTaskIntf(&server, kProcTypeProcedure, "ClientUpdate", "compare_files");
  EXPECT_EQ(task->ExecText(), "<FETCHED/>");
  // This fixture does not restore the sleep hook in TearDown, so the test does it itself.
  SetJobPollSleep(previous);
  const auto calls = connection->Calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"GetJobStatus 15", "FetchJob 15"}));
}

TEST_F(NServerMainTest, ServerCompressionSetsZipResult) {
  // Set before the login, because the session's own tasks carry the stamp as well.
  server.SetServerCompression(false);
  server.OpenNoBody();
  EXPECT_EQ(connection->Sent(kLogin).at(0).GetAttribute("zip_result"), "0");
}

TEST_F(NServerMainTest, InitFromSettingsChoosesTheTransportAndReadsTheFlags) {
  // ServerMode and the flag words are read without regard to case: "http" selects HTTP and "True"
  // means true. Interactive is present but empty and takes the default, true.
  IniFile settings = IniFile::FromText(
      "[SERVER]\nServerMode=http\nClientCompression=false\nServerCompression=True\n"
      "Interactive=\n[HTTP]\nURL=http://127.0.0.1:9/\n");
  server.Init(&settings);
  EXPECT_EQ(server.ConnectionMode(), "HTTP");
  EXPECT_FALSE(server.ClientCompression());
  EXPECT_TRUE(server.ServerCompression());
  EXPECT_TRUE(server.Interactive());
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(TNServer::GetServerMode(&settings), "HTTP");

  IniFile other =
      IniFile::FromText("[SERVER]\nServerMode=HTTP\nClientCompression=yes\nInteractive=FALSE\n");
  // Init may be repeated on the same session; it replaces the flags of the first settings, as
  // Interactive changes from true to false.
  server.Init(&other);
  EXPECT_FALSE(server.ClientCompression());  // only "TRUE" means true
  EXPECT_TRUE(server.ServerCompression());   // empty means true
  EXPECT_FALSE(server.Interactive());
}

TEST_F(NServerMainTest, CorbaWithoutLocationsFailsNamingTheSettings) {
  // Any mode but HTTP selects CORBA, which needs the locations of its section.
  for (const std::string text : {"[SERVER]\nServerMode=CORBA\n", "[SERVER]\nURL=x\n"}) {
    IniFile settings = IniFile::FromText(text);
    TNServer session;
    try {
      session.Init(&settings);
      FAIL() << text;
    } catch (const ENError& error) {
      EXPECT_EQ(error.Message(), "В ini-файле '' не найдены параметры соединения к серверу");
      EXPECT_EQ(error.Code(), -1);
    }
    // A failed Init must not leave a session that claims to be usable.
    EXPECT_FALSE(session.Initialized());
  }
}

TEST_F(NServerMainTest, InitClosesAnOpenSessionFirst) {
  server.OpenNoBody();
  auto second = std::make_shared<FakeConnection>();
  // The logout has to go out over the old transport before the new one takes its place, which is
  // why it is looked for in `connection` and not in `second`.
  server.Init(second);
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(connection->Sent(kLogout).size(), 1u);
  EXPECT_EQ(server.ConnectionMode(), "FAKE");
  server.Done();
  EXPECT_FALSE(server.Initialized());
}

TEST(NServerProcessWideTest, SetNServerSwapsTheSessionTasksRunOn) {
  // Tasks made without a session find the process-wide one only once a
  // program's entry installed it, as every entry does.
  SetGlobalNServerSessionProvider(nullptr);
  EXPECT_THROW(GetNServerTaskIntf(1, "p", ""), Exception);
  WireProcessSession();
  // NServer must return the same object on each call until SetNServer replaces it, since callers
  // compare and keep the pointer.
  TNServer* original = NServer();
  ASSERT_NE(original, nullptr);
  EXPECT_EQ(NServer(), original);
  TNServer updateServer;
  // SetNServer returns the session it replaces, so that the caller can put it back. Tasks created
  // afterwards, without naming a session, belong to the new one.
  EXPECT_EQ(SetNServer(&updateServer), original);
  EXPECT_EQ(NServer(), &updateServer);
  EXPECT_EQ(GetNServerTaskIntf(1, "p", "")->GetServer(), &updateServer);
  // `updateServer` is local to this test, so the process-wide pointer must be turned back before
  // it is destroyed.
  EXPECT_EQ(SetNServer(original), &updateServer);
  EXPECT_EQ(GetNServerTaskIntf(1, "p", "")->GetServer(), original);
  // Removes the provider again, so that later tests do not depend on this one having run.
  SetGlobalNServerSessionProvider(nullptr);
}

}  // namespace
