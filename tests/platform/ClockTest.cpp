#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Clock.h"

namespace platform {
namespace {

// The local time of day of a UTC moment, as "HH:MM:SS".
std::string LocalTimeOfDay(int64_t seconds) {
  const TDateTime value = UnixToLocalDateTime(seconds, 0);
  const auto ofDay = static_cast<int64_t>(std::llround((value - std::floor(value)) * 86400));
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(ofDay / 3600),
                static_cast<long long>(ofDay / 60 % 60), static_cast<long long>(ofDay % 60));
  return text;
}

// Zones given as rules, which need no zone files: each changes to summer time on
// 2026-03-29, one at a quarter hour (01:00 UTC), one within a quarter (01:10 UTC).
// Each moment is asked in the order given, so that an offset remembered for a quarter
// that a transition splits would show.
TEST(UnixToLocalDateTime, FollowsATransitionWithinAQuarterOfAnHour) {
  constexpr int64_t kDay = 1774742400;  // 2026-03-29 00:00:00 UTC
  struct Zone {
    const char* rule;
    std::vector<std::pair<int64_t, const char*>> moments;
  };
  const Zone zones[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3",
       {{kDay + 3000, "01:50:00"}, {kDay + 3599, "01:59:59"}, {kDay + 3600, "03:00:00"}}},
      {"XST-1XDT,M3.5.0/2:10,M10.5.0/3",
       {{kDay + 3000, "01:50:00"},
        {kDay + 3900, "02:05:00"},
        {kDay + 4320, "03:12:00"},
        {kDay + 4199, "02:09:59"},
        {kDay + 3600, "02:00:00"}}},
  };
  const char* saved = std::getenv("TZ");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  for (const Zone& zone : zones) {
    setenv("TZ", zone.rule, 1);
    tzset();
    // A thread of its own for each zone: what a thread remembers belongs to one zone.
    std::thread([&] {
      for (const auto& [moment, expected] : zone.moments) {
        EXPECT_EQ(LocalTimeOfDay(moment), expected) << zone.rule << " at " << moment;
      }
    }).join();
  }
  if (previous) {
    setenv("TZ", previous->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace platform
