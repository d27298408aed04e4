#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "TestSupport.h"
#include "common/DateUtils.h"
#include "server/HTTPClient.h"

namespace {

struct EncodeCase {
  std::string input;
  std::string expected;
};

class URLEncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(URLEncodeTest, EscapesSpaceAndAsciiPunctuationOnly) {
  EXPECT_EQ(URLEncode(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, URLEncodeTest,
    ::testing::Values(EncodeCase{"a b", "a%20b"}, EncodeCase{"1+1", "1%2B1"},
                      EncodeCase{"<a x=\"1\">&</a>", "%3Ca%20x%3D%221%22%3E%26%3C%2Fa%3E"},
                      EncodeCase{"Привет, мир", "Привет%2C%20мир"}, EncodeCase{"AZaz09", "AZaz09"},
                      // '@' (64) and DEL (127) lie outside the escaped ranges.
                      EncodeCase{"@\x7F", "@\x7F"}, EncodeCase{"/:?[`{~", "%2F%3A%3F%5B%60%7B%7E"},
                      EncodeCase{"-_.", "%2D%5F%2E"},
                      // Control characters are copied.
                      EncodeCase{"a\tb\r\n", "a\tb\r\n"}, EncodeCase{"", ""}));

TEST(TfxHttpParamsTest, EncodesEntriesInInsertionOrder) {
  TfxHttpParams params;
  params.SetParam("method", Variant("job_get_status"));
  params.SetParam("sessionid", Variant(int64_t{15}));
  params.SetParam("job_id", Variant(int32_t{42}));
  // Names go as they are; in values the underscore is punctuation and escaped
  // (a form decoder reads job%5Fget%5Fstatus as job_get_status).
  EXPECT_EQ(params.Encode(), "method=job%5Fget%5Fstatus&sessionid=15&job_id=42");
}

TEST(TfxHttpParamsTest, NullValueGivesTheNameAlone) {
  TfxHttpParams params;
  params.SetParam("a", Variant("1"));
  params.SetParam("flag", Variant::NullValue());
  params.SetParam("b", Variant("2"));
  EXPECT_EQ(params.Encode(), "a=1&flag&b=2");
}

TEST(TfxHttpParamsTest, EmptyNameAddsOnlyItsValue) {
  TfxHttpParams params;
  params.SetParam("a", Variant("1"));
  params.SetParam("", Variant("x y"));
  EXPECT_EQ(params.Encode(), "a=1=x%20y");

  TfxHttpParams first;
  first.SetParam("", Variant("v"));
  first.SetParam("b", Variant("2"));
  EXPECT_EQ(first.Encode(), "=v&b=2");
}

TEST(TfxHttpParamsTest, EmptyValueKeepsTheEqualsSign) {
  TfxHttpParams params;
  params.SetParam("a", Variant());
  params.SetParam("b", Variant(""));
  EXPECT_EQ(params.Encode(), "a=&b=");
}

TEST(TfxHttpParamsTest, DateValueIsWrittenAsDateTextUnescaped) {
  TfxHttpParams params;
  params.SetParam("when", Variant::FromDate(EncodeDate(2024, 1, 31) + EncodeTime(13, 5, 7, 9)));
  params.SetParam("day", Variant::FromDate(EncodeDate(2023, 12, 1)));
  EXPECT_EQ(params.Encode(), "when=2024-01-31T13:05:07.009&day=2023-12-01");
}

TEST(TfxHttpParamsTest, SetParamReplacesIgnoringCaseAndKeepsFirstSpelling) {
  TfxHttpParams params;
  params.SetParam("method", Variant("one"));
  params.SetParam("other", Variant("x"));
  params.SetParam("Method", Variant("two"));
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0].Name, "method");
  EXPECT_EQ(params[0].Value.ToString(), "two");
  EXPECT_EQ(params.Encode(), "method=two&other=x");
}

TEST(TfxHttpParamsTest, AddParamsMergesInTheOtherOrder) {
  TfxHttpParams params;
  params.SetParam("a", Variant("1"));
  TfxHttpParams other;
  other.SetParam("c", Variant("3"));
  other.SetParam("A", Variant("9"));
  params.AddParams(other);
  EXPECT_EQ(params.Encode(), "a=9&c=3");
  params.Clear();
  EXPECT_EQ(params.Count(), 0);
  EXPECT_EQ(params.Encode(), "");
}

TEST(FormatHttpDateTimeTest, DatePartTimePartOrBoth) {
  EXPECT_EQ(FormatHttpDateTime(0), "");
  EXPECT_EQ(FormatHttpDateTime(EncodeDate(2001, 2, 3)), "2001-02-03");
  EXPECT_EQ(FormatHttpDateTime(EncodeTime(23, 59, 58, 7)), "23:59:58.007");
  EXPECT_EQ(FormatHttpDateTime(EncodeDate(2001, 2, 3) + EncodeTime(0, 0, 1, 0)),
            "2001-02-03T00:00:01.000");
}

struct ProxyCase {
  std::optional<std::string> httpsProxy;
  std::optional<std::string> httpProxy;
  bool found;
  std::string host;
  std::string port;
};

class GetSystemProxyTest : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(GetSystemProxyTest, HostAndPortFromTheEnvironmentUrl) {
  const ProxyCase& c = GetParam();
  NoEnvironmentProxy clean;
  EnvOverride https("https_proxy", c.httpsProxy);
  EnvOverride http("http_proxy", c.httpProxy);
  std::string host = "stale";
  std::string port = "stale";
  EXPECT_EQ(GetSystemProxy(host, port), c.found);
  EXPECT_EQ(host, c.host);
  EXPECT_EQ(port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, GetSystemProxyTest,
    ::testing::Values(
        ProxyCase{std::nullopt, std::nullopt, false, "", ""},
        ProxyCase{std::nullopt, "http://proxy.example:8080/", true, "proxy.example", "8080"},
        ProxyCase{std::nullopt, "proxy.example:8080", true, "proxy.example", "8080"},
        ProxyCase{std::nullopt, "proxyhost", true, "proxyhost", ""},
        ProxyCase{std::nullopt, " proxyhost : 3128 ", true, "proxyhost", "3128"},
        // User information never becomes part of the host.
        ProxyCase{std::nullopt, "http://user:secret@proxy:3128", true, "proxy", "3128"},
        ProxyCase{"http://secure:443", "http://plain:80", true, "secure", "443"},
        ProxyCase{"", "http://plain:80", true, "plain", "80"},
        ProxyCase{std::nullopt, "http://[::1]:3128/", true, "[::1]", "3128"},
        ProxyCase{std::nullopt, "", false, "", ""}));

TEST(DecodeResponseTextTest, ByteOrderMarkDecides) {
  EXPECT_EQ(DecodeResponseText("\xEF\xBB\xBFПривет"), "Привет");
  EXPECT_EQ(DecodeResponseText(std::string("\xFF\xFE"
                                           "A\0\x1F\x04",
                                           6)),
            "AП");
  EXPECT_EQ(DecodeResponseText(std::string("\xFE\xFF\0A\x04\x1F", 6)), "AП");
  // A surrogate pair (U+1F600) and an unpaired surrogate.
  EXPECT_EQ(DecodeResponseText(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)), "\xF0\x9F\x98\x80");
  EXPECT_EQ(DecodeResponseText(std::string("\xFF\xFE\x3D\xD8", 4)), "\xEF\xBF\xBD");
  EXPECT_EQ(DecodeResponseText("plain text"), "plain text");
}

TEST(TfxHttpHeadersTest, LooksUpByNameIgnoringCaseUntrimmed) {
  const TfxHttpHeaders headers(
      {"Content-Type: text/plain", "no colon here", "LOCATION:   http://a/b ", "Location: second"});
  EXPECT_EQ(headers.Values("location"), "   http://a/b ");
  EXPECT_EQ(headers.Values("content-type"), " text/plain");
  EXPECT_EQ(headers.Values("Missing"), "");
  EXPECT_EQ(headers.Values("no colon here"), "");
}

}  // namespace
