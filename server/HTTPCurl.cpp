#include "server/HTTPCurl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include "common/TextUtils.h"
#include "platform/InterruptSignal.h"
#include "platform/Process.h"
#include "platform/ShutdownSignal.h"
#include "platform/Sockets.h"

namespace {

// libcurl's global state is set up once, before the first handle.
void EnsureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// No limit for the connect phase in practice: libcurl treats 0 as its
// built-in 300 seconds, so a year stands for "none" (the system's own TCP
// limits end a hopeless connect long before).
constexpr long kNoConnectLimitMs = 365L * 24 * 60 * 60 * 1000;

constexpr long kKeepAliveIdleSeconds = 30;
constexpr long kKeepAliveIntervalSeconds = 10;

// The port of a proxy named without a usable one.
constexpr long kDefaultProxyPort = 80;

// The most a body's announced length reserves before its bytes arrive.
constexpr curl_off_t kMaxBodyReserve = curl_off_t{256} << 20;

bool IsTokenChar(char ch) {
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
    return true;
  }
  return std::strchr("!#$%&'*+-.^_`|~", ch) != nullptr && ch != '\0';
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != text.npos;
}

// The socket errors of a connection that the peer or the network broke off.
bool IsBrokenConnectionErrno(long osErrno) {
  switch (static_cast<std::errc>(osErrno)) {
    case std::errc::connection_reset:
    case std::errc::connection_aborted:
    case std::errc::broken_pipe:
      return true;
    default:
      return false;
  }
}

// A cancel (AbortHttpTransfers, Ctrl-C while the update runs) or an
// end-of-session signal: no request starts, and the one in flight ends.
bool TransfersMustEnd() {
  return HttpTransfersAborted() || platform::ShutdownSignal::Requested() ||
         platform::InterruptRequested();
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Check(CURLcode code) {
  if (code != CURLE_OK) throw Exception(curl_easy_strerror(code));
}

}  // namespace

CurlHandle::CurlHandle() {
  EnsureCurlGlobalInit();
  FHandle = curl_easy_init();
  if (FHandle == nullptr) throw Exception("HTTP: cannot create a libcurl handle");
}

CurlHandle::~CurlHandle() { curl_easy_cleanup(FHandle); }

CurlTransfer::CurlTransfer(CURL* handle, const TfxHttpRequestParams& params)
    : FHandle(handle), FParams(params) {
  const std::string& method = params.Method;
  if (method.empty() || !std::all_of(method.begin(), method.end(), IsTokenChar)) {
    throw Exception("HTTP: invalid request method \"" + method + "\"");
  }
  if (HasLineBreak(params.Cookies) || HasLineBreak(params.ContentType)) {
    throw Exception("HTTP: line break in a request header");
  }

  // Drops the cookie store and its pending file list first: a reset alone
  // leaks that list in this libcurl version.
  curl_easy_setopt(FHandle, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  curl_easy_reset(FHandle);
  Check(curl_easy_setopt(FHandle, CURLOPT_ERRORBUFFER, FErrorBuffer));
  Check(curl_easy_setopt(FHandle, CURLOPT_URL, params.URL.c_str()));
  Check(curl_easy_setopt(FHandle, CURLOPT_PROTOCOLS_STR, "http,https"));
  Check(curl_easy_setopt(FHandle, CURLOPT_NOSIGNAL, 1L));
  Check(curl_easy_setopt(FHandle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  Check(curl_easy_setopt(FHandle, CURLOPT_FOLLOWLOCATION, 0L));
  Check(curl_easy_setopt(FHandle, CURLOPT_CONNECTTIMEOUT_MS, kNoConnectLimitMs));
  Check(curl_easy_setopt(FHandle, CURLOPT_TIMEOUT_MS, 0L));
  // Keep-alive probes find a peer that is gone (a machine switched off, a
  // link cut) in about two minutes (30 s idle, then the kernel's probes
  // 10 s apart) without cutting a live server that is slow to answer.
  Check(curl_easy_setopt(FHandle, CURLOPT_TCP_KEEPALIVE, 1L));
  Check(curl_easy_setopt(FHandle, CURLOPT_TCP_KEEPIDLE, kKeepAliveIdleSeconds));
  Check(curl_easy_setopt(FHandle, CURLOPT_TCP_KEEPINTVL, kKeepAliveIntervalSeconds));
  Check(curl_easy_setopt(FHandle, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody));
  Check(curl_easy_setopt(FHandle, CURLOPT_WRITEDATA, this));
  Check(curl_easy_setopt(FHandle, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader));
  Check(curl_easy_setopt(FHandle, CURLOPT_HEADERDATA, this));
  Check(curl_easy_setopt(FHandle, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::OnProgress));
  Check(curl_easy_setopt(FHandle, CURLOPT_XFERINFODATA, this));
  Check(curl_easy_setopt(FHandle, CURLOPT_NOPROGRESS, 0L));
  Check(curl_easy_setopt(FHandle, CURLOPT_SOCKOPTFUNCTION, &CurlTransfer::OnSocketOpened));
  Check(curl_easy_setopt(FHandle, CURLOPT_SOCKOPTDATA, this));
  // The connection a reused handle kept; a new one replaces it in OnSocketOpened.
  curl_socket_t kept = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(FHandle, CURLINFO_ACTIVESOCKET, &kept) == CURLE_OK) FSocket = kept;

  if (SameTextAscii(method, "POST")) {
    Check(curl_easy_setopt(FHandle, CURLOPT_POST, 1L));
  } else if (SameTextAscii(method, "GET") && params.URLData.empty()) {
    Check(curl_easy_setopt(FHandle, CURLOPT_HTTPGET, 1L));
  } else {
    Check(curl_easy_setopt(FHandle, CURLOPT_CUSTOMREQUEST, method.c_str()));
  }
  if (SameTextAscii(method, "POST") || !params.URLData.empty()) {
    Check(curl_easy_setopt(FHandle, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(params.URLData.size())));
    Check(curl_easy_setopt(FHandle, CURLOPT_POSTFIELDS, params.URLData.data()));
  }
  if (!params.Cookies.empty()) {
    Check(curl_easy_setopt(FHandle, CURLOPT_COOKIE, params.Cookies.c_str()));
  }
  if (!params.CAFile.empty()) {
    // In place of the system's store, not beside it; the certificate is checked either way.
    Check(curl_easy_setopt(FHandle, CURLOPT_CAINFO, params.CAFile.c_str()));
    Check(curl_easy_setopt(FHandle, CURLOPT_CAPATH, static_cast<char*>(nullptr)));
  }
}

CurlTransfer::~CurlTransfer() { curl_slist_free_all(FHeaderList); }

void CurlTransfer::AddHeader(const std::string& line) {
  if (HasLineBreak(line)) throw Exception("HTTP: line break in a request header");
  FHeaders.push_back(line);
}

void CurlTransfer::SetProxy(const std::string& host, long port) {
  Check(curl_easy_setopt(FHandle, CURLOPT_PROXY, host.c_str()));
  // A port in `host` wins over this one; without either a proxy is asked on
  // port 80 (libcurl's own default would be 1080).
  Check(curl_easy_setopt(FHandle, CURLOPT_PROXYPORT, port > 0 ? port : kDefaultProxyPort));
  // A configured proxy serves every address, whatever no_proxy says.
  Check(curl_easy_setopt(FHandle, CURLOPT_NOPROXY, ""));
}

void CurlTransfer::SetNoProxy() {
  // "" switches the proxy off, also one named by the environment.
  Check(curl_easy_setopt(FHandle, CURLOPT_PROXY, ""));
  Check(curl_easy_setopt(FHandle, CURLOPT_NOPROXY, "*"));
}

CURLcode CurlTransfer::Perform() {
  std::vector<std::string> lines;
  // An empty Content-Type line keeps libcurl from adding its own for a POST.
  lines.push_back("Content-Type: " + FParams.ContentType);
  if (FParams.ContentType.empty()) lines.back() = "Content-Type:";
  lines.insert(lines.end(), FHeaders.begin(), FHeaders.end());
  if (FParams.CustomHeaders != nullptr) {
    for (const std::string& item : *FParams.CustomHeaders) {
      const size_t eq = item.find('=');
      if (eq == std::string::npos || eq == 0) continue;  // no name: no header
      if (HasLineBreak(item)) throw Exception("HTTP: line break in a request header");
      const std::string name = item.substr(0, eq);
      const std::string value = item.substr(eq + 1);
      // "Name;" is libcurl's way to send a header with an empty value.
      lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
  }
  // Bodies go at once; no "Expect: 100-continue" round trip.
  lines.push_back("Expect:");

  for (const std::string& line : lines) {
    curl_slist* grown = curl_slist_append(FHeaderList, line.c_str());
    if (grown == nullptr) throw Exception("HTTP: out of memory");
    FHeaderList = grown;
  }
  Check(curl_easy_setopt(FHandle, CURLOPT_HTTPHEADER, FHeaderList));

  if (TransfersMustEnd()) throw EHttpAborted();
  FLastMoveMs = SteadyMs();
  const CURLcode code = curl_easy_perform(FHandle);
  if (FAborted) throw EHttpAborted();
  if (FTooLarge) throw EHttpReplyTooLarge(FParams.MaxReplyBytes);
  if (code == CURLE_OK) {
    curl_easy_getinfo(FHandle, CURLINFO_RESPONSE_CODE, &FReply.StatusCode);
  }
  return code;
}

bool CurlTransfer::RefusedBeforeFailure(CURLcode code) const {
  const bool connectionBroke =
      code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_PARTIAL_FILE;
  return connectionBroke && FReply.HeadersComplete && FReply.StatusCode >= 400;
}

bool CurlTransfer::ConnectionLost(CURLcode code) const {
  if (FStalled && code == CURLE_ABORTED_BY_CALLBACK) return true;
  switch (code) {
    case CURLE_GOT_NOTHING:   // closed before the first byte of an answer
    case CURLE_PARTIAL_FILE:  // closed before the announced end of the body
      return true;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return IsBrokenConnectionErrno(OsErrno());
    default:
      return false;
  }
}

std::string CurlTransfer::ErrorText(CURLcode code) const {
  if (FStalled && code == CURLE_ABORTED_BY_CALLBACK) {
    return "No data received for " + std::to_string(FParams.StallLimitMs) + " ms";
  }
  return FErrorBuffer[0] != '\0' ? std::string(FErrorBuffer) : curl_easy_strerror(code);
}

long CurlTransfer::OsErrno() const {
  long osErrno = 0;
  curl_easy_getinfo(FHandle, CURLINFO_OS_ERRNO, &osErrno);
  return osErrno;
}

size_t CurlTransfer::OnBody(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  std::string& body = transfer->FReply.Body;
  transfer->FLastMoveMs = SteadyMs();
  if (size * count > transfer->FParams.MaxReplyBytes - body.size()) {
    transfer->FTooLarge = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  try {
    if (body.empty()) {
      // Room for the announced length at once, instead of growing a large
      // body step by step (each step copies it); the length is only a hint.
      curl_off_t length = -1;
      if (curl_easy_getinfo(transfer->FHandle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
              CURLE_OK &&
          length > 0) {
        const curl_off_t most = std::min<curl_off_t>(
            kMaxBodyReserve,
            static_cast<curl_off_t>(std::min<size_t>(transfer->FParams.MaxReplyBytes,
                                                     static_cast<size_t>(kMaxBodyReserve))));
        body.reserve(static_cast<size_t>(std::min<curl_off_t>(length, most)));
      }
    }
    body.append(data, size * count);
  } catch (const std::exception&) {
    return 0;  // out of memory: libcurl ends the transfer with a write error
  }
  return size * count;
}

int CurlTransfer::OnProgress(void* self, curl_off_t, curl_off_t dlNow, curl_off_t,
                             curl_off_t ulNow) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  if (TransfersMustEnd()) {
    transfer->FAborted = true;
    return 1;
  }
  const int64_t now = SteadyMs();
  if (transfer->FParams.StallLimitMs > 0) {
    // Any byte that reached the socket is movement, also in the middle of a header line.
    const int64_t quiet = platform::MsSinceDataReceived(static_cast<int>(transfer->FSocket));
    if (quiet >= 0) transfer->FLastMoveMs = std::max(transfer->FLastMoveMs, now - quiet);
  }
  if (dlNow != transfer->FSeenDown || ulNow != transfer->FSeenUp) {
    transfer->FSeenDown = dlNow;
    transfer->FSeenUp = ulNow;
    transfer->FLastMoveMs = now;
  } else if (transfer->FParams.StallLimitMs > 0 &&
             now - transfer->FLastMoveMs >= transfer->FParams.StallLimitMs) {
    transfer->FStalled = true;
    return 1;
  }
  return 0;
}

int CurlTransfer::OnSocketOpened(void* self, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<CurlTransfer*>(self)->FSocket = socket;
  return CURL_SOCKOPT_OK;
}

size_t CurlTransfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  auto* transfer = static_cast<CurlTransfer*>(self);
  transfer->FLastMoveMs = SteadyMs();
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  CurlReply& reply = transfer->FReply;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim answer (100, a proxy's CONNECT reply)
    // came before; only the final response's headers are kept.
    reply.StatusLine = line;
    reply.HeaderLines.clear();
    reply.HeadersComplete = false;
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    reply.StatusText = second == std::string::npos ? std::string() : line.substr(second + 1);
    reply.StatusCode =
        first == std::string::npos ? 0 : StrToIntDef(line.substr(first + 1, second - first - 1), 0);
  } else if (!line.empty()) {
    reply.HeaderLines.push_back(line);
  } else if (!reply.StatusLine.empty()) {
    reply.HeadersComplete = true;
  }
  return size * count;
}

TfxCurlResponse::TfxCurlResponse(CurlReply reply, std::string statusText, std::string cookies)
    : FStatusCode(static_cast<int>(reply.StatusCode)),
      FStatusText(std::move(statusText)),
      FHeaders(std::move(reply.HeaderLines)),
      FCookies(std::move(cookies)),
      FDocument(std::move(reply.Body)) {}
