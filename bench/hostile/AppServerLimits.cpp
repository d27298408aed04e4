// What hostile requests cost appserver before and after a login: one process of appserver
// per scenario, its peak resident memory (VmHWM) and threads read from /proc. Prints one
// "NAME VALUE" line per figure for the script "appserver" beside it.
//
//   appserver_limits APPSERVER WORKFOLDER [BOMBS]
//
// Scenarios: BOMBS (default 16) element bombs at once (a 32 KB "gzipv2" body of 8 million empty
// elements, 32 MB unpacked, within --max-body) from a session of "nobody"; one CORBA call of
// 900 MiB; 600 idle CORBA connections and then a call of a new client (the threads and
// whether it was answered); 20,000 requests of unknown method names with --stats (requests
// per second of the last 1,000 and the size of the stats file).

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/Compression.h"
#include "common/MD5Digest.h"
#include "platform/FileStreams.h"
#include "platform/Process.h"

namespace {

std::string gAppServer;
std::string gWork;
int gBombs = 16;

int64_t StatusField(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// appserver on loopback with its CORBA front, ended with the object.
struct Server {
  explicit Server(std::vector<std::string> switches) {
    std::filesystem::remove(gWork + "/http.port");
    std::filesystem::remove(gWork + "/corba.port");
    switches.insert(switches.end(), {"--listen", "127.0.0.1:0", "--port-file", gWork + "/http.port",
                                     "--corba-listen", "127.0.0.1:0", "--corba-port-file",
                                     gWork + "/corba.port", "--log", gWork + "/requests.log"});
    pid = platform::StartProcess(gAppServer, switches);
    for (int i = 0; i < 600 && (httpPort == 0 || corbaPort == 0); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      try {
        httpPort = std::stoi(platform::ReadWholeFile(gWork + "/http.port"));
        corbaPort = std::stoi(platform::ReadWholeFile(gWork + "/corba.port"));
      } catch (...) {
      }
    }
    if (corbaPort == 0) throw std::runtime_error("appserver did not start");
  }
  ~Server() {
    kill(pid, SIGTERM);
    platform::WaitForChildExit(pid);
  }
  int64_t PeakMb() const { return StatusField(pid, "VmHWM") / 1024; }
  int64_t Threads() const { return StatusField(pid, "Threads"); }

  int pid = 0;
  int httpPort = 0;
  int corbaPort = 0;
};

std::string StampedTask(const std::string& root, const std::string& action,
                        const std::string& rest) {
  const std::string code = MD5Hex(root + action, false);
  return "<" + root + " action=\"" + action + "\" TRUST_CODE=\"" + code + "\"" + rest;
}

std::string LoginNobody(int port) {
  httplib::Client http("127.0.0.1", port);
  const std::string task =
      StampedTask("SESSIONPROVIDER", "login",
                  " LOGIN=\"nobody\" PASSWORD=\"" + ("ver3:" + MD5Hex("", true)) + "\"/>");
  auto reply = http.Post("/", {{"method", "job_process"}, {"sessionid", "0"}}, task,
                         "application/octet-stream");
  if (!reply) throw std::runtime_error("no login answer");
  const size_t at = reply->body.find("SESSION_ID=\"");
  if (at == std::string::npos) throw std::runtime_error("login refused: " + reply->body);
  return reply->body.substr(at + 12, reply->body.find('"', at + 12) - at - 12);
}

void ElementBombs() {
  Server server({});
  const std::string session = LoginNobody(server.httpPort);
  std::string text = StampedTask("CLIENTUPDATE", "compare_files", ">");
  text.reserve(33000000);
  for (int i = 0; i < 8000000; ++i) text += "<a/>";
  text += "</CLIENTUPDATE>";
  const std::string body = GZipCompress(text, kCompressedMarker);
  std::vector<std::thread> senders;
  for (int i = 0; i < gBombs; ++i) {
    senders.emplace_back([&] {
      httplib::Client http("127.0.0.1", server.httpPort);
      http.set_read_timeout(300, 0);
      http.Post("/", {{"method", "job_process"}, {"sessionid", session}}, body,
                "application/octet-stream");
    });
  }
  for (std::thread& sender : senders) sender.join();
  std::printf("bomb_body_kb %zu\nbomb_unpacked_mb %zu\nbombs_peak_mb %lld\n", body.size() / 1024,
              text.size() >> 20, static_cast<long long>(server.PeakMb()));
}

// GIOP 1.2, little-endian; alignment counted from the message's start.
std::string GiopRequest(const std::string& operation, uint32_t taskBytes) {
  std::string m = "GIOP";
  m += std::string{1, 2, 1, 0};
  m += std::string(4, '\0');
  auto align = [&](size_t n) { m.resize((m.size() + n - 1) / n * n, '\0'); };
  auto ulong = [&](uint32_t value) {
    align(4);
    for (int i = 0; i < 4; ++i) m += static_cast<char>(value >> (8 * i));
  };
  ulong(1);
  m += std::string{3, 0, 0, 0};
  m += std::string{0, 0};
  const std::string key = "TransactEngine";
  ulong(static_cast<uint32_t>(key.size()));
  m += key;
  ulong(static_cast<uint32_t>(operation.size() + 1));
  m += operation + '\0';
  ulong(0);
  align(8);
  if (operation == "ProcessJob") {
    ulong(0);
    ulong(taskBytes);
  }
  const uint32_t size = static_cast<uint32_t>(m.size() - 12) + taskBytes;
  for (int i = 0; i < 4; ++i) m[8 + i] = static_cast<char>(size >> (8 * i));
  return m;
}

int Connect(int port) {
  int handle = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (connect(handle, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(handle);
    return -1;
  }
  timeval limit{60, 0};
  setsockopt(handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return handle;
}

bool ServerNameAnswered(int port) {
  const int handle = Connect(port);
  if (handle < 0) return false;
  const std::string request = GiopRequest("ServerName", 0);
  bool answered = send(handle, request.data(), request.size(), MSG_NOSIGNAL) > 0;
  char header[12] = {};
  size_t got = 0;
  while (answered && got < sizeof header) {
    const ssize_t n = recv(handle, header + got, sizeof header - got, 0);
    if (n <= 0) answered = false;
    got += n > 0 ? static_cast<size_t>(n) : 0;
  }
  close(handle);
  return answered && header[7] == 1;
}

void HugeCorbaCall() {
  Server server({});
  const int64_t before = server.PeakMb();
  const uint32_t task = 900u << 20;
  const int handle = Connect(server.corbaPort);
  std::string chunk = GiopRequest("ProcessJob", task);
  uint64_t sent = 0;
  const uint64_t total = chunk.size() + uint64_t{task};
  while (sent < total) {
    const ssize_t n =
        send(handle, chunk.data(), std::min<uint64_t>(chunk.size(), total - sent), MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<uint64_t>(n);
    if (chunk.size() < (1u << 20)) chunk.assign(1u << 20, '\0');
  }
  close(handle);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf(
      "corba900_sent_mb %llu\ncorba900_peak_mb %lld\ncorba900_base_mb %lld\n"
      "corba900_kept_mb %lld\ncorba900_then_served %d\n",
      static_cast<unsigned long long>(sent >> 20), static_cast<long long>(server.PeakMb()),
      static_cast<long long>(before),
      static_cast<long long>(StatusField(server.pid, "VmRSS") / 1024),
      ServerNameAnswered(server.corbaPort) ? 1 : 0);
}

void IdleCorbaConnections() {
  Server server({});
  std::vector<int> idle;
  for (int i = 0; i < 600; ++i) idle.push_back(Connect(server.corbaPort));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const bool served = ServerNameAnswered(server.corbaPort);
  std::printf("idle600_threads %lld\nidle600_new_client_served %d\n",
              static_cast<long long>(server.Threads()), served ? 1 : 0);
  for (int handle : idle) close(handle);
}

void UnknownMethodsInTheStats() {
  const std::string stats = gWork + "/stats";
  Server server({"--stats", stats});
  httplib::Client http("127.0.0.1", server.httpPort);
  http.set_keep_alive(true);
  http.set_tcp_nodelay(true);  // the body goes out with the headers
  auto started = std::chrono::steady_clock::now();
  double lastRate = 0;
  for (int i = 1; i <= 20000; ++i) {
    http.Post("/", {{"method", "unknown_" + std::to_string(i)}, {"sessionid", "0"}}, "x",
              "application/octet-stream");
    if (i % 1000 == 0) {
      const auto now = std::chrono::steady_clock::now();
      lastRate = 1000 / std::chrono::duration<double>(now - started).count();
      started = now;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::printf("unknown20000_last_rps %.0f\nunknown20000_stats_bytes %lld\n", lastRate,
              static_cast<long long>(std::filesystem::file_size(stats)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: appserver_limits APPSERVER WORKFOLDER [BOMBS]\n");
    return 2;
  }
  gAppServer = argv[1];
  gWork = argv[2];
  if (argc == 4) gBombs = std::stoi(argv[3]);
  try {
    ElementBombs();
    HugeCorbaCall();
    IdleCorbaConnections();
    UnknownMethodsInTheStats();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "appserver_limits: %s\n", error.what());
    return 1;
  }
  return 0;
}
