#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "server/HTTPClient.h"

namespace {

// An answer made up by a test.
class ScriptedResponse : public IfxHttpResponse {
 public:
  // The body becomes a stream that is used up as it is read, so the lambdas build a new response
  // for each call.
  ScriptedResponse(int status, std::vector<std::string> headers, std::string body,
                   std::string cookies = {})
      : FStatus(status),
        FHeaders(std::move(headers)),
        FCookies(std::move(cookies)),
        FDocument(std::move(body)) {}
  std::istream& GetDocument() override { return FDocument; }
  const TfxHttpHeaders& GetHeaders() override { return FHeaders; }
  std::string GetCookies() override { return FCookies; }
  int GetStatusCode() override { return FStatus; }
  std::string GetStatusText() override { return "status " + std::to_string(FStatus); }

 private:
  int FStatus;
  TfxHttpHeaders FHeaders;
  std::string FCookies;
  std::istringstream FDocument;
};

// A back end that records every exchange handed to it and answers as the
// test says.
class ScriptedLib : public IfxHttpLib {
 public:
  // headers stays empty when the request passes no list, so a record does not tell a null list
  // from an empty one.
  struct Call {
    TfxHttpRequestParams params;
    std::vector<std::string> headers;  // a copy of *params.CustomHeaders
  };
  using Answer = std::function<IfxHttpResponsePtr(const TfxHttpRequestParams&, int callNo)>;

  explicit ScriptedLib(Answer answer) : FAnswer(std::move(answer)) {}

  // Recording comes before answering, so Calls.size() already counts the current exchange and
  // callNo starts at 1.
  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) override {
    Call call{params, {}};
    if (params.CustomHeaders != nullptr) call.headers = *params.CustomHeaders;
    // The list belongs to someone else and may be gone when a test reads the record, so the
    // pointer is not kept.
    call.params.CustomHeaders = nullptr;
    Calls.push_back(call);
    return FAnswer(params, static_cast<int>(Calls.size()));
  }
  bool SameError(const std::exception&, int) override { return false; }

  std::vector<Call> Calls;

 private:
  Answer FAnswer;
};

IfxHttpResponsePtr Ok(std::string body = "ok", std::string cookies = {}) {
  return std::make_shared<ScriptedResponse>(200, std::vector<std::string>{}, std::move(body),
                                            std::move(cookies));
}

// Nothing is added or trimmed around location, so blanks in it reach the code under test as they
// are.
IfxHttpResponsePtr Redirect(int status, const std::string& location) {
  return std::make_shared<ScriptedResponse>(status,
                                            std::vector<std::string>{"Location:" + location}, "");
}

TEST(TfxHttpRequestTest, FollowsRedirectToTrimmedLocationWithSameMethodBodyAndHeaders) {
  auto lib = std::make_shared<ScriptedLib>([](const TfxHttpRequestParams&, int callNo) {
    return callNo == 1 ? Redirect(302, "   http://other/next  ") : Ok("final");
  });
  TfxHttpRequest request(lib);
  request.GetCustomHeaders().push_back("X-Shared=1");
  IfxHttpResponsePtr response;
  // The body holds a zero byte, so its length is given: 4 + 1 + 5 = 10. Without it the string
  // would end at "body".
  ASSERT_TRUE(request.Post("http://first/", std::string("body\0bytes", 10), "", response));
  EXPECT_EQ(ReadResponseBody(*response), "final");

  ASSERT_EQ(lib->Calls.size(), 2u);
  const auto& first = lib->Calls[0];
  const auto& second = lib->Calls[1];
  EXPECT_EQ(first.params.URL, "http://first/");
  EXPECT_EQ(second.params.URL, "http://other/next");
  EXPECT_EQ(second.params.Method, "POST");
  EXPECT_EQ(second.params.URLData, std::string("body\0bytes", 10));
  EXPECT_EQ(second.params.ContentType, "application/octet-stream");
  EXPECT_EQ(second.headers, std::vector<std::string>{"X-Shared=1"});
}

// A 301 is followed but a 303 ends the sequence: the call returns false, and the caller still
// receives the 303 response to look at.
TEST(TfxHttpRequestTest, FollowsMovedPermanentlyButNotOtherRedirects) {
  auto lib = std::make_shared<ScriptedLib>([](const TfxHttpRequestParams&, int callNo) {
    return callNo == 1 ? Redirect(301, "http://b/") : Redirect(303, "http://c/");
  });
  TfxHttpRequest request(lib);
  IfxHttpResponsePtr response;
  EXPECT_FALSE(request.Get("http://a/", "", response));
  ASSERT_EQ(lib->Calls.size(), 2u);
  EXPECT_EQ(lib->Calls[1].params.URL, "http://b/");
  EXPECT_EQ(response->GetStatusCode(), 303);
}

// exchanges counts the requests sent, the first one included. With 4 redirects, calls 1 to 4 are
// redirected and call 5 gets the 200, so it succeeds after 5. With 5 redirects, call 5 is still a
// redirect and the limit is used up, so it fails after 5 too.
struct ChainCase {
  int redirects;  // redirect answers before a 200
  bool succeeds;
  size_t exchanges;
};

class RedirectChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(RedirectChainTest, AtMostFiveExchanges) {
  const ChainCase c = GetParam();
  auto lib = std::make_shared<ScriptedLib>([c](const TfxHttpRequestParams&, int callNo) {
    return callNo <= c.redirects ? Redirect(302, "http://hop/" + std::to_string(callNo)) : Ok();
  });
  TfxHttpRequest request(lib);
  std::string text;
  EXPECT_EQ(request.PostFormText("http://start/", "a=1", text), c.succeeds);
  EXPECT_EQ(lib->Calls.size(), c.exchanges);
  EXPECT_EQ(text, c.succeeds ? "ok" : "");
}

INSTANTIATE_TEST_SUITE_P(Chains, RedirectChainTest,
                         ::testing::Values(ChainCase{0, true, 1}, ChainCase{4, true, 5},
                                           ChainCase{5, false, 5}, ChainCase{6, false, 5},
                                           ChainCase{50, false, 5}));

TEST(TfxHttpRequestTest, CopiesProxySettingsIntoEveryExchange) {
  auto lib = std::make_shared<ScriptedLib>([](const TfxHttpRequestParams&, int) { return Ok(); });
  TfxHttpRequest request(lib);
  request.SetProxyServer("proxy.local");
  request.SetProxyPort("3128");
  request.SetProxyAutoAuth(true);
  request.SetProxyUserName("user");
  request.SetProxyPassword("secret");
  IfxHttpResponsePtr response;
  ASSERT_TRUE(request.Get("http://a/", "c=1", response));
  const TfxHttpRequestParams& params = lib->Calls.at(0).params;
  EXPECT_EQ(params.Method, "GET");
  EXPECT_EQ(params.Cookies, "c=1");
  EXPECT_EQ(params.ProxyServer, "proxy.local");
  EXPECT_EQ(params.ProxyPort, "3128");
  EXPECT_TRUE(params.ProxyAutoAuth);
  EXPECT_EQ(params.ProxyUserName, "user");
  EXPECT_EQ(params.ProxyPassword, "secret");
  // A GET sends an empty content type when none is set on the object, while the POST calls fall
  // back to a default.
  EXPECT_EQ(params.ContentType, "");
}

// All calls share one object, so their order matters: both defaults, the form type and
// octet-stream, must be seen before SetContentType, whose value then wins even for a form.
TEST(TfxHttpRequestTest, ContentTypeOfTheObjectOverridesOnlyWhenSet) {
  auto lib = std::make_shared<ScriptedLib>([](const TfxHttpRequestParams&, int) { return Ok(); });
  TfxHttpRequest request(lib);
  IfxHttpResponsePtr response;
  request.PostForm("http://a/", "x=1", "", response);
  request.Post("http://a/", "raw", "", response);
  request.SetContentType("text/xml");
  request.PostForm("http://a/", "x=1", "", response);
  ASSERT_EQ(lib->Calls.size(), 3u);
  EXPECT_EQ(lib->Calls[0].params.ContentType, "application/x-www-form-urlencoded;charset=utf-8");
  EXPECT_EQ(lib->Calls[1].params.ContentType, "application/octet-stream");
  EXPECT_EQ(lib->Calls[2].params.ContentType, "text/xml");
}

TEST(TfxHttpRequestTest, RequestHeadersBelongToTheirRequestAlone) {
  auto lib = std::make_shared<ScriptedLib>([](const TfxHttpRequestParams&, int) { return Ok(); });
  TfxHttpRequest request(lib);
  request.GetCustomHeaders().push_back("X-Shared=yes");
  const TfxHeaderLines own = {"method=job_process", "sessionid=7"};
  IfxHttpResponsePtr response;
  // The extra lines go after the shared ones and last for this call. Merging them into the shared
  // list itself would make the checks on the second call and on GetCustomHeaders fail.
  request.Post("http://a/", "t", "", response, &own);
  request.PostForm("http://a/", "x=1", "", response);
  ASSERT_EQ(lib->Calls.size(), 2u);
  EXPECT_EQ(lib->Calls[0].headers,
            (std::vector<std::string>{"X-Shared=yes", "method=job_process", "sessionid=7"}));
  EXPECT_EQ(lib->Calls[1].headers, std::vector<std::string>{"X-Shared=yes"});
  EXPECT_EQ(request.GetCustomHeaders(), std::vector<std::string>{"X-Shared=yes"});
}

TEST(TfxHttpRequestTest, TextOperationsDecodeTheBodyAndPassCookiesOn) {
  auto lib = std::make_shared<ScriptedLib>(
      [](const TfxHttpRequestParams& params, int) -> IfxHttpResponsePtr {
        if (params.URL == "http://a/missing") {
          return std::make_shared<ScriptedResponse>(404, std::vector<std::string>{}, "gone");
        }
        // The first three bytes are the UTF-8 byte order mark, which must not show up in the
        // decoded text.
        return Ok("\xEF\xBB\xBFтекст", "sid=1; lang=ru");
      });
  TfxHttpRequest request(lib);
  std::string text = "unchanged";
  EXPECT_FALSE(request.GetText("http://a/missing", text));
  EXPECT_EQ(text, "unchanged");
  ASSERT_TRUE(request.GetText("http://a/", text));
  EXPECT_EQ(text, "текст");

  std::string cookies;
  ASSERT_TRUE(request.PostFormText("http://a/", "q=1", text, cookies));
  EXPECT_EQ(text, "текст");
  EXPECT_EQ(cookies, "sid=1; lang=ru");
  // Earlier answers carried cookies, yet this request sent none: they come back through the
  // argument and are not kept for the next call.
  EXPECT_EQ(lib->Calls.back().params.Cookies, "");
}

TEST(TfxHttpRequestTest, GetFileWritesTheBodyOnSuccessOnly) {
  auto lib = std::make_shared<ScriptedLib>(
      [](const TfxHttpRequestParams& params, int) -> IfxHttpResponsePtr {
        if (params.URL == "http://a/missing") {
          return std::make_shared<ScriptedResponse>(404, std::vector<std::string>{}, "gone");
        }
        return Ok(std::string("\0\1\2bin", 6));
      });
  TfxHttpRequest request(lib);
  test_support::ScratchFolder folder;
  const std::string file = (folder / "download.bin");
  platform::WriteWholeFile(file, "old content that is longer");
  ASSERT_TRUE(request.GetFile("http://a/file", file));
  EXPECT_EQ(platform::ReadWholeFile(file), std::string("\0\1\2bin", 6));

  const std::string missing = (folder / "missing.bin");
  EXPECT_FALSE(request.GetFile("http://a/missing", missing));
  EXPECT_FALSE(platform::FileExists(missing));
}

TEST(TfxHttpRequestTest, UseSystemProxyTakesHostAndPort) {
  auto lib = std::make_shared<ScriptedLib>([](const TfxHttpRequestParams&, int) { return Ok(); });
  NoEnvironmentProxy clean;
  TfxHttpRequest request(lib);
  // When no proxy is found, the call returns false and must leave the value set by hand.
  request.SetProxyServer("kept");
  EXPECT_FALSE(request.UseSystemProxy());
  EXPECT_EQ(request.GetProxyServer(), "kept");

  // The URL is split, without its scheme, into the host sysproxy and the port 8080, and the host
  // replaces "kept".
  EnvOverride proxy("http_proxy", "http://sysproxy:8080");
  EXPECT_TRUE(request.UseSystemProxy());
  EXPECT_EQ(request.GetProxyServer(), "sysproxy");
  EXPECT_EQ(request.GetProxyPort(), "8080");
}

}  // namespace
