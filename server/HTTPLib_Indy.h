#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/HTTPClient.h"
#include "server/HTTPCurl.h"

// The connection-reusing HTTP back end. Each connection keeps its libcurl
// handle (and so its kept-alive connection) for later requests; a request
// takes a free connection from the end of the list or adds one.

// A socket-level failure, numbered as the Windows socket errors are: 10053
// connection aborted (also a connection the server closed before the whole
// answer arrived), 10054 reset, 10061 refused, 10060 timed out, 10051 and
// 10065 network or host unreachable.
class ESocketError : public EHttpLibError {
 public:
  using EHttpLibError::EHttpLibError;
  const char* ClassName() const override { return "ESocketError"; }
};

// An error status (400 and above) of this back end. The message is the
// status line ("HTTP/1.1 404 Not Found"); the body is kept.
class EHttpProtocolError : public Exception {
 public:
  EHttpProtocolError(std::string statusLine, int statusCode, std::string body)
      : Exception(std::move(statusLine)), FStatusCode(statusCode), FBody(std::move(body)) {}
  const char* ClassName() const override { return "EHttpProtocolError"; }
  int StatusCode() const { return FStatusCode; }
  const std::string& Body() const { return FBody; }

 private:
  int FStatusCode;
  std::string FBody;
};

namespace indy {

// The proxy port a request asks for: its number, or 80 when the text is
// empty, not a number or not a port.
long ProxyPortNumber(const std::string& port);

// One reusable connection: a libcurl handle with its cookie store. Owned by
// the back end's list; used by one request at a time (RequestState).
class TfxHttpConnection {
 public:
  TfxHttpConnection();
  // Runs one exchange. Error statuses and failures are raised; after any
  // failure the handle (and its connection) is replaced by a fresh one.
  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params);
  bool RequestState() const { return FRequestState; }
  void SetRequestState(bool busy) { FRequestState = busy; }

 private:
  IfxHttpResponsePtr Exchange(const TfxHttpRequestParams& params);

  std::unique_ptr<CurlHandle> FHttp;
  bool FRequestState = false;  // guarded by the back end's list lock
};

// The back end: a lock-protected list of connections, freed with it. Any
// thread; concurrent requests get connections of their own.
class TfxHttpLib : public IfxHttpLib {
 public:
  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) override;
  // Kind 901: an ESocketError with code 10053, 10054 or 10061.
  bool SameError(const std::exception& error, int errorKind) override;

  // How many connections the list holds.
  size_t ConnectionCount();

 private:
  TfxHttpConnection* AcquireConnection();
  void ReleaseConnection(TfxHttpConnection* connection);

  std::mutex FLock;
  std::vector<std::unique_ptr<TfxHttpConnection>> FConnections;
};

}  // namespace indy

IfxHttpLibPtr NewIndyHttpLib();
