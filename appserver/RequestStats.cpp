/*
 * Keeps named counters in memory and lets one writer thread copy them to a file. Count changes the
 * map under FMutex, sets FDirty and wakes RunWriter, which takes its text under the lock but
 * writes without it. The destructor sets FStopping and joins the thread, so pending counts get
 * their write first.
 */
#include "appserver/RequestStats.h"

#include <fmt/format.h>

#include <cstdio>

#include "platform/Errors.h"
#include "platform/FileStreams.h"

RequestStats::RequestStats(std::string statsFile) : FStatsFile(std::move(statsFile)) {
  if (!FStatsFile.empty()) FWriter = std::thread([this] { RunWriter(); });
}

RequestStats::~RequestStats() {
  {
    std::lock_guard lock(FMutex);
    FStopping = true;
  }
  FChanged.notify_all();
  if (FWriter.joinable()) FWriter.join();
}

void RequestStats::Count(const std::vector<std::string>& keys) {
  {
    std::lock_guard lock(FMutex);
    for (const std::string& key : keys) {
      if (!key.empty()) ++FCounts[key];
    }
    FDirty = true;
  }
  FChanged.notify_all();
}

void RequestStats::RunWriter() {
  std::unique_lock lock(FMutex);
  // Dated one period back so that the first change is written at once.
  auto lastWrite = std::chrono::steady_clock::now() - kWritePeriod;
  while (true) {
    FChanged.wait(lock, [&] { return FDirty || FStopping; });
    if (!FStopping) {
      FChanged.wait_until(lock, lastWrite + kWritePeriod, [&] { return FStopping; });
    }
    if (!FDirty) break;
    // Cleared under the same lock that covers the snapshot, so a Count during the write sets it
    // again and causes another round.
    FDirty = false;
    const std::string text = TextLocked();
    lock.unlock();
    WriteFile(text);
    lastWrite = std::chrono::steady_clock::now();
    lock.lock();
    if (FStopping && !FDirty) break;
  }
}

void RequestStats::WriteFile(const std::string& text) {
  try {
    platform::WriteWholeFile(FStatsFile, text);
  } catch (const Exception& error) {
    // RunWriter has released the mutex before the call; holding it there would deadlock here.
    std::lock_guard lock(FMutex);
    if (!FWriteFailed) std::fprintf(stderr, "appserver: %s\n", error.Message().c_str());
    FWriteFailed = true;
  }
}

int64_t RequestStats::Get(const std::string& key) const {
  std::lock_guard lock(FMutex);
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
