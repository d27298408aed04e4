/*
 * Tests TfxHTTPConnection, which turns job calls into HTTP posts and replies into text, numbers or
 * errors. Most tests build it from settings text, point it at a recording loopback server and run
 * once per back end name. They cover the two request forms, url-encoded and binary, the
 * compression of large bodies and marked replies, and which failures count as a lost connection.
 * The rest check error statuses, several threads sharing one object, and how the settings choose
 * the proxy and the back end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/Compression.h"
#include "common/IniFile.h"
#include "jobs/NError.h"
#include "server/HTTPClient.h"
#include "server/HTTPLib_Indy.h"
#include "server/NServerConn.Http.h"
#include "tests/support/LoopbackServer.h"

namespace {

// The content type that marks a form request; the thread tests use it to tell the two request
// forms apart.
constexpr char kFormType[] = "application/x-www-form-urlencoded;charset=utf-8";
// The connection puts two carriage returns and the cause after this text, so the tests compare
// just the beginning of a message.
constexpr char kNoConnection[] = "Нет соединения с сервером приложений.";

// A settings object that points the transport at `url` with back end `lib`.
IniFile Settings(const std::string& url, const std::string& lib,
                 const std::string& extra = std::string()) {
  return IniFile::FromText("[SERVER]\nServerMode=HTTP\n[HTTP]\nURL=" + url + "\nHttpLib=" + lib +
                           "\n" + extra);
}

// A task text of exactly `size` UTF-8 bytes, Cyrillic included.
std::string TaskOfSize(size_t size) {
  // This beginning is 26 bytes long, as each of the six Cyrillic letters takes two. A size of 26
  // or more therefore cuts no letter in half.
  std::string task = "<TASK name=\"Привет\">";
  while (task.size() < size) task += "x";
  // The element is left unclosed, which does no harm here, as the transport sends a task without
  // parsing it.
  task.resize(size);
  return task;
}

class HttpConnectionTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The settings object is gone when the constructor ends, so the connection has to read what it
  // needs while it is being made. The server is a member and already running, so its address can
  // be used here.
  HttpConnectionTest() {
    const IniFile settings = Settings(FServer.Url("/app"), GetParam());
    FConnection = std::make_shared<TfxHTTPConnection>(&settings);
  }

  // ASSERT macros work only in functions returning void, so this one records the failure and hands
  // back an empty record, which spares the caller an out-of-range index.
  RecordedRequest OnlyRequest() {
    const auto requests = FServer.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? RecordedRequest{} : requests[0];
  }

  // Replaces the handler, so a test may call it again to change the answer. The lambda keeps its
  // own copy of the body.
  void Answer(std::string body) {
    FServer.SetHandler([body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "text/plain");
    });
  }

  NoEnvironmentProxy FNoProxy;
  LoopbackServer FServer;
  std::shared_ptr<TfxHTTPConnection> FConnection;
};

TEST_P(HttpConnectionTest, ReadsAddressAndModeFromTheSettings) {
  EXPECT_EQ(FConnection->URL(), FServer.Url("/app"));
  EXPECT_EQ(FConnection->GetConnectionMode(), "HTTP");
  // Zero is the session number before SetSessionID, and it is sent as it is.
  EXPECT_EQ(FConnection->SessionID(), 0);
  EXPECT_EQ(FConnection->HTTP()->GetProxyServer(), "");
}

// One connection call and the exact form body it has to produce.
struct FormCase {
  std::string name;
  std::function<void(TfxHTTPConnection&)> call;
  std::string body;
};

// Names such as job_id stay raw, but values are escaped down to "_" and "-": -3 becomes %2D3. A
// space becomes %20, not "+".
TEST_P(HttpConnectionTest, FormRequestsCarryMethodSessionAndOwnParameters) {
  const std::vector<FormCase> cases = {
      {"status", [](TfxHTTPConnection& c) { c.GetJobStatus(42); },
       "method=job%5Fget%5Fstatus&sessionid=15&job_id=42"},
      {"fetch", [](TfxHTTPConnection& c) { c.FetchJob(7); },
       "method=job%5Ffetch&sessionid=15&job_id=7"},
      {"cancel", [](TfxHTTPConnection& c) { c.CancelJob(-3); },
       "method=job%5Fcancel&sessionid=15&job_id=%2D3"},
      {"metadata", [](TfxHTTPConnection& c) { c.GetMetadata("My Provider"); },
       "method=get%5Fmetadata&sessionid=15&provider_name=My%20Provider"},
      {"start", [](TfxHTTPConnection& c) { c.StartJob("<T a=\"1\"/>"); },
       "method=job%5Fstart&sessionid=15&task=%3CT%20a%3D%221%22%2F%3E"},
      {"process", [](TfxHTTPConnection& c) { c.ProcessJob("<T/>", false); },
       "method=job%5Fprocess&sessionid=15&task=%3CT%2F%3E"},
  };
  // One reply serves the whole list: StartJob needs the job_id attribute and CancelJob needs ok,
  // and each throws without its own.
  Answer("<R job_id=\"1\" ok=\"1\"/>");
  FConnection->SetSessionID(15);
  for (const FormCase& c : cases) c.call(*FConnection);

  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(requests[i].Method, "POST");
    EXPECT_EQ(requests[i].Path, "/app");
    EXPECT_EQ(requests[i].Header("Content-Type"), kFormType);
    EXPECT_EQ(requests[i].Body, cases[i].body);
    // A form carries method and session in its body alone; the headers of those names belong to
    // the binary form.
    EXPECT_FALSE(requests[i].HasHeader("method"));
    EXPECT_FALSE(requests[i].HasHeader("sessionid"));
  }
}

// ASCII marks are escaped while the Cyrillic bytes go raw. "+" must become %2B, since a form
// decoder would read a raw one as a space.
TEST_P(HttpConnectionTest, UncompressedTaskIsEscapedWithCyrillicRawInUtf8) {
  Answer("done");
  const std::string task = "<A b=\"1 & 2\">Привет + мир</A>";
  EXPECT_EQ(FConnection->ProcessJob(task, false), "done");
  const RecordedRequest got = OnlyRequest();
  EXPECT_EQ(got.Body,
            "method=job%5Fprocess&sessionid=0&task="
            "%3CA%20b%3D%221%20%26%202%22%3EПривет%20%2B%20мир%3C%2FA%3E");
  // A form decoder gets the task back unchanged.
  EXPECT_EQ(got.FormField("task"), task);
}

// The second argument selects the binary form, but a small body still goes out as plain text: this
// task has 25 bytes, far below the limit tested next.
TEST_P(HttpConnectionTest, CompressedFormIsABinaryRequestWithItsOwnTwoHeaders) {
  Answer("reply");
  FConnection->SetSessionID(9001);
  const std::string task = "<TASK>Задача</TASK>";
  EXPECT_EQ(FConnection->ProcessJob(task, true), "reply");
  const RecordedRequest got = OnlyRequest();
  EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got.Header("method"), "job_process");
  EXPECT_EQ(got.Header("sessionid"), "9001");
  EXPECT_EQ(got.Body, task);
}

// The limit is inclusive: 8192 bytes are sent as they are, and 8193 are packed. It counts bytes,
// not characters.
TEST_P(HttpConnectionTest, BodiesAbove8192BytesAreSentCompressed) {
  Answer("ok");
  const std::string exact = TaskOfSize(8192);
  const std::string above = TaskOfSize(8193);
  FConnection->ProcessJob(exact, true);
  FConnection->ProcessJob(above, true);
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Body, exact);

  const std::string& packed = requests[1].Body;
  ASSERT_GT(packed.size(), 16u);
  EXPECT_LT(packed.size(), above.size());
  // Six bytes of marker and the ten of the gzip header. The header's time field is zero, so it
  // does not vary from one call to the next.
  EXPECT_EQ(packed.substr(0, 16), std::string("gzipv2\x1F\x8B\x08\0\0\0\0\0\0\0", 16));
  // The 6 skips the marker in front of the gzip data.
  EXPECT_EQ(GZipDecompress(packed, 6), above);
}

// The marker in the reply alone decides about unpacking, so a form request gets a packed reply
// unpacked too. The answer is even declared as text/plain.
TEST_P(HttpConnectionTest, MarkedRepliesAreUnpackedWhateverTheRequestForm) {
  const std::string text = "<RESULT>" + std::string(20000, 'r') + "Ответ</RESULT>";
  Answer(GZipCompress(text, "gzipv2"));
  EXPECT_EQ(FConnection->FetchJob(1), text);
  EXPECT_EQ(FConnection->ProcessJob("<T/>", false), text);
  EXPECT_EQ(FConnection->ProcessJob("<T/>", true), text);
  const TNServerData status = FConnection->GetJobStatus(1);
  ASSERT_TRUE(status.IsText());
  EXPECT_EQ(status.Value.ToString(), text);
}

// The marker is compared with case, so this text is passed on untouched.
TEST_P(HttpConnectionTest, UnmarkedRepliesAreTakenAsTheyAre) {
  Answer("GZIPV2 is not the marker");
  EXPECT_EQ(FConnection->FetchJob(1), "GZIPV2 is not the marker");
}

TEST_P(HttpConnectionTest, DamagedCompressedReplyIsADataError) {
  std::string packed = GZipCompress("some reply text", "gzipv2");
  // Gzip ends with four bytes of CRC-32 and four of length, so the sixth byte from the end lies in
  // the CRC. XOR with a nonzero value is certain to change it.
  packed[packed.size() - 6] ^= 0x55;  // the CRC-32 of the trailer
  Answer(packed);
  try {
    FConnection->FetchJob(1);
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "data error");
  }
}

// Only the first gzip member is read, and what follows it is ignored. Spaces and line ends are cut
// from the end of the unpacked text, which is why `first` is expected without its final "\r\n".
TEST_P(HttpConnectionTest, MarkedRepliesWithMoreMembersExtraBytesOrWrongSizes) {
  const std::string first = "<RESULT>" + std::string(30000, 'a') + "</RESULT>\r\n";
  const std::string second = "<RESULT>" + std::string(90000, 'b') + "</RESULT>";
  const std::string firstMember = GZipCompress(first);
  // Alters the lowest byte of ISIZE, the little-endian length in the last four bytes. `first` has
  // 30019 bytes, 0x7543, so 0x7f claims 30079 and 0x01 claims 29953. The member is passed by
  // value, so the original stays whole.
  auto withSize = [](std::string member, char lowByte) {
    member[member.size() - 4] = lowByte;
    return member;
  };
  struct Case {
    const char* name;
    std::string reply;
    // Replies shorter than the marker, such as "gzip" or nothing, are plain text; the marker with
    // no data after it is an error.
    std::optional<std::string> text;  // none: "data error"
  } cases[] = {
      {"two members", "gzipv2" + firstMember + GZipCompress(second),
       first.substr(0, first.size() - 2)},
      {"bytes after the member", "gzipv2" + firstMember + "\x01\x02\x03\x7f",
       first.substr(0, first.size() - 2)},
      {"an empty member", "gzipv2" + GZipCompress(""), ""},
      {"only spaces and line ends", "gzipv2" + GZipCompress(" \r\n \r\n"), ""},
      {"ISIZE too large", "gzipv2" + withSize(firstMember, '\x7f'), std::nullopt},
      {"ISIZE too small", "gzipv2" + withSize(firstMember, '\x01'), std::nullopt},
      {"the marker alone", "gzipv2", std::nullopt},
      {"an empty reply", "", ""},
      {"a short plain reply", "gzip", "gzip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.reply);
    for (bool compress : {false, true}) {
      try {
        const std::string text = FConnection->ProcessJob("<T/>", compress);
        // Compared as optionals, so a case that should have thrown fails here if it returns text,
        // even an empty one.
        EXPECT_EQ(std::optional<std::string>(text), c.text);
      } catch (const EZDecompressionError& error) {
        EXPECT_FALSE(c.text.has_value()) << error.Message();
        EXPECT_EQ(error.Message(), "data error");
      }
    }
  }
}

// A missing job_id is a format error and one that is not a number a conversion error, so callers
// do not get a made-up job number.
TEST_P(HttpConnectionTest, StartJobReadsTheJobNumber) {
  Answer("<JOB job_id=\"314\" state=\"started\"/>");
  EXPECT_EQ(FConnection->StartJob("<T/>"), 314);

  Answer("<JOB state=\"started\"/>");
  try {
    FConnection->StartJob("<T/>");
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "XMLPr.ExtractVal:\rXML format error!");
  }
  Answer("<JOB job_id=\"abc\"/>");
  EXPECT_THROW(FConnection->StartJob("<T/>"), EConvertError);
}

// The rule is "above zero", not "nonzero": 2 counts as success and -1 does not. A reply without
// the attribute throws and is not read as false.
TEST_P(HttpConnectionTest, CancelJobIsTrueOnlyForAPositiveOk) {
  struct Case {
    std::string reply;
    bool expected;
  };
  for (const Case& c : {Case{"<R ok=\"1\"/>", true}, Case{"<R ok=\"0\"/>", false},
                        Case{"<R ok=\"-1\"/>", false}, Case{"<R ok=\"2\"/>", true}}) {
    Answer(c.reply);
    EXPECT_EQ(FConnection->CancelJob(5), c.expected) << c.reply;
  }
  Answer("<R/>");
  EXPECT_THROW(FConnection->CancelJob(5), Exception);
}

TEST_P(HttpConnectionTest, SessionIdentifierIsSentUntilDisconnect) {
  Answer("<R/>");
  // Too large for 32 bits, so a narrower type anywhere on the way would show.
  FConnection->SetSessionID(1234567890123);
  FConnection->FetchJob(1);
  FConnection->ProcessJob("<T/>", true);
  // Sets the number back to 0 and sends nothing itself, as the three recorded requests are those
  // of the other calls.
  FConnection->Disconnect();
  FConnection->FetchJob(1);
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].FormField("sessionid"), "1234567890123");
  EXPECT_EQ(requests[1].Header("sessionid"), "1234567890123");
  EXPECT_EQ(requests[2].FormField("sessionid"), "0");
}

TEST_P(HttpConnectionTest, RefusedConnectionBecomesTheLostConnectionError) {
  const IniFile settings =
      Settings("http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/app", GetParam());
  TfxHTTPConnection connection(&settings);
  connection.SetSessionID(77);
  // Both request forms have to turn the back end's error into the same ENError.
  for (const bool binary : {true, false}) {
    try {
      connection.ProcessJob("<T/>", binary);
      FAIL() << "a closed port answered";
    } catch (const ENError& error) {
      const std::string prefix = std::string(kNoConnection) + "\r\r";
      EXPECT_EQ(error.Message().substr(0, prefix.size()), prefix);
      // The text must go on after the prefix, so that the cause is not lost.
      EXPECT_GT(error.Message().size(), prefix.size());
      EXPECT_EQ(error.Code(), E_ABORT);
      EXPECT_TRUE(error.IsServerConnectionInvalid());
    }
  }
  // A failed request changes nothing.
  EXPECT_EQ(connection.SessionID(), 77);
}

TEST_P(HttpConnectionTest, AnswerBrokenOffBecomesTheLostConnectionError) {
  FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
    // Announces 100 bytes and delivers four, so the client can tell that the answer is incomplete.
    response.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
      sink.write("job_", 4);
      return false;  // closes the connection before the rest
    });
  });
  try {
    FConnection->FetchJob(1);
    FAIL() << "a broken answer was taken";
  } catch (const ENError& error) {
    EXPECT_EQ(error.Message().rfind(std::string(kNoConnection) + "\r\r", 0), 0u) << error.Message();
    EXPECT_EQ(error.Code(), E_ABORT);
  }
}

// 502 and 504 are a gateway's way of saying that the server behind it failed or did not answer, so
// they count as a lost connection. 500 and 503 are answers in their own right and must give
// another error.
TEST_P(HttpConnectionTest, GatewayLosingTheServerBecomesTheLostConnectionError) {
  struct Case {
    int status;
    bool lost;  // the lost-connection error, else another
  };
  for (const Case& c : {Case{502, true}, Case{504, true}, Case{503, false}, Case{500, false}}) {
    SCOPED_TRACE(c.status);
    FServer.SetHandler([&](const httplib::Request&, httplib::Response& response) {
      response.status = c.status;
      response.set_content("gateway page", "text/html");
    });
    for (const bool binary : {true, false}) {
      try {
        FConnection->ProcessJob("<T/>", binary);
        FAIL() << "an error status was taken for an answer";
      } catch (const ENError& error) {
        EXPECT_TRUE(c.lost) << error.Message();
        EXPECT_EQ(error.Message().rfind(std::string(kNoConnection) + "\r\r", 0), 0u);
        EXPECT_EQ(error.Code(), E_ABORT);
      } catch (const std::exception& error) {
        EXPECT_FALSE(c.lost) << error.what();
      }
    }
  }
}

// Making the connection with an empty address is allowed; the failure comes with the first
// request.
TEST_P(HttpConnectionTest, EmptyUrlFailsInTheBackEnd) {
  const IniFile settings = Settings("", GetParam());
  TfxHTTPConnection connection(&settings);
  EXPECT_ANY_THROW(connection.FetchJob(1));
}

// GoogleTest does not accept an empty test name, so the empty setting, which picks the default
// back end, is shown as "Default".
INSTANTIATE_TEST_SUITE_P(BackEnds, HttpConnectionTest, ::testing::Values("", "INDY", "WinHttp"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("Default") : info.param;
                         });

// A back end that keeps the bodies it is given and answers "ok".
class RecordingLib : public IfxHttpLib {
 public:
  // A fixed 200 answer, so that the connection takes it as a success and reads "ok" from the
  // stream.
  class Response : public IfxHttpResponse {
   public:
    std::istream& GetDocument() override { return FDocument; }
    const TfxHttpHeaders& GetHeaders() override { return FHeaders; }
    std::string GetCookies() override { return {}; }
    int GetStatusCode() override { return 200; }
    std::string GetStatusText() override { return "OK"; }

   private:
    TfxHttpHeaders FHeaders;
    std::istringstream FDocument{"ok"};
  };

  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) override {
    // Just the body is kept, which is what the test below compares.
    Bodies.push_back(params.URLData);
    return std::make_shared<Response>();
  }
  // Claims no kind for an error, so the connection would not take one from here for a lost server.
  bool SameError(const std::exception&, int) override { return false; }

  std::vector<std::string> Bodies;
};

TEST(HttpConnectionFormTest, LargeFormTasksStayUncompressed) {
  auto lib = std::make_shared<RecordingLib>();
  // This constructor takes a ready request object and the address, so no settings are read. The
  // host is not contacted, because the back end above opens no connection.
  TfxHTTPConnection connection(NewHttpRequest(lib), "http://server/app");
  // Above the 8192-byte limit, to show that the limit applies to the binary form alone. The form
  // body is the escaped task, whatever its length.
  const std::string task = TaskOfSize(9000);
  EXPECT_EQ(connection.ProcessJob(task, false), "ok");
  ASSERT_EQ(lib->Bodies.size(), 1u);
  EXPECT_EQ(lib->Bodies[0], "method=job%5Fprocess&sessionid=0&task=" + URLEncode(task));
}

// ---------------------------------------------------------------- error statuses

class HttpConnectionStatusTest : public ::testing::Test {
 protected:
  // Both paths give an error status with a body, so the tests can check that the message comes
  // from the status and not from "error details".
  void SetUp() override {
    FServer.SetHandler([](const httplib::Request& request, httplib::Response& response) {
      if (request.path == "/missing") {
        response.status = 404;
      } else {
        response.status = 500;
      }
      response.set_content("error details", "text/plain");
    });
  }
  NoEnvironmentProxy FNoProxy;
  LoopbackServer FServer;
};

TEST_F(HttpConnectionStatusTest, PerCallBackEndFailsWithTheStatusText) {
  const IniFile settings = Settings(FServer.Url("/app"), "winhttp");
  TfxHTTPConnection connection(&settings);
  try {
    connection.FetchJob(1);
    FAIL();
  } catch (const ENError& error) {
    FAIL() << error.Message();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Internal Server Error");
  }
}

// The back end's own exception passes through the connection with its type and message unchanged.
TEST_F(HttpConnectionStatusTest, ReusingBackEndFailsWithTheStatusLine) {
  const IniFile settings = Settings(FServer.Url("/missing"), "");
  TfxHTTPConnection connection(&settings);
  try {
    connection.ProcessJob("<T/>", true);
    FAIL();
  } catch (const EHttpProtocolError& error) {
    EXPECT_EQ(error.Message(), "HTTP/1.1 404 Not Found");
  }
}

// HTTP counts 202 as success, but its body is not a job reply here, so FetchJob must throw and not
// return "accepted".
TEST_F(HttpConnectionStatusTest, SuccessStatusOtherThan200IsAnError) {
  FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.status = 202;
    response.set_content("accepted", "text/plain");
  });
  for (const std::string lib : {"indy", "winhttp"}) {
    const IniFile settings = Settings(FServer.Url("/app"), lib);
    TfxHTTPConnection connection(&settings);
    try {
      connection.FetchJob(1);
      FAIL() << lib;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), lib == "indy" ? "HTTP/1.1 202 Accepted" : "Accepted");
    }
  }
}

// ---------------------------------------------------------------- threads

TEST(HttpConnectionThreadsTest, ConcurrentRequestsCarryOnlyTheirOwnHeaders) {
  NoEnvironmentProxy noProxy;
  LoopbackServer server;
  for (const std::string lib : {"indy", "winhttp"}) {
    SCOPED_TRACE(lib);
    // The server and its record are shared by both rounds, so the second one has to skip the
    // requests of the first.
    const size_t before = server.RequestCount();
    const IniFile settings = Settings(server.Url("/app"), lib);
    TfxHTTPConnection connection(&settings);
    connection.SetSessionID(555);
    constexpr int kThreads = 6;
    constexpr int kRounds = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          try {
            // Neighbouring threads use different forms in the same round, which mixes the two on
            // one connection object. A header kept there between calls would then turn up in a
            // form request.
            if ((t + round) % 2 == 0) {
              connection.ProcessJob("<T n=\"" + std::to_string(t) + "\"/>", true);
            } else {
              connection.GetJobStatus(t);
            }
          } catch (...) {
            ++failures;
          }
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size() - before, static_cast<size_t>(kThreads * kRounds));
    int binary = 0;
    for (size_t i = before; i < requests.size(); ++i) {
      const RecordedRequest& got = requests[i];
      int methodHeaders = 0;
      int sessionHeaders = 0;
      // Counted and not just looked up, so that a header sent twice is noticed as well.
      for (const auto& header : got.Headers) {
        if (header.first == "method") ++methodHeaders;
        if (header.first == "sessionid") ++sessionHeaders;
      }
      if (got.Header("Content-Type") == "application/octet-stream") {
        ++binary;
        EXPECT_EQ(methodHeaders, 1);
        EXPECT_EQ(sessionHeaders, 1);
        EXPECT_EQ(got.Header("sessionid"), "555");
      } else {
        EXPECT_EQ(methodHeaders, 0) << got.Body;
        EXPECT_EQ(sessionHeaders, 0) << got.Body;
        // FormField undoes the escaping: the body itself holds job%5Fget%5Fstatus.
        EXPECT_EQ(got.FormField("method"), "job_get_status");
      }
    }
    // With 6 threads of 8 rounds, 48 requests, each thread sends the binary form in half of its
    // rounds: 24.
    EXPECT_EQ(binary, kThreads * kRounds / 2);
  }
}

// Here the threads share one request object, a layer below the connection, and per-call headers
// are passed as an argument to Post.
TEST(HttpRequestThreadsTest, PerRequestHeadersNeverCrossBetweenThreads) {
  NoEnvironmentProxy noProxy;
  LoopbackServer server;
  const IfxHttpRequestPtr request = NewHttpRequest(NewIndyHttpLib());
  constexpr int kThreads = 8;
  constexpr int kRounds = 10;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string id = std::to_string(t) + "-" + std::to_string(round);
        IfxHttpResponsePtr response;
        // Rounds 0, 3, 6 and 9 send a form, so each thread makes 4 form requests and 6 with a
        // header of their own, 80 requests in total.
        if (round % 3 == 0) {
          request->PostForm(server.Url(), "id=" + id, "", response);
        } else {
          // The id is both the body and the header value, so the check below can match them
          // without knowing which thread sent the request.
          const TfxHeaderLines own = {"X-Request=" + id};
          request->Post(server.Url(), id, "", response, &own);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), static_cast<size_t>(kThreads * kRounds));
  for (const RecordedRequest& got : requests) {
    if (got.Header("Content-Type") == kFormType) {
      EXPECT_FALSE(got.HasHeader("X-Request")) << got.Body;
    } else {
      EXPECT_EQ(got.Header("X-Request"), got.Body);
    }
  }
}

// ---------------------------------------------------------------- proxy settings

struct ProxySetupCase {
  std::string name;
  std::string enable, server, port, authentication;
  // Without a value the variable is left unset, which is not the same as set to an empty text.
  std::optional<std::string> environment;  // http_proxy
  std::string expectServer, expectPort;
  bool expectAutoAuth;
  bool expectCredentials;
};

class SetupProxyTest : public ::testing::TestWithParam<ProxySetupCase> {};

TEST_P(SetupProxyTest, FollowsTheSettingsRules) {
  const ProxySetupCase& c = GetParam();
  // Must come before the override below: destruction runs in reverse, so the case's variable is
  // undone first.
  NoEnvironmentProxy clean;
  EnvOverride environment("http_proxy", c.environment);
  const IniFile settings = IniFile::FromText(
      "[HTTP]\nURL=http://127.0.0.1:1/\nProxyEnable=" + c.enable + "\nProxyServer=" + c.server +
      "\nProxyPort=" + c.port + "\nProxyAuthentication=" + c.authentication +
      "\nProxyUser=someone\nProxyPassword=p@ss\n");
  TfxHTTPConnection connection(&settings);
  IfxHttpRequest& http = *connection.HTTP();
  EXPECT_EQ(http.GetProxyServer(), c.expectServer);
  EXPECT_EQ(http.GetProxyPort(), c.expectPort);
  EXPECT_EQ(http.GetProxyAutoAuth(), c.expectAutoAuth);
  // The settings hold a user and a password in every case, so empty values here mean that the
  // connection chose not to pass them on.
  EXPECT_EQ(http.GetProxyUserName(), c.expectCredentials ? "someone" : "");
  EXPECT_EQ(http.GetProxyPassword(), c.expectCredentials ? "p@ss" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, SetupProxyTest,
    ::testing::Values(ProxySetupCase{"EnabledWithServer", "TRUE", "proxy", "3128", "", std::nullopt,
                                     "proxy", "3128", true, false},
                      ProxySetupCase{"EnabledLowerCase", "true", "proxy", "81", "AUTO",
                                     std::nullopt, "proxy", "81", true, false},
                      ProxySetupCase{"EnabledTakesSystemProxy", "TRUE", "", "", "",
                                     "http://sys:8080/", "sys", "8080", true, false},
                      ProxySetupCase{"EnabledWithoutAnyProxy", "TRUE", "", "", "", std::nullopt, "",
                                     "", true, false},
                      ProxySetupCase{"EmptyWithServer", "", "proxy", "", "manual", std::nullopt,
                                     "proxy", "", false, true},
                      ProxySetupCase{"EmptyWithoutServer", "", "", "", "", "http://sys:8080/", "",
                                     "", false, false},
                      ProxySetupCase{"FalseIgnoresServer", "FALSE", "proxy", "3128", "",
                                     "http://sys:8080/", "", "", false, false},
                      ProxySetupCase{"OtherWordIgnoresServer", "yes", "proxy", "3128", "TRUE",
                                     std::nullopt, "", "", false, false},
                      ProxySetupCase{"ExplicitSignInTrue", "TRUE", "proxy", "1", "True",
                                     std::nullopt, "proxy", "1", false, true},
                      ProxySetupCase{"ExplicitSignInManual", "TRUE", "proxy", "1", "MANUAL",
                                     std::nullopt, "proxy", "1", false, true},
                      ProxySetupCase{"UnknownSignInSetsNothing", "TRUE", "proxy", "1", "NTLM",
                                     std::nullopt, "proxy", "1", false, false}),
    [](const ::testing::TestParamInfo<ProxySetupCase>& info) { return info.param.name; });

TEST(HttpConnectionSettingsTest, BackEndIsChosenByHttpLib) {
  NoEnvironmentProxy noProxy;
  LoopbackServer server;
  // 503 suits this test, as it does not become the lost-connection error and each back end words
  // it differently.
  server.SetHandler(
      [](const httplib::Request&, httplib::Response& response) { response.status = 503; });
  // Only the reusing back end raises its own error with the whole status line.
  for (const auto& [lib, reusing] : std::vector<std::pair<std::string, bool>>{{"", true},
                                                                              {"INDY", true},
                                                                              {"anything", true},
                                                                              {"WINHTTP", false},
                                                                              {"winhttp", false}}) {
    const IniFile settings = Settings(server.Url(), lib);
    TfxHTTPConnection connection(&settings);
    try {
      connection.FetchJob(1);
      FAIL() << lib;
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(),
                reusing ? "HTTP/1.1 503 Service Unavailable" : "Service Unavailable")
          << lib;
    }
  }
}

}  // namespace
