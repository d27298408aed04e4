/*
 * Adds up ended requests and updates in maps keyed by label values and prints them, with the
 * caller's gauges, as metrics text. Observe and ObserveUpdate first reduce free text from a log
 * line to a bounded set of labels, then add to the maps under FMutex. Text walks the same maps
 * under the same mutex. Histogram buckets are stored separately and summed up when printed, so an
 * observation touches at most one of them.
 */
#include "appserver/ServerMetrics.h"

#include <fmt/format.h>

#include <cctype>
#include <set>

namespace {

constexpr const char* kOther = "other";
constexpr size_t kMaxLabelLength = 64;

// Whether a client's word may be a label value: the letters, digits and underscores the
// served names are made of, and not too long.
bool IsPlainName(const std::string& text) {
  if (text.empty() || text.size() > kMaxLabelLength) return false;
  for (char c : text) {
    // isalnum is undefined for negative values other than EOF, and a plain char above 127 may be
    // negative, hence the cast.
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return false;
  }
  return true;
}

// A label value as the text format writes it: backslash, double quote and line feed escaped.
std::string Escaped(const std::string& value) {
  std::string text;
  for (char c : value) {
    if (c == '\\' || c == '"') {
      text += '\\';
      text += c;
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

// The status label: an HTTP status, "dropped" or "aborted"; anything else as "other".
std::string StatusLabel(const std::string& status) {
  static const std::set<std::string> kWords = {"dropped", "aborted"};
  // Any three digits pass, "999" too. The label therefore stays bounded: at most a thousand
  // numbers, the two words and "other".
  if (status.size() == 3 && std::isdigit(static_cast<unsigned char>(status[0])) != 0 &&
      std::isdigit(static_cast<unsigned char>(status[1])) != 0 &&
      std::isdigit(static_cast<unsigned char>(status[2])) != 0) {
    return status;
  }
  return kWords.count(status) > 0 ? status : kOther;
}

// The shortest decimal text that reads back as the same double, so the bound 0.0025 prints as
// "0.0025".
std::string Number(double value) { return fmt::format("{}", value); }

}  // namespace

// Call with FMutex held, since a new key is added to FKnownTasks. The key is split at its first
// dot: "CLIENTUPDATE.get_file" gives "CLIENTUPDATE" and "get_file", a key without a dot gives an
// empty action, and "A.b.c" leaves "b.c", whose dot makes both labels "other". An empty key gives
// two empty labels and takes no place among the known tasks.
std::pair<std::string, std::string> ServerMetrics::TaskLabelsLocked(const std::string& taskKey) {
  if (taskKey.empty()) return {"", ""};
  const size_t dot = taskKey.find('.');
  std::string task = taskKey.substr(0, dot);
  std::string action = dot == std::string::npos ? "" : taskKey.substr(dot + 1);
  if (!IsPlainName(task) || (!action.empty() && !IsPlainName(action))) return {kOther, kOther};
  if (FKnownTasks.count(taskKey) == 0) {
    // The limit counts whole keys, so two actions of one task take two places. Keys already known
    // keep their own labels after the table is full.
    if (FKnownTasks.size() >= kMaxTasks) return {kOther, kOther};
    FKnownTasks[taskKey] = true;
  }
  return {task, action};
}

void ServerMetrics::Observe(const RequestLog::Line& line) {
  // A method that is not a plain name gets an empty label here, not "other".
  const std::string method = IsPlainName(line.method) ? line.method : std::string();
  const std::string status = StatusLabel(line.status);
  const double seconds = static_cast<double>(line.milliseconds) / 1000.0;
  std::lock_guard lock(FMutex);
  auto [task, action] = TaskLabelsLocked(line.task);
  ++FRequests[{method, task, action, status}];
  FBytesIn += line.bytesIn;
  FBytesOut += line.bytesOut;
  Latency& latency = FLatency[{task, action}];
  for (size_t i = 0; i < kLatencyBuckets.size(); ++i) {
    // The request goes into the first bucket whose bound it does not exceed: 30 ms is 0.03 s and
    // lands in the 0.05 bucket. A request of 12 s fits none and shows in count alone, which Text
    // prints as the +Inf bucket.
    if (seconds <= kLatencyBuckets[i]) {
      ++latency.buckets[i];
      break;
    }
  }
  ++latency.count;
  latency.sumSeconds += seconds;
}

void ServerMetrics::ObserveUpdate(const RequestLog::UpdateLine& line) {
  static const std::set<std::string> kOutcomes = {"current", "complete", "partial", "abandoned"};
  const std::string outcome = kOutcomes.count(line.outcome) > 0 ? line.outcome : kOther;
  std::lock_guard lock(FMutex);
  ++FUpdatesByOutcome[outcome];
  // The release names come from the server's own folders and metadata, but their number
  // grows with every release published: the label stays bounded all the same.
  std::string release = line.to.size() <= kMaxLabelLength ? line.to : kOther;
  // A release already in the map goes on counting under its name. Once 32 entries exist, a new one
  // goes to "other", which may itself become the 33rd entry; the map grows no further.
  if (FUpdatesByRelease.count(release) == 0 && FUpdatesByRelease.size() >= kMaxReleases) {
    release = kOther;
  }
  ++FUpdatesByRelease[release];
}

std::string ServerMetrics::Text(const Gauges& gauges) const {
  std::string text;
  auto header = [&](const char* name, const char* type, const char* help) {
    text += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  };
  // Held until the text is complete, so the totals, histograms and request counts of one scrape
  // belong to the same moment; observations wait meanwhile.
  std::lock_guard lock(FMutex);

  header("appserver_requests_total", "counter",
         "Requests answered, by wire method, task, action and HTTP status.");
  for (const auto& [key, count] : FRequests) {
    const auto& [method, task, action, status] = key;
    text += fmt::format(
        "appserver_requests_total{{method=\"{}\",task=\"{}\",action=\"{}\",status=\"{}\"}} {}\n",
        Escaped(method), Escaped(task), Escaped(action), Escaped(status), count);
  }
  header("appserver_received_bytes_total", "counter", "Bytes of request bodies received.");
  text += fmt::format("appserver_received_bytes_total {}\n", FBytesIn);
  header("appserver_sent_bytes_total", "counter", "Bytes of reply bodies sent.");
  text += fmt::format("appserver_sent_bytes_total {}\n", FBytesOut);

  header("appserver_request_duration_seconds", "histogram",
         "Time from a request's first header to its end, by task and action.");
  for (const auto& [key, latency] : FLatency) {
    const std::string labels =
        fmt::format("task=\"{}\",action=\"{}\"", Escaped(key.first), Escaped(key.second));
    // The format wants each bucket to include the smaller ones. Stored buckets 2, 0, 3 are
    // therefore printed as 2, 2, 5, and the +Inf line repeats the full count.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < kLatencyBuckets.size(); ++i) {
      cumulative += latency.buckets[i];
      text += fmt::format("appserver_request_duration_seconds_bucket{{{},le=\"{}\"}} {}\n", labels,
                          Number(kLatencyBuckets[i]), cumulative);
    }
    text += fmt::format("appserver_request_duration_seconds_bucket{{{},le=\"+Inf\"}} {}\n", labels,
                        latency.count);
    text += fmt::format("appserver_request_duration_seconds_sum{{{}}} {}\n", labels,
                        Number(latency.sumSeconds));
    text +=
        fmt::format("appserver_request_duration_seconds_count{{{}}} {}\n", labels, latency.count);
  }

  header("appserver_updates_total", "counter",
         "Client updates ended, by outcome (current, complete, partial, abandoned).");
  for (const auto& [outcome, count] : FUpdatesByOutcome) {
    text += fmt::format("appserver_updates_total{{outcome=\"{}\"}} {}\n", Escaped(outcome), count);
  }
  header("appserver_updates_by_release_total", "counter",
         "Client updates ended, by the release the client reached (the signed targets' "
         "version, or \"unsigned:\" and the release folder's name).");
  for (const auto& [release, count] : FUpdatesByRelease) {
    text += fmt::format("appserver_updates_by_release_total{{release=\"{}\"}} {}\n",
                        Escaped(release), count);
  }

  header("appserver_sessions", "gauge", "Open sessions.");
  text += fmt::format("appserver_sessions {}\n", gauges.sessions);
  header("appserver_jobs", "gauge", "Background jobs held, running or waiting to be fetched.");
  text += fmt::format("appserver_jobs {}\n", gauges.jobs);
  header("appserver_connections", "gauge", "Open connections of the main listener.");
  text += fmt::format("appserver_connections {}\n", gauges.connections);
  header("appserver_ready", "gauge", "1 when /readyz answers 200, else 0.");
  text += fmt::format("appserver_ready {}\n", gauges.ready ? 1 : 0);
  header("appserver_reloads_total", "counter", "Reloads asked for by SIGHUP, by result.");
  // The reload total has to include the failed ones, as both numbers are unsigned: 5 reloads with
  // 2 failed print 3 as "ok" and 2 as "failed".
  text += fmt::format("appserver_reloads_total{{result=\"ok\"}} {}\n",
                      gauges.reloads - gauges.failedReloads);
  text += fmt::format("appserver_reloads_total{{result=\"failed\"}} {}\n", gauges.failedReloads);
  return text;
}
