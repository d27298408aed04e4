#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Errors.h"
#include "server/HTTPClient.h"

// What the two libcurl back ends do alike: one exchange on an easy handle
// (method and body, headers, cookies to send, the status line, response
// headers and body), the proxy choices, and the response object. Each back
// end adds what is its own (connection reuse, error statuses, sign-in modes,
// error kinds).

// A failure of the network layer below an HTTP back end: libcurl's text and
// a code in the back end's own code space.
class EHttpLibError : public Exception {
 public:
  EHttpLibError(std::string message, int32_t errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  const char* ClassName() const override { return "EHttpLibError"; }
  int32_t ErrorCode() const { return FErrorCode; }

 private:
  int32_t FErrorCode;
};

// Owns one libcurl easy handle. One thread at a time.
class CurlHandle {
 public:
  CurlHandle();
  ~CurlHandle();
  CurlHandle(const CurlHandle&) = delete;
  CurlHandle& operator=(const CurlHandle&) = delete;
  CURL* Get() const { return FHandle; }

 private:
  CURL* FHandle;
};

// The final answer of an exchange as libcurl delivered it.
struct CurlReply {
  long StatusCode = 0;
  std::string StatusLine;                // "HTTP/1.1 500 Internal Server Error"
  std::string StatusText;                // the reason phrase: "Internal Server Error"
  std::vector<std::string> HeaderLines;  // "Name: value", the final response's only
  bool HeadersComplete = false;          // the blank line after the headers arrived
  std::string Body;
};

// One exchange on an easy handle. The constructor resets the handle (its
// live connections stay, its cookies go) and sets what both back ends share: the address
// (http and https only), the method and body, HTTP/1.1, no automatic
// redirects, no time-out but the stall limit (no byte either way for
// StallLimitMs: the connection counts as lost), the reply cap, the way out
// through AbortHttpTransfers, end-of-session signals and Ctrl-C, certificate checks
// as libcurl's defaults (on), the cookies to send. The back end then adds its own options and
// headers and calls Perform. `params` must outlive the transfer. One thread at a time.
class CurlTransfer {
 public:
  // Throws Exception for a method that is not an HTTP token, and for header
  // or cookie text holding a line break.
  CurlTransfer(CURL* handle, const TfxHttpRequestParams& params);
  ~CurlTransfer();
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // A header line "Name: value" sent before the custom headers.
  void AddHeader(const std::string& line);
  // Sets the proxy of `params`: none at all when ProxyServer is empty (also
  // none from the environment), else the host with the port given (libcurl's
  // port 80 when 0 and `host` names none) and no bypass list.
  void SetProxy(const std::string& host, long port);
  void SetNoProxy();

  // Sends the request with the headers: Content-Type (when given), the added
  // ones, the custom "name=value" lines; and waits for the whole answer.
  // Throws EHttpAborted when the transfer was cancelled and
  // EHttpReplyTooLarge when the body passed the cap.
  CURLcode Perform();

  // Whether a failed Perform had already received the whole header of an
  // error status (400 and above) before the connection broke: a server or
  // proxy that refuses a request often closes without reading its body, and
  // the refusal, not the broken connection, is then the answer.
  bool RefusedBeforeFailure(CURLcode code) const;

  // Whether a failed Perform lost its connection before the whole answer
  // arrived: the server closed it without answering or in the middle of the
  // answer, or it was reset or aborted under a send or a receive. A peer's
  // close shows as an orderly end or as a reset depending only on timing
  // (request bytes it left unread turn it into a reset), so both count alike.
  // A send or receive failure of another cause (a secure channel error) does
  // not count. A connection that stalled past the limit counts. Combine with
  // RefusedBeforeFailure, which takes precedence.
  bool ConnectionLost(CURLcode code) const;

  CurlReply& Reply() { return FReply; }
  // libcurl's description of the failure of Perform.
  std::string ErrorText(CURLcode code) const;
  // The errno of the last failed socket operation, 0 when none.
  long OsErrno() const;

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  // libcurl's progress call, made at least once a second: ends a cancelled or
  // stalled transfer.
  static int OnProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow);
  // Called by libcurl for every socket it opens: the transfer's connection.
  static int OnSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose);

  CURL* FHandle;
  const TfxHttpRequestParams& FParams;
  std::vector<std::string> FHeaders;
  curl_slist* FHeaderList = nullptr;
  CurlReply FReply;
  char FErrorBuffer[CURL_ERROR_SIZE] = {};
  // Progress as last seen and when it last moved (steady clock, ms).
  curl_off_t FSeenDown = -1;
  curl_off_t FSeenUp = -1;
  int64_t FLastMoveMs = 0;
  // The connection's socket, whose last received byte also counts as movement
  // (header bytes arrive long before libcurl hands over a whole line); -1: unknown.
  curl_socket_t FSocket = CURL_SOCKET_BAD;
  bool FStalled = false;
  bool FAborted = false;
  bool FTooLarge = false;
};

// The response both back ends hand out: everything already in memory.
class TfxCurlResponse : public IfxHttpResponse {
 public:
  TfxCurlResponse(CurlReply reply, std::string statusText, std::string cookies);

  std::istream& GetDocument() override { return FDocument; }
  const TfxHttpHeaders& GetHeaders() override { return FHeaders; }
  std::string GetCookies() override { return FCookies; }
  int GetStatusCode() override { return FStatusCode; }
  std::string GetStatusText() override { return FStatusText; }

 private:
  int FStatusCode;
  std::string FStatusText;
  TfxHttpHeaders FHeaders;
  std::string FCookies;
  std::istringstream FDocument;
};
