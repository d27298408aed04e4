/*
 * Runs HTTP requests over a pool of libcurl handles, so that later requests can use connections
 * still alive. The back end takes a free connection under its lock, runs the exchange outside it
 * and hands the connection back however the exchange ends. An exchange resets the handle, sets
 * cookies and proxy, performs the transfer and turns the result into a response or an exception.
 * Transfer failures are translated into socket error numbers where one fits, and SameError later
 * reads those numbers to recognise an unreachable server.
 */
#include "server/HTTPLib_Indy.h"

#include <fmt/format.h>

#include <system_error>

#include "common/TextUtils.h"

namespace {

constexpr int kDefaultProxyPort = 80;

// Maps the system's errno to the socket number callers test for. The caller chooses `fallback` for
// an errno with no entry here, 0 included: 10061 after a failed connect, 0 where "no socket cause"
// must stay recognisable.
int SocketErrorOf(long osErrno, int fallback) {
  switch (static_cast<std::errc>(osErrno)) {
    case std::errc::connection_aborted:
    case std::errc::broken_pipe:
      return 10053;
    case std::errc::connection_reset:
      return 10054;
    case std::errc::connection_refused:
      return 10061;
    case std::errc::timed_out:
      return 10060;
    case std::errc::network_unreachable:
      return 10051;
    case std::errc::host_unreachable:
      return 10065;
    default:
      return fallback;
  }
}

// The order of the tests decides the number. Connect failures and time-outs are settled first,
// then lost connections, and only then other send or receive errors, which become socket errors
// just when errno names a known cause.
[[noreturn]] void RaiseTransferError(const CurlTransfer& transfer, CURLcode code) {
  const std::string text = transfer.ErrorText(code);
  if (code == CURLE_COULDNT_CONNECT) {
    throw ESocketError(text, SocketErrorOf(transfer.OsErrno(), 10061));
  }
  if (code == CURLE_OPERATION_TIMEDOUT) throw ESocketError(text, 10060);
  if (transfer.ConnectionLost(code)) {
    // A reset keeps its own number; a close before the whole answer arrived
    // is an aborted connection.
    const bool reset = static_cast<std::errc>(transfer.OsErrno()) == std::errc::connection_reset;
    throw ESocketError(text, reset ? 10054 : 10053);
  }
  if (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR) {
    const int socketError = SocketErrorOf(transfer.OsErrno(), 0);
    if (socketError != 0) throw ESocketError(text, socketError);
  }
  // Here the code is libcurl's own number, not a socket number, and the exception is not an
  // ESocketError, so SameError does not match it.
  throw EHttpLibError(text, code);
}

// The cookies of the handle's store as name=value items joined by "; ".
std::string StoredCookies(CURL* handle) {
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return {};
  std::string text;
  for (curl_slist* item = cookies; item != nullptr; item = item->next) {
    // Netscape lines: domain, subdomains, path, secure, expiry, name, value.
    std::string_view line(item->data);
    size_t start = 0;
    // Skips the five fields before the name by stepping past five tabs; a line with fewer is
    // passed over. With the fields host, FALSE, /, FALSE, 0, sid, abc the rest is sid, tab, abc,
    // giving "sid=abc".
    for (int field = 0; field < 5 && start != std::string_view::npos; ++field) {
      start = line.find('\t', start);
      if (start != std::string_view::npos) ++start;
    }
    if (start == std::string_view::npos) continue;
    const std::string_view nameValue = line.substr(start);
    const size_t tab = nameValue.find('\t');
    if (tab == std::string_view::npos) continue;
    AppendWithSeparator(
        text, std::string(nameValue.substr(0, tab)) + "=" + std::string(nameValue.substr(tab + 1)),
        "; ");
  }
  curl_slist_free_all(cookies);
  return text;
}

// Cookies to send, split at ";" and blanks, joined again as one header value.
std::string NormalizedCookies(const std::string& cookies) {
  std::string text;
  std::string item;
  // The added ";" ends the last item, which would otherwise still be in `item` when the loop
  // finishes.
  for (const char ch : cookies + ";") {
    if (ch == ';' || ch == ' ' || ch == '\t') {
      AppendWithSeparator(text, item, "; ");
      item.clear();
    } else {
      item += ch;
    }
  }
  return text;
}

}  // namespace

namespace indy {

long ProxyPortNumber(const std::string& port) {
  // "8080" gives 8080, while "0", "70000" and "abc" give 80, so SetProxy is never passed 0 from
  // here.
  const int number = StrToIntDef(port, kDefaultProxyPort);
  return number > 0 && number <= 65535 ? number : kDefaultProxyPort;
}

TfxHttpConnection::TfxHttpConnection() : FHttp(std::make_unique<CurlHandle>()) {}

IfxHttpResponsePtr TfxHttpConnection::DoRequest(const TfxHttpRequestParams& params) {
  try {
    return Exchange(params);
  } catch (...) {
    // The connection is closed after any failure, an error status included.
    FHttp = std::make_unique<CurlHandle>();
    throw;
  }
}

IfxHttpResponsePtr TfxHttpConnection::Exchange(const TfxHttpRequestParams& params) {
  if (SameTextAscii(params.Method, "GET")) {
    if (!params.URLData.empty()) throw Exception("not impemented");
  } else if (!SameTextAscii(params.Method, "POST")) {
    throw Exception(fmt::format("HTTP (INDY): invalid request method \"{}\"", params.Method));
  }

  // The transfer keeps a reference to its parameters, so this copy is declared before it and
  // outlives it.
  TfxHttpRequestParams exchange = params;
  exchange.Cookies = NormalizedCookies(params.Cookies);
  CurlTransfer transfer(FHttp->Get(), exchange);
  CURL* handle = FHttp->Get();

  // A new, empty cookie store for every request (the transfer dropped the
  // previous one).
  curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  transfer.AddHeader("Accept: */*");

  if (params.ProxyServer.empty()) {
    transfer.SetNoProxy();
  } else {
    transfer.SetProxy(params.ProxyServer, ProxyPortNumber(params.ProxyPort));
    if (params.ProxyAutoAuth) {
      // Integrated sign-in with the user's own credentials; libcurl picks
      // the scheme the proxy offers.
      curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM);
      curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, ":");
    } else {
      // Basic sign-in offered from the first request on.
      curl_easy_setopt(handle, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      if (!params.ProxyUserName.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, params.ProxyUserName.c_str());
        curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, params.ProxyPassword.c_str());
      }
    }
  }

  const CURLcode code = transfer.Perform();
  // A refusal received before the connection broke is not raised as a transfer error; its status
  // of 400 or above is handled below.
  if (code != CURLE_OK && !transfer.RefusedBeforeFailure(code)) {
    RaiseTransferError(transfer, code);
  }

  CurlReply& reply = transfer.Reply();
  if (reply.StatusCode >= 400) {
    throw EHttpProtocolError(reply.StatusLine, static_cast<int>(reply.StatusCode),
                             std::move(reply.Body));
  }
  std::string cookies = StoredCookies(handle);
  // Copied before `reply` is moved away in the same call. The response thus reports the whole
  // status line as its status text, not the reason phrase alone.
  std::string statusLine = reply.StatusLine;
  return std::make_shared<TfxCurlResponse>(std::move(reply), std::move(statusLine),
                                           std::move(cookies));
}

// Marks the connection busy under the same lock that found it free, so two threads cannot take the
// same one. The returned pointer survives growth of the list, because the vector moves only the
// owning pointers. Nothing removes entries, so the list stays as long as the highest number of
// simultaneous requests.
TfxHttpConnection* TfxHttpLib::AcquireConnection() {
  std::lock_guard<std::mutex> guard(FLock);
  for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it) {
    if (!(*it)->RequestState()) {
      (*it)->SetRequestState(true);
      return it->get();
    }
  }
  FConnections.push_back(std::make_unique<TfxHttpConnection>());
  FConnections.back()->SetRequestState(true);
  return FConnections.back().get();
}

void TfxHttpLib::ReleaseConnection(TfxHttpConnection* connection) {
  std::lock_guard<std::mutex> guard(FLock);
  connection->SetRequestState(false);
}

IfxHttpResponsePtr TfxHttpLib::DoRequest(const TfxHttpRequestParams& params) {
  TfxHttpConnection* connection = AcquireConnection();
  // The destructor frees the connection on return and on exception alike, after a failed exchange
  // has already replaced its handle.
  struct Release {
    TfxHttpLib* lib;
    TfxHttpConnection* connection;
    ~Release() { lib->ReleaseConnection(connection); }
  } release{this, connection};
  return connection->DoRequest(params);
}

bool TfxHttpLib::SameError(const std::exception& error, int errorKind) {
  if (errorKind != kServerUnreachable) return false;
  const auto* socketError = dynamic_cast<const ESocketError*>(&error);
  if (socketError == nullptr) return false;
  const int code = socketError->ErrorCode();
  // Time-outs (10060) and unreachable networks or hosts (10051, 10065) do not count as this kind.
  return code == 10053 || code == 10054 || code == 10061;
}

size_t TfxHttpLib::ConnectionCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return FConnections.size();
}

}  // namespace indy

IfxHttpLibPtr NewIndyHttpLib() { return std::make_shared<indy::TfxHttpLib>(); }
