// The byte forms of registry value data; no OS call is needed for them.
#include <unicode/unistr.h>

#include <string>

#include "platform/Registry.h"

namespace platform {

std::string RegStringData(const std::string& text) {
  // Invalid UTF-8 becomes U+FFFD on the way in.
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  std::string data;
  data.reserve(static_cast<size_t>(unicode.length()) * 2 + 2);
  for (int32_t i = 0; i < unicode.length(); ++i) {
    char16_t unit = unicode.charAt(i);
    data += static_cast<char>(unit & 0xFF);
    data += static_cast<char>(unit >> 8);
  }
  data.append(2, '\0');
  return data;
}

std::string RegDataString(const std::string& data) {
  std::u16string units;
  units.reserve(data.size() / 2);
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    auto unit = static_cast<char16_t>(static_cast<unsigned char>(data[i]) |
                                      (static_cast<unsigned char>(data[i + 1]) << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  // Unpaired surrogates become U+FFFD on the way out.
  std::string text;
  icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())).toUTF8String(text);
  return text;
}

std::string RegDWordData(uint32_t value) {
  std::string data(4, '\0');
  for (size_t i = 0; i < 4; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return data;
}

std::string RegQWordData(uint64_t value) {
  std::string data(8, '\0');
  for (size_t i = 0; i < 8; ++i) data[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return data;
}

}  // namespace platform
