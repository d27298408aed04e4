// Plays many updaters at once against a running appserver, each on one kept-alive
// connection, all driven by one libcurl multi handle: every client logs in and asks
// compare_files for the whole program folder (the master's files, the change set with a
// wrong CRC), as many times in a row as asked, then the chosen share of them fetches every
// changed file with get_file.
// With --retries N a request whose connection broke, or that a gateway answered 502 or 504
// (the server behind it went away), is sent again, as the updater does after a lost
// connection, at most N times per client; "retried" counts them.
// Prints "key value" lines: requests, errors, seconds, requests per second, the 99th
// percentile of the request latency (of all requests, and of compare_files alone), the file
// bytes fetched and when the fetching began and ended.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "appserver/Digest.h"
#include "appserver/TaskDocument.h"
#include "common/Compression.h"
#include "common/Crc32.h"
#include "common/XmlHelpers.h"
#include "common/XmlNode.h"
#include "common/protocol/Base64.h"
#include "platform/FileQueries.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Settings {
  std::string url;
  std::string master;
  std::string changePrefix = "change";
  int clients = 1000;
  int compares = 1;          // compare_files of each client, one after the other
  double downloading = 0.5;  // share of the clients that fetch the change set
  int64_t chunk = 1 << 20;
  long timeoutSeconds = 300;  // for one request
  int retries = 0;            // resends of a lost request, per client
};

std::string Stamped(XmlNode task) {
  task.SetAttribute("zip_result", "1");
  // The code is computed from the task as it stands, so callers set all their attributes before
  // they come here.
  task.SetAttribute("TRUST_CODE", ComputeTrustCode(task));
  return task.Xml();
}

// The compare_files task of a client whose folder holds every master file, the change set
// with a wrong checksum.
std::string CompareTask(const Settings& settings) {
  XmlNode root = NewXMLRoot("CLIENTUPDATE");
  root.SetAttribute("action", "compare_files");
  XmlNode list = root.AppendChild("FILE");
  for (const platform::DirectoryEntry& entry : platform::ListDirectory(settings.master)) {
    if (entry.isDirectory) continue;
    bool changed = entry.name.starts_with(settings.changePrefix);
    XmlNode file = list.AppendChild("FILE");
    file.SetAttribute("NAME", entry.name);
    file.SetAttribute("SIZE", entry.size);
    file.SetAttribute("TIME", "2024-05-31T10:00:00.000");
    // With the default prefix, "change1.dll" is sent with CRC 0 and its content is not read; the
    // other files are read in full here, before the clock of the run starts.
    uint32_t crc = changed ? 0 : FileContentCrc32(settings.master + "/" + entry.name, entry.size);
    // Widened so that a CRC with its top bit set stays positive: 0xFFFFFFFF is written as
    // 4294967295, not -1.
    file.SetAttribute("CRC", static_cast<int64_t>(crc));
  }
  root.AppendChild("RESOURCE").AppendChild("RESOURCE").SetAttribute("NAME", "CLIENT");
  return Stamped(root);
}

std::string LoginTask() {
  XmlNode task = NewXMLRoot("SESSIONPROVIDER");
  task.SetAttribute("action", "login");
  task.SetAttribute("LOGIN", "nobody");
  task.SetAttribute("PASSWORD", PasswordDigest(""));
  return Stamped(task);
}

std::string GetFileTask(const std::string& name, int64_t offset, int64_t size) {
  XmlNode task = NewXMLRoot("CLIENTUPDATE");
  task.SetAttribute("action", "get_file");
  task.SetAttribute("file_name", name);
  task.SetAttribute("offset", offset);
  task.SetAttribute("max_size", size);
  return Stamped(task);
}

struct Totals {
  int64_t requests = 0;
  int64_t errors = 0;
  int64_t fileBytes = 0;
  int64_t retried = 0;
  std::vector<double> latencies;         // milliseconds
  std::vector<double> compareLatencies;  // of compare_files alone
  // The span of the downloads: the first get_file sent, the last one answered (seconds
  // since the epoch, so that several processes' spans can be joined).
  double fetchStart = 0;
  double fetchEnd = 0;
  // Keyed by the failure text; the counts add up to errors.
  std::map<std::string, int64_t> errorKinds;
};

// One simulated updater: its easy handle (and with it its connection) and where it is.
struct Client {
  enum class Step { Login, Compare, Fetch, Done };
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  Step step = Step::Login;
  bool downloads = false;
  std::string session = "0";
  std::string body;
  std::string reply;
  Clock::time_point sent;
  std::vector<std::pair<std::string, int64_t>> changes;  // name, size
  size_t change = 0;
  int64_t offset = 0;
  int compares = 0;  // answered so far
  int retries = 0;   // resends so far
};

// libcurl may call this several times for one reply, so the pieces are appended. Returning
// anything but the size received would make it abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

class Load {
 public:
  explicit Load(const Settings& settings) : FSettings(settings), FCompare(CompareTask(settings)) {
    CompressIfLarge(FCompare);
    FLogin = LoginTask();
    FMulti = curl_multi_init();
    curl_multi_setopt(FMulti, CURLMOPT_MAXCONNECTS, static_cast<long>(settings.clients) + 16);
    FClients.resize(static_cast<size_t>(settings.clients));
    int downloaders = static_cast<int>(settings.clients * settings.downloading + 0.5);
    for (size_t i = 0; i < FClients.size(); ++i) {
      Client& client = FClients[i];
      client.easy = curl_easy_init();
      client.downloads = static_cast<int>(i) < downloaders;
      curl_easy_setopt(client.easy, CURLOPT_URL, settings.url.c_str());
      curl_easy_setopt(client.easy, CURLOPT_WRITEFUNCTION, Collect);
      curl_easy_setopt(client.easy, CURLOPT_WRITEDATA, &client.reply);
      curl_easy_setopt(client.easy, CURLOPT_PRIVATE, &client);
      curl_easy_setopt(client.easy, CURLOPT_TCP_NODELAY, 1L);
      curl_easy_setopt(client.easy, CURLOPT_CONNECTTIMEOUT, 60L);
      curl_easy_setopt(client.easy, CURLOPT_TIMEOUT, settings.timeoutSeconds);
    }
  }

  ~Load() {
    for (Client& client : FClients) {
      // Handles leave the multi handle before they are cleaned up, and a header list is freed only
      // after the handle that points to it.
      curl_multi_remove_handle(FMulti, client.easy);
      curl_easy_cleanup(client.easy);
      curl_slist_free_all(client.headers);
    }
    curl_multi_cleanup(FMulti);
  }

  // Runs every client to its end; returns the seconds it took.
  double Run() {
    Clock::time_point start = Clock::now();
    for (Client& client : FClients) Send(client, FLogin);
    // Filled by libcurl but not used to end the loop: it is taken before the answers are handled,
    // and those may start new requests. FActive counts these as well.
    int running = 0;
    do {
      curl_multi_perform(FMulti, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(FMulti, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Client* client = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &client);
        curl_multi_remove_handle(FMulti, client->easy);
        Answered(*client, message->data.result);
      }
      // Sleeps until a connection has something to do, at most 100 ms, so that the loop does not
      // spin while the server works.
      curl_multi_poll(FMulti, nullptr, 0, 100, nullptr);
    } while (FActive > 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
  }

  const Totals& Result() const { return FTotals; }

 private:
  // Starts the client's next request. Its easy handle must be outside the multi handle, which is
  // why Run removes it before calling Answered. The body is taken by value because the login and
  // compare texts are shared by all clients.
  void Send(Client& client, std::string body) {
    client.body = std::move(body);
    client.reply.clear();
    // The list is rebuilt for each request because the session id changes after the login.
    curl_slist_free_all(client.headers);
    client.headers = curl_slist_append(nullptr, "method: job_process");
    client.headers = curl_slist_append(client.headers, ("sessionid: " + client.session).c_str());
    client.headers = curl_slist_append(client.headers, "Content-Type: application/octet-stream");
    // An empty value removes the header libcurl would add to larger bodies, and with it the wait
    // for a "100 Continue".
    client.headers = curl_slist_append(client.headers, "Expect:");
    curl_easy_setopt(client.easy, CURLOPT_HTTPHEADER, client.headers);
    // libcurl does not copy these bytes, so they live in client.body until the answer has come.
    curl_easy_setopt(client.easy, CURLOPT_POSTFIELDS, client.body.data());
    // The explicit size is needed because a compressed body can hold zero bytes, at which libcurl
    // would otherwise end it.
    curl_easy_setopt(client.easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(client.body.size()));
    client.sent = Clock::now();
    curl_multi_add_handle(FMulti, client.easy);
    ++FActive;
  }

  // Ends the client for good: nothing is sent again, so the remaining load is one client smaller.
  void Fail(Client& client, const std::string& kind) {
    ++FTotals.errors;
    ++FTotals.errorKinds[kind];
    client.step = Client::Step::Done;
  }

  void Answered(Client& client, CURLcode result) {
    --FActive;
    ++FTotals.requests;
    const double latency =
        std::chrono::duration<double, std::milli>(Clock::now() - client.sent).count();
    FTotals.latencies.push_back(latency);
    if (client.step == Client::Step::Compare) FTotals.compareLatencies.push_back(latency);
    long status = 0;
    curl_easy_getinfo(client.easy, CURLINFO_RESPONSE_CODE, &status);
    const bool lost = result != CURLE_OK || status == 502 || status == 504;
    if (lost && client.retries < FSettings.retries) {
      ++client.retries;
      ++FTotals.retried;
      std::string body = std::move(client.body);
      return Send(client, std::move(body));
    }
    if (result != CURLE_OK) return Fail(client, curl_easy_strerror(result));
    if (status != 200) return Fail(client, fmt::format("status {}", status));
    std::string text = std::move(client.reply);
    try {
      DecompressIfMarked(text);
      if (!text.starts_with("<")) return Fail(client, "error answer: " + text.substr(0, 200));
      XmlNode answer = LoadXMLRoot(text);
      switch (client.step) {
        case Client::Step::Login:
          client.session = answer.GetAttribute("SESSION_ID").value_or("0");
          client.step = Client::Step::Compare;
          return Send(client, FCompare);
        case Client::Step::Compare:
          if (++client.compares < FSettings.compares) return Send(client, FCompare);
          for (XmlNode change : ChildElements(answer)) {
            client.changes.emplace_back(change.GetAttribute("NAME").value_or(""),
                                        std::stoll(change.GetAttribute("SIZE").value_or("0")));
          }
          if (!client.downloads || client.changes.empty()) {
            client.step = Client::Step::Done;
            return;
          }
          client.step = Client::Step::Fetch;
          return NextChunk(client);
        case Client::Step::Fetch: {
          std::string bytes = DecodeBase64(GetChildNode(answer, "FILE").Text());
          FTotals.fileBytes += static_cast<int64_t>(bytes.size());
          FTotals.fetchEnd = Now();
          client.offset += static_cast<int64_t>(bytes.size());
          if (answer.GetAttribute("finished").value_or("") == "true") {
            ++client.change;
            client.offset = 0;
          }
          if (client.change == client.changes.size()) {
            client.step = Client::Step::Done;
            return;
          }
          return NextChunk(client);
        }
        case Client::Step::Done:
          return;
      }
    } catch (const std::exception& error) {
      Fail(client, error.what());
    }
  }

  // Uses the system clock because the steady clock behind the latencies has no fixed relation to
  // the epoch.
  static double Now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void NextChunk(Client& client) {
    // Zero means not yet set, so only the first fetch of the whole run records the start.
    if (FTotals.fetchStart == 0) FTotals.fetchStart = Now();
    const auto& [name, size] = client.changes[client.change];
    Send(client, GetFileTask(name, client.offset, FSettings.chunk));
  }

  // A reference, so the settings must outlive this object; main declares them first.
  const Settings& FSettings;
  std::string FCompare;
  std::string FLogin;
  CURLM* FMulti = nullptr;
  std::vector<Client> FClients;
  // Requests sent and not yet answered, at most one per client. Run ends when it reaches 0.
  int FActive = 0;
  Totals FTotals;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--url")
      settings.url = value;
    else if (name == "--master")
      settings.master = value;
    else if (name == "--clients")
      settings.clients = std::atoi(value.c_str());
    else if (name == "--compares")
      settings.compares = std::max(1, std::atoi(value.c_str()));
    else if (name == "--downloading")
      settings.downloading = std::atof(value.c_str());
    else if (name == "--chunk")
      settings.chunk = std::atoll(value.c_str());
    else if (name == "--change-prefix")
      settings.changePrefix = value;
    else if (name == "--timeout")
      settings.timeoutSeconds = std::atol(value.c_str());
    else if (name == "--retries")
      settings.retries = std::max(0, std::atoi(value.c_str()));
    else {
      std::fprintf(stderr, "appserver_load: unknown switch %s\n", name.c_str());
      return 2;
    }
  }
  if (settings.url.empty() || settings.master.empty()) {
    std::fprintf(stderr,
                 "usage: appserver_load --url URL --master DIR [--clients N] [--compares N] "
                 "[--downloading SHARE] [--chunk BYTES] [--change-prefix TEXT] [--timeout SECONDS] "
                 "[--retries N]\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Totals totals;
  double seconds = 0;
  {
    Load load(settings);
    seconds = load.Run();
    totals = load.Result();
  }
  curl_global_cleanup();
  auto p99 = [](std::vector<double>& latencies) {
    std::sort(latencies.begin(), latencies.end());
    return latencies.empty()
               ? 0
               : latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
  };
  std::printf(
      "requests %lld\nerrors %lld\nseconds %.3f\nrequests_per_second %.1f\n"
      "p99_ms %.1f\ncompare_p99_ms %.1f\nfile_bytes %lld\nfetch_start %.6f\nfetch_end %.6f\n"
      "retried %lld\n",
      static_cast<long long>(totals.requests), static_cast<long long>(totals.errors), seconds,
      totals.requests / seconds, p99(totals.latencies), p99(totals.compareLatencies),
      static_cast<long long>(totals.fileBytes), totals.fetchStart, totals.fetchEnd,
      static_cast<long long>(totals.retried));
  for (const auto& [kind, count] : totals.errorKinds) {
    std::fprintf(stderr, "appserver_load: %lld x %s\n", static_cast<long long>(count),
                 kind.c_str());
  }
  return 0;
}
