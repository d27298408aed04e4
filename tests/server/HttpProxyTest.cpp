#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "jobs/NError.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "platform/Process.h"
#include "server/NServerConn.Http.h"
#include "tests/support/LoopbackServer.h"

// Requests through a real forward proxy (tinyproxy) on loopback.
namespace {

constexpr char kTinyProxy[] = "/usr/bin/tinyproxy";

// A task text of `size` bytes: above 8192 it travels compressed.
std::string TaskOfBytes(size_t size) {
  std::string task = "<T>" + std::string(size, 'x');
  task.resize(size);
  return task;
}

// A tinyproxy process in the foreground on a free loopback port, with a
// configuration this object writes; ended with the object.
class TinyProxy {
 public:
  // `basicAuth` is "user password" or empty for an open proxy.
  explicit TinyProxy(const std::string& basicAuth = std::string()) {
    FPort = FreeLoopbackPort();
    const std::string config = (FFolder / "tinyproxy.conf");
    std::string text = "Port " + std::to_string(FPort) +
                       "\nListen 127.0.0.1\nTimeout 600\nMaxClients 50\nAllow 127.0.0.1\n"
                       "LogLevel Info\nLogFile \"" +
                       (FFolder / "tinyproxy.log") + "\"\n";
    if (!basicAuth.empty()) text += "BasicAuth " + basicAuth + "\n";
    platform::WriteWholeFile(config, text);
    FPid = platform::StartProcess(kTinyProxy, {"-d", "-c", config});
  }
  ~TinyProxy() {
    try {
      platform::TerminateProcess(FPid);
      platform::WaitForChildExit(FPid);
    } catch (...) {
      // Already gone.
    }
  }
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // True once the proxy answers on its port (it may take a moment to start).
  bool WaitUntilListening() {
    for (int attempt = 0; attempt < 500; ++attempt) {
      httplib::Client client("127.0.0.1", FPort);
      if (client.Get("/")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  int Port() const { return FPort; }
  std::string Log() const {
    const std::string log = (FFolder / "tinyproxy.log");
    return platform::FileExists(log) ? platform::ReadWholeFile(log) : std::string();
  }

 private:
  test_support::ScratchFolder FFolder;
  int FPort = 0;
  int FPid = 0;
};

class HttpProxyTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (!platform::FileExists(kTinyProxy)) GTEST_SKIP() << "tinyproxy is not installed";
    FServer.SetHandler([](const httplib::Request&, httplib::Response& response) {
      response.set_content("<R ok=\"1\"/>", "text/plain");
    });
  }

  std::unique_ptr<TfxHTTPConnection> Connection(const std::string& proxySettings) {
    const IniFile settings = IniFile::FromText("[HTTP]\nURL=" + FServer.Url("/app") +
                                               "\nHttpLib=" + GetParam() + "\n" + proxySettings);
    return std::make_unique<TfxHTTPConnection>(&settings);
  }

  static std::string ProxyAt(int port) {
    return "ProxyServer=127.0.0.1\nProxyPort=" + std::to_string(port) + "\n";
  }

  NoEnvironmentProxy FNoProxy;
  LoopbackServer FServer;
};

TEST_P(HttpProxyTest, OpenProxyCarriesBothRequestForms) {
  TinyProxy proxy;
  ASSERT_TRUE(proxy.WaitUntilListening());
  // A configured proxy serves loopback addresses too, whatever no_proxy says.
  EnvOverride noProxy("no_proxy", "127.0.0.1,localhost");
  auto connection = Connection(ProxyAt(proxy.Port()));
  EXPECT_EQ(connection->FetchJob(1), "<R ok=\"1\"/>");
  EXPECT_EQ(connection->ProcessJob("<T/>", true), "<R ok=\"1\"/>");

  auto direct = Connection("");
  direct->FetchJob(2);

  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].Header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_NE(requests[1].Header("Via").find("tinyproxy"), std::string::npos);
  EXPECT_EQ(requests[1].Header("method"), "job_process");
  EXPECT_FALSE(requests[2].HasHeader("Via"));
}

TEST_P(HttpProxyTest, SystemProxyIsTakenWhenEnabledWithoutServer) {
  TinyProxy proxy;
  ASSERT_TRUE(proxy.WaitUntilListening());
  EnvOverride system("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.Port()) + "/");
  auto connection = Connection("ProxyEnable=TRUE\n");
  EXPECT_EQ(connection->HTTP()->GetProxyPort(), std::to_string(proxy.Port()));
  connection->FetchJob(1);
  ASSERT_EQ(FServer.RequestCount(), 1u);
  EXPECT_NE(FServer.Requests()[0].Header("Via").find("tinyproxy"), std::string::npos);
}

TEST_P(HttpProxyTest, BasicSignInWithTheConfiguredUserPasses) {
  TinyProxy proxy("proxyuser s3cr3t-pw");
  ASSERT_TRUE(proxy.WaitUntilListening());
  auto connection = Connection(ProxyAt(proxy.Port()) +
                               "ProxyAuthentication=MANUAL\nProxyUser=proxyuser\n"
                               "ProxyPassword=s3cr3t-pw\n");
  EXPECT_EQ(connection->FetchJob(1), "<R ok=\"1\"/>");
  EXPECT_EQ(connection->ProcessJob(TaskOfBytes(9000), true), "<R ok=\"1\"/>");
  const auto requests = FServer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const RecordedRequest& got : requests) {
    EXPECT_NE(got.Header("Via").find("tinyproxy"), std::string::npos);
    // The sign-in is for the proxy alone.
    EXPECT_FALSE(got.HasHeader("Proxy-Authorization"));
  }
}

TEST_P(HttpProxyTest, WrongPasswordFailsClearlyWithoutShowingIt) {
  TinyProxy proxy("proxyuser s3cr3t-pw");
  ASSERT_TRUE(proxy.WaitUntilListening());
  auto connection = Connection(ProxyAt(proxy.Port()) +
                               "ProxyAuthentication=TRUE\nProxyUser=proxyuser\n"
                               "ProxyPassword=wrong-pw\n");
  for (const bool binary : {false, true}) {
    try {
      connection->ProcessJob("<T/>", binary);
      FAIL() << "the proxy let a wrong password through";
    } catch (const ENError& error) {
      FAIL() << "not a lost connection: " << error.Message();
    } catch (const Exception& error) {
      // The proxy's refusal: its status line (reusing back end) or its status text.
      const std::string expected =
          GetParam() == "INDY" ? "HTTP/1.0 401 Unauthorized" : "Unauthorized";
      EXPECT_EQ(error.Message(), expected);
      EXPECT_EQ(error.Message().find("wrong-pw"), std::string::npos);
    }
  }
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

TEST_P(HttpProxyTest, IntegratedSignInSendsNoBasicCredentials) {
  TinyProxy proxy("proxyuser s3cr3t-pw");
  ASSERT_TRUE(proxy.WaitUntilListening());
  auto connection = Connection(ProxyAt(proxy.Port()) +
                               "ProxyAuthentication=AUTO\nProxyUser=proxyuser\n"
                               "ProxyPassword=s3cr3t-pw\n");
  try {
    connection->FetchJob(1);
    FAIL() << "a basic-only proxy accepted integrated sign-in";
  } catch (const Exception& error) {
    EXPECT_NE(error.Message().find("Proxy Authentication Required"), std::string::npos)
        << error.Message();
  }
  EXPECT_EQ(FServer.RequestCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, HttpProxyTest, ::testing::Values("INDY", "WINHTTP"));

}  // namespace
