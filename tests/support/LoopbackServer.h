#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// One request as it arrived at the loopback server.
struct RecordedRequest {
  std::string Method;
  std::string Path;
  std::vector<std::pair<std::string, std::string>> Headers;  // in arrival order
  std::string Body;
  int RemotePort = 0;

  // The value of the first header of that name (ASCII case ignored); "" if none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // The form fields of an urlencoded body, decoded.
  std::string FormField(const std::string& name) const;
};

// An HTTP server on 127.0.0.1 and a port of its own choosing, for tests. It
// records every request (method, path, headers, body bytes) and answers
// through the handler a test sets (by default 200 with the body "ok").
// Requests are served on its own threads; the accessors may be called from
// any thread.
class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // With `resetOnClose`, every connection the server closes is reset (an RST
  // instead of an orderly end), as a crashed or killed server's would be.
  explicit LoopbackServer(bool resetOnClose = false);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>" + path.
  std::string Url(const std::string& path = "/") const;

  void SetHandler(Handler handler);
  std::vector<RecordedRequest> Requests() const;
  size_t RequestCount() const;

  // Stops listening; afterwards the port refuses connections.
  void Stop();

 private:
  void Serve(const httplib::Request& request, httplib::Response& response);

  httplib::Server FServer;
  int FPort = 0;
  std::thread FThread;
  mutable std::mutex FLock;
  Handler FHandler;
  std::vector<RecordedRequest> FRequests;
};

// A loopback port that nothing listens on and that stays so while the test
// program runs: a socket holds it bound without listening, so a connection to it
// is refused, no other server of a test running beside it is given it, and no
// connection of this machine takes it as its own end (which would connect it to
// itself).
int ClosedLoopbackPort();

// A loopback port free at the moment, for another program to listen on (a server was
// bound to it and stopped).
int FreeLoopbackPort();
