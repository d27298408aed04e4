/*
 * Checks what signed metadata rests on: the canonical JSON text, key ids hashed from it, Ed25519
 * signatures, and expiry dates read as UTC seconds. The canonical texts are spelled out as
 * literals, so a change in the written form shows up here and not first as signatures that stop
 * verifying.
 */
#include <gtest/gtest.h>

#include "common/tuf/CanonicalJson.h"
#include "common/tuf/Crypto.h"
#include "common/tuf/Metadata.h"
#include "common/tuf/TufError.h"

namespace {

TEST(CanonicalJson, WritesTheCanonicalForm) {
  // Object keys sort by their bytes: "Z" (0x5A) comes before "z" (0x7A), and both before "é" (0xC3
  // 0xA9). The long integers are the largest uint64_t and the smallest int64_t; the first would
  // lose digits if it went through a double.
  struct Case {
    const char* json;
    const char* canonical;
  } cases[] = {
      {R"({ "b": 1, "a": 2 })", R"({"a":2,"b":1})"},
      {R"({"z": {"y": [3, -4, 0], "x": null}, "A": true})",
       R"({"A":true,"z":{"x":null,"y":[3,-4,0]}})"},
      {R"("quote \" and backslash \\")", R"("quote \" and backslash \\")"},
      // Only '"' and '\' are escaped: control characters and non-ASCII go out raw.
      {R"("tab\there \u00e9 \u0416")", "\"tab\there \xc3\xa9 \xd0\x96\""},
      {R"({"\u00e9": 1, "z": 2, "Z": 3})", "{\"Z\":3,\"z\":2,\"\xc3\xa9\":1}"},
      {R"([false, 18446744073709551615, -9223372036854775808])",
       R"([false,18446744073709551615,-9223372036854775808])"},
      {R"({})", R"({})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tuf::CanonicalJson(nlohmann::json::parse(c.json)), c.canonical) << c.json;
}

TEST(CanonicalJson, RefusesFractions) {
  // 1.5 is valid JSON, so parsing succeeds and the refusal comes from CanonicalJson.
  EXPECT_THROW(tuf::CanonicalJson(nlohmann::json::parse(R"({"a": 1.5})")), tuf::ETufError);
}

TEST(KeyId, IsTheSha256OfTheCanonicalKeyObject) {
  // 64 hex digits stand for the 32 bytes of an Ed25519 public key; hashing needs no matching
  // private key.
  const std::string hex(64, 'a');
  const tuf::PublicKey key{hex};
  EXPECT_EQ(key.KeyId(), tuf::Sha256Hex(R"({"keytype":"ed25519","keyval":{"public":")" + hex +
                                        R"("},"scheme":"ed25519"})"));
}

TEST(Ed25519, SignaturesVerifyOnlyOverTheSignedBytesAndKey) {
  const tuf::Ed25519PrivateKey key = tuf::Ed25519PrivateKey::Generate();
  const tuf::Ed25519PrivateKey other = tuf::Ed25519PrivateKey::Generate();
  const std::string signature = key.SignHex("message");
  EXPECT_TRUE(tuf::VerifyEd25519(key.PublicHex(), "message", signature));
  EXPECT_FALSE(tuf::VerifyEd25519(key.PublicHex(), "messagE", signature));
  EXPECT_FALSE(tuf::VerifyEd25519(other.PublicHex(), "message", signature));
  std::string damaged = signature;
  // Puts in a different hex digit, so the damaged signature keeps its length and form and fails on
  // its value.
  damaged[10] = damaged[10] == '0' ? '1' : '0';
  EXPECT_FALSE(tuf::VerifyEd25519(key.PublicHex(), "message", damaged));
  EXPECT_FALSE(tuf::VerifyEd25519(key.PublicHex(), "message", "zz"));
  // A key survives its PEM form.
  const tuf::Ed25519PrivateKey again = tuf::Ed25519PrivateKey::FromPem(key.ToPem());
  EXPECT_EQ(again.PublicHex(), key.PublicHex());
  EXPECT_THROW(tuf::Ed25519PrivateKey::FromPem("not a key"), tuf::ETufError);
}

TEST(Expires, ReadsAndWritesUtcDates) {
  EXPECT_EQ(tuf::ParseExpires("x", "2030-01-01T00:00:00Z"), 1893456000);
  EXPECT_EQ(tuf::ParseExpires("x", "1970-01-01T00:00:01Z"), 1);
  // 59 days after 1 January 2030 is 1 March (31 + 28, not a leap year), and 3661 seconds are
  // 01:01:01.
  EXPECT_EQ(tuf::FormatExpires(1893456000 + 86400 * 59 + 3661), "2030-03-01T01:01:01Z");
  EXPECT_EQ(tuf::FormatExpires(tuf::ParseExpires("x", "2028-02-29T23:59:59Z")),
            "2028-02-29T23:59:59Z");
  // Refused in turn: no time, no "Z", month 13, an offset in place of "Z", a space in place of
  // "T".
  for (const char* bad : {"2030-01-01", "2030-01-01T00:00:00", "2030-13-01T00:00:00Z",
                          "2030-01-01T00:00:00+01:00", "2030-01-01 00:00:00Z"})
    EXPECT_THROW(tuf::ParseExpires("x", bad), tuf::ETufError) << bad;
}

}  // namespace
