#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "jobs/NServerIntf.h"
#include "server/HTTPClient.h"

class IniFile;

// The session's HTTP transport. Every operation is one POST to the single
// configured address; the operation travels as the parameter (or header)
// "method", the session as "sessionid". Two request forms:
// - form request: "application/x-www-form-urlencoded;charset=utf-8", body
//   method=...&sessionid=...&<own parameters>, no extra headers;
// - binary request (ProcessJob with compression): "application/octet-stream",
//   headers method=job_process and sessionid=<id> on that request alone, the
//   task's UTF-8 bytes as body, "gzipv2" + gzip when longer than 8192 bytes.
// A reply that starts with "gzipv2" is unpacked whatever the request form.
//
// Shared by the session (std::shared_ptr). The session writes the session
// identifier on the main thread; job threads may run GetJobStatus, FetchJob
// and CancelJob while the main thread sends other requests.
class TfxHTTPConnection : public INServerConnection {
 public:
  // From section HTTP of `settings`, or from the merged client list when
  // `settings` is null: back end (HttpLib), address (URL), proxy, reply cap
  // (MaxReplySize) and, in update mode (/UPDATEMODE), the stall limit
  // (StallTimeout); elsewhere a request waits as long as its server.
  explicit TfxHTTPConnection(const IniFile* settings);
  // Over a request object set up by the caller.
  TfxHTTPConnection(IfxHttpRequestPtr http, std::string url);

  std::string GetConnectionMode() override { return "HTTP"; }
  void Connect(const std::string& userName, bool certificateLogin) override;
  void Disconnect() override { FSessionID = 0; }
  void SetSessionID(int64_t sessionID) override { FSessionID = sessionID; }
  void BeforeLogout() override {}
  std::string ProcessJob(const std::string& task, bool compress) override;
  // The number between job_id=" and the next quote of the reply.
  int32_t StartJob(const std::string& task) override;
  // True when the number between ok=" and the next quote is above 0.
  bool CancelJob(int32_t jobID) override;
  TNServerData GetJobStatus(int32_t jobID) override;
  std::string FetchJob(int32_t jobID) override;
  TNServerData GetMetadata(const std::string& providerName) override;

  const IfxHttpRequestPtr& HTTP() const { return FHTTP; }
  const std::string& URL() const { return FURL; }
  int64_t SessionID() const { return FSessionID; }

  // The proxy rules of the connection settings, applied to `http`:
  // a proxy is used when `proxyEnable` is "TRUE" in any case, or empty with a
  // `proxyServer` given; the server is `proxyServer`:`proxyPort`, or else the
  // system proxy (none when there is none). `proxyAuthentication`
  // upper-cased: empty or "AUTO" sets integrated sign-in, "TRUE" or "MANUAL"
  // the user and password, anything else nothing.
  static void SetupProxy(IfxHttpRequest& http, const std::string& proxyEnable,
                         const std::string& proxyServer, const std::string& proxyPort,
                         const std::string& proxyAuthentication, const std::string& proxyUser,
                         const std::string& proxyPassword);

  // The stall limit of the setting "StallTimeout" (minutes; fractions
  // allowed): kDefaultStallLimitMs (5 minutes) when empty, not a number, not
  // above 0 or above a day.
  static int64_t StallLimitMs(const std::string& minutes);
  // The reply cap of the setting "MaxReplySize" (bytes): kDefaultMaxReplyBytes
  // (1 GiB) when empty, not a whole number or below 64 KiB.
  static size_t MaxReplyBytes(const std::string& bytes);

 private:
  // Posts a form request of method, sessionid and `params`; the reply bytes.
  std::string PostParams(const std::string& method, const TfxHttpParams& params);
  // Posts a binary job_process request; the reply bytes.
  std::string PostBinary(const std::string& task);
  // Status 200 or an error with the status text; then the unpacked body.
  // The response's document may be left empty: its body is taken over. A
  // body that unpacks past the request object's reply cap raises
  // EHttpReplyTooLarge.
  std::string ReplyBytes(bool ok, IfxHttpResponse& response) const;
  // Called with the error of a send: one the back end counts as "server
  // cannot be reached", or a gateway's 502 or 504 (the server behind it went
  // away), is replaced by ENError "Нет соединения с сервером приложений." +
  // "\r\r" + its message, code E_ABORT. Returns for any other error, which
  // the caller rethrows unchanged. ReplyBytes treats a 502 or 504 alike.
  void CheckConnectionError(const std::exception& error);

  IfxHttpRequestPtr FHTTP;
  std::string FURL;
  std::atomic<int64_t> FSessionID{0};
};
