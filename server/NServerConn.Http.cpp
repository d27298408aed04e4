#include "server/NServerConn.Http.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <string_view>
#include <utility>

#include "common/Compression.h"
#include "common/IniFile.h"
#include "common/TextUtils.h"
#include "common/XmlHelpers.h"
#include "jobs/NError.h"
#include "launch/KsParamStr.h"
#include "server/ClientIniParams.h"
#include "server/HTTPLib_Indy.h"
#include "server/HTTPLib_WinHttp.h"

namespace {

constexpr char kSection[] = "HTTP";

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr char kNoServerConnection[] = "Нет соединения с сервером приложений.";

IfxHttpLibPtr NewHttpLibNamed(const std::string& httpLib) {
  // Empty means "INDY"; only WINHTTP selects the per-call back end.
  if (UpperCaseAscii(httpLib) == "WINHTTP") return NewWinHttpLib();
  return NewIndyHttpLib();
}

// Runs an unpacking whose output is capped; a reply past the cap is the same
// error as a body past it.
template <typename Unpack>
std::string UnpackCapped(Unpack unpack) {
  try {
    return unpack();
  } catch (const EZOutputLimitError& error) {
    throw EHttpReplyTooLarge(error.Limit());
  }
}

}  // namespace

TfxHTTPConnection::TfxHTTPConnection(const IniFile* settings) {
  auto read = [settings](const char* key) {
    return ReadConnectionSetting(settings, kSection, key);
  };
  FHTTP = NewHttpRequest(NewHttpLibNamed(read("HttpLib")));
  FURL = read("URL");
  SetupProxy(*FHTTP, read("ProxyEnable"), read("ProxyServer"), read("ProxyPort"),
             read("ProxyAuthentication"), read("ProxyUser"), read("ProxyPassword"));
  // Only an unattended update gives up on a server that stops sending; a
  // person (or a tool's caller) decides for themselves how long to wait.
  if (HasSwitch("/UPDATEMODE")) FHTTP->SetStallLimitMs(StallLimitMs(read("StallTimeout")));
  FHTTP->SetMaxReplyBytes(MaxReplyBytes(read("MaxReplySize")));
  FHTTP->SetCAFile(Trim(read("CAFile")));
}

int64_t TfxHTTPConnection::StallLimitMs(const std::string& minutes) {
  const std::string text = Trim(minutes);
  if (text.empty()) return kDefaultStallLimitMs;
  // stod throws on text without a leading number and on a figure outside the range of double; both
  // fall through to the default, so a bad setting does not stop the constructor.
  try {
    size_t used = 0;
    // stod stops quietly at the first character it cannot use, so `used` has to reach the end of
    // the text: "5 min" gives the default, while "0.5" gives 0.5 * 60 * 1000 = 30000 ms.
    const double value = std::stod(text, &used);
    // A day at most: a larger figure is a typing error, not a wish to wait.
    if (used == text.size() && value > 0 && value <= 24 * 60) {
      return static_cast<int64_t>(value * 60 * 1000);
    }
  } catch (const std::exception&) {
  }
  return kDefaultStallLimitMs;
}

size_t TfxHTTPConnection::MaxReplyBytes(const std::string& bytes) {
  const std::string text = Trim(bytes);
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsAsciiDigit)) {
    return kDefaultMaxReplyBytes;
  }
  // 64 KiB at least: below that even a login's answer would not fit.
  constexpr size_t kLeast = size_t{64} << 10;
  try {
    const unsigned long long value = std::stoull(text);
    if (value >= kLeast && value <= std::numeric_limits<size_t>::max()) {
      return static_cast<size_t>(value);
    }
  } catch (const std::exception&) {
  }
  return kDefaultMaxReplyBytes;
}

TfxHTTPConnection::TfxHTTPConnection(IfxHttpRequestPtr http, std::string url)
    : FHTTP(std::move(http)), FURL(std::move(url)) {}

void TfxHTTPConnection::SetupProxy(IfxHttpRequest& http, const std::string& proxyEnable,
                                   const std::string& proxyServer, const std::string& proxyPort,
                                   const std::string& proxyAuthentication,
                                   const std::string& proxyUser, const std::string& proxyPassword) {
  // An explicit value other than TRUE, such as "FALSE", turns the proxy off even when a server is
  // given.
  const bool enabled =
      UpperCaseAscii(proxyEnable) == "TRUE" || (proxyEnable.empty() && !proxyServer.empty());
  if (!enabled) return;
  if (!proxyServer.empty()) {
    http.SetProxyServer(proxyServer);
    http.SetProxyPort(proxyPort);
  } else {
    http.UseSystemProxy();
  }
  const std::string authentication = UpperCaseAscii(proxyAuthentication);
  if (authentication.empty() || authentication == "AUTO") {
    http.SetProxyAutoAuth(true);
  } else if (authentication == "TRUE" || authentication == "MANUAL") {
    http.SetProxyUserName(proxyUser);
    http.SetProxyPassword(proxyPassword);
  }
}

void TfxHTTPConnection::Connect(const std::string& /*userName*/, bool /*certificateLogin*/) {}

namespace {

// A gateway in front of several application servers (a load balancer) answers 502 when
// the server it passed a request to went away before answering, and 504 when it did not
// answer in time. For the client that is the server out of reach, as a broken connection
// would be without the gateway: the request is tried again through the gateway, which
// passes it to a server that is up.
bool IsLostBehindGateway(int status) { return status == 502 || status == 504; }

}  // namespace

void TfxHTTPConnection::CheckConnectionError(const std::exception& error) {
  const auto* refused = dynamic_cast<const EHttpProtocolError*>(&error);
  if (FHTTP->SameError(error, kServerUnreachable) ||
      (refused != nullptr && IsLostBehindGateway(refused->StatusCode()))) {
    throw ENError(std::string(kNoServerConnection) + "\r\r" + error.what(), E_ABORT);
  }
}

std::string TfxHTTPConnection::ReplyBytes(bool ok, IfxHttpResponse& response) const {
  if (!ok && IsLostBehindGateway(response.GetStatusCode())) {
    throw ENError(std::string(kNoServerConnection) + "\r\r" + response.GetStatusText(), E_ABORT);
  }
  if (!ok) throw Exception(response.GetStatusText());
  std::istream& document = response.GetDocument();
  // A body the back end holds in memory is unpacked from there, or handed
  // over whole when it is plain, without reading it through the stream.
  if (auto* inMemory = dynamic_cast<std::istringstream*>(&document)) {
    const std::string_view body = inMemory->view();
    if (body.substr(0, kCompressedMarker.size()) == kCompressedMarker) {
      return UnpackCapped([&] {
        return GZipDecompress(body, kCompressedMarker.size(), FHTTP->GetMaxReplyBytes());
      });
    }
    return std::move(*inMemory).str();
  }
  return UnpackCapped([&] { return ReadDecompressed(document, FHTTP->GetMaxReplyBytes()); });
}

std::string TfxHTTPConnection::PostParams(const std::string& method, const TfxHttpParams& params) {
  TfxHttpParams form;
  form.SetParam("method", Variant(method));
  // The atomic is read once per request, so a request already built keeps its identifier if the
  // main thread changes the session meanwhile.
  form.SetParam("sessionid", Variant(static_cast<int64_t>(FSessionID)));
  form.AddParams(params);
  IfxHttpResponsePtr response;
  bool ok = false;
  try {
    ok = FHTTP->PostForm(FURL, form.Encode(), std::string(), response);
  } catch (const std::exception& error) {
    // Throws its own error for an unreachable server. Otherwise it returns, and the bare `throw`
    // passes on the original exception with its full type.
    CheckConnectionError(error);
    throw;
  }
  // Outside the try block on purpose: a bad status means that the server did answer, so it must
  // not be tested as a connection error.
  return ReplyBytes(ok, *response);
}

std::string TfxHTTPConnection::PostBinary(const std::string& task) {
  // Headers of this request alone; the shared request object is not touched.
  const TfxHeaderLines headers = {"method=job_process", "sessionid=" + IntToStr(FSessionID)};
  std::string body = task;  // texts are UTF-8 already
  // Works on the string in place, which is why the caller's task was copied first.
  CompressIfLarge(body);
  IfxHttpResponsePtr response;
  bool ok = false;
  try {
    ok = FHTTP->Post(FURL, body, std::string(), response, &headers);
  } catch (const std::exception& error) {
    CheckConnectionError(error);
    throw;
  }
  return ReplyBytes(ok, *response);
}

std::string TfxHTTPConnection::ProcessJob(const std::string& task, bool compress) {
  if (compress) return PostBinary(task);
  TfxHttpParams params;
  params.SetParam("task", Variant(task));
  return PostParams("job_process", params);
}

int32_t TfxHTTPConnection::StartJob(const std::string& task) {
  TfxHttpParams params;
  params.SetParam("task", Variant(task));
  return ExtractInt(PostParams("job_start", params), "job_id=\"", "\"");
}

bool TfxHTTPConnection::CancelJob(int32_t jobID) {
  TfxHttpParams params;
  params.SetParam("job_id", Variant(jobID));
  return ExtractInt(PostParams("job_cancel", params), "ok=\"", "\"") > 0;
}

TNServerData TfxHTTPConnection::GetJobStatus(int32_t jobID) {
  TfxHttpParams params;
  params.SetParam("job_id", Variant(jobID));
  return TNServerData::FromText(PostParams("job_get_status", params));
}

std::string TfxHTTPConnection::FetchJob(int32_t jobID) {
  TfxHttpParams params;
  params.SetParam("job_id", Variant(jobID));
  return PostParams("job_fetch", params);
}

TNServerData TfxHTTPConnection::GetMetadata(const std::string& providerName) {
  TfxHttpParams params;
  params.SetParam("provider_name", Variant(providerName));
  return TNServerData::FromText(PostParams("get_metadata", params));
}
