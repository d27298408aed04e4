/*
 * Judges and normalises relative file names as plain text. Components cuts a name at either
 * separator and IsCompanionComponent spots the two companion suffixes; IsUpdaterOwnName and
 * TouchedFileKey are built on both. IsServerNameInsideFolder and PrintableServerName work on the
 * raw name instead, since they care about bytes and separators that Components would drop or split
 * at.
 */
#include "engine/ServerNames.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/XmlHelpers.h"
#include "engine/FileNameOrder.h"
#include "engine/TransactionJournal.h"
#include "platform/FilePaths.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsControlCharacter(char c) {
  // A plain char may be signed, and bytes from 0x80 up would then compare as below 0x20.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The components of a relative name, without empty and "." ones.
std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // With `<=` an empty rest is visited once more as an empty part, which is dropped; `start` then
  // passes the size and the loop ends.
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         platform::SameFileName(text.substr(text.size() - suffix.size()), suffix);
}

bool IsCompanionComponent(std::string_view part) {
  return EndsWithNoCase(part, ".~new") || EndsWithNoCase(part, ".~del");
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
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    // Only a whole component counts: "a\..\b" is refused, "a..b" is not.
    if (name.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

bool IsUpdaterOwnName(const std::string& name) {
  const std::vector<std::string_view> parts = Components(name);
  // Names such as "" or ".\" leave no component, and front() below needs one.
  if (parts.empty()) return false;
  const std::string_view journal = TTransactionJournal::kJournalFileName;
  if (parts.front().size() >= journal.size() &&
      platform::SameFileName(parts.front().substr(0, journal.size()), journal)) {
    return true;
  }
  return std::any_of(parts.begin(), parts.end(), IsCompanionComponent);
}

std::string TouchedFileKey(const std::string& name) {
  std::vector<std::string_view> parts = Components(name);
  if (!parts.empty()) {
    // A reference, so the trimmed view lands in `parts`. Both suffixes are five bytes long and are
    // peeled off repeatedly: "a.dll.~new.~del" gives "a.dll", while a component that is just
    // ".~new" stays.
    std::string_view& last = parts.back();
    while (last.size() > 5 && IsCompanionComponent(last)) last.remove_suffix(5);
  }
  std::string joined;
  for (std::string_view part : parts) {
    if (!joined.empty()) joined += '\\';
    joined += part;
  }
  return FileNameSortKey(joined);
}

std::string PrintableServerName(const std::string& name) {
  if (IsXmlText(name) && std::none_of(name.begin(), name.end(), IsControlCharacter)) return name;
  std::string shown;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Once a name needs escaping, its valid non-ASCII bytes are escaped too: "é" and a tab become
    // \xC3\xA9\x09.
    if (byte < 0x20 || byte >= 0x7F) {
      shown += fmt::format("\\x{:02X}", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}
