#include <gtest/gtest.h>

#include <vector>

#include "updater/UnattendedReconnect.h"

namespace {

// Losses at the given times: the answers and the pauses asked for.
struct Replies {
  std::vector<bool> answers;
  std::vector<int64_t> pauses;
};

Replies Losses(const std::vector<int64_t>& times) {
  Replies run;
  int64_t now = 0;
  TUnattendedReconnect reconnect([&] { return now; },
                                 [&](int64_t ms) { run.pauses.push_back(ms); });
  for (int64_t time : times) {
    now = time;
    run.answers.push_back(reconnect.Answer());
  }
  return run;
}

TEST(UnattendedReconnect, ReconnectsAfterGrowingPausesAndGivesUpPastTheAttempts) {
  Replies run = Losses({0, 10, 20, 30, 40, 50});
  EXPECT_EQ(run.answers, (std::vector<bool>{true, true, true, true, true, false}));
  EXPECT_EQ(run.pauses, (std::vector<int64_t>{250, 500, 1000, 2000, 4000}));
}

TEST(UnattendedReconnect, LossesOutsideTheWindowNoLongerCount) {
  const int64_t window = TUnattendedReconnect::kWindowMs;
  // Five losses, then one a window after the first: four remain in the window.
  Replies run = Losses({0, 1, 2, 3, 4, window});
  EXPECT_EQ(run.answers, (std::vector<bool>{true, true, true, true, true, true}));
  EXPECT_EQ(run.pauses.back(), 4000);
  // Losses far apart each start afresh.
  Replies apart = Losses({0, window, 2 * window, 3 * window, 4 * window, 5 * window, 6 * window});
  EXPECT_EQ(apart.pauses, std::vector<int64_t>(7, 250));
}

}  // namespace
