#include "server/HTTPClient.h"

#include <atomic>
#include <iterator>
#include <utility>

#include "common/DateUtils.h"
#include "common/TextUtils.h"
#include "platform/FileStreams.h"
#include "platform/KnownFolders.h"
#include "platform/Unicode.h"

namespace {

constexpr char kOctetStream[] = "application/octet-stream";
constexpr char kFormContentType[] = "application/x-www-form-urlencoded;charset=utf-8";

// Other 3xx answers, such as 303 or 307, are not followed: they end the loop in Execute and make
// the operation return false.
bool IsRedirect(int statusCode) { return statusCode == 301 || statusCode == 302; }

bool IsHttpsUrl(std::string_view url) {
  return url.size() >= 8 && SameTextAscii(url.substr(0, 8), "https://");
}

// The authority part of a proxy URL ("http://user:pw@host:3128/" gives
// "host:3128"); user information never leaves this function.
std::string ProxyAuthority(std::string_view url) {
  std::string_view rest = url;
  // The scheme goes first, because its "//" would otherwise be taken for the start of the path.
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    rest = rest.substr(0, slash);
  }
  // The path is already cut, so an "@" inside it cannot mislead this search. Taking the last "@"
  // copes with one in the password: "u:p@x@host:3128" gives "host:3128".
  if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  return std::string(rest);
}

}  // namespace

// ---------------------------------------------------------------- helpers

std::string TfxHttpHeaders::Values(std::string_view name) const {
  for (const std::string& line : FLines) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (SameTextAscii(std::string_view(line).substr(0, colon), name)) {
      return line.substr(colon + 1);
    }
  }
  return {};
}

namespace {
// Atomic because the thread that cancels is usually not the one transferring. Once set, it stays
// set until AbortHttpTransfers(false).
std::atomic<bool> gTransfersAborted{false};
}  // namespace

void AbortHttpTransfers(bool abort) { gTransfersAborted.store(abort); }

bool HttpTransfersAborted() { return gTransfersAborted.load(); }

// The stall limit and reply cap start at the struct's defaults; Execute later overwrites both with
// the object's values.
TfxHttpRequestParams InitRequestParams(const std::string& method, const std::string& url) {
  TfxHttpRequestParams params;
  params.Method = method;
  params.URL = url;
  return params;
}

void TfxHttpParams::SetParam(const std::string& name, const Variant& value) {
  for (TfxHttpParam& param : FParams) {
    if (SameTextAscii(param.Name, name)) {
      param.Value = value;
      return;
    }
  }
  FParams.push_back({name, value});
}

void TfxHttpParams::AddParams(const TfxHttpParams& other) {
  // An entry present in both lists keeps its place and spelling here and takes the other's value:
  // A=1, B=2 plus b=3, C=4 gives A=1, B=3, C=4.
  for (const TfxHttpParam& param : other.FParams) SetParam(param.Name, param.Value);
}

// For example, a="1", b=null and c="x y" give "a=1&b&c=x%20y".
std::string TfxHttpParams::Encode() const {
  std::string text;
  for (const TfxHttpParam& param : FParams) {
    if (!param.Name.empty()) {
      if (!text.empty()) text += '&';
      text += param.Name;
    }
    // Null leaves the bare name, while an empty text still gets its "=", so the two stay
    // distinguishable.
    if (param.Value.IsNull()) continue;
    text += '=';
    if (param.Value.GetKind() == Variant::Kind::Date) {
      text += FormatHttpDateTime(param.Value.ToDouble());
    } else {
      text += URLEncode(param.Value.ToString());
    }
  }
  return text;
}

std::string URLEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto code = static_cast<unsigned char>(ch);
    // The ranges include "-", "." and "_", so "a-b.c" becomes "a%2Db%2Ec". "%" is code 37, so text
    // that is already encoded gets encoded again: "%20" becomes "%2520".
    const bool escaped = (code >= 32 && code <= 47) || (code >= 58 && code <= 63) ||
                         (code >= 91 && code <= 96) || (code >= 123 && code <= 126);
    if (escaped) {
      out += '%';
      // The high and low four bits each pick a digit: "/" is 0x2F and gives "%2F".
      out += kHex[code >> 4];
      out += kHex[code & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string FormatHttpDateTime(TDateTime value) { return DateTimeToISO(value); }

bool GetSystemProxy(std::string& host, std::string& port) {
  host.clear();
  port.clear();
  std::string url = platform::GetEnv("https_proxy");
  // A variable holding only blanks counts as unset.
  if (Trim(url).empty()) url = platform::GetEnv("http_proxy");
  const std::string authority = ProxyAuthority(Trim(url));
  if (!authority.empty() && authority.front() == '[') {
    // A bracketed IPv6 address: the port follows the closing bracket.
    const size_t close = authority.find(']');
    // "[::1]:3128" gives host "[::1]", brackets kept, and port "3128". Splitting at the first
    // colon, as below, would cut inside the address.
    host = Trim(authority.substr(0, close == std::string::npos ? close : close + 1));
    if (close != std::string::npos && close + 1 < authority.size() && authority[close + 1] == ':') {
      port = Trim(authority.substr(close + 2));
    }
  } else {
    SplitAt(authority, ':', host, port);
  }
  return !host.empty();
}

std::string ReadResponseBody(IfxHttpResponse& response) {
  std::istream& stream = response.GetDocument();
  // An earlier read to the end may have left the stream in a failed state, in which seekg does
  // nothing; clearing it first lets the body be read again.
  stream.clear();
  stream.seekg(0);
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

std::string DecodeResponseText(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    return std::string(bytes.substr(3));
  }
  // The mark itself is not converted: the bytes FF FE 41 00 give "A".
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    return platform::Utf16ToUtf8(bytes.substr(2), platform::ByteOrder::LittleEndian);
  }
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    return platform::Utf16ToUtf8(bytes.substr(2), platform::ByteOrder::BigEndian);
  }
  return std::string(bytes);
}

// ---------------------------------------------------------------- TfxHttpRequest

TfxHttpRequest::TfxHttpRequest(IfxHttpLibPtr lib) : FLib(std::move(lib)) {}

IfxHttpResponsePtr TfxHttpRequest::Execute(const TfxHttpRequestParams& params,
                                           const TfxHeaderLines* requestHeaders) {
  TfxHttpRequestParams exchange = params;
  exchange.ProxyServer = FProxyServer;
  exchange.ProxyPort = FProxyPort;
  exchange.ProxyAutoAuth = FProxyAutoAuth;
  exchange.ProxyUserName = FProxyUserName;
  exchange.ProxyPassword = FProxyPassword;
  if (!FContentType.empty()) exchange.ContentType = FContentType;
  exchange.StallLimitMs = FStallLimitMs;
  exchange.MaxReplyBytes = FMaxReplyBytes;
  exchange.CAFile = FCAFile;

  // The request's own headers go into a list of this call alone.
  TfxHeaderLines headers = FCustomHeaders;
  if (requestHeaders != nullptr) {
    headers.insert(headers.end(), requestHeaders->begin(), requestHeaders->end());
  }
  exchange.CustomHeaders = &headers;

  IfxHttpResponsePtr response;
  for (int exchangeNo = 1; exchangeNo <= kMaxExchanges; ++exchangeNo) {
    response = FLib->DoRequest(exchange);
    if (!IsRedirect(response->GetStatusCode())) break;
    if (exchangeNo == kMaxExchanges) break;
    std::string location = Trim(response->GetHeaders().Values("Location"));
    // What went over TLS (the login among it) never goes on in clear text.
    if (IsHttpsUrl(exchange.URL) && !IsHttpsUrl(location)) {
      throw Exception(
          "Сервер перенаправил запрос с защищённого адреса https на незащищённый, переход "
          "отклонён: " +
          location);
    }
    exchange.URL = std::move(location);
  }
  return response;
}

bool TfxHttpRequest::Get(const std::string& url, const std::string& cookies,
                         IfxHttpResponsePtr& response) {
  TfxHttpRequestParams params = InitRequestParams("GET", url);
  params.Cookies = cookies;
  response = Execute(params);
  // The response is handed out for other statuses too, so the caller can examine a refusal;
  // network failures arrive as exceptions instead.
  return response->GetStatusCode() == 200;
}

bool TfxHttpRequest::GetText(const std::string& url, const std::string& cookies,
                             std::string& text) {
  IfxHttpResponsePtr response;
  if (!Get(url, cookies, response)) return false;
  text = DecodeResponseText(ReadResponseBody(*response));
  return true;
}

bool TfxHttpRequest::GetText(const std::string& url, std::string& text) {
  return GetText(url, std::string(), text);
}

bool TfxHttpRequest::GetFile(const std::string& url, const std::string& fileName) {
  IfxHttpResponsePtr response;
  if (!Get(url, std::string(), response)) return false;
  // The body is first read whole into memory and written without text decoding. Any status but 200
  // leaves an existing file untouched.
  platform::WriteWholeFile(fileName, ReadResponseBody(*response));
  return true;
}

bool TfxHttpRequest::Post(const std::string& url, const std::string& data,
                          const std::string& cookies, IfxHttpResponsePtr& response,
                          const TfxHeaderLines* requestHeaders) {
  TfxHttpRequestParams params = InitRequestParams("POST", url);
  params.URLData = data;
  params.Cookies = cookies;
  params.ContentType = kOctetStream;
  response = Execute(params, requestHeaders);
  return response->GetStatusCode() == 200;
}

bool TfxHttpRequest::PostForm(const std::string& url, const std::string& formText,
                              const std::string& cookies, IfxHttpResponsePtr& response) {
  TfxHttpRequestParams params = InitRequestParams("POST", url);
  params.URLData = formText;  // texts are UTF-8 already
  params.Cookies = cookies;
  params.ContentType = kFormContentType;
  response = Execute(params);
  return response->GetStatusCode() == 200;
}

bool TfxHttpRequest::PostFormText(const std::string& url, const std::string& formText,
                                  std::string& text, std::string& cookies) {
  IfxHttpResponsePtr response;
  // On failure both outputs keep their previous contents.
  if (!PostForm(url, formText, std::string(), response)) return false;
  text = DecodeResponseText(ReadResponseBody(*response));
  cookies = response->GetCookies();
  return true;
}

bool TfxHttpRequest::PostFormText(const std::string& url, const std::string& formText,
                                  std::string& text) {
  std::string cookies;
  return PostFormText(url, formText, text, cookies);
}

bool TfxHttpRequest::SameError(const std::exception& error, int errorKind) {
  return FLib->SameError(error, errorKind);
}

bool TfxHttpRequest::UseSystemProxy() {
  std::string host;
  std::string port;
  // Without a system proxy the present settings stay. The proxy user name and password are never
  // taken from the URL and must be set separately.
  if (!GetSystemProxy(host, port)) return false;
  FProxyServer = host;
  FProxyPort = port;
  return true;
}

IfxHttpRequestPtr NewHttpRequest(IfxHttpLibPtr lib) {
  return std::make_shared<TfxHttpRequest>(std::move(lib));
}
