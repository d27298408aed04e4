#include "common/protocol/Base64Chunk.h"

#include <array>
#include <string>

#include "platform/Errors.h"

namespace base64chunk {
namespace {

constexpr int8_t kSkip = -2;
constexpr int8_t kPad = -3;
constexpr int8_t kBad = -1;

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

// The alphabet's values shifted into place for each of the four characters of
// a group, so that a group decodes with four loads and three ORs; anything
// outside the alphabet sets bits above the 24 bits of a group.
constexpr uint32_t kNotAlphabet = 0xFF000000u;

constexpr std::array<uint32_t, 256> MakeShiftedTable(int shift) {
  std::array<uint32_t, 256> table{};
  for (size_t i = 0; i < table.size(); ++i) {
    table[i] = kTable[i] >= 0 ? static_cast<uint32_t>(kTable[i]) << shift : kNotAlphabet;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kShifted0 = MakeShiftedTable(18);
constexpr std::array<uint32_t, 256> kShifted1 = MakeShiftedTable(12);
constexpr std::array<uint32_t, 256> kShifted2 = MakeShiftedTable(6);
constexpr std::array<uint32_t, 256> kShifted3 = MakeShiftedTable(0);

inline uint32_t GroupBits(const char* at) {
  return kShifted0[static_cast<unsigned char>(at[0])] |
         kShifted1[static_cast<unsigned char>(at[1])] |
         kShifted2[static_cast<unsigned char>(at[2])] |
         kShifted3[static_cast<unsigned char>(at[3])];
}

[[noreturn]] void Invalid() { throw EConvertError("Invalid base64 text"); }

// Walks the pieces as one text and hands every complete group (2 to 4
// sextets) to `group`. Validates as it goes. Runs of four alphabet characters
// (the bulk of any text) take a short way; white space, padding and anything
// else go through the rules one character at a time.
//
// `run(at, end)` takes the short way: it handles the longest stretch of whole
// groups of four alphabet characters from `at` (at most up to `end`) and
// returns where that stretch ends.
template <typename GroupProc, typename RunProc>
void Walk(const std::vector<std::string_view>& pieces, GroupProc&& group, RunProc&& run) {
  uint8_t sextets[4];
  int filled = 0;
  int padding = 0;
  for (std::string_view piece : pieces) {
    const char* at = piece.data();
    const char* const end = at + piece.size();
    while (at < end) {
      if (filled == 0 && padding == 0) {
        at = run(at, end);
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
  Walk(
      pieces, [&length](const uint8_t*, int count) { length += count - 1; },
      [&length](const char* at, const char* end) {
        while (end - at >= 4 && (GroupBits(at) & kNotAlphabet) == 0) {
          length += 3;
          at += 4;
        }
        return at;
      });
  return length;
}

void Decode(const std::vector<std::string_view>& pieces, const ByteSink& sink) {
  std::array<char, kBlockSize> block;
  size_t used = 0;
  auto put = [&](uint32_t bits, int count) {
    if (used + 3 > block.size()) {
      sink(block.data(), used);
      used = 0;
    }
    block[used++] = static_cast<char>((bits >> 16) & 0xFF);
    if (count > 2) block[used++] = static_cast<char>((bits >> 8) & 0xFF);
    if (count > 3) block[used++] = static_cast<char>(bits & 0xFF);
  };
  Walk(
      pieces,
      [&](const uint8_t* s, int count) {
        uint32_t bits = (static_cast<uint32_t>(s[0]) << 18) | (static_cast<uint32_t>(s[1]) << 12);
        if (count > 2) bits |= static_cast<uint32_t>(s[2]) << 6;
        if (count > 3) bits |= s[3];
        put(bits, count);
      },
      [&](const char* at, const char* end) {
        while (end - at >= 4) {
          const uint32_t bits = GroupBits(at);
          if ((bits & kNotAlphabet) != 0) break;
          put(bits, 4);
          at += 4;
        }
        return at;
      });
  if (used > 0) sink(block.data(), used);
}

int64_t DecodeInto(const std::vector<std::string_view>& pieces, std::string& out) {
  size_t textSize = 0;
  for (std::string_view piece : pieces) textSize += piece.size();
  // Every four characters give three bytes at most, and a final short group
  // fewer than four.
  out.resize(textSize / 4 * 3 + 3);
  char* const begin = out.data();
  char* to = begin;
  Walk(
      pieces,
      [&to](const uint8_t* s, int count) {
        uint32_t bits = (static_cast<uint32_t>(s[0]) << 18) | (static_cast<uint32_t>(s[1]) << 12);
        if (count > 2) bits |= static_cast<uint32_t>(s[2]) << 6;
        if (count > 3) bits |= s[3];
        *to++ = static_cast<char>((bits >> 16) & 0xFF);
        if (count > 2) *to++ = static_cast<char>((bits >> 8) & 0xFF);
        if (count > 3) *to++ = static_cast<char>(bits & 0xFF);
      },
      [&to](const char* at, const char* end) {
        while (end - at >= 4) {
          const uint32_t bits = GroupBits(at);
          if ((bits & kNotAlphabet) != 0) break;
          to[0] = static_cast<char>(bits >> 16);
          to[1] = static_cast<char>((bits >> 8) & 0xFF);
          to[2] = static_cast<char>(bits & 0xFF);
          to += 3;
          at += 4;
        }
        return at;
      });
  out.resize(static_cast<size_t>(to - begin));
  return static_cast<int64_t>(out.size());
}

}  // namespace base64chunk
