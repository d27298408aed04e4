/*
 * Runs two HTTP back ends against a loopback server that records what reaches it. A test fills in
 * request parameters, passes them to DoRequest, then checks both the response or exception and the
 * request as the server saw it. The behaviour the back ends share is written once and run for both
 * through a test parameter. Two further fixtures hold what differs: one back end raises error
 * statuses and keeps connections for reuse, the other returns error statuses as responses and
 * connects anew per call.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "common/TextUtils.h"
#include "platform/Errors.h"
#include "server/HTTPClient.h"
#include "server/HTTPLib_Indy.h"
#include "server/HTTPLib_WinHttp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestCertificates.h"

namespace {

// A test parameter: `create` makes a fresh back end, so a test does not inherit connections from
// another one.
struct BackEnd {
  std::string name;
  std::function<IfxHttpLibPtr()> create;
};

// The result ends the test's full name, as in BothBackEnds/HttpBackEndTest.GetSendsNoBody/Indy, so
// a name may hold only letters, digits and underscores and must differ from the others.
std::string BackEndName(const ::testing::TestParamInfo<BackEnd>& info) { return info.param.name; }

// The name is also compared in ProxyWithoutAPortIsAskedOnPort80 to choose an address.
const BackEnd kIndy{"Indy", NewIndyHttpLib};
const BackEnd kWinHttp{"WinHttp", NewWinHttpLib};

// Sets just the method and the address; a test then changes the fields it is about, and the rest
// stay as InitRequestParams leaves them.
TfxHttpRequestParams Params(const std::string& method, const std::string& url) {
  return InitRequestParams(method, url);
}

// Behaviour both back ends share.
class HttpBackEndTest : public ::testing::TestWithParam<BackEnd> {
 protected:
  // Members are built in this order and destroyed in reverse, so this one is in place before the
  // server and the back end exist and outlives both.
  NoEnvironmentProxy FNoProxy;
  LoopbackServer FServer;
  // GoogleTest sets the parameter before it constructs the fixture, so GetParam() may be used in a
  // member initialiser.
  IfxHttpLibPtr FLib = GetParam().create();
};

TEST_P(HttpBackEndTest, PostSendsBodyContentTypeCookiesAndCustomHeadersAsGiven) {
  FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
    // The length is given because the text holds a NUL: 5 + 1 + 5 = 11 bytes. Without it the
    // string would end after "reply".
    response.set_content(std::string("reply\0bytes", 11), "application/octet-stream");
  });
  const std::string body("\x01\x00binary\xFF", 9);
  // Each entry is "name=value" and becomes one header: "sessionid=15" arrives as the header
  // sessionid with the value 15. Spaces within a value are kept.
  const TfxHeaderLines headers = {"method=job_process", "sessionid=15", "X-Spaced=a b"};
  TfxHttpRequestParams params = Params("POST", FServer.Url("/app"));
  params.URLData = body;
  params.ContentType = "application/octet-stream";
  params.CustomHeaders = &headers;
  params.Cookies = "a=1";
  const IfxHttpResponsePtr response = FLib->DoRequest(params);

  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(ReadResponseBody(*response), std::string("reply\0bytes", 11));
  // The stored value keeps the space that follows the colon on the wire, so code that compares
  // header values has to trim them or expect it.
  EXPECT_EQ(response->GetHeaders().Values("Content-Type"), " application/octet-stream");

  // Held in a local variable, so that the reference taken from it below stays valid.
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& got = requests[0];
  EXPECT_EQ(got.Method, "POST");
  EXPECT_EQ(got.Path, "/app");
  EXPECT_EQ(got.Body, body);
  EXPECT_EQ(got.Header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(got.Header("method"), "job_process");
  EXPECT_EQ(got.Header("sessionid"), "15");
  EXPECT_EQ(got.Header("X-Spaced"), "a b");
  EXPECT_EQ(got.Header("Cookie"), "a=1");
  // An Expect header would ask the server for a go-ahead before the body is sent; the request must
  // go out in one piece.
  EXPECT_FALSE(got.HasHeader("Expect"));
}

// With no content type given, the back end must leave the header out and not put in a default of
// its own.
TEST_P(HttpBackEndTest, PostWithoutContentTypeSendsNone) {
  TfxHttpRequestParams params = Params("POST", FServer.Url());
  params.URLData = "x=1";
  FLib->DoRequest(params);
  ASSERT_EQ(FServer.RequestCount(), 1u);
  EXPECT_FALSE(FServer.Requests()[0].HasHeader("Content-Type"));
}

TEST_P(HttpBackEndTest, GetSendsNoBody) {
  const IfxHttpResponsePtr response = FLib->DoRequest(Params("GET", FServer.Url("/file")));
  // "ok" is what the server answers while no handler is set.
  EXPECT_EQ(ReadResponseBody(*response), "ok");
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "GET");
  EXPECT_EQ(requests[0].Body, "");
}

// Following redirects is the work of TfxHttpRequest, one layer up, so a back end has to hand the
// 302 back. The count of one request shows that /elsewhere was not asked for.
TEST_P(HttpBackEndTest, RedirectAnswersComeBackUnfollowed) {
  FServer.SetHandler([this](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", FServer.Url("/elsewhere"));
  });
  const IfxHttpResponsePtr response = FLib->DoRequest(Params("POST", FServer.Url("/start")));
  EXPECT_EQ(response->GetStatusCode(), 302);
  EXPECT_EQ(Trim(response->GetHeaders().Values("Location")), FServer.Url("/elsewhere"));
  EXPECT_EQ(FServer.RequestCount(), 1u);
}

TEST_P(HttpBackEndTest, RequestObjectFollowsFourRedirectsAndGivesUpOnTheFifth) {
  // /hop/N redirects to /hop/N-1; /hop/0 answers.
  FServer.SetHandler([this](const httplib::Request& request, httplib::Response& response) {
    // "/hop/" is five characters long, so "/hop/4" gives 4.
    const int n = std::stoi(request.path.substr(5));
    if (n == 0) {
      response.set_content("arrived:" + request.body, "text/plain");
    } else {
      response.status = 302;
      response.set_header("Location", FServer.Url("/hop/" + std::to_string(n - 1)));
    }
  });
  TfxHttpRequest request(FLib);
  std::string text;
  // The path is /hop/4, 3, 2, 1, 0: four redirects, which makes five requests with the first.
  ASSERT_TRUE(request.PostFormText(FServer.Url("/hop/4"), "a=%20b", text));
  EXPECT_EQ(text, "arrived:a=%20b");
  auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 5u);
  // Each hop repeats the method, the body and the content type. A 302 does not turn the POST into
  // a GET here, so a form survives the redirects.
  for (const RecordedRequest& got : requests) {
    EXPECT_EQ(got.Method, "POST");
    EXPECT_EQ(got.Body, "a=%20b");
    EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded;charset=utf-8");
  }

  // A marker value: on failure the caller's text must be left alone.
  text = "unchanged";
  EXPECT_FALSE(request.PostFormText(FServer.Url("/hop/5"), "b=1", text));
  EXPECT_EQ(text, "unchanged");
  // Five requests from the first call and five from this one, /hop/5 down to /hop/1. The answer of
  // /hop/1 is the fifth redirect, where the object gives up, so /hop/0 is not reached.
  EXPECT_EQ(FServer.RequestCount(), 10u);
  EXPECT_EQ(FServer.Requests().back().Path, "/hop/1");
}

// An https server that redirects to plain http: the request object refuses
// to go on, and the plain server hears nothing, login text or otherwise.
TEST_P(HttpBackEndTest, RequestObjectRefusesARedirectFromHttpsToHttp) {
  // Skipping has to come before the serving thread is started, as GTEST_SKIP returns from the test
  // at once.
  if (!TestCertificates::Available()) GTEST_SKIP() << "no openssl program";
  test_support::ScratchFolder keys;
  const TestCertificates certificates = TestCertificates::Make(keys.Path());
  httplib::SSLServer https(certificates.serverPem.c_str(), certificates.serverKey.c_str());
  https.Post("/login", [this](const httplib::Request&, httplib::Response& response) {
    response.status = 302;
    response.set_header("Location", FServer.Url("/login"));
  });
  // Binding comes before the thread starts, so the port number is known when the address is put
  // together below.
  const int port = https.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { https.listen_after_bind(); });

  TfxHttpRequest request(FLib);
  // Gives the client the CA made for this test, so that it can check the https server's
  // certificate.
  request.SetCAFile(certificates.caPem);
  std::string text;
  try {
    request.PostFormText("https://127.0.0.1:" + std::to_string(port) + "/login", "password=x",
                         text);
    // ADD_FAILURE and not FAIL: FAIL would return with the thread still joinable, and destroying a
    // joinable std::thread ends the whole program.
    ADD_FAILURE() << "the redirect was followed";
  } catch (const Exception& error) {
    EXPECT_EQ(std::string(error.what()),
              "Сервер перенаправил запрос с защищённого адреса https на незащищённый, переход "
              "отклонён: " +
                  FServer.Url("/login"));
  }
  // listen_after_bind blocks until the server is stopped, so the join must come after the stop.
  https.stop();
  serving.join();
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

TEST_P(HttpBackEndTest, RefusedConnectionIsTheUnreachableKind) {
  const int port = ClosedLoopbackPort();
  try {
    FLib->DoRequest(Params("POST", "http://127.0.0.1:" + std::to_string(port) + "/"));
    FAIL() << "a closed port answered";
  } catch (const std::exception& error) {
    EXPECT_TRUE(FLib->SameError(error, kServerUnreachable)) << error.what();
    // SameError has to tell kinds apart, so another number must not match the same error.
    EXPECT_FALSE(FLib->SameError(error, 900));
  }
}

// A server that answers 200 with a body of 1000 bytes but sends only a part
// and then ends the connection, by closing it or by resetting it.
void AnswerBrokenOff(LoopbackServer& server, int status, const std::string& sent) {
  // The lambda copies both values, since the server runs it after this function has returned.
  server.SetHandler([status, sent](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    // The response promises 1000 bytes, but the provider writes `sent` once, 7 bytes for
    // "partial", and then reports failure. The client sees a body shorter than its announced
    // length.
    response.set_content_provider(1000, "text/plain",
                                  [sent](size_t, size_t, httplib::DataSink& sink) {
                                    if (!sent.empty()) sink.write(sent.data(), sent.size());
                                    return false;  // ends the connection
                                  });
  });
}

// The error has to come out of DoRequest itself, not out of reading the response later. A back end
// therefore must know the body to be complete before it returns a 200.
TEST_P(HttpBackEndTest, AnswerBrokenOffIsTheUnreachableKind) {
  struct Case {
    const char* name;
    bool reset;        // reset instead of an orderly close
    std::string sent;  // body bytes sent before the end
  };
  const Case cases[] = {
      {"closed after the headers", false, ""},
      {"closed mid-body", false, "partial"},
      {"reset mid-body", true, "partial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // How the connection ends is fixed when the server is made, so each case has a server of its
    // own, along with a fresh back end.
    LoopbackServer server(c.reset);
    AnswerBrokenOff(server, 200, c.sent);
    IfxHttpLibPtr lib = GetParam().create();
    try {
      lib->DoRequest(Params("POST", server.Url()));
      ADD_FAILURE() << "a broken answer was taken";
    } catch (const std::exception& error) {
      EXPECT_TRUE(lib->SameError(error, kServerUnreachable)) << error.what();
      EXPECT_NE(std::string(error.what()), "");
    }
    // The back end is not left broken: the next request is answered.
    server.SetHandler(nullptr);
    // Clearing the handler restores the server's default answer.
    EXPECT_EQ(ReadResponseBody(*lib->DoRequest(Params("POST", server.Url()))), "ok");
  }
}

// The kind goes by what the error is and not by its words: an exception that merely reads
// "Connection refused" does not count.
TEST_P(HttpBackEndTest, OtherErrorsAreNotTheUnreachableKind) {
  EXPECT_FALSE(FLib->SameError(Exception("Connection refused"), kServerUnreachable));
  EXPECT_FALSE(FLib->SameError(std::runtime_error("x"), kServerUnreachable));
}

TEST_P(HttpBackEndTest, EmptyUrlFailsInTheBackEnd) {
  EXPECT_ANY_THROW(FLib->DoRequest(Params("POST", "")));
}

// ProxyServer is left empty in the parameters, which must mean a direct connection, not a look
// into the environment.
TEST_P(HttpBackEndTest, NoProxyMeansNoneFromTheEnvironmentEither) {
  // A proxy variable that points at a closed port: used, it would fail.
  EnvOverride proxy("http_proxy", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort()));
  const IfxHttpResponsePtr response = FLib->DoRequest(Params("POST", FServer.Url("/direct")));
  EXPECT_EQ(response->GetStatusCode(), 200);
  EXPECT_EQ(FServer.RequestCount(), 1u);
}

TEST_P(HttpBackEndTest, ProxyWithoutAPortIsAskedOnPort80) {
  // Port 80 of a loopback address held bound without listening: the request is refused
  // there, and the error names the port it went to. Each back end has an address of its
  // own, so that the two cases may run at once.
  const bool indy = GetParam().name == kIndy.name;
  const std::string host = indy ? "127.0.0.8" : "127.0.0.9";
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(socket, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(80);
  ASSERT_EQ(inet_pton(AF_INET, host.c_str(), &address.sin_addr), 1);
  // Binding port 80 can fail for lack of rights or because the port is taken; the test is then
  // skipped, not failed.
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    GTEST_SKIP() << "port 80 of " << host << " cannot be held here";
  }
  TfxHttpRequestParams params = Params("POST", FServer.Url());
  params.ProxyServer = host;
  // Stays empty if DoRequest does not throw, and then the search below fails, so a missing error
  // is noticed too.
  std::string message;
  try {
    FLib->DoRequest(params);
  } catch (const std::exception& error) {
    message = error.what();
  }
  // The port is held until the request is over, so that nothing else can start listening on it in
  // between.
  close(socket);
  // The space after the number matters: "port 8080 " contains "port 80" but not "port 80 ".
  EXPECT_NE(message.find("port 80 "), std::string::npos) << message;
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

TEST_P(HttpBackEndTest, HeaderTextWithLineBreaksIsRefused) {
  // Written out as it stands, this one entry would become two header lines. It has to be refused
  // before anything is sent, which the request count of zero shows.
  const TfxHeaderLines headers = {"X-Evil=1\r\nX-Injected: 2"};
  TfxHttpRequestParams params = Params("POST", FServer.Url());
  params.CustomHeaders = &headers;
  EXPECT_ANY_THROW(FLib->DoRequest(params));
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

// Runs each TEST_P of this fixture twice, once per back end.
INSTANTIATE_TEST_SUITE_P(BothBackEnds, HttpBackEndTest, ::testing::Values(kIndy, kWinHttp),
                         BackEndName);

// ---------------------------------------------------------------- reusing back end

class IndyBackEndTest : public ::testing::Test {
 protected:
  NoEnvironmentProxy FNoProxy;
  LoopbackServer FServer;
  // Held as the concrete class, because the connection tests below call ConnectionCount on it.
  std::shared_ptr<indy::TfxHttpLib> FLib = std::make_shared<indy::TfxHttpLib>();
};

TEST_F(IndyBackEndTest, ErrorStatusIsRaisedWithTheStatusLine) {
  FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("details", "text/plain");
  });
  try {
    FLib->DoRequest(Params("POST", FServer.Url()));
    FAIL() << "status 500 gave a response";
  } catch (const EHttpProtocolError& error) {
    EXPECT_EQ(error.Message(), "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(error.StatusCode(), 500);
    // The body of an error answer is not lost: it travels in the exception.
    EXPECT_EQ(error.Body(), "details");
    EXPECT_FALSE(FLib->SameError(error, kServerUnreachable));
  }
}

// The status is known before the body breaks off, and it wins: the caller gets a protocol error
// with 503, not the unreachable kind that a broken 200 gives.
TEST_F(IndyBackEndTest, ErrorStatusWhoseBodyBreaksOffIsStillTheErrorStatus) {
  AnswerBrokenOff(FServer, 503, "partial");
  try {
    FLib->DoRequest(Params("POST", FServer.Url()));
    FAIL() << "status 503 gave a response";
  } catch (const EHttpProtocolError& error) {
    EXPECT_EQ(error.StatusCode(), 503);
    EXPECT_EQ(error.Message(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_FALSE(FLib->SameError(error, kServerUnreachable));
  }
}

TEST_F(IndyBackEndTest, StatusTextIsTheStatusLineAndAcceptIsAnything) {
  const IfxHttpResponsePtr response = FLib->DoRequest(Params("GET", FServer.Url()));
  EXPECT_EQ(response->GetStatusText(), "HTTP/1.1 200 OK");
  EXPECT_EQ(FServer.Requests().at(0).Header("Accept"), "*/*");
}

// This back end takes GET without a body and POST, and refuses PUT. The refused calls do not reach
// the server, so just the last request is on record.
TEST_F(IndyBackEndTest, GetWithBodyAndOtherMethodsAreRefused) {
  TfxHttpRequestParams get = Params("GET", FServer.Url());
  get.URLData = "body";
  try {
    FLib->DoRequest(get);
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "not impemented");
  }
  try {
    FLib->DoRequest(Params("PUT", FServer.Url()));
    FAIL();
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "HTTP (INDY): invalid request method \"PUT\"");
  }
  // Lower-case method names are the same methods.
  FLib->DoRequest(Params("post", FServer.Url()));
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "POST");
}

TEST_F(IndyBackEndTest, RefusedConnectionIsSocketErrorConnectionRefused) {
  try {
    FLib->DoRequest(Params("GET", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort())));
    FAIL();
  } catch (const ESocketError& error) {
    // The Winsock number for a refused connection, not the errno value of the platform the test
    // runs on.
    EXPECT_EQ(error.ErrorCode(), 10061);
  }
}

TEST_F(IndyBackEndTest, CookiesAreSentSplitAndReceivedFromTheStore) {
  FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "sid=xyz; Path=/");
    response.set_content("ok", "text/plain");
  });
  TfxHttpRequestParams params = Params("GET", FServer.Url());
  // Semicolons and spaces both separate cookies in the input, and they go out joined by "; ". On
  // the way back, attributes such as Path are dropped and "sid=xyz" remains.
  params.Cookies = "a=1;b=2  c=3";
  const IfxHttpResponsePtr first = FLib->DoRequest(params);
  EXPECT_EQ(first->GetCookies(), "sid=xyz");
  EXPECT_EQ(FServer.Requests().at(0).Header("Cookie"), "a=1; b=2; c=3");

  // The store starts empty for every request: the received cookie is not sent back.
  FLib->DoRequest(Params("GET", FServer.Url()));
  EXPECT_FALSE(FServer.Requests().at(1).HasHeader("Cookie"));
}

// The whole text must be a number from 1 to 65535. 70000 is above that range and "80a" has a
// character left over, so both fall back to 80.
TEST(IndyProxyPortTest, NotANumberMeansPort80) {
  EXPECT_EQ(indy::ProxyPortNumber(""), 80);
  EXPECT_EQ(indy::ProxyPortNumber("0"), 80);
  EXPECT_EQ(indy::ProxyPortNumber("70000"), 80);
  EXPECT_EQ(indy::ProxyPortNumber("3128"), 3128);
  EXPECT_EQ(indy::ProxyPortNumber("proxyport"), 80);
  EXPECT_EQ(indy::ProxyPortNumber("80a"), 80);
}

TEST_F(IndyBackEndTest, ConcurrentRequestsUseTwoConnectionsAndTheLastFreeOneIsReused) {
  std::mutex lock;
  std::condition_variable changed;
  int held = 0;
  bool release = false;
  // Requests to /hold wait in the server until `release` is set, which keeps their connections
  // busy; other paths are answered at once.
  FServer.SetHandler([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/hold") {
      std::unique_lock<std::mutex> guard(lock);
      ++held;
      changed.notify_all();
      changed.wait(guard, [&] { return release; });
    }
    response.set_content("ok", "text/plain");
  });
  // Guards against a hang only; nothing here measures time.
  auto waitForHeld = [&](int count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(60), [&] { return held == count; });
  };

  std::thread first([&] { FLib->DoRequest(Params("POST", FServer.Url("/hold"))); });
  // The second request starts only once the first is held, so the first has to be on its own
  // connection and is requests[0].
  ASSERT_TRUE(waitForHeld(1));
  std::thread second([&] { FLib->DoRequest(Params("POST", FServer.Url("/hold"))); });
  // Kept for later and not asserted here: both threads must first be released and joined, or a
  // failure would leave them running.
  const bool bothHeld = waitForHeld(2);
  {
    std::lock_guard<std::mutex> guard(lock);
    // Set under the lock, so that a handler between testing the flag and going to sleep cannot
    // miss the wake-up.
    release = true;
  }
  changed.notify_all();
  first.join();
  second.join();
  ASSERT_TRUE(bothHeld);
  EXPECT_EQ(FLib->ConnectionCount(), 2u);

  FLib->DoRequest(Params("POST", FServer.Url("/after")));
  EXPECT_EQ(FLib->ConnectionCount(), 2u);
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].RemotePort, requests[1].RemotePort);
  // The connection added last is the first free one from the end of the list.
  EXPECT_EQ(requests[2].RemotePort, requests[1].RemotePort);
}

TEST_F(IndyBackEndTest, SequentialRequestsReuseOneConnection) {
  for (int i = 0; i < 3; ++i) FLib->DoRequest(Params("POST", FServer.Url()));
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].RemotePort, requests[0].RemotePort);
  EXPECT_EQ(requests[2].RemotePort, requests[0].RemotePort);
  EXPECT_EQ(FLib->ConnectionCount(), 1u);
}

TEST_F(IndyBackEndTest, ConnectionIsReplacedAfterAnErrorStatus) {
  FServer.SetHandler([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/fail") response.status = 404;
    response.set_content("x", "text/plain");
  });
  FLib->DoRequest(Params("GET", FServer.Url("/ok")));
  EXPECT_THROW(FLib->DoRequest(Params("GET", FServer.Url("/fail"))), EHttpProtocolError);
  FLib->DoRequest(Params("GET", FServer.Url("/ok")));
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The failing request still went over the first connection. The next one comes from another port
  // while the count stays 1, so the old connection was replaced and not kept beside a new one.
  EXPECT_EQ(requests[1].RemotePort, requests[0].RemotePort);
  EXPECT_NE(requests[2].RemotePort, requests[1].RemotePort);
  EXPECT_EQ(FLib->ConnectionCount(), 1u);
}

// ---------------------------------------------------------------- per-call back end

class WinHttpBackEndTest : public ::testing::Test {
 protected:
  NoEnvironmentProxy FNoProxy;
  LoopbackServer FServer;
  IfxHttpLibPtr FLib = NewWinHttpLib();
};

// Unlike the reusing back end, this one does not throw on an error status; the caller has to look
// at GetStatusCode. The text is the reason phrase alone, without "HTTP/1.1 500".
TEST_F(WinHttpBackEndTest, ErrorStatusIsAnOrdinaryResponseWithTheReasonPhrase) {
  FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.status = 500;
    response.set_content("details", "text/plain");
  });
  const IfxHttpResponsePtr response = FLib->DoRequest(Params("POST", FServer.Url()));
  EXPECT_EQ(response->GetStatusCode(), 500);
  EXPECT_EQ(response->GetStatusText(), "Internal Server Error");
  EXPECT_EQ(ReadResponseBody(*response), "details");
}

// A body cut short raises the unreachable error for a 200, as tested above, but not when the
// status is already an error.
TEST_F(WinHttpBackEndTest, ErrorStatusWhoseBodyBreaksOffIsStillAnOrdinaryResponse) {
  AnswerBrokenOff(FServer, 503, "partial");
  const IfxHttpResponsePtr response = FLib->DoRequest(Params("POST", FServer.Url()));
  EXPECT_EQ(response->GetStatusCode(), 503);
  EXPECT_EQ(response->GetStatusText(), "Service Unavailable");
}

TEST_F(WinHttpBackEndTest, AsksForIdentityEncodingAndUsesANewConnectionPerCall) {
  FLib->DoRequest(Params("POST", FServer.Url()));
  FLib->DoRequest(Params("POST", FServer.Url()));
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Header("Accept-Encoding"), "identity");
  EXPECT_NE(requests[0].RemotePort, requests[1].RemotePort);
}

TEST_F(WinHttpBackEndTest, RefusedConnectionCarriesTheCannotConnectCode) {
  try {
    FLib->DoRequest(Params("POST", "http://127.0.0.1:" + std::to_string(ClosedLoopbackPort())));
    FAIL();
  } catch (const EHttpSendError& error) {
    EXPECT_EQ(error.ErrorCode(), kCannotConnectCode);
    const std::string suffix = "\rError code: -2147012867";
    // Also keeps the subtraction below from wrapping round, since sizes are unsigned.
    ASSERT_GT(error.Message().size(), suffix.size());
    EXPECT_EQ(error.Message().substr(error.Message().size() - suffix.size()), suffix);
  }
}

// The header comes back whole, with Path, and the request's cookies go out exactly as given. The
// reusing back end parses both.
TEST_F(WinHttpBackEndTest, CookiesAreTheSetCookieHeader) {
  FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.set_header("Set-Cookie", "sid=xyz; Path=/");
    response.set_content("ok", "text/plain");
  });
  TfxHttpRequestParams params = Params("GET", FServer.Url());
  params.Cookies = "a=1;b=2";
  EXPECT_EQ(FLib->DoRequest(params)->GetCookies(), "sid=xyz; Path=/");
  EXPECT_EQ(FServer.Requests().at(0).Header("Cookie"), "a=1;b=2");
}

TEST_F(WinHttpBackEndTest, OtherMethodsGoAsGiven) {
  TfxHttpRequestParams params = Params("PUT", FServer.Url("/x"));
  params.URLData = "data";
  EXPECT_EQ(FLib->DoRequest(params)->GetStatusCode(), 200);
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Method, "PUT");
  EXPECT_EQ(requests[0].Body, "data");
}

}  // namespace
