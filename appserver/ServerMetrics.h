#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "appserver/RequestLog.h"

// What the admin address's /metrics tells: the requests the fronts answered, counted from
// the request log's lines as they are written, and the gauges the program reads at the
// moment of a scrape. The text is Prometheus' text exposition format (version 0.0.4),
// names in base units with "_total", "_seconds" and "_bytes" as the naming rules ask.
//
// Labels take only names the server itself uses: a task named by a client that is not of
// the form of the served tasks, or one beyond the first kMaxTasks, counts as "other", so
// that no client can make the text grow without bound.
//
// Owned by the program entry; Observe and Text are thread-safe.
class ServerMetrics {
 public:
  // Values read at the moment of a scrape.
  struct Gauges {
    uint64_t sessions = 0;
    uint64_t jobs = 0;
    uint64_t connections = 0;
    bool ready = false;
    uint64_t reloads = 0;
    uint64_t failedReloads = 0;
  };

  // Counts one ended request.
  void Observe(const RequestLog::Line& line);
  // Counts one ended update (the request log's update line): by its outcome, and by the
  // release the client reached.
  void ObserveUpdate(const RequestLog::UpdateLine& line);

  // The exposition text of everything counted and of `gauges`.
  std::string Text(const Gauges& gauges) const;

  // The upper bounds of the latency histogram's buckets, in seconds (+Inf comes on top).
  static constexpr std::array<double, 12> kLatencyBuckets = {
      0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1.0, 2.5, 10.0};
  static constexpr size_t kMaxTasks = 64;
  // Releases beyond this many distinct ones are counted as "other".
  static constexpr size_t kMaxReleases = 32;

 private:
  struct Latency {
    std::array<uint64_t, kLatencyBuckets.size()> buckets{};  // not cumulative
    uint64_t count = 0;
    double sumSeconds = 0;
  };
  // (method, task, action, status)
  using RequestKey = std::tuple<std::string, std::string, std::string, std::string>;

  // The task and action labels of a log line's "ROOT.action", or ("other", "other").
  std::pair<std::string, std::string> TaskLabelsLocked(const std::string& taskKey);

  mutable std::mutex FMutex;
  std::map<RequestKey, uint64_t> FRequests;
  std::map<std::pair<std::string, std::string>, Latency> FLatency;  // by task and action
  uint64_t FBytesIn = 0;
  uint64_t FBytesOut = 0;
  std::map<std::string, bool> FKnownTasks;
  std::map<std::string, uint64_t> FUpdatesByOutcome;
  std::map<std::string, uint64_t> FUpdatesByRelease;  // the release reached
};
