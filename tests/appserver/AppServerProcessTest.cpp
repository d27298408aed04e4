// The real appserver program on loopback, spoken to over HTTP as the client speaks.
#include <gtest/gtest.h>

#include <thread>

#include "AppServerHarness.h"
#include "CoreTestSupport.h"
#include "common/Compression.h"
#include "common/XmlHelpers.h"
#include "common/protocol/Base64.h"
#include "platform/FileStreams.h"

namespace {

using astest::ErrorCode;
using astest::ErrorMessage;
using astest::RootAttribute;
using astest::WireClient;
using test_support::ScratchFolder;

// Signals 15 and 2 are SIGTERM and SIGINT. Each pass starts two fresh servers, since one that has
// ended can't take a second signal. The port is published twice, in the listening line and in the
// port file, and both must name the same number.
TEST(AppServerProgram, PrintsItsPortAndEndsCleanlyOnSigtermAndSigint) {
  for (int signalNumber : {15, 2}) {
    ScratchFolder folder;
    std::string portFile = folder.Path() + "/port";
    AppServerProcess server({"--port-file", portFile});
    EXPECT_GT(server.Port(), 0);
    EXPECT_EQ(server.ListeningLine(), "listening on 127.0.0.1:" + std::to_string(server.Port()));
    // The comparison is exact, so even a line end after the number in the port file would fail it.
    EXPECT_EQ(platform::ReadWholeFile(portFile), std::to_string(server.Port()));
    {
      // An idle kept-alive connection does not hold the server up.
      WireClient client(server.Port());
      EXPECT_TRUE(client.Login("nobody", "").starts_with("<SESSIONPROVIDER"));
      // `client` must still be in scope here. Below the closing brace it would already be
      // destroyed, and the server would be stopped without a kept-alive connection.
      EXPECT_EQ(server.Stop(signalNumber), 0);
    }
    // A signal that comes before the first request stops it as well.
    AppServerProcess untouched;
    EXPECT_EQ(untouched.Stop(signalNumber), 0);
  }
}

// Exit code 2 goes with a command line that can't be accepted: an unknown switch, a value that is
// no number, a switch given twice. Exit code 1 goes with a well-formed command line that names a
// file which does not exist.
TEST(AppServerProgram, BadConfigurationEndsItWithAnExitCode) {
  struct Case {
    std::vector<std::string> switches;
    const char* exitCode;
  };
  const Case cases[] = {
      {{"--no-such-switch"}, "exit code 2"},
      {{"--slow-ms", "soon"}, "exit code 2"},
      {{"--listen", "127.0.0.1:0", "--listen", "127.0.0.1:0"}, "exit code 2"},
      {{"--users", "/nonexistent/users.txt"}, "exit code 1"},
      {{"--resource-description", "/nonexistent/res.xml"}, "exit code 1"},
  };
  for (const Case& c : cases) {
    try {
      AppServerProcess server(c.switches);
      // Reached only when the constructor returns, which means the server came up despite the bad
      // switches. ADD_FAILURE records that and lets the remaining cases run.
      ADD_FAILURE() << c.switches[0] << " started";
    } catch (const std::runtime_error& error) {
      // The exit code is searched for inside the exception's message, so the rest of that text is
      // free to change. On failure the whole message is printed.
      EXPECT_NE(std::string(error.what()).find(c.exitCode), std::string::npos) << error.what();
    }
  }
}

TEST(AppServerProgram, ServesManyClientsAtOnce) {
  ScratchFolder master;
  std::string content(300000, '\0');
  // 13 and 256 share no factor, so the bytes repeat only every 256 positions. The three chunks
  // start with bytes 0, 32 and 64: for offset 100000, 100000 % 256 is 160, and 160 * 13 % 256 is
  // 32. A chunk read from another of these offsets would therefore not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 13) % 256);
  master.Make("Shared.bpl", content);
  AppServerProcess server({"--master", master.Path(), "--slow-task", "REPORT", "--slow-ms", "50"});
  // Both vectors get their full size before a thread starts. Each thread writes only element n of
  // each, so no lock is needed, but growing a vector while the threads run would move the elements
  // under them.
  std::vector<std::string> received(6);
  std::vector<std::string> reports(6);
  std::vector<std::thread> clients;
  for (size_t n = 0; n < received.size(); ++n) {
    // n is captured by value because the loop goes on changing it. Everything else is captured by
    // reference, which holds only because all threads are joined before these locals go away.
    clients.emplace_back([&, n] {
      WireClient client(server.Port());
      client.Login("nobody", "");
      // The offsets are 0, 100000 and 200000. The parts are appended as they arrive, so they must
      // be requested in ascending order.
      for (int64_t offset = 0; offset < 300000; offset += 100000) {
        XmlNode answer = LoadXMLRoot(client.ProcessStamped(
            "<CLIENTUPDATE action=\"get_file\" file_name=\"shared.bpl\" max_size=\"100000\" "
            "offset = \"" +
            std::to_string(offset) + "\"/>"));
        received[n] += DecodeBase64(GetChildNode(answer, "FILE").Text());
      }
      int job = astest::NumberAfter(
          client.ProcessStamped("<REPORT N=\"" + std::to_string(n) + "\"/>"), "job started:");
      astest::PollUntilComplete(client, job);
      reports[n] = client.JobFetch(job);
    });
  }
  // The results may be read only after the joins. The server is stopped later still, so no client
  // loses its connection halfway.
  for (std::thread& client : clients) client.join();
  for (size_t n = 0; n < received.size(); ++n) {
    EXPECT_EQ(received[n], content) << "client " << n;
    // Each report echoes the N of its own client, so an answer delivered to the wrong client would
    // show up here.
    EXPECT_EQ(reports[n], "<REPORT N=\"" + std::to_string(n) + "\"/>");
  }
  EXPECT_EQ(server.Stop(), 0);  // also: the sanitizers found nothing in the server
}

// kClients is both the number of requests and the count at which the gate opens. If the server
// handled only 39 at once, the gate would stay shut and the requests would end in errors instead
// of file parts.
TEST(AppServerProgram, ServesTheRequestsOfOneSessionSideBySide) {
  // More connections at once than the server keeps threads ready for: every
  // request is held at the gate until all of them are being served.
  constexpr int kClients = 40;
  ScratchFolder master;
  std::string content(kClients * 1000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7) % 256);
  master.Make("Shared.bpl", content);
  // The gate gives up after 20000 ms, well before the 60 second read timeout set on each client
  // below. A gate that stays shut therefore reaches the clients as an error reply, not as a broken
  // read.
  AppServerProcess server({"--master", master.Path(), "--gate",
                           "CLIENTUPDATE.get_file:" + std::to_string(kClients), "--gate-ms",
                           "20000"});
  // Only this client logs in. It outlives the threads, which do no more than read its session id,
  // so they need no lock.
  WireClient login(server.Port());
  login.Login("nobody", "");
  std::vector<std::string> received(kClients);
  std::vector<std::thread> clients;
  for (int n = 0; n < kClients; ++n) {
    clients.emplace_back([&, n] {
      // Each thread needs its own WireClient: one client has a single connection, and the requests
      // have to be under way at the same moment.
      WireClient client(server.Port());
      // The first requests wait at the gate for the last one to arrive.
      client.Http().set_read_timeout(60, 0);
      client.SetSession(login.Session());
      std::string reply;
      // An exception that leaves a thread function ends the whole test program. It is turned into
      // text in received[n] instead, where the comparison below fails and shows it together with
      // the raw reply.
      try {
        reply = client.ProcessStamped(
            "<CLIENTUPDATE action=\"get_file\" file_name=\"shared.bpl\" max_size=\"1000\" "
            "offset = \"" +
            std::to_string(n * 1000) + "\"/>");
        received[n] = DecodeBase64(GetChildNode(LoadXMLRoot(reply), "FILE").Text());
      } catch (const std::exception& error) {
        received[n] = std::string(error.what()) + ": " + reply;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  for (int n = 0; n < kClients; ++n) {
    // Client n must hold bytes n * 1000 to n * 1000 + 999, for example 3000 to 3999 for client 3.
    EXPECT_EQ(received[n], content.substr(n * 1000, 1000)) << "client " << n;
  }
  EXPECT_EQ(server.Stop(), 0);
}

TEST(AppServerProgram, ARequestThatWaitsAtAShutGateInVainGetsAnError) {
  ScratchFolder master;
  master.Make("a.bpl", "a");
  AppServerProcess server(
      {"--master", master.Path(), "--gate", "CLIENTUPDATE.get_file:2", "--gate-ms", "100"});
  WireClient client(server.Port());
  client.Login("nobody", "");
  const std::string request =
      "<CLIENTUPDATE action=\"get_file\" file_name=\"a.bpl\" max_size=\"100\" offset = \"0\"/>";
  // ProcessStamped returns only once the reply is in, so this request has given up before the next
  // is sent. The gate counts arrivals rather than requests waiting together, which is why the next
  // one, as number two, still opens it.
  std::string alone = client.ProcessStamped(request);
  EXPECT_TRUE(alone.starts_with("error:")) << alone;
  EXPECT_EQ(astest::ErrorCode(alone), "4");
  EXPECT_NE(alone.find("не дождался"), std::string::npos) << alone;
  // The second arrival opens the gate; it goes on at once.
  EXPECT_EQ(RootAttribute(client.ProcessStamped(request), "part_size"), "1");
}

TEST(AppServerProgram, LogsInAsNobodyAndAsAConfiguredUser) {
  ScratchFolder folder;
  // Make returns the path of the file it wrote, and that path is the switch's value. `folder` is
  // declared before the server, so it is destroyed after it.
  AppServerProcess server(
      {"--users", folder.Make("users.txt", HashedUsersLine("ivanov", "пароль"))});
  WireClient nobody(server.Port());
  std::string reply = nobody.Login("nobody", "");
  EXPECT_NE(nobody.Session(), 0) << reply;
  // ProcessStamped adds stamps to the task before sending it, and the exact comparison shows that
  // they do not come back in the echo.
  EXPECT_EQ(nobody.ProcessStamped("<ECHO action=\"x\"/>"), "<ECHO action=\"x\"/>");

  WireClient user(server.Port());
  EXPECT_EQ(ErrorCode(user.Login("ivanov", "неверный")), "1");
  // The id is still the initial 0, so a refused login leaves no session behind. The same client
  // can then log in with the right password.
  EXPECT_EQ(user.Session(), 0);
  EXPECT_TRUE(user.Login("ivanov", "пароль").starts_with("<SESSIONPROVIDER SESSION_ID=\""));
  EXPECT_NE(user.Session(), 0);
  EXPECT_NE(user.Session(), nobody.Session());
}

TEST(AppServerProgram, GuessedPasswordsAreSlowedDownWhileOtherUsersLogInAtOnce) {
  ScratchFolder folder;
  AppServerProcess server(
      {"--users", folder.Make("users.txt", HashedUsersLine("ivanov", "пароль") +
                                               HashedUsersLine("petrov", "другой"))});
  WireClient guesser(server.Port());
  std::vector<std::string> messages;
  // Five wrong guesses in a row: the first four, messages[0] to messages[3], get the ordinary
  // refusal, and the fifth is the first to be told to wait.
  for (int i = 0; i < 5; ++i) messages.push_back(ErrorMessage(guesser.Login("ivanov", "guess")));
  EXPECT_EQ(messages[0], "Неверное имя пользователя или пароль.");
  EXPECT_EQ(messages[3], "Неверное имя пользователя или пароль.");
  // Comparing find() with 0 makes this a prefix check. What follows the prefix is left open.
  EXPECT_EQ(messages[4].find("Слишком много неудачных попыток входа. Повторите через"), 0u)
      << messages[4];
  // The right password waits as long as the wrong ones; another user, from the same
  // address, and nobody are served at once.
  EXPECT_EQ(ErrorCode(guesser.Login("ivanov", "пароль")), "1");
  WireClient other(server.Port());
  EXPECT_TRUE(other.Login("petrov", "другой").starts_with("<SESSIONPROVIDER SESSION_ID=\""));
  WireClient nobody(server.Port());
  EXPECT_TRUE(nobody.Login("nobody", "").starts_with("<SESSIONPROVIDER SESSION_ID=\""));
}

TEST(AppServerProgram, RefusesAWrongSessionAndAWrongTrustCode) {
  AppServerProcess server;
  WireClient client(server.Port());
  client.Login("nobody", "");
  // XOR with 1 flips the lowest bit, so the id changes for certain: 6 becomes 7. The same
  // operation below turns 7 back into 6, so the valid session returns without a new login.
  client.SetSession(client.Session() ^ 1);
  std::string wrongSession = client.ProcessStamped("<ECHO/>");
  EXPECT_TRUE(wrongSession.starts_with("error:")) << wrongSession;
  EXPECT_EQ(ErrorCode(wrongSession), "2");
  client.SetSession(client.Session() ^ 1);
  // Process sends the task as it stands. ProcessStamped would add stamps of its own, and the fixed
  // code would not be what gets tested. The session is valid again by now, so code 3 can only
  // concern the trust code.
  std::string wrongCode =
      client.Process("<ECHO ID=\"5\" TRUST_CODE=\"02129bb861061d1a052c592e2dc6b383\"/>");
  EXPECT_EQ(ErrorCode(wrongCode), "3");
  EXPECT_EQ(client.ProcessStamped("<ECHO ID=\"5\"/>"), "<ECHO ID=\"5\"/>");
}

TEST(AppServerProgram, SlowJobIsPolledToCompletionAndFetched) {
  // The switch takes the root tag and the action joined by a dot, so it matches the task `<REPORT
  // action="build">` sent below.
  AppServerProcess server({"--slow-task", "REPORT.build", "--slow-ms", "300"});
  WireClient client(server.Port());
  client.Login("nobody", "");
  std::string started = client.ProcessStamped("<REPORT action=\"build\" N=\"1\"/>");
  // An assertion that ends the test, because without this prefix there is no job number for the
  // steps below.
  ASSERT_TRUE(started.starts_with("job started:")) << started;
  int job = astest::NumberAfter(started, "job started:");
  EXPECT_GE(astest::PollUntilComplete(client, job), 1);
  EXPECT_EQ(client.JobFetch(job), "<REPORT action=\"build\" N=\"1\"/>");
  // Another session does not see the jobs of this one.
  WireClient other(server.Port());
  other.Login("nobody", "");
  // The job exists and has even been fetched, yet a different session gets error 6 for its number.
  EXPECT_EQ(ErrorCode(other.JobStatus(job)), "6");
}

TEST(AppServerProgram, JobThatFailsIsReportedByItsResult) {
  AppServerProcess server({"--fault-job-fail", "REPORT:отчёт не построен", "--slow-ms", "100"});
  WireClient client(server.Port());
  client.Login("nobody", "");
  int job = astest::NumberAfter(client.ProcessStamped("<REPORT/>"), "job started:");
  // A failed job also reports complete, so polling ends normally. The failure shows only in the
  // fetched result, which carries the text given after the colon in the switch.
  astest::PollUntilComplete(client, job);
  std::string result = client.JobFetch(job);
  EXPECT_EQ(astest::ErrorMessage(result), "отчёт не построен") << result;
}

TEST(AppServerProgram, CancelReportsWhetherTheJobWasRunning) {
  // 3600000 ms is one hour, so the job is sure to be running when the first cancel arrives. That
  // one answers 1, the second finds nothing left to cancel and answers 0, and a fetch then gives
  // error 7.
  AppServerProcess server({"--slow-task", "REPORT", "--slow-ms", "3600000"});
  WireClient client(server.Port());
  client.Login("nobody", "");
  int job = astest::NumberAfter(client.ProcessStamped("<REPORT/>"), "job started:");
  EXPECT_EQ(astest::NumberAfter(client.JobCancel(job), "ok=\""), 1);
  EXPECT_EQ(astest::NumberAfter(client.JobCancel(job), "ok=\""), 0);
  EXPECT_EQ(ErrorCode(client.JobFetch(job)), "7");
}

TEST(AppServerProgram, ErrorFaultSwitchesReachTheClient) {
  // Every fault is bound to its own root tag, E1 to E6, so one request can trigger only one of
  // them. Further parts of a value follow after colons, as in tag, number and text for E4.
  AppServerProcess server({"--fault-error", "E1:ошибка", "--fault-code8", "E2", "--fault-abort",
                           "E3", "--fault-orv", "E4:1234:нет данных", "--fault-exception",
                           "E5:сбой", "--fault-ignorable", "E6:55:P"});
  WireClient client(server.Port());
  client.Login("nobody", "");
  EXPECT_EQ(astest::ErrorMessage(client.ProcessStamped("<E1/>")), "ошибка");
  EXPECT_EQ(ErrorCode(client.ProcessStamped("<E2/>")), "8");
  EXPECT_EQ(ErrorCode(client.ProcessStamped("<E3/>")), "-2147467260");
  // The same task is echoed normally the second time, so the fault has been used up by the request
  // above.
  EXPECT_EQ(client.ProcessStamped("<E3/>"), "<E3/>");
  EXPECT_EQ(client.ProcessStamped("<E4/>"), "ORV-1234: нет данных");
  EXPECT_TRUE(client.ProcessStamped("<E5/>").starts_with("exception:"));
  std::string ignorable = client.ProcessStamped("<E6/>");
  EXPECT_EQ(ErrorCode(ignorable), "55");
  EXPECT_NE(ignorable.find("<IGNORE_PARAMS CODE=\"55\" PARAM=\"P\"/>"), std::string::npos);
  // The error for E6 named code 55 and parameter P. Repeating the task with an ignore_exception
  // node that holds the same pair gets it through, and the echo comes back without that node.
  EXPECT_EQ(client.ProcessStamped("<E6><ignore_exception id=\"55\" param=\"P\"/></E6>"), "<E6/>");
}

TEST(AppServerProgram, DroppedRequestGetsNoAnswerAndTheNextOneDoes) {
  // A rule may name a task, here with a count after the colon, or a form method. In both cases
  // below one request is dropped and the next is answered.
  AppServerProcess server({"--fault-drop", "ECHO:1", "--fault-drop", "job_get_status"});
  WireClient client(server.Port());
  client.Login("nobody", "");
  httplib::Result dropped = client.Binary(astest::StampedTask("<ECHO/>"));
  // A Result without a response converts to false. The streamed message is evaluated only when the
  // check fails, so `dropped->body` is never read from an empty Result.
  EXPECT_FALSE(dropped) << "an answer came: " << dropped->body;
  EXPECT_EQ(client.ProcessStamped("<ECHO/>"), "<ECHO/>");
  EXPECT_FALSE(client.Form("job_get_status", {{"job_id", "1"}}));
  EXPECT_TRUE(client.Form("job_get_status", {{"job_id", "1"}}));
}

TEST(AppServerProgram, DamagedGzipReplyFailsTheClientsCheck) {
  AppServerProcess server({"--fault-bad-gzip=ECHO"});
  WireClient client(server.Port());
  client.Login("nobody", "");
  httplib::Result damaged = client.Binary(astest::StampedTask("<ECHO/>"));
  ASSERT_TRUE(damaged);
  std::string body = damaged->body;
  // The marker has to be intact, so that the exception below comes from the packed data behind it.
  ASSERT_TRUE(body.starts_with("gzipv2"));
  EXPECT_THROW(DecompressIfMarked(body), EZDecompressionError);
  EXPECT_EQ(client.ProcessStamped("<ECHO/>"), "<ECHO/>");  // once by default
}

TEST(AppServerProgram, GzipRequestsAndRepliesBothWays) {
  ScratchFolder master;
  std::string content;
  for (int i = 0; i < 30000; ++i) content += static_cast<char>('a' + i % 26);
  master.Make("big.bpl", content);
  AppServerProcess server({"--master", master.Path()});
  WireClient client(server.Port());
  client.Login("nobody", "");
  // A compare_files request of several hundred files is well over 8192 bytes.
  XmlNode task = NewXMLRoot("CLIENTUPDATE");
  task.SetAttribute("action", "compare_files");
  // The outer FILE is the list and the inner FILE nodes are its entries. None of the names
  // old0.bpl to old299.bpl is in the master, so each one yields a delete.
  XmlNode files = task.AppendChild("FILE");
  for (int i = 0; i < 300; ++i) {
    XmlNode file = files.AppendChild("FILE");
    file.SetAttribute("NAME", "old" + std::to_string(i) + ".bpl");
    file.SetAttribute("SIZE", "1");
    file.SetAttribute("TIME", "2024-05-31T10:00:00.000");
    file.SetAttribute("CRC", "1");
  }
  task.AppendChild("RESOURCE").AppendChild("RESOURCE").SetAttribute("NAME", "CLIENT");
  std::string stamped = astest::StampedTask(task);
  // Binary compresses only tasks longer than 8192 bytes. A shorter one would go out plain and
  // leave the compressed request path untried.
  ASSERT_GT(stamped.size(), 8192u);
  httplib::Result raw = client.Binary(stamped);
  ASSERT_TRUE(raw);
  ASSERT_TRUE(raw->body.starts_with("gzipv2"));  // 300 deletes: a large reply, compressed
  std::string reply = raw->body;
  DecompressIfMarked(reply);
  EXPECT_NE(reply.find("<FILE action=\"copy\" NAME=\"big.bpl\""), std::string::npos);
  EXPECT_NE(reply.find("<FILE action=\"delete\" NAME=\"old299.bpl\"/>"), std::string::npos);

  // Without zip_result the same large answer comes plain.
  httplib::Result plain = client.Binary(astest::StampedTask(task, false));
  ASSERT_TRUE(plain);
  // The second request differs only in its stamps, so its plain body must equal the unpacked first
  // reply byte for byte.
  EXPECT_EQ(plain->body, reply);
}

TEST(AppServerProgram, FormRequestsCarryLargeTasks) {
  AppServerProcess server;
  WireClient client(server.Port());
  client.Login("nobody", "");
  std::string text(20000, 'x');
  // In form text `&` separates fields and `=` separates a name from its value, so one left
  // unescaped would break the task apart. The Cyrillic letters and the angle brackets inside CDATA
  // must survive the same trip.
  std::string task = astest::StampedTask("<ECHO action=\"a b&c=d\"><T><![CDATA[" + text +
                                         " <Кириллица>]]></T></ECHO>");
  httplib::Result reply = client.Form("job_process", {{"task", task}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  std::string body = reply->body;
  DecompressIfMarked(body);
  EXPECT_EQ(GetChildCData(LoadXMLRoot(body), "T").ToString(), text + " <Кириллица>");
}

TEST(AppServerProgram, UpdateServiceOverHttp) {
  ScratchFolder master;
  std::string big(250000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) % 256);
  master.Make("VaroRurazadivo.exe", big);
  master.Make("Empty.bpl", "");
  AppServerProcess server({"--master", master.Path()});
  WireClient client(server.Port());
  client.Login("nobody", "");

  // The empty FILE list stands for a client that has no files yet, so both files of the master are
  // expected back.
  std::string compared = client.ProcessStamped(
      "<CLIENTUPDATE action=\"compare_files\"><FILE/><RESOURCE><RESOURCE NAME=\"CLIENT\"/>"
      "</RESOURCE></CLIENTUPDATE>");
  XmlNode changes = LoadXMLRoot(compared);
  std::vector<std::string> names;
  for (XmlNode file : ChildElements(changes))
    names.push_back(file.GetAttribute("NAME").value_or(""));
  EXPECT_EQ(names, (std::vector<std::string>{"Empty.bpl", "VaroRurazadivo.exe"})) << compared;

  auto chunk = [&](const std::string& name, int64_t offset) {
    return LoadXMLRoot(client.Process(astest::StampedTask(
        "<CLIENTUPDATE action=\"get_file\" file_name=\"" + name +
        "\" max_size=\"100000\" offset = \"" + std::to_string(offset) + "\"/>")));
  };
  std::string received;
  struct Step {
    int64_t offset;
    const char* size;
    const char* finished;
  };
  // 250000 bytes in parts of at most 100000 give 100000, 100000 and 50000. Only the part that
  // reaches the end of the file says finished.
  for (const Step& step : {Step{0, "100000", "false"}, Step{100000, "100000", "false"},
                           Step{200000, "50000", "true"}}) {
    // The name is in upper case while the file on disk has mixed case, so the lookup must ignore
    // letter case.
    XmlNode answer = chunk("VARORURAZADIVO.EXE", step.offset);
    EXPECT_EQ(answer.GetAttribute("part_size"), step.size);
    EXPECT_EQ(answer.GetAttribute("finished"), step.finished);
    EXPECT_EQ(answer.GetAttribute("time")->size(), 23u);
    received += DecodeBase64(GetChildNode(answer, "FILE").Text());
  }
  EXPECT_EQ(received, big);

  // An empty file still gets a regular answer: one part of size 0 that is already finished, so a
  // download loop ends after a single request.
  XmlNode empty = chunk("empty.bpl", 0);
  EXPECT_EQ(empty.GetAttribute("part_size"), "0");
  EXPECT_EQ(empty.GetAttribute("finished"), "true");
  EXPECT_EQ(GetChildNode(empty, "FILE").Text(), "");

  std::string outside = client.Process(
      astest::StampedTask("<CLIENTUPDATE action=\"get_file\" file_name=\"..\\secret\" "
                          "max_size=\"100000\" offset = \"0\"/>"));
  EXPECT_EQ(ErrorCode(outside), "5") << outside;
}

TEST(AppServerProgram, CountsRequestsInItsStatsFileAndEndpoint) {
  ScratchFolder folder;
  std::string statsFile = folder.Path() + "/stats.txt";
  AppServerProcess server({"--stats", statsFile});
  WireClient client(server.Port());
  client.Login("nobody", "");
  client.ProcessStamped("<CLIENTUPDATE action=\"get_resource_description\"/>");
  client.ProcessStamped("<CLIENTUPDATE action=\"get_resource_description\"/>");
  client.JobStatus(1);
  // job_process is 3 because the login counts as one as well, next to the two description
  // requests. The lines are sorted by byte value, which puts upper-case names before lower-case
  // ones.
  std::string expected =
      "CLIENTUPDATE.get_resource_description 2\nSESSIONPROVIDER.login 1\njob_get_status 1\n"
      "job_process 3\n";
  httplib::Result stats = client.Http().Get("/stats");
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->body, expected);
  // The file follows within a second, and holds every count once the server has ended.
  EXPECT_EQ(server.Stop(), 0);
  // The text is the same as before Stop, so reading /stats was not counted as a request.
  EXPECT_EQ(platform::ReadWholeFile(statsFile), expected);
}

TEST(AppServerProgram, OneServerNamesAnotherAsItsUpdateServer) {
  // This server has to be running first, since its URL, with the port it got at start, goes into
  // the other server's settings.
  AppServerProcess updates;
  std::string ini = "[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + updates.Url() + "\r\n";
  AppServerProcess main({"--update-server-ini", ini, "--update-kind", "2"});
  WireClient client(main.Port());
  client.Login("nobody", "");
  std::string answer = client.ProcessStamped("<CLIENTUPDATE action=\"get_resource_description\"/>");
  // The ini text contains CR LF pairs. XML parsers turn raw line ends in attribute values into
  // spaces, so equality shows that the line ends survive the trip.
  EXPECT_EQ(RootAttribute(answer, "update_server_ini"), ini);
  EXPECT_EQ(RootAttribute(answer, "client_update_type_default"), "2");
  WireClient second(updates.Port());
  EXPECT_TRUE(second.Login("nobody", "").starts_with("<SESSIONPROVIDER"));
}

}  // namespace
