/*
 * Runs AppServerCore inside the test's own process: a test builds a core from command-line
 * switches, gives it to a CoreClient and checks the text of the replies. What a reply begins with
 * tells its kind: an XML element is an answer, "error:" or "exception:" comes before an error
 * document, and "job started:" comes before the number of a job to be asked about later. Most
 * tasks need a session, so tests log in before sending them, while login steps and verify_cert are
 * answered without one. Sessions, jobs and fault counts live in the core, so the order of calls
 * within a test matters. The last test drives RequestStats alone, through its file.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "AppServerHarness.h"
#include "CoreTestSupport.h"
#include "appserver/Digest.h"
#include "appserver/PasswordHash.h"
#include "appserver/RequestStats.h"
#include "common/protocol/Base64.h"
#include "platform/FileStreams.h"
#include "tests/support/TestCertificates.h"

namespace {

using astest::CoreClient;
using astest::ErrorCode;
using astest::ErrorMessage;
using astest::RootAttribute;

// Switches are separate words, a name followed by its value. An empty list leaves the server with
// its defaults: no client CAs, no faults and no slow tasks.
AppServerOptions Options(const std::vector<std::string>& args = {}) {
  return ParseAppServerOptions(args);
}

// The password travels as its digest. The user name is joined into the XML unescaped, so pass
// names without quotes or markup characters.
std::string LoginTask(const std::string& user, const std::string& password) {
  return "<SESSIONPROVIDER action=\"login\" LOGIN=\"" + user + "\" PASSWORD=\"" +
         PasswordDigest(password) + "\" BUDGET_ID=\"0\" CURDATE=\"2024-05-31\"/>";
}

TEST(AppServerCore, LoginStepsNeedNoSessionAndOtherTasksDo) {
  AppServerCore core(Options());
  CoreClient client(core);
  std::string check = client.Process(
      "<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"nobody\" CERTSN=\"\" "
      "CERTISSUERSN=\"\"/>");
  // No one has logged in yet, so there is no session to report.
  EXPECT_EQ(RootAttribute(check, "session_already_exists"), "0");
  EXPECT_EQ(RootAttribute(check, "can_overwrite_session"), "1");
  // Answered without a session, here with the refusal of a server without client CAs.
  EXPECT_EQ(
      ErrorCode(client.Process("<PUBLIC action=\"verify_cert\" signFormat=\"0\" cert=\"c\"/>")),
      "1");

  // The same client has not logged in, so a task outside the login steps gets code 2, the code for
  // a missing or unknown session.
  std::string refused = client.Process("<ECHO action=\"run\"/>");
  EXPECT_TRUE(refused.starts_with("error:")) << refused;
  EXPECT_EQ(ErrorCode(refused), "2");

  client.LoginNobody();
  // The echo returns the task as written here, without the TRUST_CODE that the client adds to it
  // by default.
  EXPECT_EQ(client.Process("<ECHO action=\"run\" A=\"1\"/>"), "<ECHO action=\"run\" A=\"1\"/>");
  // The number next to the live one belongs to no session, so a client that has logged in is
  // refused just like one that has not.
  client.SetSession(client.Session() + 1);
  EXPECT_EQ(ErrorCode(client.Process("<ECHO action=\"run\"/>")), "2");
}

TEST(AppServerCore, LogoutClosesOnlyTheCallersSession) {
  AppServerCore core(Options());
  CoreClient client(core);
  client.LoginNobody();
  int64_t id = client.Session();
  // Asking to close a session other than the caller's own is refused and must leave the caller's
  // session open. The logout that follows with the right number proves it, since it still
  // succeeds.
  std::string other = client.Process("<SESSIONPROVIDER action=\"logout\" SESSION_ID=\"" +
                                     std::to_string(id + 1) + "\"/>");
  EXPECT_EQ(ErrorCode(other), "2");
  EXPECT_EQ(client.Process("<SESSIONPROVIDER action=\"logout\" SESSION_ID=\"" + std::to_string(id) +
                           "\"/>"),
            "<SESSIONPROVIDER/>");
  // The client still sends the old number, which the logout has made invalid.
  EXPECT_EQ(ErrorCode(client.Process("<ECHO/>")), "2");
}

TEST(AppServerCore, NamedUserSessionIsReportedAndReplaced) {
  test_support::ScratchFolder folder;
  // A line of the users file is the name, a colon and a hash of the login digest. The hash is
  // taken over the digest, not the plain password, because the digest is what a login task
  // carries.
  AppServerCore core(Options(
      {"--users", folder.Make("users", "ivanov:" + HashLoginDigest(PasswordDigest("секрет")))}));
  CoreClient client(core);
  const std::string check =
      "<SESSIONPROVIDER action=\"check_sessions_count\" LOGIN=\"ivanov\" CERTSN=\"\" "
      "CERTISSUERSN=\"\"/>";
  EXPECT_EQ(RootAttribute(client.Process(check), "session_already_exists"), "0");
  EXPECT_EQ(ErrorCode(client.Process(LoginTask("ivanov", "wrong"))), "1");
  std::string first = client.Process(LoginTask("ivanov", "секрет"));
  // The number is converted with std::stoll below, which throws on an empty string, so a refused
  // login has to stop the test here with its reply shown.
  ASSERT_FALSE(RootAttribute(first, "SESSION_ID").empty()) << first;
  EXPECT_EQ(RootAttribute(client.Process(check), "session_already_exists"), "1");
  // The name matches whatever its case, so "IVANOV" is the same user and this login replaces the
  // first session instead of adding a second. The first number then gets code 2 and the second one
  // works.
  std::string second = client.Process(LoginTask("IVANOV", "секрет"));
  client.SetSession(std::stoll(RootAttribute(first, "SESSION_ID")));
  EXPECT_EQ(ErrorCode(client.Process("<ECHO/>")), "2");
  client.SetSession(std::stoll(RootAttribute(second, "SESSION_ID")));
  EXPECT_EQ(client.Process("<ECHO/>"), "<ECHO/>");
}

// A client certificate for `user` signed by the authority `ca` of TestCertificates, with
// the files of its key and of its DER bytes in base64 beside it.
struct ClientCertificate {
  // Path of the private key file, not the key itself, as SignPhrase passes it to openssl.
  std::string key;
  std::string encoded;  // base64 of the DER bytes, as a client sends it
};

// Goes through the shell with the output discarded, so a failure shows the command but not what
// openssl said. ASSERT_EQ needs a void function and leaves just this one: the calling test goes on
// after a failed command.
void RunOpenSsl(const std::string& command) {
  ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

ClientCertificate MakeClientCertificate(const std::string& folder, const std::string& ca,
                                        const std::string& user) {
  // The name holds both the user and the authority, so certificates of one user from two
  // authorities, such as "ivanov-by-ca" and "ivanov-by-stranger", do not overwrite each other in
  // the folder.
  const std::string base = folder + "/" + user + "-by-" + ca;
  // The doubled backslash leaves \n for the shell's printf to turn into a line end. The file marks
  // the certificate as meant for client authentication when it is signed below.
  RunOpenSsl("printf 'extendedKeyUsage=clientAuth\\n' > '" + base + ".ext'");
  // -nodes leaves the key without a passphrase, so signing with it later does not stop to ask for
  // one. The subject's CN is the user name, which the server reads back as the login.
  RunOpenSsl("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=" +
             user + " -keyout '" + base + ".key' -out '" + base + ".csr'");
  // The request is signed with the authority's key, so "<ca>.pem" and "<ca>.key" must already be
  // in the folder. The output is DER because the client sends those bytes in base64.
  RunOpenSsl("openssl x509 -req -days 2 -in '" + base + ".csr' -CA '" + folder + "/" + ca +
             ".pem' -CAkey '" + folder + "/" + ca + ".key' -CAcreateserial -extfile '" + base +
             ".ext' -outform DER -out '" + base + ".der'");
  return {base + ".key", EncodeBase64(platform::ReadWholeFile(base + ".der"))};
}

// The base64 signature of `phrase` with the key in `keyFile`.
std::string SignPhrase(const std::string& folder, const std::string& keyFile,
                       const std::string& phrase) {
  // Successive calls in one folder write the same file, so it is read back before returning and
  // two calls must not run at once.
  const std::string signature = folder + "/signature";
  // printf '%s' adds no line end, so the signature covers exactly the bytes sent as KEYPHRASE. The
  // phrase stands in single quotes and must not contain one. The shell reports the status of the
  // last command in the pipe, which is openssl's.
  RunOpenSsl("printf '%s' '" + phrase + "' | openssl dgst -sha256 -sign '" + keyFile + "' -out '" +
             signature + "'");
  return EncodeBase64(platform::ReadWholeFile(signature));
}

// Builds the task through XmlNode, so values need no escaping by the caller. A default
// ClientCertificate has an empty `encoded` and gives an empty CERTIFICATE, which the "no
// certificate" case uses. The serial numbers are the same for every certificate, so they cannot be
// what tells accepted from refused.
std::string CertificateLogin(CoreClient& client, const std::string& login,
                             const ClientCertificate& certificate, const std::string& phrase,
                             const std::string& signedPhrase) {
  XmlNode task = NewXMLRoot("SESSIONPROVIDER");
  task.SetAttribute("action", "crtlogin");
  task.SetAttribute("LOGIN", login);
  task.SetAttribute("KEYPHRASE", phrase);
  task.SetAttribute("SIGNEDPHRASE", signedPhrase);
  task.SetAttribute("CERTSN", "1");
  task.SetAttribute("CERTISSUERSN", "1");
  task.SetAttribute("CERTIFICATE", certificate.encoded);
  return client.Process(task.Xml());
}

TEST(AppServerCore, CertificateLoginNeedsACertificateOfTheGivenAuthorityAndItsKey) {
  if (!TestCertificates::Available()) GTEST_SKIP() << "openssl is missing";
  test_support::ScratchFolder folder;
  const TestCertificates authorities = TestCertificates::Make(folder.Path());
  const ClientCertificate ivanov = MakeClientCertificate(folder.Path(), "ca", "ivanov");
  // Same user name as the certificate above but another authority, so a refusal can come only from
  // who signed it.
  const ClientCertificate stranger = MakeClientCertificate(folder.Path(), "stranger", "ivanov");
  const std::string phrase = "phrase-20240531";
  const std::string signedPhrase = SignPhrase(folder.Path(), ivanov.key, phrase);

  AppServerCore core(Options({"--client-ca", authorities.caPem}));
  CoreClient client(core);
  // With an empty login the user is taken from the certificate, hence USER_NAME "ivanov" in the
  // answer.
  const std::string accepted = CertificateLogin(client, "", ivanov, phrase, signedPhrase);
  EXPECT_EQ(RootAttribute(accepted, "USER_NAME"), "ivanov") << accepted;
  EXPECT_FALSE(RootAttribute(accepted, "SESSION_ID").empty());
  EXPECT_EQ(RootAttribute(client.Process("<PUBLIC action=\"verify_cert\" signFormat=\"0\" cert=\"" +
                                         ivanov.encoded + "\"/>"),
                          "verified"),
            "1");

  // The replies are made while the array is filled, from top to bottom, and compared afterwards in
  // the loop. The cases start from the login accepted above and spoil one part of it, so the
  // expected message shows which check refused it. For example, phrase + "!" is sent with the
  // signature of the phrase without it.
  const struct {
    const char* what;
    std::string reply;
    const char* message;
  } refused[] = {
      {"no certificate", CertificateLogin(client, "ivanov", {}, phrase, signedPhrase),
       "сертификат не передан"},
      {"another authority's",
       CertificateLogin(client, "ivanov", stranger, phrase,
                        SignPhrase(folder.Path(), stranger.key, phrase)),
       "не выдан доверенным центром сертификации"},
      {"a wrong signed phrase",
       CertificateLogin(client, "ivanov", ivanov, phrase + "!", signedPhrase),
       "подпись фразы не сходится с ключом сертификата"},
      {"the phrase signed by another key",
       CertificateLogin(client, "ivanov", ivanov, phrase,
                        SignPhrase(folder.Path(), stranger.key, phrase)),
       "подпись фразы не сходится с ключом сертификата"},
      {"no signed phrase", CertificateLogin(client, "ivanov", ivanov, phrase, ""),
       "подписанная фраза не передана"},
      {"another user's login", CertificateLogin(client, "petrov", ivanov, phrase, signedPhrase),
       "Сертификат выдан пользователю 'ivanov', а не 'petrov'"},
      {"verify_cert of another authority's",
       client.Process("<PUBLIC action=\"verify_cert\" signFormat=\"0\" cert=\"" + stranger.encoded +
                      "\"/>"),
       "не выдан доверенным центром сертификации"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ErrorCode(c.reply), "1") << c.what << ": " << c.reply;
    // The expected text is searched for inside the message, as code 1 is shared by all these
    // refusals and does not tell them apart.
    EXPECT_NE(ErrorMessage(c.reply).find(c.message), std::string::npos)
        << c.what << ": " << c.reply;
  }

  // Without --client-ca no certificate is accepted at all.
  AppServerCore closed(Options());
  CoreClient other(closed);
  const std::string without = CertificateLogin(other, "", ivanov, phrase, signedPhrase);
  EXPECT_EQ(ErrorCode(without), "1") << without;
  EXPECT_NE(ErrorMessage(without).find("Вход по сертификату на этом сервере не настроен"),
            std::string::npos);
}

TEST(AppServerCore, RightsDecideWhoReceivesUpdates) {
  test_support::ScratchFolder folder;
  // Gives the server a file to hand out, so the refusal below comes from the rights and not from
  // an empty folder.
  folder.Make("master/VaroRurazadivo.exe", "x");
  // The rights file opens with a '#' line, which must not keep the line for "nobody" after it from
  // taking effect.
  AppServerCore core(Options({"--master", folder.Path() + "/master", "--rights",
                              folder.Make("rights", "# who\nnobody update=no\n")}));
  CoreClient client(core);
  client.LoginNobody();
  const std::string refused = client.Process("<CLIENTUPDATE action=\"compare_files\"/>");
  EXPECT_EQ(ErrorCode(refused), "9") << refused;
  EXPECT_EQ(ErrorMessage(refused),
            "У пользователя 'nobody' нет права получать обновления (CLIENTUPDATE.compare_files).");
}

TEST(AppServerCore, MalformedRequestsAreAnsweredWithErrorDocuments) {
  AppServerCore core(Options());
  CoreClient client(core);
  client.LoginNobody();
  struct Case {
    std::string reply;
    const char* code;
  };
  // The first `false` passed to Process leaves the TRUST_CODE out. Code 3 stands for a missing or
  // wrong TRUST_CODE, 4 for a task, method or action the server cannot make out, and 6 for a job
  // number it does not know. The calls run in the order listed, in one session, so a refused
  // request must not spoil the next.
  const Case cases[] = {
      {client.Process("not xml", false), "4"},
      {client.Process("<ECHO action=\"run\"/>", false), "3"},  // no TRUST_CODE at all
      {client.Process("<ECHO action=\"run\" TRUST_CODE=\"02129bb861061d1a052c592e2dc6b383\"/>",
                      false),
       "3"},
      {client.Process("<ECHO/>", true, true, "job_unknown"), "4"},
      {client.Method("job_get_status", 99), "6"},
      {client.Process("<SESSIONPROVIDER action=\"dance\"/>"), "4"},
      {client.Process("<CLIENTUPDATE action=\"dance\"/>"), "4"},
  };
  for (const Case& c : cases) {
    // Stops at the first reply that is not an error, as there would be no error document to take a
    // code from.
    ASSERT_TRUE(c.reply.starts_with("error:")) << c.reply;
    EXPECT_EQ(ErrorCode(c.reply), c.code) << c.reply;
  }
  WireRequest metadata = astest::Request("get_metadata", client.Session());
  metadata.providerName = "ACCOUNTS";
  EXPECT_TRUE(CoreClient::Unpack(core.Handle(metadata)).starts_with("error:"));
  // The body cannot be unpacked, and this must come back as an error reply: an exception leaving
  // HandleBinary would fail the test.
  EXPECT_TRUE(CoreClient::Unpack(core.HandleBinary("job_process", "0", "gzipv2broken"))
                  .starts_with("error:"));
}

TEST(AppServerCore, FaultsAnswerInTheirForms) {
  // A fault switch names the task first, then what the fault needs, parted by colons: a text, a
  // number and a text, or how many times to fail.
  AppServerCore core(
      Options({"--fault-error", "E1:сообщение", "--fault-exception", "E2:сбой", "--fault-orv",
               "E3:12:текст", "--fault-code8", "E4", "--fault-abort", "E5:2"}));
  CoreClient client(core);
  client.LoginNobody();
  std::string error = client.Process("<E1/>");
  EXPECT_TRUE(error.starts_with("error:<ERROR>")) << error;  // no code: the client reads -1
  EXPECT_EQ(ErrorMessage(error), "сообщение");
  std::string exception = client.Process("<E2 action=\"x\"/>");
  EXPECT_TRUE(exception.starts_with("exception:")) << exception;
  EXPECT_EQ(ErrorMessage(exception), "сбой");
  // The number is padded to four digits: 12 from the switch becomes "ORV-0012".
  EXPECT_EQ(client.Process("<E3/>"), "ORV-0012: текст");
  std::string code8 = client.Process("<E4/>");
  EXPECT_EQ(ErrorCode(code8), "8");
  EXPECT_EQ(client.Process("<E4/>"), "<E4/>");  // counted: once by default
  // "E5:2" fails twice, so the third call below is answered normally.
  EXPECT_EQ(ErrorCode(client.Process("<E5/>")), "-2147467260");
  EXPECT_EQ(ErrorCode(client.Process("<E5/>")), "-2147467260");
  EXPECT_EQ(client.Process("<E5/>"), "<E5/>");
  EXPECT_EQ(ErrorMessage(client.Process("<E1/>")), "сообщение");  // uncounted: always
}

TEST(AppServerCore, IgnorableErrorIsAcceptedOnARerunThatIgnoresIt) {
  AppServerCore core(Options({"--fault-ignorable", "CHECK.run:1234:ACCOUNT-7"}));
  CoreClient client(core);
  client.LoginNobody();
  std::string first = client.Process("<CHECK action=\"run\"/>");
  ASSERT_TRUE(first.starts_with("error:")) << first;
  // Skips the six characters of "error:" to reach the XML document.
  XmlNode document = LoadXMLRoot(first.substr(6));
  EXPECT_EQ(document.GetAttribute("code"), "1234");
  EXPECT_EQ(GetChildCData(document, "PARAMS").ToString(), "ACCOUNT-7");
  // The outer IGNORE_PARAMS is a list and its items have the same name. An item gives the CODE and
  // PARAM that the client sends back as the id and param of ignore_exception.
  XmlNode cases = GetChildNode(document, "IGNORE_PARAMS");
  XmlNode item = FindChildElement(cases, "IGNORE_PARAMS");
  EXPECT_EQ(item.GetAttribute("CODE"), "1234");
  EXPECT_EQ(item.GetAttribute("PARAM"), "ACCOUNT-7");

  struct Case {
    const char* ignore;
    bool accepted;
  };
  // The id must equal the code of the error. A param, when given, must equal the error's too, and
  // without one any param is accepted. So 1234 alone passes, 1234 with ACCOUNT-8 does not, and the
  // last case shows that the fault is still in force after the accepted reruns.
  const Case reruns[] = {
      {"<ignore_exception id=\"1234\" param=\"ACCOUNT-7\"/>", true},
      {"<ignore_exception id=\"1234\"/>", true},
      {"<ignore_exception id=\"1234\" param=\"ACCOUNT-8\"/>", false},
      {"<ignore_exception id=\"99\"/>", false},
      {"", false},
  };
  for (const Case& rerun : reruns) {
    std::string reply =
        client.Process(std::string("<CHECK action=\"run\">") + rerun.ignore + "</CHECK>");
    EXPECT_EQ(reply.starts_with("<CHECK"), rerun.accepted) << rerun.ignore << " -> " << reply;
  }
}

TEST(AppServerCore, TaskDocumentIsAnsweredItemByItem) {
  AppServerCore core(Options({"--fault-ignorable", "B:77:P"}));
  CoreClient client(core);
  client.LoginNobody();
  std::string first = client.Process("<TASK><A x=\"1\"/><B/><C/></TASK>");
  XmlNode result = LoadXMLRoot(first);
  ASSERT_EQ(result.Name(), "TASK") << first;
  std::vector<XmlNode> items;
  for (XmlNode item : ChildElements(result)) items.push_back(item);
  // Checked with ASSERT because items[0] and items[1] are read next.
  ASSERT_EQ(items.size(), 2u) << first;  // C is not run after B failed
  EXPECT_EQ(items[0].Name(), "A");
  EXPECT_EQ(items[0].GetAttribute("completed"), "true");
  EXPECT_EQ(items[1].Name(), "B");
  EXPECT_EQ(items[1].GetAttribute("completed"), "false");
  // errStr holds a whole error document as character data, without the "error:" prefix, so it
  // parses as it is.
  XmlNode error = LoadXMLRoot(GetChildCData(items[1], "errStr").ToString());
  EXPECT_EQ(error.GetAttribute("code"), "77");

  // The client drops completed items and adds the ignore list to the TASK root.
  std::string second =
      client.Process("<TASK><B/><C/><ignore_exception id=\"77\" param=\"P\"/></TASK>");
  XmlNode done = LoadXMLRoot(second);
  std::vector<std::string> states;
  for (XmlNode item : ChildElements(done)) {
    states.push_back(item.Name() + "=" + item.GetAttribute("completed").value_or(""));
  }
  // Two entries, not three: the ignore_exception in the root applies to the items but is not
  // answered as one.
  EXPECT_EQ(states, (std::vector<std::string>{"B=true", "C=true"})) << second;
}

TEST(AppServerCore, NotesAreAddedToMatchingAnswers) {
  // A note is matched by task name with any action ("ECHO"), by task and action ("ECHO.run"), or
  // with everything ("*").
  AppServerCore core(Options(
      {"--warning", "ECHO:осторожно", "--warning", "*:всем", "--hint", "ECHO.run:подсказка"}));
  CoreClient client(core);
  client.LoginNobody();
  XmlNode answer = LoadXMLRoot(client.Process("<ECHO action=\"run\"/>"));
  XmlNode warnings = GetChildNode(answer, "WARNINGS");
  std::vector<std::string> texts;
  for (XmlNode warning : ChildElements(warnings)) texts.push_back(warning.Text());
  // ECHO.run matches both warnings, and they come in the order of the switches.
  EXPECT_EQ(texts, (std::vector<std::string>{"осторожно", "всем"}));
  EXPECT_EQ(GetChildNode(answer, "HINTS").Text(), "подсказка");
  XmlNode other = LoadXMLRoot(client.Process("<OTHER/>"));
  EXPECT_EQ(GetChildNode(other, "WARNINGS").Text(), "всем");
  // No hint matches OTHER, so the HINTS element must be absent, not merely empty.
  XmlNode none;
  EXPECT_FALSE(FindChildNode(other, "HINTS", none));
}

TEST(AppServerCore, SlowTasksRunAsJobs) {
  // With --slow-ms 0 a job is complete as soon as it starts, so its status and result can be asked
  // for without waiting.
  AppServerCore core(Options({"--slow-task", "ECHO.run", "--slow-ms", "0", "--fault-job-fail",
                              "FAILING:задание сломалось"}));
  CoreClient client(core);
  client.LoginNobody();
  std::string started = client.Process("<ECHO action=\"run\" A=\"1\"/>");
  ASSERT_TRUE(started.starts_with("job started:")) << started;
  int job = astest::NumberAfter(started, "job started:");
  XmlNode status = GetChildNode(LoadXMLRoot(client.Method("job_get_status", job)), "status");
  EXPECT_EQ(status.GetAttribute("global_completion_status"),
            status.GetAttribute("global_work_amount"));
  EXPECT_EQ(status.GetAttribute("global_task_name"), "Выполняется задача ECHO.run");
  EXPECT_EQ(client.Method("job_fetch", job), "<ECHO action=\"run\" A=\"1\"/>");
  // A fetch hands the result out once and forgets the job, so the second gets the code of an
  // unknown job.
  EXPECT_EQ(ErrorCode(client.Method("job_fetch", job)), "6");
  EXPECT_EQ(client.Process("<ECHO action=\"other\"/>"), "<ECHO action=\"other\"/>");

  // The job starts normally and its failure shows when the result is fetched.
  std::string failing = client.Process("<FAILING/>");
  int failed = astest::NumberAfter(failing, "job started:");
  EXPECT_EQ(ErrorMessage(client.Method("job_fetch", failed)), "задание сломалось");

  // job_start makes a job of any task and answers with its number.
  std::string viaStart = client.Process("<OTHER/>", true, true, "job_start");
  int other = astest::NumberAfter(viaStart, "job_id=\"");
  EXPECT_EQ(client.Method("job_fetch", other), "<OTHER/>");
  // Already fetched, so there is nothing left to cancel.
  EXPECT_EQ(client.Method("job_cancel", other), "<JOB ok=\"0\"/>");
}

TEST(AppServerCore, CancelledJobCompletesWithAnError) {
  // An hour, far longer than the test runs, so the job is surely unfinished when it is asked about
  // and cancelled.
  AppServerCore core(Options({"--slow-task", "ECHO", "--slow-ms", "3600000"}));
  CoreClient client(core);
  client.LoginNobody();
  int job = astest::NumberAfter(client.Process("<ECHO/>"), "job started:");
  XmlNode status = GetChildNode(LoadXMLRoot(client.Method("job_get_status", job)), "status");
  EXPECT_EQ(status.GetAttribute("global_completion_status"), "0");
  EXPECT_EQ(ErrorCode(client.Method("job_fetch", job)), "6");  // still running
  EXPECT_EQ(client.Method("job_cancel", job), "<JOB ok=\"1\"/>");
  // A cancelled job is still known: the fetch gives 7, not the 6 given for a running or unknown
  // job.
  EXPECT_EQ(ErrorCode(client.Method("job_fetch", job)), "7");
}

TEST(AppServerCore, CountsRequestsByMethodAndTask) {
  // ECHO, A and B are counted by name because these switches list them. CHOSEN is not listed and
  // must not appear.
  AppServerCore core(Options({"--stats-task", "ECHO", "--stats-task", "A", "--stats-task", "B"}));
  CoreClient client(core);
  client.LoginNobody();
  client.Process("<ECHO action=\"run\"/>");
  client.Process("<ECHO action=\"run\"/>");
  client.Process("<TASK><A/><B action=\"b\"/><ignore_exception id=\"1\"/></TASK>");
  client.Method("job_get_status", 5);
  // Names only a client chose are not counted: an unknown method, a procedure answered by
  // echo that no switch names, an unknown action of a known procedure.
  client.Method("no_such_method", 1);
  client.Process("<CHOSEN action=\"by_the_client\"/>");
  client.Process("<CLIENTUPDATE action=\"by_the_client\"/>");
  client.Process("<TASK><CHOSEN_ITEM/></TASK>");
  for (const char* name : {"no_such_method", "CHOSEN", "by_the_client", "CHOSEN_ITEM"}) {
    EXPECT_EQ(core.StatsText().find(name), std::string::npos) << name;
  }
  const RequestStats& stats = core.Stats();
  EXPECT_EQ(stats.Get("SESSIONPROVIDER.login"), 1);
  EXPECT_EQ(stats.Get("ECHO.run"), 2);
  EXPECT_EQ(stats.Get("A"), 1);
  EXPECT_EQ(stats.Get("B.b"), 1);
  // One login, two ECHO, the first TASK, CHOSEN, CLIENTUPDATE and the second TASK make 7. Items
  // inside a TASK are not requests of their own, and the two calls through Method go under other
  // methods.
  EXPECT_EQ(stats.Get("job_process"), 7);
  EXPECT_EQ(stats.Get("TASK"), 2);
  EXPECT_EQ(stats.Get("job_get_status"), 1);
  EXPECT_NE(core.StatsText().find("ECHO.run 2\n"), std::string::npos);
}

// The requests in progress hold their bodies and parsed tasks in --max-memory together: one
// that does not fit beside those already held is refused at once, and served once they end.
TEST(AppServerCore, ARequestThatDoesNotFitIntoTheMemoryLimitIsRefused) {
  // 64 << 20 is 67108864, the number the refusal quotes below.
  AppServerCore core(Options({"--max-memory", std::to_string(64 << 20)}));
  CoreClient client(core);
  client.LoginNobody();
  std::string files = "<CLIENTUPDATE action=\"compare_files\">";
  while (files.size() < (1 << 20)) files += "<FILE NAME=\"module.bpl\" CRC=\"12345678\"/>";
  files += "</CLIENTUPDATE>";
  // Another request holds most of the limit meanwhile.
  MemoryGauge::Reservation other = core.Memory().Start();
  // Holding 60 of the 64 MiB leaves 4, too little for a body of about 1 MiB together with its
  // parsed task.
  ASSERT_TRUE(other.HoldTotal(60 << 20));
  EXPECT_NE(ErrorMessage(client.Process(files)).find("--max-memory 67108864"), std::string::npos);
  // The refused request must give back whatever it had taken, leaving just the other holder's 60
  // MiB.
  EXPECT_EQ(core.Memory().InUse(), size_t{60} << 20);
  other.Release();
  // Looks only for the absence of the memory refusal, as no --master is set and the task may be
  // answered with another error.
  EXPECT_EQ(ErrorMessage(client.Process(files)).find("--max-memory"), std::string::npos);
  EXPECT_EQ(core.Memory().InUse(), 0u);
}

// The file follows the counts on a thread of its own and has them all once the counter ends.
TEST(RequestStatsFile, HoldsEveryCountOnceTheCounterEnds) {
  test_support::ScratchFolder folder;
  const std::string file = folder.Path() + "/stats";
  {
    // The inner block ends the counter before the file is read. Reading it while the counter lives
    // could miss counts not yet written.
    RequestStats stats(file);
    // Odd rounds, 500 of the 1000, also name a task. The empty name in the even rounds must not be
    // counted, so the file has no line for it.
    for (int i = 0; i < 1000; ++i)
      stats.Count({"job_process", i % 2 ? "CLIENTUPDATE.get_file" : ""});
  }
  EXPECT_EQ(platform::ReadWholeFile(file), "CLIENTUPDATE.get_file 500\njob_process 1000\n");
}

}  // namespace
