#include "engine/Base64Chunk.h"

#include <array>
#include <string>

#include "platform/Errors.h"

namespace base64chunk {
namespace {

constexpr int8_t kSkip = -2;
constexpr int8_t kPad = -3;
constexpr int8_t kBad = -1;

// Bytes given no meaning here stay kBad. The casts to unsigned char keep bytes above 127 from
// becoming negative indexes.
constexpr std::array<int8_t, 256> MakeTable() {
  std::array<int8_t, 256> table{};
  for (auto& value : table) value = kBad;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  for (char c : {' ', '\t', '\r', '\n'}) table[static_cast<unsigned char>(c)] = kSkip;
  table[static_cast<unsigned char>('=')] = kPad;
  return table;
}

constexpr std::array<int8_t, 256> kTable = MakeTable();

[[noreturn]] void Invalid() { throw EConvertError("Invalid base64 text"); }

// Walks the pieces as one text and hands every complete group (2 to 4
// sextets) to `group`. Validates as it goes. Runs of four alphabet characters
// (the bulk of any text) take a short way; white space, padding and anything
// else go through the rules one character at a time.
template <typename GroupProc>
void Walk(const std::vector<std::string_view>& pieces, GroupProc&& group) {
  uint8_t sextets[4];
  int filled = 0;
  int padding = 0;
  for (std::string_view piece : pieces) {
    const char* at = piece.data();
    const char* const end = at + piece.size();
    while (at < end) {
      if (filled == 0 && padding == 0) {
        while (end - at >= 4) {
          const int8_t a = kTable[static_cast<unsigned char>(at[0])];
          const int8_t b = kTable[static_cast<unsigned char>(at[1])];
          const int8_t c = kTable[static_cast<unsigned char>(at[2])];
          const int8_t d = kTable[static_cast<unsigned char>(at[3])];
          if ((a | b | c | d) < 0) break;
          sextets[0] = static_cast<uint8_t>(a);
          sextets[1] = static_cast<uint8_t>(b);
          sextets[2] = static_cast<uint8_t>(c);
          sextets[3] = static_cast<uint8_t>(d);
          group(sextets, 4);
          at += 4;
        }
        if (at == end) break;
      }
      const int8_t value = kTable[static_cast<unsigned char>(*at++)];
      if (value == kSkip) continue;
      if (value == kBad) Invalid();
      if (value == kPad) {
        // Padding completes a group of two or three characters, and only
        // up to four characters in all.
        if (filled + padding < 2 || filled + padding >= 4) Invalid();
        ++padding;
        continue;
      }
      if (padding > 0) Invalid();  // data after the padding
      sextets[filled++] = static_cast<uint8_t>(value);
      if (filled == 4) {
        group(sextets, 4);
        filled = 0;
      }
    }
  }
  if (filled == 1) Invalid();
  if (padding > 0 && filled + padding != 4) Invalid();
  if (filled > 0) group(sextets, filled);
}

}  // namespace

int64_t DecodedLength(const std::vector<std::string_view>& pieces) {
  int64_t length = 0;
  // Four sextets carry 3 bytes, three carry 2 and two carry 1.
  Walk(pieces, [&length](const uint8_t*, int count) { length += count - 1; });
  return length;
}

void Decode(const std::vector<std::string_view>& pieces, const ByteSink& sink) {
  std::array<char, kBlockSize> block;
  size_t used = 0;
  Walk(pieces, [&](const uint8_t* s, int count) {
    if (used + 3 > block.size()) {
      sink(block.data(), used);
      used = 0;
    }
    uint32_t bits = (static_cast<uint32_t>(s[0]) << 18) | (static_cast<uint32_t>(s[1]) << 12);
    if (count > 2) bits |= static_cast<uint32_t>(s[2]) << 6;
    if (count > 3) bits |= s[3];
    block[used++] = static_cast<char>((bits >> 16) & 0xFF);
    if (count > 2) block[used++] = static_cast<char>((bits >> 8) & 0xFF);
    if (count > 3) block[used++] = static_cast<char>(bits & 0xFF);
  });
  if (used > 0) sink(block.data(), used);
}

}  // namespace base64chunk
