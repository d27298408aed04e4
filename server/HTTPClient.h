#pragma once

#include <cstdint>
#include <exception>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Variant.h"
#include "platform/Clock.h"
#include "platform/Errors.h"

// A small HTTP client: a request object that carries proxy settings, a
// content type and extra headers, offers GET and POST operations that answer
// true for status 200, follows redirects itself, and hands each single
// exchange to a back end (IfxHttpLib). Two back ends exist (HTTPLib_Indy:
// reused connections; HTTPLib_WinHttp: one connection per call); both sit on
// libcurl here.

// Header lines in the form "name=value", one header each.
using TfxHeaderLines = std::vector<std::string>;

// Response header lines ("Name: value"), looked up by name without regard to
// ASCII case with ":" as the name/value separator. A plain value.
class TfxHttpHeaders {
 public:
  TfxHttpHeaders() = default;
  explicit TfxHttpHeaders(std::vector<std::string> lines) : FLines(std::move(lines)) {}

  const std::vector<std::string>& Lines() const { return FLines; }
  // The text after the first ":" of the first line whose text before that ":"
  // equals `name`; untrimmed. Empty when no line matches.
  std::string Values(std::string_view name) const;

 private:
  std::vector<std::string> FLines;
};

// One exchange as handed to a back end.
// In update mode a connection that delivers no byte for this long counts as
// lost (the "StallTimeout" of the connection settings, in minutes, 5 unless
// set); elsewhere no time limit holds.
inline constexpr int64_t kDefaultStallLimitMs = 5 * 60 * 1000;
// The largest reply body taken in, before any unpacking (and the most a
// packed reply may unpack to), unless "MaxReplySize" of the connection
// settings says otherwise: above the largest real reply (a page of a data
// set may hold tens of megabytes). Bombs are stopped long before by their
// ratio of unpacked to packed bytes (kBombRatio).
inline constexpr size_t kDefaultMaxReplyBytes = size_t{1} << 30;

struct TfxHttpRequestParams {
  std::string Method;  // "GET" or "POST"
  std::string URL;
  std::string URLData;                            // the request body (bytes)
  std::string ContentType;                        // empty: no Content-Type header
  std::string Cookies;                            // name=value items separated by ";"
  const TfxHeaderLines* CustomHeaders = nullptr;  // not owned; null = none
  std::string ProxyServer;  // empty: no proxy at all (not even from the environment)
  std::string ProxyPort;
  bool ProxyAutoAuth = false;  // integrated proxy sign-in
  std::string ProxyUserName;   // explicit proxy sign-in
  std::string ProxyPassword;
  int64_t StallLimitMs = 0;  // 0: wait for ever
  size_t MaxReplyBytes = kDefaultMaxReplyBytes;
  // The PEM file of the certificate authorities an https server's certificate must chain
  // to; empty: the system's certificate store. Verification is on either way.
  std::string CAFile;
};

// Ends every transfer in flight, and every later one at its start, with
// EHttpAborted within about a second, until cleared: the way out of a request
// that a cancel should not wait for. An end-of-session signal, and Ctrl-C
// while an interrupt scope lives (platform/InterruptSignal.h), have the same
// effect while they stand. Any thread.
void AbortHttpTransfers(bool abort);
bool HttpTransfersAborted();

// A transfer ended by AbortHttpTransfers or an end-of-session signal.
class EHttpAborted : public Exception {
 public:
  EHttpAborted() : Exception("HTTP: the request was cancelled") {}
  const char* ClassName() const override { return "EHttpAborted"; }
};

// A reply body larger than the request's MaxReplyBytes.
class EHttpReplyTooLarge : public Exception {
 public:
  explicit EHttpReplyTooLarge(size_t limit)
      : Exception("HTTP: reply larger than " + std::to_string(limit) + " bytes") {}
  const char* ClassName() const override { return "EHttpReplyTooLarge"; }
};

// Every field empty or false but the method and the address.
TfxHttpRequestParams InitRequestParams(const std::string& method, const std::string& url);

// One name/value entry of a form body.
struct TfxHttpParam {
  std::string Name;
  Variant Value;
};

// A name/value list for form bodies, in the order of first insertion. A plain
// value owned by its user.
class TfxHttpParams {
 public:
  void Clear() { FParams.clear(); }
  // Replaces the value of the entry whose name equals `name` without regard to
  // ASCII case (the first spelling of the name stays), or appends an entry.
  void SetParam(const std::string& name, const Variant& value);
  // SetParam for every entry of `other`, in its order.
  void AddParams(const TfxHttpParams& other);
  int Count() const { return static_cast<int>(FParams.size()); }
  const TfxHttpParam& operator[](int index) const { return FParams.at(index); }

  // The form text: entries joined by "&"; each is the name (never escaped),
  // then, unless the value is null, "=" and the value: a date-time value as
  // FormatHttpDateTime (not escaped), anything else as URLEncode of its text.
  // An entry with an empty name adds neither name nor "&".
  std::string Encode() const;

 private:
  std::vector<TfxHttpParam> FParams;
};

// Escapes the space and the ASCII punctuation (codes 32-47, 58-63, 91-96,
// 123-126) as "%" and two upper-case hexadecimal digits. Letters, digits,
// control characters and every byte above 126 (UTF-8 sequences) are copied.
std::string URLEncode(std::string_view text);

// "YYYY-MM-DD" when the date part is greater than zero, "HH:MM:SS.ZZZ" when
// the time of day is, joined by "T" when both are; "" for the value zero.
std::string FormatHttpDateTime(TDateTime value);

// The user's system proxy: on this platform the URL in the environment
// variable "https_proxy", else "http_proxy". Host and port are taken from the
// URL (scheme, user information and path dropped; without a scheme the text
// before the first ":" is the host and the rest the port); both trimmed.
// True when the host is not empty.
bool GetSystemProxy(std::string& host, std::string& port);

// The answer of one exchange. Owned through std::shared_ptr by whoever asked;
// one thread at a time.
class IfxHttpResponse {
 public:
  virtual ~IfxHttpResponse() = default;
  // The body as a readable stream, owned by the response, positioned at its start.
  virtual std::istream& GetDocument() = 0;
  virtual const TfxHttpHeaders& GetHeaders() = 0;
  // The cookies received, as text.
  virtual std::string GetCookies() = 0;
  virtual int GetStatusCode() = 0;
  virtual std::string GetStatusText() = 0;
};

using IfxHttpResponsePtr = std::shared_ptr<IfxHttpResponse>;

// An HTTP back end: performs single exchanges. Shared (std::shared_ptr) by
// every request object built over it; DoRequest may be called from several
// threads at once.
class IfxHttpLib {
 public:
  virtual ~IfxHttpLib() = default;
  // Performs the exchange `params` describes. Redirects are never followed.
  // Network failures are raised as the back end's own errors.
  virtual IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) = 0;
  // Whether `error` (raised by DoRequest) is of the error kind `errorKind`.
  // The only kind is kServerUnreachable.
  virtual bool SameError(const std::exception& error, int errorKind) = 0;
};

using IfxHttpLibPtr = std::shared_ptr<IfxHttpLib>;

// The error kind "the server cannot be reached".
inline constexpr int kServerUnreachable = 901;

// The request object's interface. The setters are meant to be called once,
// before the object is used; afterwards any thread may call the GET and POST
// operations at once.
class IfxHttpRequest {
 public:
  virtual ~IfxHttpRequest() = default;

  virtual std::string GetProxyServer() = 0;
  virtual void SetProxyServer(const std::string& value) = 0;
  virtual std::string GetProxyPort() = 0;
  virtual void SetProxyPort(const std::string& value) = 0;
  virtual bool GetProxyAutoAuth() = 0;
  virtual void SetProxyAutoAuth(bool value) = 0;
  virtual std::string GetProxyUserName() = 0;
  virtual void SetProxyUserName(const std::string& value) = 0;
  virtual std::string GetProxyPassword() = 0;
  virtual void SetProxyPassword(const std::string& value) = 0;
  virtual std::string GetContentType() = 0;
  virtual void SetContentType(const std::string& value) = 0;
  // The extra headers sent with every request ("name=value" lines); fill it
  // before the object is shared between threads.
  virtual TfxHeaderLines& GetCustomHeaders() = 0;
  // The stall limit and reply cap of every exchange (TfxHttpRequestParams).
  virtual int64_t GetStallLimitMs() = 0;
  virtual void SetStallLimitMs(int64_t value) = 0;
  virtual size_t GetMaxReplyBytes() = 0;
  virtual void SetMaxReplyBytes(size_t value) = 0;
  // The certificate authorities of every exchange (TfxHttpRequestParams::CAFile).
  virtual std::string GetCAFile() = 0;
  virtual void SetCAFile(const std::string& value) = 0;

  // GET; true when the final status is 200.
  virtual bool Get(const std::string& url, const std::string& cookies,
                   IfxHttpResponsePtr& response) = 0;
  // GET; on success the body as text (a byte-order mark decides UTF-8 or
  // UTF-16; without one the bytes are taken as UTF-8).
  virtual bool GetText(const std::string& url, const std::string& cookies, std::string& text) = 0;
  virtual bool GetText(const std::string& url, std::string& text) = 0;
  // GET; on success the body is written to the file (created or overwritten).
  virtual bool GetFile(const std::string& url, const std::string& fileName) = 0;
  // POST of raw bytes as "application/octet-stream". `requestHeaders`, when
  // given, are sent with this request alone, after the shared custom headers:
  // concurrent requests never see each other's headers.
  virtual bool Post(const std::string& url, const std::string& data, const std::string& cookies,
                    IfxHttpResponsePtr& response,
                    const TfxHeaderLines* requestHeaders = nullptr) = 0;
  // POST of a form text (UTF-8) as "application/x-www-form-urlencoded;charset=utf-8".
  virtual bool PostForm(const std::string& url, const std::string& formText,
                        const std::string& cookies, IfxHttpResponsePtr& response) = 0;
  // PostForm without cookies; on success the body as text and the cookies received.
  virtual bool PostFormText(const std::string& url, const std::string& formText, std::string& text,
                            std::string& cookies) = 0;
  virtual bool PostFormText(const std::string& url, const std::string& formText,
                            std::string& text) = 0;
  // Asks the back end.
  virtual bool SameError(const std::exception& error, int errorKind) = 0;
  // Takes host and port of the system proxy (GetSystemProxy) when there is
  // one; returns whether there is.
  virtual bool UseSystemProxy() = 0;
};

using IfxHttpRequestPtr = std::shared_ptr<IfxHttpRequest>;

// The request object over one back end. Settings are written once before
// use; the GET and POST operations may then run on several threads at once
// (each works on its own copy of the settings).
class TfxHttpRequest : public IfxHttpRequest {
 public:
  explicit TfxHttpRequest(IfxHttpLibPtr lib);

  std::string GetProxyServer() override { return FProxyServer; }
  void SetProxyServer(const std::string& value) override { FProxyServer = value; }
  std::string GetProxyPort() override { return FProxyPort; }
  void SetProxyPort(const std::string& value) override { FProxyPort = value; }
  bool GetProxyAutoAuth() override { return FProxyAutoAuth; }
  void SetProxyAutoAuth(bool value) override { FProxyAutoAuth = value; }
  std::string GetProxyUserName() override { return FProxyUserName; }
  void SetProxyUserName(const std::string& value) override { FProxyUserName = value; }
  std::string GetProxyPassword() override { return FProxyPassword; }
  void SetProxyPassword(const std::string& value) override { FProxyPassword = value; }
  std::string GetContentType() override { return FContentType; }
  void SetContentType(const std::string& value) override { FContentType = value; }
  TfxHeaderLines& GetCustomHeaders() override { return FCustomHeaders; }
  int64_t GetStallLimitMs() override { return FStallLimitMs; }
  void SetStallLimitMs(int64_t value) override { FStallLimitMs = value; }
  size_t GetMaxReplyBytes() override { return FMaxReplyBytes; }
  void SetMaxReplyBytes(size_t value) override { FMaxReplyBytes = value; }
  std::string GetCAFile() override { return FCAFile; }
  void SetCAFile(const std::string& value) override { FCAFile = value; }

  bool Get(const std::string& url, const std::string& cookies,
           IfxHttpResponsePtr& response) override;
  bool GetText(const std::string& url, const std::string& cookies, std::string& text) override;
  bool GetText(const std::string& url, std::string& text) override;
  bool GetFile(const std::string& url, const std::string& fileName) override;
  bool Post(const std::string& url, const std::string& data, const std::string& cookies,
            IfxHttpResponsePtr& response, const TfxHeaderLines* requestHeaders = nullptr) override;
  bool PostForm(const std::string& url, const std::string& formText, const std::string& cookies,
                IfxHttpResponsePtr& response) override;
  bool PostFormText(const std::string& url, const std::string& formText, std::string& text,
                    std::string& cookies) override;
  bool PostFormText(const std::string& url, const std::string& formText,
                    std::string& text) override;
  bool SameError(const std::exception& error, int errorKind) override;
  bool UseSystemProxy() override;

  // The number of exchanges one operation makes at most: a chain of 301/302
  // answers is followed this far, and its last redirect answer is the result.
  static constexpr int kMaxExchanges = 5;

 private:
  // Fills in the object's proxy settings, content type (when set) and
  // headers, then runs the exchange, following redirects (same method, body
  // and headers, to the trimmed Location) up to kMaxExchanges exchanges.
  // A redirect from an https address to one that is not https throws
  // Exception naming that address; nothing is sent to it.
  IfxHttpResponsePtr Execute(const TfxHttpRequestParams& params,
                             const TfxHeaderLines* requestHeaders = nullptr);

  IfxHttpLibPtr FLib;
  std::string FProxyServer;
  std::string FProxyPort;
  bool FProxyAutoAuth = false;
  std::string FProxyUserName;
  std::string FProxyPassword;
  std::string FContentType;
  TfxHeaderLines FCustomHeaders;
  int64_t FStallLimitMs = 0;
  size_t FMaxReplyBytes = kDefaultMaxReplyBytes;
  std::string FCAFile;
};

IfxHttpRequestPtr NewHttpRequest(IfxHttpLibPtr lib);

// The whole body of a response, read from the start of its document stream.
std::string ReadResponseBody(IfxHttpResponse& response);

// Body bytes as text: a UTF-8 byte-order mark is dropped, a UTF-16 one (either
// byte order) converts the rest to UTF-8; other bytes are taken as UTF-8.
std::string DecodeResponseText(std::string_view bytes);
