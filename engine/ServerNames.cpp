/*
 * Tests a name against the folder rules one by one, stopping at the first it breaks, and renders
 * names for messages using the same control-byte test.
 */
#include "engine/ServerNames.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/XmlHelpers.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsControlCharacter(char c) {
  // Where char is signed, UTF-8 bytes from 0x80 up would otherwise be negative and count as below
  // 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

bool IsServerNameInsideFolder(const std::string& name) {
  if (name.empty() || IsSeparator(name.back())) return false;
  if (std::any_of(name.begin(), name.end(), IsControlCharacter)) return false;
  if (!IsXmlText(name)) return false;
  if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) return false;
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return false;
  }
  size_t start = 0;
  // Whole components are compared: "a/../b" is refused, "a..b" passes, and one leading separator
  // just gives an empty first component.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string PrintableServerName(const std::string& name) {
  if (IsXmlText(name) && std::none_of(name.begin(), name.end(), IsControlCharacter)) return name;
  std::string shown;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Once a name fails the test above, its UTF-8 letters are escaped too.
    if (byte < 0x20 || byte >= 0x7F) {
      shown += fmt::format("\\x{:02X}", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}
