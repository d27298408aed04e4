// The admin address: the metrics text read back by a parser of Prometheus' text format, and
// the health answers of a running server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "AppServerHarness.h"
#include "appserver/ServerMetrics.h"
#include "platform/FileChanges.h"
#include "platform/FileStreams.h"
#include "tests/support/ScratchFolder.h"

namespace {

using astest::WireClient;
using test_support::ScratchFolder;

// One sample line taken apart. The labels are a map, so their order on the line does not matter to
// a comparison.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

struct Exposition {
  std::map<std::string, std::string> types;  // family -> counter, gauge, histogram, ...
  std::vector<Sample> samples;

  // The value of the one sample of `name` whose labels include `labels`; fails the test
  // unless exactly one matches.
  double Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) {
    // Labels match as a subset: asking for task "other" alone also accepts samples that carry an
    // action and a status. If several match, the last one is returned, after the count below has
    // failed the test.
    const Sample* found = nullptr;
    int matches = 0;
    for (const Sample& sample : samples) {
      if (sample.name != name) continue;
      bool all = true;
      for (const auto& [key, value] : labels) {
        auto label = sample.labels.find(key);
        all = all && label != sample.labels.end() && label->second == value;
      }
      if (all) {
        found = &sample;
        ++matches;
      }
    }
    EXPECT_EQ(matches, 1) << name;
    // With no match the result is -1, so a caller's comparison still runs and no null pointer is
    // followed.
    return found == nullptr ? -1 : found->value;
  }
};

// Reads the text format: "# HELP" and "# TYPE" lines, then samples "NAME{K="V",...} VALUE"
// whose label values escape backslash, double quote and line feed. Fails the test at the
// first line not of the form, and for a sample of no declared family.
Exposition Parse(const std::string& text) {
  // Works line by line, moving `at` through the sample: name, optional label set, one space,
  // value. A family's TYPE line has to come before its samples, because the lookup further down
  // knows just the lines read so far.
  Exposition parsed;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("# TYPE ")) {
      std::istringstream words(line.substr(7));
      std::string family;
      std::string type;
      words >> family >> type;
      EXPECT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << line;
      parsed.types[family] = type;
      continue;
    }
    if (line.starts_with("# HELP ")) continue;
    Sample sample;
    // The name ends at a brace or at a space. Without labels `at` already stands on the space
    // before the value, and the label block is skipped.
    size_t at = line.find_first_of("{ ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "not a sample: " << line;
      break;
    }
    sample.name = line.substr(0, at);
    if (line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        // A label is a key up to =" and then the quoted value; the search starts at the current
        // label, so the first hit belongs to it.
        const size_t equals = line.find("=\"", at);
        if (equals == std::string::npos) {
          ADD_FAILURE() << "bad label in " << line;
          return parsed;
        }
        const std::string key = line.substr(at, equals - at);
        std::string value;
        at = equals + 2;
        while (at < line.size() && line[at] != '"') {
          if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
            value += line[at] == 'n' ? '\n' : line[at];
          } else {
            value += line[at];
          }
          ++at;
        }
        ++at;  // the closing quote
        sample.labels[key] = value;
        // The comma is optional, so the last label may be followed by one or go straight on to the
        // closing brace.
        if (at < line.size() && line[at] == ',') ++at;
      }
      ++at;  // the closing brace
    }
    // An unclosed label set has run past the end of the line by now and is caught here too, before
    // the value is cut out.
    if (at >= line.size() || line[at] != ' ') {
      ADD_FAILURE() << "no value in " << line;
      break;
    }
    const std::string value = line.substr(at + 1);
    // A text that is no number makes std::stod throw, which also ends the test as failed.
    sample.value = value == "+Inf" ? HUGE_VAL : std::stod(value);
    std::string family = sample.name;
    // A histogram is declared once under its base name, while its samples carry suffixes:
    // "appserver_request_duration_seconds_bucket" is looked up as
    // "appserver_request_duration_seconds". A family declared under the full name is left as it
    // is.
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      if (family.ends_with(suffix) && parsed.types.count(family) == 0) {
        const std::string base = family.substr(0, family.size() - std::string(suffix).size());
        if (parsed.types.count(base) > 0 && parsed.types[base] == "histogram") family = base;
      }
    }
    // This check must come before the [] below, which inserts a missing family and would make a
    // later check of the same name pass.
    EXPECT_EQ(parsed.types.count(family), 1u) << "no TYPE for " << sample.name;
    if (parsed.types[family] == "counter") {
      EXPECT_TRUE(sample.name.ends_with("_total")) << sample.name;
    }
    parsed.samples.push_back(sample);
  }
  return parsed;
}

TEST(ServerMetrics, CountsRequestsByTaskAndStatusWithCumulativeBuckets) {
  ServerMetrics metrics;
  // The last three numbers are the bytes received, the bytes sent and the duration in
  // milliseconds, as the sums below show.
  RequestLog::Line login{"127.0.0.1", "0", "job_process", "SESSIONPROVIDER.login", "200", 120,
                         80,          3};
  metrics.Observe(login);
  metrics.Observe(login);
  metrics.Observe({"::1", "7", "job_process", "CLIENTUPDATE.get_file", "200", 300, 100000, 700});
  // A name of the client's own choosing comes out as "other", and quoted safely.
  metrics.Observe({"::1", "7", "job_process", "EVIL\"}\n.x", "dropped", 10, 0, 20000});
  ServerMetrics::Gauges gauges;
  gauges.sessions = 2;
  gauges.connections = 3;
  gauges.ready = true;
  Exposition parsed = Parse(metrics.Text(gauges));

  EXPECT_EQ(parsed.Value("appserver_requests_total",
                         {{"task", "SESSIONPROVIDER"}, {"action", "login"}, {"status", "200"}}),
            2);
  EXPECT_EQ(parsed.Value("appserver_requests_total", {{"task", "other"}, {"status", "dropped"}}),
            1);
  // 120 + 120 + 300 + 10 bytes received over the four requests.
  EXPECT_EQ(parsed.Value("appserver_received_bytes_total"), 550);
  // 80 + 80 + 100000 + 0 bytes sent.
  EXPECT_EQ(parsed.Value("appserver_sent_bytes_total"), 100160);
  EXPECT_EQ(parsed.Value("appserver_sessions"), 2);
  EXPECT_EQ(parsed.Value("appserver_connections"), 3);
  EXPECT_EQ(parsed.Value("appserver_ready"), 1);

  const std::map<std::string, std::string> getFile = {{"task", "CLIENTUPDATE"},
                                                      {"action", "get_file"}};
  // Adds the bucket's upper bound to a copy of the labels, so the caller's map can serve for the
  // next bound as well.
  auto bucket = [&](const char* le, const std::map<std::string, std::string>& labels) {
    std::map<std::string, std::string> with = labels;
    with["le"] = le;
    return parsed.Value("appserver_request_duration_seconds_bucket", with);
  };
  // The request took 700 ms. That is above 0.5 s, so this bucket is empty, while the buckets for 1
  // s and +Inf both count it because they are cumulative.
  EXPECT_EQ(bucket("0.5", getFile), 0);
  EXPECT_EQ(bucket("1", getFile), 1);
  EXPECT_EQ(bucket("+Inf", getFile), 1);
  EXPECT_DOUBLE_EQ(parsed.Value("appserver_request_duration_seconds_sum", getFile), 0.7);
  // 20 seconds is beyond the last finite bucket: only +Inf holds it.
  EXPECT_EQ(bucket("10", {{"task", "other"}}), 0);
  EXPECT_EQ(bucket("+Inf", {{"task", "other"}}), 1);
  EXPECT_EQ(parsed.Value("appserver_request_duration_seconds_count", {{"task", "other"}}), 1);
}

TEST(ServerMetrics, CountsUpdatesByOutcomeAndByTheReleaseReached) {
  ServerMetrics metrics;
  // One line object is reused throughout, so a field that is not set again keeps its value from
  // the observation before.
  RequestLog::UpdateLine update;
  update.outcome = "complete";
  update.to = "7";
  metrics.ObserveUpdate(update);
  metrics.ObserveUpdate(update);
  update.outcome = "current";
  update.to = "unsigned:rel2";
  metrics.ObserveUpdate(update);
  // `to` is still "unsigned:rel2" here, which is why that release is counted twice below although
  // its outcomes differ.
  update.outcome = "something new";
  metrics.ObserveUpdate(update);
  // Past the cap of distinct releases, a new one is counted as "other".
  for (size_t i = 0; i < ServerMetrics::kMaxReleases; ++i) {
    update.to = "r" + std::to_string(i);
    metrics.ObserveUpdate(update);
  }
  Exposition parsed = Parse(metrics.Text({}));
  EXPECT_EQ(parsed.Value("appserver_updates_total", {{"outcome", "complete"}}), 2);
  EXPECT_EQ(parsed.Value("appserver_updates_total", {{"outcome", "current"}}), 1);
  // One from the observation before the loop and 32 from the loop, which leaves the unknown
  // outcome in place.
  EXPECT_EQ(parsed.Value("appserver_updates_total", {{"outcome", "other"}}), 33);
  EXPECT_EQ(parsed.Value("appserver_updates_by_release_total", {{"release", "7"}}), 2);
  EXPECT_EQ(parsed.Value("appserver_updates_by_release_total", {{"release", "unsigned:rel2"}}), 2);
  // "7", "unsigned:rel2" and 30 more fill the cap; the last two are "other".
  EXPECT_EQ(parsed.Value("appserver_updates_by_release_total", {{"release", "other"}}), 2);
}

// Uses a new client for each call. When no answer comes, the test fails and `status` becomes -1,
// so a status left from an earlier call cannot pass for this one.
std::string AdminGet(int port, const std::string& path, int& status) {
  httplib::Client client("127.0.0.1", port);
  httplib::Result result = client.Get(path);
  if (!result) {
    ADD_FAILURE() << "no answer to " << path;
    status = -1;
    return {};
  }
  status = result->status;
  return result->body;
}

TEST(AdminAddress, ServesMetricsAndHealthAndNothingElse) {
  ScratchFolder folder;
  // The server refuses a master folder without a file that the resource description covers, so one
  // is put there first.
  folder.Make("master/Base.bpl", "content");
  const std::string master = folder.Path() + "/master";
  const std::string portFile = folder.Path() + "/admin-port";
  // Port 0 lets the system pick a free port; the server writes the one it got to the port file,
  // from which the test reads it.
  AppServerProcess server(
      {"--master", master, "--admin-listen", "127.0.0.1:0", "--admin-port-file", portFile});
  const int admin = std::stoi(platform::ReadWholeFile(portFile));
  WireClient client(server.Port());
  // This login is the one request and the one session that the metrics are expected to show.
  ASSERT_TRUE(client.Login("nobody", "").starts_with("<SESSIONPROVIDER"));

  int status = 0;
  EXPECT_EQ(AdminGet(admin, "/livez", status), "ok\n");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(AdminGet(admin, "/readyz", status), "ready\n");
  EXPECT_EQ(status, 200);
  Exposition parsed = Parse(AdminGet(admin, "/metrics", status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(parsed.Value("appserver_requests_total", {{"method", "job_process"},
                                                      {"task", "SESSIONPROVIDER"},
                                                      {"action", "login"},
                                                      {"status", "200"}}),
            1);
  EXPECT_EQ(parsed.Value("appserver_sessions"), 1);
  // Just a lower bound, since the number of connections open at this moment is not fixed by the
  // test.
  EXPECT_GE(parsed.Value("appserver_connections"), 1);
  EXPECT_EQ(parsed.Value("appserver_ready"), 1);

  // The admin address serves no task, and the main listener no metrics.
  httplib::Client adminClient("127.0.0.1", admin);
  httplib::Result task =
      adminClient.Post("/", "method=job_process", "application/x-www-form-urlencoded");
  ASSERT_TRUE(task);
  // The same kind of post that the main listener takes as a task finds no handler here.
  EXPECT_EQ(task->status, 404);
  EXPECT_EQ(client.Http().Get("/metrics")->status, 404);

  // A master that is gone makes the server unready, with the reason, until it is back.
  platform::RenameNoReplace(master, master + ".away");
  const std::string reason = AdminGet(admin, "/readyz", status);
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(reason.starts_with("not ready: the master folder cannot be read")) << reason;
  // The gauge follows the master folder as /readyz does, while /livez stays "ok": a missing master
  // makes the server unready, not dead.
  EXPECT_EQ(Parse(AdminGet(admin, "/metrics", status)).Value("appserver_ready"), 0);
  EXPECT_EQ(AdminGet(admin, "/livez", status), "ok\n");
  platform::RenameNoReplace(master + ".away", master);
  EXPECT_EQ(AdminGet(admin, "/readyz", status), "ready\n");
  EXPECT_EQ(status, 200);
}

}  // namespace
