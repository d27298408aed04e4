#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/protocol/Base64.h"
#include "platform/Errors.h"

namespace {

TEST(Base64, RoundTripsAndRejectsBadText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xFF", 2), "AP8="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(EncodeBase64(bytes), text);
    EXPECT_EQ(DecodeBase64(text), bytes);
  }
  EXPECT_EQ(DecodeBase64("Zm9v\r\nYmFy"), "foobar");
  for (const char* bad : {"Zm9", "Zm=v", "Z!==", "=Zm9"}) {
    EXPECT_THROW(DecodeBase64(bad), EConvertError) << bad;
  }
}

// What the decoder refuses, and why: a length that is no whole number of groups, padding
// anywhere but at the end, a character outside the alphabet. Every byte up to the space is
// skipped wherever it stands.
TEST(Base64, TellsWhyItRefusesAText) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9", "Invalid base64 text length"}, {"Zm9vY", "Invalid base64 text length"},
      {"Zm=v", "Invalid base64 text"},       {"=Zm9", "Invalid base64 text"},
      {"Z===", "Invalid base64 text"},       {"Z!==", "Invalid base64 text"},
      {"Zm9-", "Invalid base64 text"},       {"Zm9\x7F", "Invalid base64 text"},
      {"Zm9\xD0", "Invalid base64 text"},
  };
  for (const auto& [text, message] : cases) {
    try {
      DecodeBase64(text);
      ADD_FAILURE() << "no error for " << text;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), message) << text;
    }
  }
  EXPECT_EQ(DecodeBase64(" Zm\x01\t9v\nYm\x1F Fy\r\n"), "foobar");
  EXPECT_EQ(DecodeBase64(" \r\n"), "");
}

}  // namespace
