#pragma once

#include <functional>
#include <memory>
#include <string>

// The admin address of the server: GET "/livez" (200 while the process answers), "/readyz"
// (200 "ready", or 503 with the reason the server should get no clients now) and
// "/metrics" (Prometheus' text format). It serves nothing else: no task, no data, no
// session; any other path is 404, any other method 405. One thread serves it, apart from
// the main listener, so that a busy server still answers its health checks.
//
// Owned by the program entry; Start and Stop belong to one thread.
class AdminFront {
 public:
  struct Handlers {
    // The reason the server is not ready, empty when it is.
    std::function<std::string()> notReadyReason;
    std::function<std::string()> metricsText;
  };

  explicit AdminFront(Handlers handlers);
  ~AdminFront();
  AdminFront(const AdminFront&) = delete;
  AdminFront& operator=(const AdminFront&) = delete;

  // Binds, listens and serves on a thread of its own; returns the port bound (port 0: any
  // free port). Throws EOSError when the address cannot be bound, Exception when the
  // server cannot start.
  int Start(const std::string& host, int port);

  // Stops serving; nothing when not started.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};
