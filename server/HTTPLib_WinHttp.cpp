/*
 * Performs each HTTP request on its own libcurl handle and reports failures as the platform's
 * numeric request errors. DoRequest sets up proxy and headers, runs the transfer and moves the
 * reply into a response object, or throws EHttpSendError with a code from SendErrorCode. SameError
 * later reads that code back, so a caller can ask whether the server was unreachable without
 * knowing libcurl.
 */
#include "server/HTTPLib_WinHttp.h"

#include "common/TextUtils.h"

namespace {

int32_t SendErrorCode(const CurlTransfer& transfer, CURLcode code) {
  // Tested before the switch, so a lost connection wins over the case its curl code would
  // otherwise select.
  if (transfer.ConnectionLost(code)) return kConnectionLostCode;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return kCannotConnectCode;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return static_cast<int32_t>(0x80072EE7u);
    case CURLE_OPERATION_TIMEDOUT:
      return static_cast<int32_t>(0x80072EE2u);
    case CURLE_WEIRD_SERVER_REPLY:
      return static_cast<int32_t>(0x80072F78u);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return static_cast<int32_t>(0x80072F8Fu);
    case CURLE_URL_MALFORMAT:
      return static_cast<int32_t>(0x80072EE5u);
    case CURLE_UNSUPPORTED_PROTOCOL:
      return static_cast<int32_t>(0x80072EE6u);
    default:
      return static_cast<int32_t>(0x80004005u);
  }
}

// The value of the first "Set-Cookie" header, empty when there is none.
std::string SetCookieValue(const std::vector<std::string>& headerLines) {
  return Trim(TfxHttpHeaders(headerLines).Values("Set-Cookie"));
}

}  // namespace

namespace winhttp {

IfxHttpResponsePtr TfxHttpLib::DoRequest(const TfxHttpRequestParams& params) {
  // Declared before the transfer and so destroyed after it, because the transfer works on this
  // handle.
  CurlHandle handle;
  CurlTransfer transfer(handle.Get(), params);
  CURL* curl = handle.Get();
  transfer.AddHeader("Accept-Encoding: identity");

  if (params.ProxyServer.empty()) {
    transfer.SetNoProxy();
  } else {
    // A named proxy "server:port" with an empty bypass list.
    const std::string proxy =
        params.ProxyPort.empty() ? params.ProxyServer : params.ProxyServer + ":" + params.ProxyPort;
    transfer.SetProxy(proxy, 0);
    if (params.ProxyAutoAuth) {
      // The user's own credentials go to the proxy.
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
      // libcurl reads an empty name and password, written ":", as a request to sign in with the
      // current user's credentials.
      curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, ":");
    } else if (!params.ProxyUserName.empty()) {
      // Explicit credentials go with the first request as basic sign-in: a
      // proxy that challenges a request with a body often drops the
      // connection before a second round could answer the challenge.
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, params.ProxyUserName.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, params.ProxyPassword.c_str());
    }
  }

  const CURLcode code = transfer.Perform();
  // A failure that RefusedBeforeFailure accepts does not throw: the reply received so far is
  // returned like any other response.
  if (code != CURLE_OK && !transfer.RefusedBeforeFailure(code)) {
    const int32_t errorCode = SendErrorCode(transfer, code);
    // The code is printed as a signed number: 0x80072EE7 appears as -2147012889.
    throw EHttpSendError(transfer.ErrorText(code) + "\r" + "Error code: " + IntToStr(errorCode),
                         errorCode);
  }
  CurlReply& reply = transfer.Reply();
  // Cookies and status text are taken out here, before the reply is moved into the response below.
  std::string cookies = SetCookieValue(reply.HeaderLines);
  std::string statusText = reply.StatusText;
  return std::make_shared<TfxCurlResponse>(std::move(reply), std::move(statusText),
                                           std::move(cookies));
}

// False for any other kind and for exceptions of other types, such as one thrown while the request
// was being set up.
bool TfxHttpLib::SameError(const std::exception& error, int errorKind) {
  if (errorKind != kServerUnreachable) return false;
  const auto* sendError = dynamic_cast<const EHttpSendError*>(&error);
  return sendError != nullptr && (sendError->ErrorCode() == kCannotConnectCode ||
                                  sendError->ErrorCode() == kConnectionLostCode);
}

}  // namespace winhttp

IfxHttpLibPtr NewWinHttpLib() { return std::make_shared<winhttp::TfxHttpLib>(); }
