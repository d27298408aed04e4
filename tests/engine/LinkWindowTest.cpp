#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/LinkWindow.h"

namespace {

using std::chrono::milliseconds;

// One full chunk as the window hears of it.
struct Sample {
  int tookMs;
  size_t inFlight;
};

struct WindowCase {
  const char* name;
  size_t widest;
  std::vector<Sample> samples;
  std::vector<size_t> windows;  // the window after each sample
};

const WindowCase kCases[] = {
    // Two replies as quick as the quickest: nothing queued, one wider.
    {"EqualTimesWiden", 8, {{10, 2}, {10, 2}}, {2, 3}},
    // Weighed once per window's worth of replies, and never past the widest.
    {"WidensUpToTheWidest", 3, {{10, 2}, {10, 2}, {10, 3}, {10, 3}, {10, 3}}, {2, 3, 3, 3, 3}},
    // 8 in flight, each three quarters beyond the quickest: 6 queued on average.
    {"ManyQueuedNarrow", 8, {{10, 2}, {10, 2}, {40, 8}, {40, 8}, {40, 8}}, {2, 3, 3, 3, 2}},
    // A mean of 3.2 queued, but the window is as narrow as it goes.
    {"NeverBelowTheLeast", 8, {{10, 2}, {50, 8}}, {2, 2}},
    // A mean of exactly 1.5 queued lies between the margins: the window holds.
    {"BetweenTheMarginsHolds", 8, {{10, 2}, {20, 6}}, {2, 2}},
    // A mean of exactly 3 queued does not narrow either.
    {"AtTheUpperMarginHolds", 8, {{10, 2}, {10, 2}, {40, 4}, {40, 4}, {40, 4}}, {2, 3, 3, 3, 3}},
    // A widest window below the least one is where it starts and stays.
    {"NarrowerThanTheLeast", 1, {{10, 1}, {10, 1}}, {1, 1}},
    // A time that is not positive counts for nothing, not even towards a weighing.
    {"NoTimeIsIgnored", 8, {{0, 2}, {0, 2}, {10, 2}, {10, 2}}, {2, 2, 2, 3}},
    // A quicker reply becomes the measure for the ones after it: replies as
    // slow as the first one now count as queued.
    {"TheQuickestIsTheMeasure", 8, {{40, 2}, {10, 2}, {10, 3}, {40, 8}, {40, 8}}, {2, 3, 3, 3, 2}},
};

class LinkWindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(LinkWindowTest, FollowsTheQueuedReplies) {
  const WindowCase& c = GetParam();
  ASSERT_EQ(c.samples.size(), c.windows.size());
  LinkWindow window(c.widest);
  EXPECT_EQ(window.Current(), std::min(c.widest, LinkWindow::kLeastWindow));
  for (size_t i = 0; i < c.samples.size(); ++i) {
    const size_t before = window.Current();
    const bool widened =
        window.NoteFullChunk(milliseconds(c.samples[i].tookMs), c.samples[i].inFlight);
    EXPECT_EQ(window.Current(), c.windows[i]) << "after sample " << i;
    EXPECT_EQ(widened, window.Current() > before) << "after sample " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkWindowTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
