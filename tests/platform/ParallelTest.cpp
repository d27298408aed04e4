/*
 * Checks that ParallelFor calls its function exactly once per index, also for no indexes at all,
 * and that errors thrown by calls neither stop the others nor get lost.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Parallel.h"

namespace platform {
namespace {

TEST(ParallelFor, CallsEveryIndexOnce) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{5000}}) {
    std::vector<std::atomic<int>> calls(count);
    ParallelFor(count, [&](size_t i) { ++calls[i]; });
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << i << " of " << count;
  }
}

// Every call still runs when some throw; the lowest index's error comes out.
TEST(ParallelFor, RethrowsTheLowestIndexErrorAfterEveryCall) {
  constexpr size_t kCount = 3000;
  std::atomic<size_t> calls{0};
  try {
    ParallelFor(kCount, [&](size_t i) {
      ++calls;
      // Of the 3000 indexes, 999, 1999 and 2999 throw. The result must be 999, whichever of them
      // fails first in time.
      if (i % 1000 == 999) throw std::runtime_error(std::to_string(i));
    });
    FAIL() << "no error came out";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "999");
  }
  EXPECT_EQ(calls.load(), kCount);
}

}  // namespace
}  // namespace platform
