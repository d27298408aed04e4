/*
 * Starts redis-server and HAProxy as children of a test and holds each peer's constructor until
 * that peer accepts a connection. InstalledProgram finds the binary, PeerProcess spawns and reaps
 * it, and RedisPeer and LoadBalancerPeer poll through WaitFor with a condition that also ends when
 * the child has died. What a child prints goes to a log in the test's folder, whose end becomes
 * part of the exception when the start fails.
 */
#include "tests/support/FleetPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Polls `ready` for up to about fifteen seconds.
template <typename Ready>
bool WaitFor(Ready ready) {
  // 300 rounds of 50 ms make the fifteen seconds; time spent inside `ready` comes on top.
  for (int i = 0; i < 300; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Succeeds as soon as the kernel completes the connection for a listening socket; nothing is sent,
// and the probe is closed at once.
bool Connects(const sockaddr* address, socklen_t length, int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = connect(fd, address, length) == 0;
  close(fd);
  return connected;
}

bool TcpConnects(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return Connects(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_INET);
}

bool LocalConnects(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero that the zeroed address supplies. A longer
  // path counts as not connected, so a caller polling it waits its full time.
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return Connects(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_UNIX);
}

// A port nobody listens on now; the load balancer binds it a moment later, and a start
// that finds it taken after all is tried again on another.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port in the address is still 0, which makes the kernel pick a free one; getsockname then
  // reads back which one it was.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("no free port");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// The last 2000 bytes of the file: of 2500 bytes, those from offset 500 on. A file that cannot be
// opened gives an empty text.
std::string Tail(const std::string& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

}  // namespace

std::string InstalledProgram(const std::string& name) {
  std::string folders = std::getenv("PATH") ? std::getenv("PATH") : "";
  folders += ":/usr/sbin:/usr/bin";
  std::stringstream list(folders);
  for (std::string folder; std::getline(list, folder, ':');) {
    // An unset PATH leaves the list starting with a colon, and so with an empty folder, which
    // would otherwise turn the name into a path at the root.
    if (folder.empty()) continue;
    const std::string path = folder + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// `argv` must hold at least the program, as a path: posix_spawn does not search PATH. The strings
// are copied because it wants writable pointers, and `args` must not change once they are taken.
PeerProcess::PeerProcess(const std::vector<std::string>& argv, const std::string& outputFile) {
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Has to follow the opening of standard output, or errors would go to the test's own output
  // instead of the file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int failed = posix_spawn(&FPid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    FPid = -1;
    throw std::runtime_error("cannot start " + args[0]);
  }
}

PeerProcess::~PeerProcess() {
  // Besides having nothing to end, a pid of -1 passed to kill would signal every process the user
  // may signal.
  if (FPid <= 0) return;
  kill(FPid, SIGTERM);
  // Up to 100 waits of 50 ms, about five seconds, for an orderly end before SIGKILL.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(FPid, nullptr, WNOHANG) == FPid) return;
    std::this_thread::sleep_for(50ms);
  }
  kill(FPid, SIGKILL);
  waitpid(FPid, nullptr, 0);
}

bool PeerProcess::Running() {
  if (FPid <= 0) return false;
  if (waitpid(FPid, nullptr, WNOHANG) == FPid) {
    // The child is reaped here, so its pid may be given to another process; forgetting it keeps
    // the destructor from signalling that one.
    FPid = -1;
    return false;
  }
  return true;
}

RedisPeer::RedisPeer(const std::string& folder)
    : FSocket(folder + "/redis.sock"),
      FProcess(
          {InstalledProgram("redis-server"), "--port", "0", "--unixsocket", folder + "/redis.sock",
           "--unixsocketperm", "700", "--dir", folder, "--save", "", "--appendonly", "no"},
          folder + "/redis.log") {
  // The wait also succeeds when the process has ended, hence the second look at Running. A throw
  // here still destroys FProcess, which ends a server that is running but not answering.
  if (!WaitFor([&] { return !FProcess.Running() || LocalConnects(FSocket); }) ||
      !FProcess.Running()) {
    throw std::runtime_error("redis-server did not start: " + Tail(folder + "/redis.log"));
  }
}

LoadBalancerPeer::LoadBalancerPeer(const std::string& folder, const std::vector<int>& ports,
                                   const std::vector<int>& backups) {
  const std::string program = InstalledProgram("haproxy");
  // Each attempt takes a new port and rewrites the configuration; a process that failed is ended
  // when its pointer leaves the loop body. A program that cannot be spawned throws straight out of
  // the loop.
  for (int attempt = 0; attempt < 5 && !FProcess; ++attempt) {
    FPort = FreePort();
    const std::string config = folder + "/haproxy.cfg";
    {
      // The enclosing block closes the stream, so the whole configuration is on disk before
      // haproxy reads it.
      std::ofstream out(config, std::ios::trunc);
      out << "global\n    maxconn 4000\n    log stderr format raw local0\n"
             "defaults\n    mode http\n    log global\n    option httplog\n    timeout connect "
             "2s\n    timeout client 5m\n"
             "    timeout server 5m\n    timeout http-keep-alive 60s\n"
             "    retries 3\n    option redispatch 1\n    retry-on conn-failure\n"
             "frontend appservers\n    bind 127.0.0.1:"
          << FPort
          << "\n    default_backend fleet\n"
             "backend fleet\n    balance roundrobin\n    http-reuse safe\n"
             // The admin address with /readyz is not served yet: the check is a
             // connection to the main port.
             "    default-server inter 200ms fall 1 rise 1\n";
      // Names count from 1: ports {8001, 8002} become app1 and app2.
      for (size_t i = 0; i < ports.size(); ++i) {
        out << "    server app" << i + 1 << " 127.0.0.1:" << ports[i] << " check\n";
      }
      for (size_t i = 0; i < backups.size(); ++i) {
        out << "    server backup" << i + 1 << " 127.0.0.1:" << backups[i] << " check backup\n";
      }
    }
    auto process = std::make_unique<PeerProcess>(
        std::vector<std::string>{program, "-db", "-f", config}, folder + "/haproxy.log");
    // A connection alone proves little, since another program may have taken the port in between;
    // the process must be running as well.
    if (WaitFor([&] { return !process->Running() || TcpConnects(FPort); }) && process->Running()) {
      FProcess = std::move(process);
    }
  }
  if (!FProcess)
    throw std::runtime_error("haproxy did not start: " + Tail(folder + "/haproxy.log"));
}
