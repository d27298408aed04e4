#include <gtest/gtest.h>

#include "AppServerHarness.h"
#include "CoreTestSupport.h"
#include "appserver/ForwardedPeer.h"

namespace {

TEST(ForwardedPeer, OnlyATrustedPeerNamesTheClientByTheLastForwardedAddress) {
  struct Case {
    std::string peer;
    std::string header;
    std::string expected;
  };
  const std::vector<std::string> trusted = {"10.0.0.1", "::1"};
  const std::vector<Case> cases = {
      {"10.0.0.1", "192.0.2.7", "192.0.2.7"},
      {"::1", "192.0.2.7", "192.0.2.7"},
      // A client's own header comes first; the balancer appends the address it saw.
      {"10.0.0.1", "203.0.113.9, 192.0.2.7", "192.0.2.7"},
      {"10.0.0.1", " 192.0.2.8 ", "192.0.2.8"},
      {"10.0.0.1", "", "10.0.0.1"},
      {"10.0.0.1", "203.0.113.9, ", "10.0.0.1"},
      // Anyone else is counted under its own address, whatever it sends.
      {"192.0.2.50", "192.0.2.7", "192.0.2.50"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ForwardedPeer(c.peer, c.header, trusted), c.expected) << c.peer << " / " << c.header;
  }
  EXPECT_EQ(ForwardedPeer("10.0.0.1", "192.0.2.7", {}), "10.0.0.1");
}

// An anonymous login with a wrong password, as sent through a balancer for `client`.
std::string AnonymousLogin(int port, const std::string& client, const std::string& password) {
  astest::WireClient login(port);
  login.Http().set_default_headers({{"X-Forwarded-For", client}});
  return login.Login("nobody", password);
}

TEST(ForwardedPeer, ABalancerNamedTrustedHasEachClientThrottledByItsOwnAddress) {
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    AppServerProcess server(trusted ? std::vector<std::string>{"--trusted-proxy", "127.0.0.1"}
                                    : std::vector<std::string>{});
    std::string last;
    for (int i = 0; i < 22; ++i) last = AnonymousLogin(server.Port(), "192.0.2.7", "guess");
    EXPECT_EQ(astest::ErrorMessage(last).find("Слишком много неудачных попыток входа"), 0u) << last;
    // Another client behind the same balancer is served at once only when the balancer's
    // word is taken.
    const std::string other = AnonymousLogin(server.Port(), "192.0.2.8", "");
    EXPECT_EQ(other.starts_with("<SESSIONPROVIDER SESSION_ID=\""), trusted) << other;
  }
}

}  // namespace
