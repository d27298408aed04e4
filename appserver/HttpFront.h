#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class AppServerCore;
class RequestLog;

// How the HTTP front treats connections.
struct FrontSettings {
  size_t maxBodyBytes = 32 * 1024 * 1024;  // a request body after Content-Encoding
  int maxConnectionsPerPeer = 64;          // 0: no cap
  int maxConnections = 10000;
  int idleTimeoutSeconds = 30;
  // PEM texts of the certificate chain and its key; both empty: plain HTTP.
  std::string tlsCertificate;
  std::string tlsKey;
  // Peers whose X-Forwarded-For names the client (see ForwardedPeer.h).
  std::vector<std::string> trustedProxies;
};

// The HTTP front of the application server. It serves the wire format as POST requests to
// "/" (form bodies and binary bodies with the `method` and `sessionid` headers) and the
// request counts as GET "/stats" to loopback clients, over HTTP or HTTPS.
//
// Connections are kept alive and driven by a few event threads, so thousands of idle or
// slow connections cost no thread; a request whose body is complete is answered on a
// worker thread while its connection waits, so one slow request holds up no other
// connection. Before a request reaches the core the front enforces what holds for every
// client, logged in or not: the body limit, counted on the decoded body as it is decoded
// (Content-Encoding gzip; the core counts "gzipv2" the same way); the idle timeout, also
// for a request that stops in the middle; and the caps on open connections per peer
// address and in all. A reply the core marks as dropped is not sent at all: the
// connection is closed without a byte of answer. Every request ends with a line in the
// request log.
//
// Owned by the program entry, with the core and the log (which must outlive it). Bind and
// Serve belong to one thread; Stop may be called from any thread.
class HttpFront {
 public:
  HttpFront(AppServerCore& core, FrontSettings settings, RequestLog& log);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds and listens; port 0 takes any free port. Returns the port bound. Throws
  // EOSError "Cannot listen on HOST:PORT: REASON" when the address cannot be bound, also
  // when another socket listens on the port.
  int Bind(const std::string& host, int port);

  // Serves connections until Stop, then stops in order: no new connections are accepted,
  // requests being answered are finished and sent, and every connection is closed. Throws
  // Exception when the server cannot start (a TLS key that does not fit, no threads).
  // REQUIRES: Bind succeeded.
  void Serve();

  // Ends Serve (also when it has not started yet, or is starting on another thread).
  void Stop();

  // Puts a new certificate chain and key (PEM) in force for the TLS handshakes that follow;
  // open connections keep theirs. Throws Exception, keeping the pair in force, when they do
  // not parse or go together, or when the front serves plain HTTP. Any thread.
  void ReplaceTlsCertificate(const std::string& certificatePem, const std::string& keyPem);

  // Whether Serve has started the server and no stop was asked for. Any thread.
  bool Serving() const;

  // The connections open now (0 while not serving). Any thread.
  size_t OpenConnections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> FImpl;
};
