/*
 * Counts requests by key in an ordered map; one mutex covers both the counting and the file write,
 * so concurrent requests write the file in the order they counted.
 */
#include "appserver/RequestStats.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/Errors.h"
#include "platform/Files.h"

RequestStats::RequestStats(std::string statsFile) : FStatsFile(std::move(statsFile)) {}

void RequestStats::Count(const std::vector<std::string>& keys) {
  std::lock_guard lock(FMutex);
  for (const std::string& key : keys) {
    if (!key.empty()) ++FCounts[key];
  }
  if (FStatsFile.empty()) return;
  try {
    // TextLocked and not Text: FMutex is already held here, and a std::mutex must not be locked
    // twice by one thread.
    platform::WriteWholeFile(FStatsFile, TextLocked());
  } catch (const Exception& error) {
    if (!FWriteFailed) std::fprintf(stderr, "appserver: %s\n", error.Message().c_str());
    FWriteFailed = true;
  }
}

int64_t RequestStats::Get(const std::string& key) const {
  std::lock_guard lock(FMutex);
  // A lookup with find does not insert an unknown key, as operator[] would.
  auto found = FCounts.find(key);
  return found == FCounts.end() ? 0 : found->second;
}

std::string RequestStats::Text() const {
  std::lock_guard lock(FMutex);
  return TextLocked();
}

std::string RequestStats::TextLocked() const {
  std::string text;
  for (const auto& [key, count] : FCounts) text += fmt::format("{} {}\n", key, count);
  return text;
}
