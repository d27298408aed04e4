/*
 * Runs an HTTP server inside the test program that records requests and answers them through a
 * replaceable handler. The constructor routes the registered methods to Serve, binds a port and
 * starts the listening thread; Serve then runs on the library's pool threads. The recorded
 * requests and the handler are shared with the test's threads under FLock.
 */
#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/TextUtils.h"

std::string RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : Headers) {
    if (SameTextAscii(key, name)) return value;
  }
  return {};
}

// Tells a missing header from one with an empty value, for which Header gives the same answer.
bool RecordedRequest::HasHeader(const std::string& name) const {
  for (const auto& header : Headers) {
    if (SameTextAscii(header.first, name)) return true;
  }
  return false;
}

// Parses the body whatever its content type says: "a=1&b=x%20y" gives "x y" for b. A missing field
// and an empty one both give "".
std::string RecordedRequest::FormField(const std::string& name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(Body, params);
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer(bool resetOnClose) {
  // Enough threads for kept-alive connections of several clients at once.
  FServer.new_task_queue = [] { return new httplib::ThreadPool(24); };
  if (resetOnClose) {
    // Accepted sockets inherit a zero linger time from the listening one, and
    // closing a socket with a zero linger time resets the connection.
    FServer.set_socket_options([](socket_t sock) {
      // The callback replaces the library's own default, so the usual options are applied here
      // first.
      httplib::default_socket_options(sock);
      const linger resetOnClose{1, 0};
      setsockopt(sock, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof(resetOnClose));
    });
  }
  // The library closes a kept-alive connection after this many requests; the high count keeps that
  // from happening in the middle of a test.
  FServer.set_keep_alive_max_count(100000);
  auto serve = [this](const httplib::Request& request, httplib::Response& response) {
    Serve(request, response);
  };
  FServer.Get(".*", serve);
  FServer.Post(".*", serve);
  FServer.Put(".*", serve);
  FServer.Delete(".*", serve);
  FServer.Options(".*", serve);
  FServer.Patch(".*", serve);
  // Binding on the calling thread makes the port known, and a failure throwable, before the
  // listening thread exists.
  FPort = FServer.bind_to_any_port("127.0.0.1");
  if (FPort <= 0) throw std::runtime_error("loopback server: cannot bind");
  FThread = std::thread([this] { FServer.listen_after_bind(); });
  // stop() only takes effect on a server that runs.
  while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() { Stop(); }

std::string LoopbackServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + path;
}

void LoopbackServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> guard(FLock);
  FHandler = std::move(handler);
}

// Returns a copy, so the caller can walk through it while further requests arrive.
std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests;
}

size_t LoopbackServer::RequestCount() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FRequests.size();
}

void LoopbackServer::Stop() {
  // Makes a second call harmless, such as the destructor's after a test has already stopped the
  // server.
  if (!FThread.joinable()) return;
  FServer.stop();
  FThread.join();
}

void LoopbackServer::Serve(const httplib::Request& request, httplib::Response& response) {
  RecordedRequest record;
  record.Method = request.method;
  record.Path = request.path;
  for (const auto& header : request.headers) record.Headers.push_back(header);
  record.Body = request.body;
  record.RemotePort = request.remote_port;
  Handler handler;
  {
    // Recording comes before answering, so a client that has its response finds its request
    // counted. The handler is copied and called outside the lock, which lets it use Requests or
    // SetHandler without a deadlock and keeps a slow one from holding up other requests.
    std::lock_guard<std::mutex> guard(FLock);
    FRequests.push_back(std::move(record));
    handler = FHandler;
  }
  if (handler) {
    handler(request, response);
  } else {
    response.set_content("ok", "text/plain");
  }
}

int FreeLoopbackPort() {
  LoopbackServer server;
  server.Stop();
  // The port number outlasts Stop, which leaves FPort as it was.
  return server.Port();
}

int ClosedLoopbackPort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved first because close may overwrite errno.
    const int error = errno;
    close(socket);
    throw std::runtime_error("bind: " + std::string(std::strerror(error)));
  }
  // Held until the program ends.
  static std::mutex heldLock;
  static std::vector<int> held;
  std::lock_guard lock(heldLock);
  // The descriptor is deliberately left open: closing it would release the port. The lock covers
  // the list when several threads ask for ports.
  held.push_back(socket);
  return ntohs(address.sin_port);
}
