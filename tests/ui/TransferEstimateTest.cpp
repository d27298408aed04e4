#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "ui/TransferEstimate.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TClock = TTransferEstimate::TClock;

constexpr uint64_t kMiB = uint64_t{1} << 20;

// One sample of a scripted transfer and what the estimate says after it.
struct Step {
  int atMs;
  uint64_t done;
  double rate;                  // bytes per second
  std::optional<int> leftSecs;  // nothing: not told yet
};

void Expect(uint64_t total, const std::vector<Step>& steps) {
  TTransferEstimate estimate;
  const TClock::time_point start{};
  estimate.Start(start, total);
  for (const Step& step : steps) {
    estimate.Sample(start + milliseconds(step.atMs), step.done);
    SCOPED_TRACE(testing::Message() << "at " << step.atMs << " ms");
    EXPECT_NEAR(estimate.Rate(), step.rate, step.rate * 1e-9 + 1e-9);
    const std::optional<seconds> left = estimate.TimeLeft();
    EXPECT_EQ(left.has_value(), step.leftSecs.has_value());
    if (left && step.leftSecs) EXPECT_EQ(left->count(), *step.leftSecs);
  }
}

TEST(TransferEstimateTest, TellsTheTimeLeftOnlyOnceSettledAndFollowsTheRecentRate) {
  // 100 MiB at 10 MiB/s for 6 s, then the link slows to 2 MiB/s: the rate
  // moves over to the slow one, and five seconds on it is the slow one
  // alone, with the time left following it.
  Expect(100 * kMiB, {
                         {500, 5 * kMiB, 10.0 * kMiB, std::nullopt},
                         {1000, 10 * kMiB, 10.0 * kMiB, std::nullopt},
                         {2000, 20 * kMiB, 10.0 * kMiB, 8},
                         {6000, 60 * kMiB, 10.0 * kMiB, 4},
                         {8000, 64 * kMiB, 44.0 * kMiB / 6, 5},
                         {11000, 70 * kMiB, 2.0 * kMiB, 15},
                         {26000, 100 * kMiB, 2.0 * kMiB, 0},
                     });
}

TEST(TransferEstimateTest, SaysNothingItCannotKnow) {
  // No total: a rate, never a time left.
  Expect(0, {{3000, 30 * kMiB, 10.0 * kMiB, std::nullopt}});
  // Settled but nothing moved yet (a long first request).
  Expect(50 * kMiB, {{3000, 0, 0, std::nullopt}});
  // A rate that stalls to nothing over the whole window.
  Expect(50 * kMiB, {{1000, 10 * kMiB, 10.0 * kMiB, std::nullopt},
                     {4000, 10 * kMiB, 2.5 * kMiB, 16},
                     {13000, 10 * kMiB, 0, std::nullopt}});
  // Samples at one instant replace each other instead of dividing by zero.
  Expect(50 * kMiB, {{0, 1 * kMiB, 0, std::nullopt}, {0, 2 * kMiB, 0, std::nullopt}});
}

}  // namespace
