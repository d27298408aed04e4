// Two appserver programs sharing one Redis server, each spoken to directly: what one
// instance opens or starts, the other answers for.
#include <gtest/gtest.h>

#include <memory>

#include "AppServerHarness.h"
#include "CoreTestSupport.h"
#include "tests/support/FleetPeers.h"
#include "tests/support/ScratchFolder.h"

namespace {

using astest::ErrorCode;
using astest::WireClient;
using test_support::ScratchFolder;

class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (InstalledProgram("redis-server").empty()) {
      GTEST_SKIP() << "redis-server is not installed (scripts/deps.sh installs it)";
    }
    FRedis = std::make_unique<RedisPeer>(FFolder.Path());
  }

  // Ends the Redis server.
  void StopEngine() { FRedis.reset(); }

  std::unique_ptr<AppServerProcess> Instance(std::vector<std::string> switches = {}) {
    switches.insert(switches.end(), {"--shared-state", FRedis->Address()});
    return std::make_unique<AppServerProcess>(switches);
  }

 private:
  ScratchFolder FFolder;
  std::unique_ptr<RedisPeer> FRedis;
};

std::string LogoutTask(int64_t sessionId) {
  return "<SESSIONPROVIDER action=\"logout\" SESSION_ID=\"" + std::to_string(sessionId) + "\"/>";
}

TEST_F(FleetTest, SessionOpenedOnOneInstanceServesOnTheOtherUntilItEndsThere) {
  auto first = Instance();
  auto second = Instance();
  WireClient opener(first->Port());
  ASSERT_TRUE(opener.Login("nobody", "").starts_with("<SESSIONPROVIDER")) << "login";
  WireClient other(second->Port());
  other.SetSession(opener.Session());
  EXPECT_EQ(other.ProcessStamped("<ECHO ID=\"7\"/>"), "<ECHO ID=\"7\"/>");

  // Ended on the second instance, the session is refused by the first as well.
  EXPECT_TRUE(other.ProcessStamped(LogoutTask(opener.Session())).starts_with("<SESSIONPROVIDER"));
  EXPECT_EQ(ErrorCode(opener.ProcessStamped("<ECHO ID=\"8\"/>")), "2");

  // A session the fleet never opened is refused by every instance.
  WireClient stranger(second->Port());
  stranger.SetSession(opener.Session() ^ 0x5a5a5a5a);
  EXPECT_EQ(ErrorCode(stranger.ProcessStamped("<ECHO ID=\"9\"/>")), "2");
}

TEST_F(FleetTest, JobStartedOnOneInstanceIsPolledAndFetchedOnTheOther) {
  const std::vector<std::string> slow = {"--slow-task", "REPORT.build", "--slow-ms", "400"};
  auto first = Instance(slow);
  auto second = Instance(slow);
  WireClient starter(first->Port());
  starter.Login("nobody", "");
  std::string started = starter.ProcessStamped("<REPORT action=\"build\" N=\"3\"/>");
  ASSERT_TRUE(started.starts_with("job started:")) << started;
  const int job = astest::NumberAfter(started, "job started:");

  WireClient poller(second->Port());
  poller.SetSession(starter.Session());
  EXPECT_GE(astest::PollUntilComplete(poller, job), 1);
  EXPECT_EQ(poller.JobFetch(job), "<REPORT action=\"build\" N=\"3\"/>");
  // Fetched once on the fleet: the first instance no longer knows it.
  EXPECT_EQ(ErrorCode(starter.JobFetch(job)), "6");

  // Another session sees none of it, on either instance.
  std::string again = starter.ProcessStamped("<REPORT action=\"build\" N=\"4\"/>");
  const int second_job = astest::NumberAfter(again, "job started:");
  EXPECT_NE(second_job, job);
  WireClient stranger(second->Port());
  stranger.Login("nobody", "");
  EXPECT_EQ(ErrorCode(stranger.JobStatus(second_job)), "6");
  EXPECT_EQ(ErrorCode(stranger.JobCancel(second_job)).empty(), true);
  EXPECT_EQ(poller.JobCancel(second_job), "<JOB ok=\"1\"/>");
}

TEST_F(FleetTest, PasswordGuessesAreCountedAndAUsersSessionIsReplacedAcrossInstances) {
  ScratchFolder accounts;
  const std::string users = accounts.Make(
      "users.txt", HashedUsersLine("ivanov", "пароль") + HashedUsersLine("petrov", "другой"));
  auto first = Instance({"--users", users});
  auto second = Instance({"--users", users});
  // Guesses spread over both instances are slowed down as if one instance had them all.
  std::vector<std::string> messages;
  for (int i = 0; i < 5; ++i) {
    WireClient guesser(i % 2 == 0 ? first->Port() : second->Port());
    messages.push_back(astest::ErrorMessage(guesser.Login("ivanov", "guess")));
  }
  EXPECT_EQ(messages[3], "Неверное имя пользователя или пароль.");
  EXPECT_EQ(messages[4].find("Слишком много неудачных попыток входа. Повторите через"), 0u)
      << messages[4];

  // A named user holds one session on the fleet: a login on the second instance ends the
  // one opened on the first.
  WireClient earlier(first->Port());
  ASSERT_TRUE(earlier.Login("petrov", "другой").starts_with("<SESSIONPROVIDER")) << "login";
  EXPECT_EQ(earlier.ProcessStamped("<ECHO ID=\"1\"/>"), "<ECHO ID=\"1\"/>");
  WireClient later(second->Port());
  ASSERT_TRUE(later.Login("petrov", "другой").starts_with("<SESSIONPROVIDER")) << "login";
  EXPECT_EQ(ErrorCode(earlier.ProcessStamped("<ECHO ID=\"2\"/>")), "2");
  EXPECT_EQ(later.ProcessStamped("<ECHO ID=\"3\"/>"), "<ECHO ID=\"3\"/>");
}

TEST_F(FleetTest, EngineGoneIsAnsweredAsTheServersFailureAndTheInstanceStaysUp) {
  auto instance = Instance();
  WireClient client(instance->Port());
  client.Login("nobody", "");
  EXPECT_EQ(client.ProcessStamped("<ECHO ID=\"1\"/>"), "<ECHO ID=\"1\"/>");
  StopEngine();
  const std::string reply = client.ProcessStamped("<ECHO ID=\"2\"/>");
  EXPECT_TRUE(reply.starts_with("exception:")) << reply;
  EXPECT_NE(reply.find("cannot be reached"), std::string::npos) << reply;
  EXPECT_TRUE(client.Login("nobody", "").starts_with("exception:"));
  EXPECT_EQ(instance->Stop(), 0);  // it was still running, and ends in order
}

}  // namespace
