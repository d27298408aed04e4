// The CORBA transport: locations from the connection settings, the loading of the client
// library, and the session over the library against the real appserver's CORBA front on
// loopback. Questions and dialogs go to the scripted toolkit; the server's request counts
// are the record of what the client sent.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/Compression.h"
#include "common/IniFile.h"
#include "common/XmlHelpers.h"
#include "jobs/MainThread.h"
#include "jobs/NError.h"
#include "jobs/NServerExec.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerJobs.h"
#include "platform/Clock.h"
#include "server/KsComObj.h"
#include "server/NServerConn.Corba.h"
#include "server/NServerMain.h"
#include "tests/server/SessionFlowFixture.h"
#include "tests/server/TestSupport.h"
#include "tests/support/AppServerProcess.h"
#include "tests/support/ProcessSession.h"
#include "tests/ui/ScriptedFixture.h"
#include "ui/DialogTypes.h"
#include "ui/ServerErrorPrompts.h"

namespace {

using session_flows::kAppServer;
using session_flows::kLibrary;
using session_flows::kLostConnectionQuestion;
using session_flows::ReadFile;

// Exercises the transport in three layers: TCorbaIntf turning settings into locations,
// LoadServerLibrary filling a class registry, and sessions talking to a running appserver. The
// first two layers need no server. In the session tests StartServer comes first, since Address()
// is the address of its front; Connect then gives `session` its settings, and OpenNoBody logs in
// before a task is sent. Where a test must see a raw reply or set an identifier itself, it opens a
// TCorbaIntf of its own on the same address, with locations built by the helper below.
std::string Location(const std::string& server, const std::string& object) {
  return "corbaloc:iiop:1.2@" + server + "/" + object;
}

// The text of a signed CLIENTUPDATE get_resource_description task.
std::string ResourceDescriptionText() {
  // Kept as plain text and not as a task object, so that the same bytes can go straight to
  // ProcessJob, be it of a session, of a bare TCorbaIntf or from several threads at once.
  XmlNode doc = NewXMLRoot("CLIENTUPDATE");
  doc.SetAttribute("action", "get_resource_description");
  SetTrustCode(doc);
  return doc.Xml();
}

// ---------------------------------------------------------------- settings

TEST(CorbaLocationsTest, LocationsAreBuiltFromServerUnlessGiven) {
  // `settings` holds the lines of the [CORBA] section without the heading, which the loop puts in
  // front. The other three are the complete expected location lists, with items joined by ";".
  struct Case {
    const char* settings;
    std::string sessionProvider, dataSetProvider, transactEngine;
  };
  // For "Server=a:1;b:2" the session provider's list is
  // "corbaloc:iiop:1.2@a:1/SessionProvider;corbaloc:iiop:1.2@b:2/SessionProvider": the server
  // varies between items while the object name stays the same.
  const Case cases[] = {
      // Two servers: each location has both items, the first server first.
      {"Server=a:1;b:2",
       Location("a:1", "SessionProvider") + ";" + Location("b:2", "SessionProvider"),
       Location("a:1", "DataSetProvider") + ";" + Location("b:2", "DataSetProvider"),
       Location("a:1", "TransactEngine") + ";" + Location("b:2", "TransactEngine")},
      // An explicit location is kept; the others come from Server.
      {"Server=a:1\r\nTransactEngine=corbaloc:iiop:1.2@c:3/Other",
       Location("a:1", "SessionProvider"), Location("a:1", "DataSetProvider"),
       "corbaloc:iiop:1.2@c:3/Other"},
      // An empty item between two separators gives an item with an empty server.
      {"Server=a:1;;b:2",
       Location("a:1", "SessionProvider") + ";" + Location("", "SessionProvider") + ";" +
           Location("b:2", "SessionProvider"),
       Location("a:1", "DataSetProvider") + ";" + Location("", "DataSetProvider") + ";" +
           Location("b:2", "DataSetProvider"),
       Location("a:1", "TransactEngine") + ";" + Location("", "TransactEngine") + ";" +
           Location("b:2", "TransactEngine")},
      // Every location given: Server is not needed.
      {"SessionProvider=s\r\nDataSetProvider=d\r\nTransactEngine=t", "s", "d", "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    const IniFile settings = IniFile::FromText(std::string("[CORBA]\r\n") + c.settings + "\r\n");
    // The constructor takes a pointer, so `settings` is declared first and is destroyed after
    // `intf`.
    TCorbaIntf intf(&settings);
    EXPECT_EQ(intf.SessionProviderLocation(), c.sessionProvider);
    EXPECT_EQ(intf.DataSetProviderLocation(), c.dataSetProvider);
    EXPECT_EQ(intf.TransactEngineLocation(), c.transactEngine);
    EXPECT_EQ(intf.GetConnectionMode(), "CORBA");
  }
}

TEST(CorbaLocationsTest, MissingLocationsNameTheSettingsFile) {
  test_support::ScratchFolder folder;
  // The second text gives one location but an empty Server, so the other two have nothing to be
  // built from. One explicit location is not enough to be accepted.
  for (const char* text : {"[CORBA]\r\n", "[CORBA]\r\nSessionProvider=s\r\nServer=\r\n"}) {
    SCOPED_TRACE(text);
    const std::string path = (folder / "Orv2Clnt.ini");
    // The stream is a temporary: it is flushed and closed at the end of this statement, so IniFile
    // reads a complete file on the next one.
    std::ofstream(path, std::ios::binary) << text;
    const IniFile settings(path);
    try {
      // The refusal comes from the constructor, before any connection is tried.
      TCorbaIntf intf(&settings);
      FAIL() << "the settings must be refused";
    } catch (const ENError& error) {
      // The message quotes the full path, which is why this test writes a real file where its
      // neighbours use IniFile::FromText.
      EXPECT_EQ(error.Msg(),
                "В ini-файле '" + path + "' не найдены параметры соединения к серверу");
    }
  }
}

TEST(CorbaLocationsTest, UseSSLIsTrueOnlyForTheWordTrue) {
  // Letter case does not matter, but other ways of saying yes, such as "1" and "yes", count as
  // false, and so does an empty value.
  const std::pair<const char*, bool> cases[] = {{"true", true}, {"TRUE", true}, {"True", true},
                                                {"1", false},   {"yes", false}, {"", false}};
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    const IniFile settings = IniFile::FromText(std::string("[CORBA]\r\nServer=a:1\r\nUseSSL=") +
                                               value + "\r\nSSLProvider=Lib.Class\r\n");
    TCorbaIntf intf(&settings);
    EXPECT_EQ(intf.UseSSL(), expected);
    // Checked in the false rows too: the provider's name is read whatever UseSSL says.
    EXPECT_EQ(intf.SSLCertificateProviderName(), "Lib.Class");
  }
}

TEST(CorbaLocationsTest, SessionChoosesCorbaUnlessTheModeIsHttp) {
  // A missing [SERVER] section, a lower-case "corba" and an unknown word all lead to CORBA. Only
  // the last row leaves it, and it needs an [HTTP] section in place of [CORBA].
  const std::pair<const char*, const char*> cases[] = {
      {"[CORBA]\r\nServer=a:1\r\n", "CORBA"},
      {"[SERVER]\r\nServerMode=corba\r\n[CORBA]\r\nServer=a:1\r\n", "CORBA"},
      {"[SERVER]\r\nServerMode=Other\r\n[CORBA]\r\nServer=a:1\r\n", "CORBA"},
      {"[SERVER]\r\nServerMode=http\r\n[HTTP]\r\nURL=http://127.0.0.1:1/\r\n", "HTTP"},
  };
  for (const auto& [text, mode] : cases) {
    SCOPED_TRACE(text);
    const IniFile settings = IniFile::FromText(text);
    TNServer session;
    // Init has to settle the transport although nothing answers at these addresses; a server is
    // needed only once the session is opened.
    session.Init(&settings);
    EXPECT_EQ(session.ConnectionMode(), mode);
  }
}

// ---------------------------------------------------------------- loading the library

TEST(CorbaLibraryTest, LibraryIsLoadedFromTheGivenFolderOnly) {
  test_support::ScratchFolder empty;
  ComClassRegistry registry;
  try {
    LoadServerLibrary(registry, empty.Path());
    FAIL() << "a folder without the library must be refused";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Msg(), "Необходимая библиотека \"VuruZure.dll\" не найдена!");
  }
  // A failed load must leave the registry without the class: the same registry is used again
  // below, and an entry left behind would count as a library registered already.
  EXPECT_EQ(registry.GetClassLibrary(CLASS_ORB), "");

  // Found in any letter case.
  test_support::ScratchFolder folder;
  std::filesystem::copy_file(kLibrary, std::filesystem::path(folder.Path()) / "vuruzure.dll");
  LoadServerLibrary(registry, folder.Path());
  // The registry reports the name the file has on disk, "vuruzure.dll", and not the spelling used
  // in the error message above.
  EXPECT_EQ(registry.GetClassLibrary(CLASS_ORB), (folder / "vuruzure.dll"));
  EXPECT_EQ(registry.GetClassLibrary(CLASS_TransactEngine), (folder / "vuruzure.dll"));

  // A library registered already (the program's temporary copy) is kept.
  test_support::ScratchFolder other;
  std::filesystem::copy_file(kLibrary, other / "VuruZure.dll");
  LoadServerLibrary(registry, other.Path());
  // The second folder does hold a library, yet the call succeeds and the path from the first
  // folder stays.
  EXPECT_EQ(registry.GetClassLibrary(CLASS_ORB), (folder / "vuruzure.dll"));
}

TEST(CorbaLibraryTest, ProxyWithoutAnsweringAddressFailsAsALostConnection) {
  ComClassRegistry registry;
  registry.RegisterLibrary(kLibrary);
  ComPtr<ITransactEngine> engine =
      registry.CreateLibObject(CLASS_TransactEngine).As<ITransactEngine>();
  ASSERT_TRUE(engine);
  // Port 1 on loopback refuses; an empty server is no address at all.
  ASSERT_EQ(engine->SetLocation(Location("127.0.0.1:1", "TransactEngine") + ";" +
                                Location("", "TransactEngine")),
            S_OK);
  HRESULT result = engine->SetActive(true);
  EXPECT_EQ(result, E_ABORT_RESULT);
  try {
    // CheckLibraryCall turns the failed result into an ENError whose code is E_ABORT and which
    // counts as an invalid server connection. The checks below rely on the message covering both
    // items of the location list, not just the last one tried.
    CheckLibraryCall(result, engine.Get());
    FAIL() << "a failed call must raise";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Code(), E_ABORT);
    EXPECT_TRUE(error.IsServerConnectionInvalid());
    EXPECT_NE(error.Msg().find("127.0.0.1:1"), std::string::npos) << error.Msg();
    // With an empty server, Location() leaves nothing between "@" and "/", which gives the
    // "1.2@/TransactEngine" looked for here.
    EXPECT_NE(error.Msg().find("1.2@/TransactEngine: CORBA::BAD_PARAM"), std::string::npos)
        << error.Msg();
  }
  // Starts as true so that the check below can pass only if GetActive has written false into it.
  bool active = true;
  ASSERT_EQ(engine->GetActive(&active), S_OK);
  EXPECT_FALSE(active);
}

// ---------------------------------------------------------------- against appserver

// Sessions over the CORBA transport to appserver's CORBA front, in what only this
// transport does (SessionFlowsTest has the flows of every transport).
class CorbaSessionTest : public session_flows::SessionFlowFixture {
 protected:
  // The base fixture takes the transport once, so the tests can call Connect(session) without
  // naming it again.
  CorbaSessionTest() : SessionFlowFixture(session_flows::Transport::Corba) {}
};

TEST_F(CorbaSessionTest, LoginTaskAndLogoutTravelOverCorba) {
  StartServer({});
  Connect(session);
  EXPECT_EQ(session.ConnectionMode(), "CORBA");
  session.OpenNoBody();
  EXPECT_TRUE(session.Active());
  // The server's identifiers are 63-bit: only the low 32 bits travel, and they suffice.
  EXPECT_GT(session.SessionID(), int64_t{0x7FFFFFFF});
  const std::string answer = ResourceDescriptionTask(session)->ExecText();
  EXPECT_FALSE(LoadXMLRoot(answer).IsNull()) << answer;
  // Close(true) is what sends the logout counted below.
  session.Close(true);
  EXPECT_FALSE(session.Active());
  // Exact counts, so a request sent twice would fail the test just as a missing one would.
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 1);
  EXPECT_EQ(server->Count("CLIENTUPDATE.get_resource_description"), 1);
  EXPECT_EQ(server->Count("SESSIONPROVIDER.logout"), 1);
}

TEST_F(CorbaSessionTest, OnlyTheLowBitsOfTheSessionIdentifierReachTheServer) {
  StartServer({});
  Connect(session);
  session.OpenNoBody();
  const int64_t id = session.SessionID();
  // A second client beside the session. It is given identifiers by hand through SetSessionID,
  // which lets the test send values the session itself never would.
  auto intf = std::make_shared<TCorbaIntf>(Location(Address(), "SessionProvider"),
                                           Location(Address(), "DataSetProvider"),
                                           Location(Address(), "TransactEngine"));
  intf->Connect("nobody", false);
  const std::string task = ResourceDescriptionText();

  // Flipping bit 40 leaves bits 0 to 31 as they were, so the server sees the same identifier.
  // Adding 1 flips bit 0, so the low part is certain to differ and the task must be refused.
  const struct {
    int64_t sessionID;
    bool accepted;
  } cases[] = {
      {id, true},
      {id ^ (int64_t{1} << 40), true},  // other high bits, same low 32 bits
      {id + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sessionID);
    intf->SetSessionID(c.sessionID);
    const std::string reply = intf->ProcessJob(task, false);
    // rfind with position 0 can match only at the start of the reply. It returns 0 when the reply
    // begins with "error:", so "not 0" means the task was accepted.
    EXPECT_EQ(reply.rfind("error:", 0) != 0, c.accepted) << reply;
  }
  intf->Disconnect();
}

TEST_F(CorbaSessionTest, CallsFromSeveralThreadsAtOnce) {
  // Only get_file is slowed, by ten minutes, so its job is still running throughout the test while
  // get_resource_description is answered at its usual speed.
  StartServer({"--slow-task", "CLIENTUPDATE.get_file", "--slow-ms", "600000"});
  Connect(session);
  session.OpenNoBody();
  XmlNode slow = NewXMLRoot("CLIENTUPDATE");
  slow.SetAttribute("action", "get_file");
  SetTrustCode(slow);
  // A task that does not finish soon is answered with "job started:" and the job's number in place
  // of a result.
  const std::string started = session.ProcessJob(slow.Xml());
  ASSERT_EQ(started.rfind("job started:", 0), 0u) << started;
  // "job started:" is 12 characters long, so the number begins at index 12. The assertion above
  // ensures the prefix is there before it is cut off.
  const int32_t jobID = std::stoi(started.substr(12));

  // Tasks on four threads while the main thread asks for the job's status.
  const std::string task = ResourceDescriptionText();
  // Atomic because four threads add to it; 4 threads with 25 tasks each must bring it to 100.
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads share one session and one task text by reference, so they have to be joined
    // before these locals go out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (!LoadXMLRoot(session.ProcessJob(task)).IsNull()) ++answered;
      }
    });
  }
  int statuses = 0;
  for (int i = 0; i < 25; ++i) {
    // `statuses` is touched by the main thread alone and can be a plain int. A total of 100 marks
    // a proper status answer, so an answer meant for another thread's task would not be counted.
    if (session.GetJobStatus(jobID).globalWorkAmount == 100) ++statuses;
  }
  // Joining comes before the checks, since `answered` and the server's count are final only when
  // the four threads are done.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answered, 100);
  EXPECT_EQ(statuses, 25);
  EXPECT_EQ(server->Count("CLIENTUPDATE.get_resource_description"), 100);
  // The slow job is still there to be cancelled after all the other traffic.
  EXPECT_TRUE(session.CancelJob(jobID));
}

TEST_F(CorbaSessionTest, RefusedMetadataCarriesTheServersText) {
  StartServer({});
  auto intf = std::make_shared<TCorbaIntf>(Location(Address(), "SessionProvider"),
                                           Location(Address(), "DataSetProvider"),
                                           Location(Address(), "TransactEngine"));
  intf->Connect("nobody", false);
  try {
    // Called on the bare interface, the refusal arrives as an EOleError with E_FAIL, in contrast
    // to the lost connections elsewhere in these tests, which are ENError with E_ABORT.
    intf->GetMetadata("Счета");
    FAIL() << "the server has no such data provider";
  } catch (const EOleError& error) {
    EXPECT_EQ(error.ErrorCode(), E_FAIL);
    // The refusal names the provider, Cyrillic letters intact.
    EXPECT_NE(error.Message().find("'Счета'"), std::string::npos) << error.Message();
  }
  intf->Disconnect();
}

TEST_F(CorbaSessionTest, MarkedOutputIsUnpackedWhateverItsLength) {
  const std::string master = (folder / "master");
  std::filesystem::create_directories(master);
  std::string content;
  // The loop ends with the line that brings the text to 60,000 bytes or just over. That is below
  // the max_size of 100,000 asked for later, so one part can hold the whole file.
  for (int i = 0; content.size() < 60000; ++i) content += "line " + std::to_string(i) + "\n";
  std::ofstream(master + "/big.bpl", std::ios::binary) << content;
  // The damaged answer is set for get_resource_description only, so the get_file request below
  // still gets a good one.
  StartServer({"--master", master, "--fault-bad-gzip=CLIENTUPDATE.get_resource_description"});
  Connect(session);
  session.OpenNoBody();

  // A large answer comes compressed and is unpacked.
  XmlNode doc = NewXMLRoot("CLIENTUPDATE");
  doc.SetAttribute("action", "get_file");
  doc.SetAttribute("file_name", "big.bpl");
  doc.SetAttribute("max_size", "100000");
  const XmlNode answer = LoadXMLRoot(GetNServerTaskIntf(&session, doc)->ExecText());
  // The reported part size must equal the file's length, which holds only if the answer was
  // unpacked in full and the file was not split.
  EXPECT_EQ(answer.GetAttribute("part_size"), std::to_string(content.size()));

  // A short answer marked "gzipv2" is unpacked too: this one is damaged, so unpacking fails.
  auto intf = std::make_shared<TCorbaIntf>(Location(Address(), "SessionProvider"),
                                           Location(Address(), "DataSetProvider"),
                                           Location(Address(), "TransactEngine"));
  intf->Connect("nobody", false);
  intf->SetSessionID(session.SessionID());
  // The bare interface is used here so that the decompression error is seen as ProcessJob throws
  // it.
  EXPECT_THROW(intf->ProcessJob(ResourceDescriptionText(), false), EZDecompressionError);
  // Unmarked output is handed back as it stands.
  const std::string plain = intf->ProcessJob("<not a task", false);
  EXPECT_EQ(plain.rfind("error:", 0), 0u) << plain;
  intf->Disconnect();
}

TEST_F(CorbaSessionTest, RunningJobIsCancelledOnce) {
  // The name without an action covers the get_resource_description task used here as well. Ten
  // minutes leave ample time to ask for the status and cancel.
  StartServer({"--slow-task", "CLIENTUPDATE", "--slow-ms", "600000"});
  Connect(session);
  session.OpenNoBody();
  bool handled = false;
  std::string result;
  XmlNode doc = NewXMLRoot("CLIENTUPDATE");
  doc.SetAttribute("action", "get_resource_description");
  // The handler writes to `result` and `handled` by reference, so both are declared before the job
  // starts. The flag is set last because RunUntil waits for it and the text must be in place by
  // then.
  INServerJobPtr job = session.ExecJob(doc, false, [&](const INServerJobPtr& finished, bool&) {
    result = finished->GetResultData();
    handled = true;
  });
  ASSERT_TRUE(job->IsRunning());
  const TNServerJobStatus status = session.GetJobStatus(job->GetJobID());
  EXPECT_EQ(status.globalWorkAmount, 100);
  // The job is under way but not complete, so its progress has to be below the total of 100.
  EXPECT_LT(status.globalCompletionStatus, status.globalWorkAmount);
  EXPECT_NE(status.globalTaskName.find("CLIENTUPDATE"), std::string::npos) << status.globalTaskName;
  EXPECT_TRUE(session.CancelJob(job->GetJobID()));
  // The second cancel returns false, as the job has already been cancelled.
  EXPECT_FALSE(session.CancelJob(job->GetJobID()));
  RunUntil(handled);
  // Two requests for two calls: the false above is the server's answer and not a shortcut on the
  // client's side.
  EXPECT_EQ(server->Count("job_cancel"), 2);
  // The cancelled job's answer is the server's refusal.
  EXPECT_EQ(result.rfind("error:", 0), 0u) << result;
}

TEST_F(CorbaSessionTest, StoppedServerAsksToReconnect) {
  StartServer({});
  Connect(session);
  session.OpenNoBody();
  server->Stop();
  // The answer is queued before the task because the question is asked while ExecText is running.
  // Answering No makes ExecText give up with EAbort.
  toolkit->QueueAnswer(mrNo);
  EXPECT_THROW(ResourceDescriptionTask(session)->ExecText(), EAbort);
  // Comparing the whole list also shows that the question was asked exactly once.
  EXPECT_EQ(Questions(), std::vector<std::string>{kLostConnectionQuestion});
  // The server is gone, so the session is closed with false, unlike the Close(true) that is
  // followed by a counted logout elsewhere. It must still end up inactive.
  session.Close(false);
  EXPECT_FALSE(session.Active());
}

TEST_F(CorbaSessionTest, SecondServerAnswersWhenTheFirstIsDown) {
  StartServer({});
  // Nothing listens on port 1 of loopback.
  ConnectCorba(session, "Server=127.0.0.1:1;" + Address() + "\r\n");
  session.OpenNoBody();
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(server->Count("SESSIONPROVIDER.login"), 1);
  session.Close(true);
}

TEST_F(CorbaSessionTest, NoAnsweringServerFailsTheLoginAsALostConnection) {
  ConnectCorba(session, "Server=127.0.0.1:1\r\n");
  try {
    session.OpenNoBody();
    FAIL() << "the login must fail";
  } catch (const ENError& error) {
    // With one address and no answer there is nothing to fall back on: the login raises the same
    // code as a connection lost later.
    EXPECT_EQ(error.Code(), E_ABORT);
  }
  EXPECT_FALSE(session.Active());
}

TEST_F(CorbaSessionTest, BusyPortIsRefusedWithAClearError) {
  StartServer({});
  const std::string errors = (folder / "second.err");
  // The second process asks for the very address the first one holds. Its error text goes to a
  // file, where it can be read after the process has ended.
  const std::string command =
      kAppServer + " --corba-listen " + Address() + " 2>" + errors + " >/dev/null";
  // std::system waits for the command, so the second server has to give up by itself for the test
  // to go on.
  const int status = std::system(command.c_str());
  // WEXITSTATUS has a meaning only for a process that exited normally, so that is asserted first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(ReadFile(errors).find("Cannot listen for CORBA on " + Address()), std::string::npos)
      << ReadFile(errors);
}

}  // namespace
