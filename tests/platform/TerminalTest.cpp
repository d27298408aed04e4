#include <gtest/gtest.h>

#include <cstdio>

#include "platform/Terminal.h"

namespace {

TEST(IsTerminalTest, InputFromAFileIsNoTerminal) {
  // The test program reads nothing from its input; a file takes its place.
  ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
  EXPECT_FALSE(platform::IsTerminal(platform::StandardStream::Input));
}

}  // namespace
