#include "appserver/HttpFront.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "appserver/AppServerCore.h"
#include "platform/Errors.h"

namespace {

// Threads kept ready for connections, and the most there may be.
constexpr size_t kInitialConnectionThreads = 8;
constexpr size_t kMaxConnectionThreads = 512;
constexpr size_t kMaxBodyBytes = 256u * 1024 * 1024;
constexpr size_t kRequestsPerConnection = 10000;
constexpr time_t kReadTimeoutSeconds = 30;
constexpr time_t kWriteTimeoutSeconds = 30;
constexpr std::chrono::seconds kIdleConnectionTimeout{30};
constexpr time_t kIdleProbeMicroseconds = 100000;

// The threads that serve connections. A connection keeps its thread for as long as it is
// open, kept-alive idle periods included, so a fixed number of threads would let a few
// clients that keep several connections each (an updater fetching chunks ahead keeps one
// per request in flight) hold every thread, while the next client's connection waits in
// line until one of them closes. Here a new thread starts whenever a connection comes and
// no thread is free, up to kMaxConnectionThreads; only beyond that do connections wait.
// Threads stay until shutdown.
//
// Owned by the library's server (it asks for the queue in listen and shuts it down when
// listening ends); enqueue is called by the listening thread, shutdown once at the end.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  ConnectionThreads() {
    std::lock_guard lock(FMutex);
    for (size_t i = 0; i < kInitialConnectionThreads; ++i) StartThreadLocked();
  }
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(FMutex);
    FJobs.push_back(std::move(fn));
    if (FIdle < FJobs.size() && FThreads.size() < kMaxConnectionThreads) {
      try {
        StartThreadLocked();
      } catch (const std::system_error&) {
        // The connection waits for a thread that is already there.
      }
    }
    FWake.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(FMutex);
      if (FShutdown) return;
      FShutdown = true;
    }
    FWake.notify_all();
    for (std::thread& thread : FThreads) thread.join();
  }

 private:
  void StartThreadLocked() {
    FThreads.emplace_back([this] { Work(); });
  }

  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      ++FIdle;
      FWake.wait(lock, [this] { return !FJobs.empty() || FShutdown; });
      --FIdle;
      // Connections already accepted are served before the thread ends.
      if (FJobs.empty()) return;
      std::function<void()> job = std::move(FJobs.front());
      FJobs.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  std::vector<std::thread> FThreads;  // only the listening thread adds to it
  size_t FIdle = 0;
  bool FShutdown = false;
};

// What the request handler tells the connection loop about the request it answered.
struct ConnectionState {
  bool drop = false;
};

// The connection whose request the current thread is serving (the library runs a
// connection's requests on one pool thread, handlers included).
thread_local ConnectionState* tConnection = nullptr;

// The connection's stream as the library's request processing sees it: once the current
// request is to be dropped, everything written is swallowed, so not one byte of the answer
// leaves before the connection is closed.
class DroppableStream : public httplib::Stream {
 public:
  DroppableStream(httplib::Stream& inner, const ConnectionState& state)
      : FInner(inner), FState(state) {}

  bool is_readable() const override { return FInner.is_readable(); }
  bool is_writable() const override { return FInner.is_writable(); }
  ssize_t read(char* ptr, size_t size) override { return FInner.read(ptr, size); }
  ssize_t write(const char* ptr, size_t size) override {
    if (FState.drop) return static_cast<ssize_t>(size);
    return FInner.write(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    FInner.get_remote_ip_and_port(ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    FInner.get_local_ip_and_port(ip, port);
  }
  socket_t socket() const override { return FInner.socket(); }

 private:
  httplib::Stream& FInner;
  const ConnectionState& FState;
};

bool IsLoopback(const std::string& address) {
  return address.starts_with("127.") || address == "::1" || address.starts_with("::ffff:127.");
}

}  // namespace

// The library's server with its connection loop replaced, so that a request can end its
// connection without an answer; everything else (parsing, routing, writing replies) is
// the library's own.
class HttpFront::Server : public httplib::Server {
 public:
  Server(AppServerCore& core, bool verbose) : FCore(core), FVerbose(verbose) {
    new_task_queue = [] { return new ConnectionThreads(); };
    set_payload_max_length(kMaxBodyBytes);
    set_read_timeout(kReadTimeoutSeconds, 0);
    set_write_timeout(kWriteTimeoutSeconds, 0);
    // Answers leave as header and body in separate writes; with Nagle's algorithm the body
    // would wait for the client's delayed acknowledgement of the header (about 40 ms on
    // Linux), once per request, which bounds a client that fetches a file chunk by chunk.
    set_tcp_nodelay(true);
    Post("/",
         [this](const httplib::Request& request, httplib::Response& response,
                const httplib::ContentReader& reader) { ServeWire(request, response, reader); });
    Get("/stats", [this](const httplib::Request& request, httplib::Response& response) {
      if (!IsLoopback(request.remote_addr)) {
        response.status = 403;
        return;
      }
      response.set_content(FCore.StatsText(), "text/plain; charset=utf-8");
    });
  }

  // The library listens with a queue of 5 pending connections; a burst of clients (a
  // morning's logins, or one client's prefetching connections) would see refused
  // handshakes retried only after a second or more. Listening again on the bound socket
  // just widens the queue.
  void WidenListenQueue() {
    if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, SOMAXCONN);
  }

 private:
  void ServeWire(const httplib::Request& request, httplib::Response& response,
                 const httplib::ContentReader& reader) {
    std::string body;
    bool complete = reader([&](const char* data, size_t size) {
      body.append(data, size);
      return true;
    });
    if (!complete) {
      response.status = 400;
      return;
    }
    std::string contentType = request.get_header_value("Content-Type");
    WireReply reply;
    if (contentType.starts_with("application/octet-stream")) {
      reply = FCore.HandleBinary(request.get_header_value("method"),
                                 request.get_header_value("sessionid"), std::move(body));
    } else if (contentType.starts_with("application/x-www-form-urlencoded")) {
      reply = FCore.HandleForm(body);
    } else {
      response.status = 415;
      return;
    }
    if (FVerbose) {
      std::fprintf(stderr, "appserver: %s %s -> %zu bytes%s\n", request.remote_addr.c_str(),
                   contentType.c_str(), reply.body.size(),
                   reply.dropConnection ? " (dropped)" : "");
    }
    if (reply.dropConnection) {
      if (tConnection) tConnection->drop = true;
      return;
    }
    response.set_content(reply.body, "application/octet-stream");
  }

  bool process_and_close_socket(socket_t sock) override {
    ConnectionState state;
    tConnection = &state;
    bool served = httplib::detail::process_client_socket(
        sock, kReadTimeoutSeconds, 0, kWriteTimeoutSeconds, 0, [&](httplib::Stream& stream) {
          // A second view of the socket with a short read timeout, used only to wait for
          // the next request, so that an idle connection notices Stop within a moment.
          return httplib::detail::process_client_socket(
              sock, 0, kIdleProbeMicroseconds, kWriteTimeoutSeconds, 0,
              [&](httplib::Stream& probe) { return ServeConnection(stream, probe, state); });
        });
    tConnection = nullptr;
    httplib::detail::close_socket(sock);
    return served;
  }

  bool ServeConnection(httplib::Stream& stream, httplib::Stream& probe,
                       const ConnectionState& state) {
    DroppableStream connection(stream, state);
    for (size_t served = 0; served < kRequestsPerConnection; ++served) {
      if (!WaitForRequest(probe)) return true;
      bool closed = false;
      bool last = served + 1 == kRequestsPerConnection;
      if (!process_request(connection, last, closed, nullptr)) return false;
      if (closed || state.drop) return true;
    }
    return true;
  }

  // True when the client has sent something (or closed the connection); false when the
  // connection stayed idle too long or the server is stopping.
  bool WaitForRequest(httplib::Stream& probe) const {
    auto deadline = std::chrono::steady_clock::now() + kIdleConnectionTimeout;
    while (svr_sock_ != INVALID_SOCKET) {
      if (probe.is_readable()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
    return false;
  }

  AppServerCore& FCore;
  bool FVerbose;
};

HttpFront::HttpFront(AppServerCore& core, bool verbose)
    : FServer(std::make_unique<Server>(core, verbose)) {}

HttpFront::~HttpFront() = default;

int HttpFront::Bind(const std::string& host, int port) {
  if (port == 0) {
    int bound = FServer->bind_to_any_port(host);
    if (bound > 0) {
      FServer->WidenListenQueue();
      return bound;
    }
  } else if (FServer->bind_to_port(host, port)) {
    FServer->WidenListenQueue();
    return port;
  }
  throw Exception("Cannot listen on " + host + ":" + std::to_string(port));
}

void HttpFront::Serve() {
  FServer->listen_after_bind();
  FServeReturned = true;
}

void HttpFront::Stop() {
  // The library forgets a stop that comes before its listening loop has started.
  while (!FServer->is_running() && !FServeReturned) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FServer->stop();
}
