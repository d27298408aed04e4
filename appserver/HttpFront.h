#pragma once

#include <atomic>
#include <memory>
#include <string>

class AppServerCore;

// The HTTP front of the application server. It serves the wire format as POST requests to
// "/" (form bodies and binary bodies with the `method` and `sessionid` headers) and the
// request counts as GET "/stats" to loopback clients. Every open connection is served by a
// thread of its own, started when needed (up to a few hundred), so the requests of one
// session that arrive on several connections at once are served side by side; connections
// are kept alive between requests. A reply the core marks as dropped is not
// sent at all: the connection is closed without a byte of answer.
//
// Owned by the program entry, with the core it serves (which must outlive it). Bind and
// Serve belong to one thread; Stop may be called from any thread.
class HttpFront {
 public:
  HttpFront(AppServerCore& core, bool verbose);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds and listens; port 0 takes any free port. Returns the port bound. Throws
  // Exception when the address cannot be bound.
  int Bind(const std::string& host, int port);

  // Accepts and serves connections until Stop. REQUIRES: Bind succeeded.
  void Serve();

  // Ends Serve: no new connections are accepted, idle connections are closed, and
  // requests in progress are finished. REQUIRES: Serve has been called (it may still be
  // starting on another thread; Stop waits until it listens, so the stop is not lost).
  void Stop();

 private:
  class Server;
  std::unique_ptr<Server> FServer;
  std::atomic<bool> FServeReturned{false};
};
