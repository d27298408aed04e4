// The HTTP transport against a server that stalls or answers with more than a
// client should ever take in: bounded replies, a stall limit, and a way out of
// a request in flight.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/Compression.h"
#include "common/IniFile.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "server/HTTPLib_Indy.h"
#include "server/HTTPLib_WinHttp.h"
#include "server/NServerConn.Http.h"
#include "tests/server/TestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

constexpr char kNoConnection[] = "Нет соединения с сервером приложений.";
constexpr char kTask[] = "<CLIENTUPDATE action=\"get_resource_description\"/>";

// Holds the server's handlers until the test ends.
class Gate {
 public:
  void Wait() {
    std::unique_lock lock(FLock);
    FOpened.wait_for(lock, std::chrono::seconds(60), [this] { return FOpen; });
  }
  void Open() {
    {
      std::lock_guard lock(FLock);
      FOpen = true;
    }
    FOpened.notify_all();
  }
  ~Gate() { Open(); }

 private:
  std::mutex FLock;
  std::condition_variable FOpened;
  bool FOpen = false;
};

enum class Outcome { TooLarge, LostConnection, Aborted };

struct HostileReply {
  const char* name;
  // What the server does; `gate` holds a stalling handler.
  std::function<void(httplib::Response&, Gate& gate)> answer;
  int64_t stallLimitMs;
  bool abortAfterAWhile;  // AbortHttpTransfers while the request waits
  Outcome outcome;
};

const HostileReply kReplies[] = {
    {"PlainBodyPastTheCap",
     [](httplib::Response& response, Gate&) {
       response.set_content(std::string((1 << 20) + 1, 'x'), "application/octet-stream");
     },
     60000, false, Outcome::TooLarge},
    {"BombWithLyingSize",
     [](httplib::Response& response, Gate&) {
       std::string bomb = GZipCompress(std::string(16 << 20, '\0'), kCompressedMarker, 9);
       // The size field claims 100 bytes.
       bomb.replace(bomb.size() - 4, 4, std::string("\x64\0\0\0", 4));
       response.set_content(bomb, "application/octet-stream");
     },
     60000, false, Outcome::TooLarge},
    {"StallBeforeTheAnswer",
     [](httplib::Response& response, Gate& gate) {
       gate.Wait();
       response.set_content("late", "text/plain");
     },
     500, false, Outcome::LostConnection},
    {"CancelDuringAStall",
     [](httplib::Response& response, Gate& gate) {
       gate.Wait();
       response.set_content("late", "text/plain");
     },
     60000, true, Outcome::Aborted},
};

struct BackEndCase {
  const char* lib;
  HostileReply reply;
};

std::ostream& operator<<(std::ostream& out, const BackEndCase& c) {
  return out << c.lib << "_" << c.reply.name;
}

class HttpHostileReplyTest : public ::testing::TestWithParam<BackEndCase> {
 protected:
  void TearDown() override { AbortHttpTransfers(false); }
  NoEnvironmentProxy FNoProxy;
};

TEST_P(HttpHostileReplyTest, EndsWithItsOwnErrorInsteadOfWaitingOrGrowing) {
  const BackEndCase& c = GetParam();
  Gate gate;
  LoopbackServer server;
  server.SetHandler([&](const httplib::Request&, httplib::Response& response) {
    c.reply.answer(response, gate);
  });
  const IniFile settings =
      IniFile::FromText("[HTTP]\r\nURL=" + server.Url() + "\r\nHttpLib=" + c.lib + "\r\n");
  TfxHTTPConnection connection(&settings);
  connection.HTTP()->SetStallLimitMs(c.reply.stallLimitMs);
  connection.HTTP()->SetMaxReplyBytes(size_t{1} << 20);

  std::thread canceller;
  if (c.reply.abortAfterAWhile) {
    canceller = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      AbortHttpTransfers(true);
    });
  }
  try {
    connection.ProcessJob(kTask, true);
    ADD_FAILURE() << "the request was answered";
  } catch (const EHttpReplyTooLarge& error) {
    EXPECT_EQ(c.reply.outcome, Outcome::TooLarge);
    EXPECT_EQ(error.Message(), "HTTP: reply larger than 1048576 bytes");
  } catch (const EHttpAborted&) {
    EXPECT_EQ(c.reply.outcome, Outcome::Aborted);
  } catch (const ENError& error) {
    EXPECT_EQ(c.reply.outcome, Outcome::LostConnection);
    EXPECT_EQ(error.Message().rfind(std::string(kNoConnection) + "\r\r", 0), 0u) << error.Message();
    EXPECT_NE(error.Message().find("No data received for 500 ms"), std::string::npos)
        << error.Message();
    EXPECT_TRUE(error.IsServerConnectionInvalid());
  }
  if (canceller.joinable()) canceller.join();
  // While the abort stands, no request starts; afterwards requests go again.
  if (c.reply.abortAfterAWhile) {
    EXPECT_THROW(connection.GetJobStatus(1), EHttpAborted);
    AbortHttpTransfers(false);
  }
  gate.Open();
  server.SetHandler([](const httplib::Request&, httplib::Response& response) {
    response.set_content("<ok/>", "text/plain");
  });
  EXPECT_EQ(connection.ProcessJob(kTask, true), "<ok/>");
}

std::vector<BackEndCase> AllCases() {
  std::vector<BackEndCase> cases;
  for (const char* lib : {"INDY", "WINHTTP"}) {
    for (const HostileReply& reply : kReplies) cases.push_back({lib, reply});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Replies, HttpHostileReplyTest, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                           return std::string(info.param.lib) + "_" + info.param.reply.name;
                         });

// A server that sends its status line and headers one byte every 100 ms, 1.5 s in all:
// every byte that arrives resets the stall clock of 500 ms, also in the middle of a line.
TEST(HttpStallClock, BytesDrippingIntoTheHeadersKeepTheRequestAlive) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  std::thread server([listener] {
    for (int served = 0; served < 2; ++served) {
      const int peer = accept(listener, nullptr, nullptr);
      if (peer < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      const std::string slow = "HTTP/1.1 200 OK\r\nX-Slow: abcdefghij\r\n";
      for (char byte : slow) {
        send(peer, &byte, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
      const std::string rest = "Content-Length: 4\r\nConnection: close\r\n\r\nlate";
      send(peer, rest.data(), rest.size(), MSG_NOSIGNAL);
      close(peer);
    }
  });
  for (const char* lib : {"INDY", "WINHTTP"}) {
    const IniFile settings =
        IniFile::FromText("[HTTP]\r\nURL=" + url + "\r\nHttpLib=" + lib + "\r\n");
    TfxHTTPConnection connection(&settings);
    connection.HTTP()->SetStallLimitMs(500);
    try {
      EXPECT_EQ(connection.ProcessJob(kTask, true), "late") << lib;
    } catch (const std::exception& error) {
      ADD_FAILURE() << lib << ": " << error.what();
    }
  }
  shutdown(listener, SHUT_RDWR);
  server.join();
  close(listener);
}

TEST(HttpStallSetting, IsReadInMinutesWithADefault) {
  struct Case {
    const char* text;
    int64_t expectedMs;
  } cases[] = {
      {"", kDefaultStallLimitMs},
      {"5", 300000},
      {" 2 ", 120000},
      {"0.5", 30000},
      {"0", kDefaultStallLimitMs},
      {"-3", kDefaultStallLimitMs},
      {"ten", kDefaultStallLimitMs},
      {"3 minutes", kDefaultStallLimitMs},
      {"100000", kDefaultStallLimitMs},
  };
  EXPECT_EQ(kDefaultStallLimitMs, 300000);
  for (const Case& c : cases) {
    EXPECT_EQ(TfxHTTPConnection::StallLimitMs(c.text), c.expectedMs) << c.text;
  }
  // The limit holds in update mode alone; elsewhere a request waits for its server.
  const IniFile settings =
      IniFile::FromText("[HTTP]\r\nURL=http://127.0.0.1:1/\r\nStallTimeout=1.5\r\n");
  const std::vector<std::string> switches = GetSwitches();
  InitSwitches(std::vector<std::string>{"/UPDATEMODE"});
  EXPECT_EQ(TfxHTTPConnection(&settings).HTTP()->GetStallLimitMs(), 90000);
  InitSwitches(std::vector<std::string>{});
  EXPECT_EQ(TfxHTTPConnection(&settings).HTTP()->GetStallLimitMs(), 0);
  InitSwitches(switches);
}

TEST(HttpReplyCapSetting, IsReadInBytesWithADefaultOf1GiB) {
  struct Case {
    const char* text;
    size_t expected;
  } cases[] = {
      {"", size_t{1} << 30},      {"104857600", 104857600}, {" 65536 ", 65536},
      {"65535", size_t{1} << 30}, {"1e9", size_t{1} << 30}, {"-5", size_t{1} << 30},
      {"ten", size_t{1} << 30},
  };
  EXPECT_EQ(kDefaultMaxReplyBytes, size_t{1} << 30);
  for (const Case& c : cases) {
    EXPECT_EQ(TfxHTTPConnection::MaxReplyBytes(c.text), c.expected) << c.text;
  }
  const IniFile settings =
      IniFile::FromText("[HTTP]\r\nURL=http://127.0.0.1:1/\r\nMaxReplySize=2000000\r\n");
  EXPECT_EQ(TfxHTTPConnection(&settings).HTTP()->GetMaxReplyBytes(), 2000000u);
}

}  // namespace
