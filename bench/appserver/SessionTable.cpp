// The cost of a login against the size of the session table. Fills a session table with
// 10 and with 100,000 anonymous sessions (from many addresses, as many updaters would
// open them) and times anonymous logins, each followed by a request on its session and its
// logout, so that the table keeps its size. The two sizes run in alternating rounds and
// the best round of each counts, so that load on the machine falls on both alike.
//
// Usage: appserver_sessions [LOGINS [ROUNDS]]
// Prints "figure session_login_cost_ratio VALUE goal <= 1.5" (the cost with 100,000
// sessions over the cost with 10) and the two costs in words.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "appserver/Digest.h"
#include "appserver/Sessions.h"

namespace {

using Clock = std::chrono::steady_clock;

std::unique_ptr<SessionRegistry> FilledTable(size_t sessions) {
  SessionLimits limits;
  limits.maxPerUser = sessions + 1000;
  auto table = std::make_unique<SessionRegistry>(std::vector<UserAccount>{}, limits);
  const std::string digest = PasswordDigest("");
  for (size_t i = 0; i < sessions; ++i) {
    table->Login("nobody", digest, "",
                 fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255));
  }
  return table;
}

// Nanoseconds per login, request and logout.
double LoginCost(SessionRegistry& table, int logins) {
  const std::string digest = PasswordDigest("");
  const auto start = Clock::now();
  for (int i = 0; i < logins; ++i) {
    const int64_t id = table.Login("nobody", digest, "", "192.168.0.1");
    table.Require(id);
    table.Logout(id);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / logins;
}

}  // namespace

int main(int argc, char** argv) {
  const int logins = argc > 1 ? std::stoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 7;
  std::unique_ptr<SessionRegistry> small = FilledTable(10);
  std::unique_ptr<SessionRegistry> large = FilledTable(100000);
  if (small->OpenCount() != 10 || large->OpenCount() != 100000) {
    std::fprintf(stderr, "appserver_sessions: the tables were not filled\n");
    return 1;
  }
  double bestSmall = 1e300;
  double bestLarge = 1e300;
  for (int round = 0; round < rounds; ++round) {
    bestSmall = std::min(bestSmall, LoginCost(*small, logins));
    bestLarge = std::min(bestLarge, LoginCost(*large, logins));
  }
  std::printf("figure session_login_cost_ratio %.2f goal <= 1.5\n", bestLarge / bestSmall);
  std::printf(
      "An anonymous login, one request on its session and its logout cost %.0f ns with 10 "
      "open sessions and %.0f ns with 100,000 (best of %d rounds of %d).\n",
      bestSmall, bestLarge, rounds, logins);
  return 0;
}
