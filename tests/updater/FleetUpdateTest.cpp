// An update in update mode through a load balancer in front of two appservers that share
// their sessions and jobs: the instance serving it dies in the middle, and the update goes
// on through the other one and finishes in the same run.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/AppServerProcess.h"
#include "tests/support/FleetPeers.h"
#include "tests/support/ProgramSandbox.h"

namespace updater_test {
namespace {

class FleetUpdateTest : public ProgramSandbox {};

TEST_F(FleetUpdateTest, InstanceKilledDuringAnUpdateLeavesTheUpdateToTheOther) {
  for (const char* peer : {"redis-server", "haproxy"}) {
    if (InstalledProgram(peer).empty()) {
      GTEST_SKIP() << peer << " is not installed (scripts/deps.sh installs it)";
    }
  }
  // A master whose large file takes many get_file requests.
  std::string large(1500000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 7919) >> 5);
  Make("master/Core.bpl", large);
  Make("master/Reports.bpl", "reports library, release 2\n");
  Make("master/vuruzure.dll", "library, release 2\n");
  CopyProgram("VaroRurazadivo.exe", Root() + "/master");
  Make("program/Core.bpl", "core library, release 1\n");
  Make("redis/.keep", "");
  Make("balancer/.keep", "");

  RedisPeer redis(Root() + "/redis");
  const std::vector<std::string> common = {"--master", Root() + "/master", "--update-kind",
                                           "2",        "--shared-state",   redis.Address()};
  // The first instance serves everything while it is up and holds the comparison, so that
  // the client's request is in flight when the instance is killed; the second, the
  // balancer's backup, then takes the session and the rest of the update.
  std::vector<std::string> holding = common;
  holding.insert(holding.end(),
                 {"--gate", "CLIENTUPDATE.compare_files:1000", "--gate-ms", "60000"});
  auto dying = std::make_unique<AppServerProcess>(holding, Root() + "/first.stats");
  AppServerProcess surviving(common, Root() + "/second.stats");
  LoadBalancerPeer balancer(Root() + "/balancer", {dying->Port()}, {surviving.Port()});
  WriteConnectionSettings(balancer.Url());

  int updater = Start(UpdaterExe(), {"/UPDATEMODE", "/ROOTPROCESS:0"});
  ASSERT_TRUE(Eventually([&] { return dying->Count("CLIENTUPDATE.compare_files") > 0; }));
  EXPECT_EQ(dying->Stop(9), 128 + 9);
  EXPECT_EQ(Finish(updater), 0);

  const std::vector<std::string> log = LogMessages();
  // The request in flight is sent again (by the client's reconnect after a 502, or by its
  // transport on a fresh connection when the gateway closed the old one), never given up.
  EXPECT_FALSE(HasInOrder(log, {"Ошибка в процессе обновления"}));
  EXPECT_FALSE(HasInOrder(log, {"Connection lost 6 times"}));
  EXPECT_EQ(Read(ProgramFolder() + "/Core.bpl"), large);
  EXPECT_EQ(Read(ProgramFolder() + "/Reports.bpl"), "reports library, release 2\n");
  EXPECT_GT(surviving.Count("CLIENTUPDATE.compare_files"), 0);
  EXPECT_GT(surviving.Count("CLIENTUPDATE.get_file"), 0);
  EXPECT_TRUE(Eventually([&] { return ClientStarts().size() == 1; }));
}

}  // namespace
}  // namespace updater_test
