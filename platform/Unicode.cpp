/*
 * Converts text between UTF-8 and UTF-16 held as bytes, and maps its letters by ICU's one-to-one
 * case rules. Reading UTF-8 goes through one decoding loop that reports valid characters and
 * ill-formed runs to separate callbacks, so each caller decides what an ill-formed run turns into:
 * a replacement character, the same bytes, or marker code points. Output in UTF-8 is built by a
 * single encoder, and UTF-16 is read by its own loop that pairs surrogates. The functions share no
 * mutable state.
 */
#include "platform/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <limits>
#include <stdexcept>

namespace platform {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Writes the unit byte by byte, so the result does not depend on the machine's own byte order:
// 0x20AC gives AC 20 in little-endian and 20 AC in big-endian.
void PutUnit(std::string& out, uint16_t unit, ByteOrder order) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out += order == ByteOrder::BigEndian ? high : low;
  out += order == ByteOrder::BigEndian ? low : high;
}

// Calls `visit(codePoint)` for each character of valid UTF-8 and
// `invalid(begin, length)` for each run of bytes that is not.
template <typename Visit, typename Invalid>
void ForEachCodePoint(std::string_view text, Visit visit, Invalid invalid) {
  // ICU's macros index with int32_t.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    // Checked before the size is narrowed below; a larger size would not fit the signed 32-bit
    // index.
    throw std::length_error("text too long for conversion");
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past at least one byte even on ill-formed input, so the loop ends, and it
    // sets c negative there. The run reported is therefore start up to the new i.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      invalid(static_cast<size_t>(start), static_cast<size_t>(i - start));
    } else {
      visit(static_cast<uint32_t>(c));
    }
  }
}

// Maps every character by `map`, keeping invalid bytes; ASCII by `ascii`.
template <typename Map, typename Ascii>
std::string MapCodePoints(std::string_view text, Map map, Ascii ascii) {
  std::string out;
  out.reserve(text.size());
  // Pure ASCII needs no decoding or ICU look-up, so `ascii` must agree with `map` on every
  // character below 0x80, or a name would change its result once a non-ASCII letter joined it.
  if (IsAscii(text)) {
    for (char c : text) out += ascii(c);
    return out;
  }
  ForEachCodePoint(
      text, [&](uint32_t c) { AppendUtf8(out, map(c)); },
      [&](size_t begin, size_t length) { out.append(text.substr(begin, length)); });
  return out;
}

uint32_t Fold(uint32_t c) {
  return static_cast<uint32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
}

}  // namespace

// The lead byte tells the length and each later byte carries six bits: 0x20AC takes the three-byte
// branch and gives E2 82 AC. The value is not checked, so callers replace surrogates themselves
// beforehand.
void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | codePoint >> 6));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | codePoint >> 12));
    out.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | codePoint >> 18));
    out.push_back(static_cast<char>(0x80 | (codePoint >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, ByteOrder order, bool stopAtZero) {
  std::string out;
  out.reserve(bytes.size());
  auto unitAt = [&](size_t i) -> uint32_t {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return order == ByteOrder::BigEndian ? (first << 8 | second) : (second << 8 | first);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    const uint32_t unit = unitAt(i);
    // The zero is tested as a whole unit at an even offset, so the zero byte inside an ASCII
    // letter such as 41 00 does not end the text.
    if (unit == 0 && stopAtZero) return out;
    i += 2;
    // D83D followed by DE00 becomes U+1F600. When the next unit is no trail, i stays on it, so
    // only the lead is replaced and that unit is read again in its own right.
    if (U16_IS_LEAD(unit) && i + 1 < bytes.size()) {
      const uint32_t trail = unitAt(i);
      if (U16_IS_TRAIL(trail)) {
        i += 2;
        AppendUtf8(out, U16_GET_SUPPLEMENTARY(unit, trail));
        continue;
      }
    }
    AppendUtf8(out, U16_IS_SURROGATE(unit) ? kReplacement : unit);
  }
  if (i < bytes.size()) AppendUtf8(out, kReplacement);
  return out;
}

std::string Utf8ToUtf16(std::string_view text, ByteOrder order) {
  std::string out;
  // Enough for any input: a UTF-8 byte never yields more than one unit, and a four-byte character
  // yields two units, which is four bytes.
  out.reserve(text.size() * 2);
  ForEachCodePoint(
      text,
      [&](uint32_t c) {
        // Above U+FFFF a character takes two units, lead first in either byte order: U+1F600 is
        // D83D, then DE00. An ill-formed run gives one U+FFFD, however many bytes it has.
        if (c >= 0x10000) {
          PutUnit(out, static_cast<uint16_t>(U16_LEAD(c)), order);
          PutUnit(out, static_cast<uint16_t>(U16_TRAIL(c)), order);
        } else {
          PutUnit(out, static_cast<uint16_t>(c), order);
        }
      },
      [&](size_t, size_t) { PutUnit(out, static_cast<uint16_t>(kReplacement), order); });
  return out;
}

std::string CaseFold(std::string_view text) {
  return MapCodePoints(text, Fold, [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
}

std::u32string CaseFoldCodePoints(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  ForEachCodePoint(
      text, [&](uint32_t c) { out.push_back(static_cast<char32_t>(Fold(c))); },
      [&](size_t begin, size_t length) {
        // One code point per byte, so different ill-formed bytes stay distinct: FF becomes U+DCFF
        // and FE becomes U+DCFE.
        for (size_t k = begin; k < begin + length; ++k) {
          out.push_back(static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(text[k])));
        }
      });
  return out;
}

std::string UpperCase(std::string_view text) {
  return MapCodePoints(
      text, [](uint32_t c) { return static_cast<uint32_t>(u_toupper(static_cast<UChar32>(c))); },
      [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
}

}  // namespace platform
