// bench_http: the HTTP benchmark program. One mode per invocation:
//
//   bench_http serve PORT_FILE FETCH_BYTES
//       serves the wire format on loopback (see LoopbackWireServer.h): a 1 KB
//       answer to job_process, and a "gzipv2" payload of FETCH_BYTES of reply
//       text to job_fetch. Runs until killed.
//   bench_http calls URL COUNT ROUNDS
//       COUNT sequential ProcessJob calls (1 KB task, 1 KB answer) through the
//       session's HTTP transport over the connection-reusing back end, and the
//       same POSTs from a plain libcurl loop with one reused handle; ROUNDS
//       rounds that alternate between the two. Prints "transport_rate R" and
//       "libcurl_rate R" (calls per second of the best round of each).
//   bench_http fetch URL BYTES [verify]
//       one FetchJob through a new transport; fails unless the text has BYTES
//       bytes (and, with "verify", is the text the server packed). Prints
//       "fetch_seconds S": the time from creating the transport to holding
//       the unpacked text (the program's own start-up is not counted).
//
// Exit status 0 on success, 1 on a failure (with a line on stderr).

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/http/LoopbackWireServer.h"
#include "common/Compression.h"
#include "common/IniFile.h"
#include "server/NServerConn.Http.h"

namespace {

constexpr size_t kTaskBytes = 1024;
constexpr size_t kReplyBytes = 1024;

// A task document of exactly kTaskBytes bytes.
std::string TaskText() {
  std::string task = "<CLIENTUPDATE action=\"compare_files\"><FILES>";
  while (task.size() < kTaskBytes - 20) task += "<F N=\"lib.dll\" S=\"1\"/>";
  task.resize(kTaskBytes - 18, ' ');
  task += "</FILES></CLIENTUPDATE>";
  task.resize(kTaskBytes);
  return task;
}

std::unique_ptr<TfxHTTPConnection> NewTransport(const std::string& url) {
  const IniFile settings = IniFile::FromText("[SERVER]\r\nServerMode=HTTP\r\n[HTTP]\r\nURL=" + url +
                                             "\r\nHttpLib=INDY\r\n");
  return std::make_unique<TfxHTTPConnection>(&settings);
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// COUNT calls through the transport; the seconds they took.
double TransportRound(TfxHTTPConnection& transport, const std::string& task,
                      const std::string& expected, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    if (transport.ProcessJob(task, true) != expected) throw Exception("transport: wrong answer");
  }
  return Seconds(start);
}

size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The peer: one libcurl handle set up once, the same POST performed COUNT
// times over its kept-alive connection.
class PlainCurlLoop {
 public:
  PlainCurlLoop(const std::string& url, const std::string& task) : FTask(task) {
    FHandle = curl_easy_init();
    for (const char* line : {"Content-Type: application/octet-stream", "method: job_process",
                             "sessionid: 0", "Expect:"}) {
      FHeaders = curl_slist_append(FHeaders, line);
    }
    curl_easy_setopt(FHandle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(FHandle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FHandle, CURLOPT_PROXY, "");
    curl_easy_setopt(FHandle, CURLOPT_POST, 1L);
    curl_easy_setopt(FHandle, CURLOPT_POSTFIELDS, FTask.data());
    curl_easy_setopt(FHandle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(FTask.size()));
    curl_easy_setopt(FHandle, CURLOPT_HTTPHEADER, FHeaders);
    curl_easy_setopt(FHandle, CURLOPT_WRITEFUNCTION, &AppendBody);
    curl_easy_setopt(FHandle, CURLOPT_WRITEDATA, &FBody);
  }
  ~PlainCurlLoop() {
    curl_easy_cleanup(FHandle);
    curl_slist_free_all(FHeaders);
  }
  PlainCurlLoop(const PlainCurlLoop&) = delete;
  PlainCurlLoop& operator=(const PlainCurlLoop&) = delete;

  double Round(const std::string& expected, int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      FBody.clear();
      long status = 0;
      if (curl_easy_perform(FHandle) != CURLE_OK ||
          curl_easy_getinfo(FHandle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
          status != 200 || FBody != expected) {
        throw Exception("libcurl: wrong answer");
      }
    }
    return Seconds(start);
  }

 private:
  std::string FTask;
  std::string FBody;
  CURL* FHandle = nullptr;
  curl_slist* FHeaders = nullptr;
};

int Serve(const std::string& portFile, size_t fetchBytes) {
  WireReplies replies;
  replies.JobReply = ReplyText(kReplyBytes);
  replies.FetchReply = GZipCompress(ReplyText(fetchBytes), kCompressedMarker);
  std::cerr << fmt::format("bench_http: job_fetch answer: {} bytes of text as {} bytes\n",
                           fetchBytes, replies.FetchReply.size());
  return ServeWireFormat(replies, portFile);
}

int Calls(const std::string& url, int count, int rounds) {
  const std::string task = TaskText();
  const std::string expected = ReplyText(kReplyBytes);
  auto transport = NewTransport(url);
  PlainCurlLoop peer(url, task);
  // One warm-up call each opens the kept-alive connections.
  TransportRound(*transport, task, expected, 1);
  peer.Round(expected, 1);
  double bestTransport = 1e100;
  double bestPeer = 1e100;
  for (int round = 0; round < rounds; ++round) {
    // Alternating order, so that a slow moment of the machine does not fall on one side.
    if (round % 2 == 0) {
      bestTransport = std::min(bestTransport, TransportRound(*transport, task, expected, count));
      bestPeer = std::min(bestPeer, peer.Round(expected, count));
    } else {
      bestPeer = std::min(bestPeer, peer.Round(expected, count));
      bestTransport = std::min(bestTransport, TransportRound(*transport, task, expected, count));
    }
  }
  std::cout << fmt::format("transport_rate {:.0f}\nlibcurl_rate {:.0f}\n", count / bestTransport,
                           count / bestPeer);
  return 0;
}

int Fetch(const std::string& url, size_t bytes, bool verify) {
  const auto start = std::chrono::steady_clock::now();
  auto transport = NewTransport(url);
  const std::string text = transport->FetchJob(1);
  const double seconds = Seconds(start);
  if (text.size() != bytes) {
    std::cerr << fmt::format("bench_http: fetched {} bytes, expected {}\n", text.size(), bytes);
    return 1;
  }
  if (verify && text != ReplyText(bytes)) {
    std::cerr << "bench_http: the fetched text differs from the packed one\n";
    return 1;
  }
  std::cout << fmt::format("fetch_seconds {:.6f}\n", seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "serve" && argc == 4) return Serve(argv[2], std::stoull(argv[3]));
    if (mode == "calls" && argc == 5) return Calls(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
    if (mode == "fetch" && (argc == 4 || argc == 5)) {
      return Fetch(argv[2], std::stoull(argv[3]), argc == 5 && std::string(argv[4]) == "verify");
    }
  } catch (const std::exception& error) {
    std::cerr << "bench_http: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: bench_http serve PORT_FILE FETCH_BYTES | calls URL COUNT ROUNDS |"
               " fetch URL BYTES [verify]\n";
  return 2;
}
