// The byte forms of registry value data; no OS call is needed for them.
#include <string>

#include "platform/Registry.h"
#include "platform/Unicode.h"

namespace platform {

std::string RegStringData(const std::string& text) {
  return Utf8ToUtf16(text, ByteOrder::LittleEndian) + std::string(2, '\0');
}

std::string RegDataString(const std::string& data) {
  // Data of odd length (written by another program) reads without its
  // stray last byte.
  return Utf16ToUtf8(std::string_view(data).substr(0, data.size() & ~size_t{1}),
                     ByteOrder::LittleEndian, true);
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
