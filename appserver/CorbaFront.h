#pragma once

#include <memory>
#include <string>

class AppServerCore;

// The files of the CORBA front's SSL transport (PEM). All three set: SSL connections only,
// and a client must present a certificate that chains to `caFile`.
struct CorbaSslFiles {
  std::string certificateFile;
  std::string keyFile;
  std::string caFile;

  bool Enabled() const { return !certificateFile.empty(); }
};

// The limits of the CORBA front that are not the core's (the body and memory limits are):
// a connection silent this long is closed, and no more connections than this are open.
struct CorbaLimits {
  int idleTimeoutSeconds = 30;
  int maxConnections = 10000;
};

// The CORBA front of the application server: an ORB listening on one address that serves
// the objects "SessionProvider", "DataSetProvider" and "TransactEngine" under those object
// keys (so "corbaloc:iiop:1.2@ADDR:PORT/TransactEngine" reaches the engine). Every call is
// handed to the same protocol core as the HTTP front's requests: the same sessions, task
// runner and jobs, the same answers. A client names its session by the identifier's low 32
// bits. A reply the core marks as dropped reaches the client as a lost connection.
//
// Owned by the program entry, with the core (which must outlive it). The ORB serves calls
// on threads of its own; Start and Stop belong to the entry's thread.
class CorbaFront {
 public:
  explicit CorbaFront(AppServerCore& core);
  ~CorbaFront();
  CorbaFront(const CorbaFront&) = delete;
  CorbaFront& operator=(const CorbaFront&) = delete;

  // Starts the ORB on `host`:`port` (port 0: any free port) and serves the three objects;
  // returns the port bound. Throws Exception naming the address when it cannot be bound
  // (in use, or not an address of this machine) or the SSL files cannot be used.
  // A call's message may be the core's largest body and some headers, and holds its body in
  // the core's memory gauge; calls run on a pool of threads sized so that their bodies fit
  // into the gauge. One ORB per process: call once.
  int Start(const std::string& host, int port, const CorbaSslFiles& ssl, const CorbaLimits& limits);

  // Stops serving: calls in progress are finished first. Idempotent.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> FImpl;
};
