#include <gtest/gtest.h>
#include <signal.h>

#include "platform/StopSignal.h"

namespace platform {
namespace {

TEST(StopSignalTest, TermAndIntAreNotedAndHupIsLeftAlone) {
  struct sigaction hupBefore {};
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &hupBefore), 0);
  StopSignal::Install();
  StopSignal::Install();  // twice is harmless
  EXPECT_EQ(StopSignal::SignalNumber(), 0);

  for (int signalNumber : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signalNumber);
    ASSERT_EQ(raise(signalNumber), 0);  // the handler runs before raise returns
    EXPECT_EQ(StopSignal::SignalNumber(), signalNumber);
  }

  struct sigaction hupNow {};
  ASSERT_EQ(sigaction(SIGHUP, nullptr, &hupNow), 0);
  EXPECT_EQ(hupNow.sa_handler, hupBefore.sa_handler);
}

}  // namespace
}  // namespace platform
