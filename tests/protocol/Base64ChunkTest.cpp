#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/protocol/Base64Chunk.h"
#include "platform/Errors.h"

namespace {

using Pieces = std::vector<std::string_view>;

std::string DecodeAll(const Pieces& pieces) {
  std::string bytes;
  base64chunk::Decode(pieces,
                      [&bytes](const char* data, size_t size) { bytes.append(data, size); });
  return bytes;
}

// DecodeInto a buffer that held other bytes before; checks the count it gives.
std::string DecodeIntoUsed(const Pieces& pieces) {
  std::string bytes = "bytes of an earlier chunk that must go";
  const int64_t count = base64chunk::DecodeInto(pieces, bytes);
  EXPECT_EQ(count, static_cast<int64_t>(bytes.size()));
  return bytes;
}

// A plain encoder for the round trips below.
std::string Encode(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t bits = (static_cast<uint8_t>(bytes[i]) << 16) |
                    (static_cast<uint8_t>(bytes[i + 1]) << 8) | static_cast<uint8_t>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) text += alphabet[(bits >> shift) & 63];
  }
  if (i < bytes.size()) {
    uint32_t bits = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) bits |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    text += alphabet[(bits >> 18) & 63];
    text += alphabet[(bits >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(bits >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

struct ValidCase {
  const char* text;
  std::string bytes;
};

TEST(Base64ChunkTest, DecodesValidTextAndCountsItsBytes) {
  const ValidCase cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TWE", "Ma"},  // final group without padding
      {"TQ", "M"},
      {" TW\r\nFu\tTW E= \n", "ManMa"},  // white space anywhere, also after the padding
      {"AP8A", std::string("\x00\xff\x00", 3)},
      {"+/+/", "\xfb\xff\xbf"},
      {"TWFuTWFu TWFu\nTW Fu", "ManManManMan"},  // runs of whole groups between white space
  };
  for (const ValidCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64chunk::DecodedLength({c.text}), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(DecodeAll({c.text}), c.bytes);
    EXPECT_EQ(DecodeIntoUsed({c.text}), c.bytes);
  }
}

TEST(Base64ChunkTest, RefusesTextThatBreaksTheRules) {
  const char* const cases[] = {
      "T",         // a final group of one character
      "TWFuT",     // the same after a full group
      "TW=u",      // data after the padding
      "TWFu====",  // padding without a group
      "TWF==",     // padding beyond four characters
      "TQ=",       // padding that does not complete the group
      "TW*u",      // outside the alphabet
      "TWFu-_",    // the URL alphabet is not this one
      "=",
      "TWFuTWFu*WFuTWFu",  // outside the alphabet amid whole groups
      "TWFuTW==TWFuTWFu",  // whole groups after the padding
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(base64chunk::DecodedLength({text}), EConvertError);
    EXPECT_THROW(DecodeAll({text}), EConvertError);
    std::string out;
    EXPECT_THROW(base64chunk::DecodeInto({text}, out), EConvertError);
  }
}

TEST(Base64ChunkTest, PiecesReadAsOneTextWhereverTheyAreCut) {
  const std::string bytes = "The quick brown fox jumps over the lazy dog";
  const std::string text = Encode(bytes);
  for (size_t cut1 = 0; cut1 <= text.size(); cut1 += 3) {
    for (size_t cut2 = cut1; cut2 <= text.size(); cut2 += 5) {
      std::string_view view = text;
      Pieces pieces = {view.substr(0, cut1), view.substr(cut1, cut2 - cut1), view.substr(cut2)};
      EXPECT_EQ(base64chunk::DecodedLength(pieces), static_cast<int64_t>(bytes.size()));
      EXPECT_EQ(DecodeAll(pieces), bytes);
      EXPECT_EQ(DecodeIntoUsed(pieces), bytes);
    }
  }
  // A group split by a piece boundary is still one group; a lone last
  // character is still refused when it ends in another piece.
  EXPECT_EQ(DecodeAll({"TW", "Fu"}), "Man");
  EXPECT_THROW(DecodeAll({"TWFu", "T"}), EConvertError);
}

TEST(Base64ChunkTest, HandsOutBoundedBlocksWhateverTheTextsSize) {
  std::string bytes(base64chunk::kBlockSize * 3 + 1234, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  const std::string text = Encode(bytes);
  std::string decoded;
  size_t largest = 0;
  int blocks = 0;
  base64chunk::Decode({text}, [&](const char* data, size_t size) {
    largest = std::max(largest, size);
    ++blocks;
    decoded.append(data, size);
  });
  EXPECT_EQ(decoded, bytes);
  EXPECT_LE(largest, base64chunk::kBlockSize);
  EXPECT_GE(blocks, 4);
  EXPECT_EQ(DecodeIntoUsed({text}), bytes);
}

TEST(Base64ChunkTest, BadTextLeavesTheGroupAtFaultUnwritten) {
  // The bytes before the fault may have reached the sink; never those of the
  // group that holds the bad character.
  std::string decoded;
  EXPECT_THROW(
      base64chunk::Decode(
          {"TWFuTW*u"}, [&decoded](const char* data, size_t size) { decoded.append(data, size); }),
      EConvertError);
  EXPECT_TRUE(decoded.empty() || decoded == "Man") << decoded;
}

}  // namespace
