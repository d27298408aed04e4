#include "appserver/MasterFolder.h"

#include <fmt/format.h>

#include "appserver/ErrorDocument.h"
#include "appserver/WildcardMask.h"
#include "common/Crc32.h"
#include "platform/Unicode.h"
#include "platform/Errors.h"
#include "platform/Files.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

[[noreturn]] void RefuseName(const std::string& name) {
  Refuse(refusal::kFileRefused,
         fmt::format("Имя файла выходит за пределы каталога обновлений: {}", name));
}

}  // namespace

MasterFolder::MasterFolder(std::string root)
    : FRoot(root.empty() ? root
                         : platform::ExcludeTrailingPathDelimiter(platform::ExpandFileName(root))) {
}

std::string MasterFolder::FoldedKey(const std::string& name) {
  std::string key = platform::CaseFold(name);
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  if (!key.empty() && key.front() == '\\') key.erase(0, 1);
  return key;
}

std::map<std::string, MasterFolder::Entry> MasterFolder::Inventory(
    const std::vector<std::string>& masks) const {
  if (!Configured()) {
    Refuse(refusal::kFileRefused, "На сервере не задан каталог обновлений.");
  }
  std::map<std::string, Entry> found;
  if (!platform::DirectoryExists(FRoot)) return found;
  for (const std::string& mask : masks) {
    if (!mask.empty()) Walk("", 0, SplitMask(mask), found);
  }
  return found;
}

void MasterFolder::Walk(const std::string& relative, size_t level,
                        const std::vector<std::string>& parts,
                        std::map<std::string, Entry>& found) const {
  std::string folder = relative.empty() ? FRoot : FRoot + "/" + platform::ToNativePath(relative);
  std::vector<platform::DirectoryEntry> entries;
  try {
    entries = platform::ListDirectory(folder);
  } catch (const EOSError&) {
    return;  // a folder that cannot be read holds nothing the clients can be sent
  }
  const std::string& part = parts[level];
  bool deeper = level + 1 < parts.size();
  for (const platform::DirectoryEntry& entry : entries) {
    if (!MaskPartMatches(entry.name, part)) continue;
    std::string key = relative.empty() ? entry.name : relative + "\\" + entry.name;
    if (entry.isDirectory) {
      if (deeper) Walk(key, level + 1, parts, found);
      continue;
    }
    found.try_emplace(FoldedKey(key),
                      Entry{key, folder + "/" + entry.name, entry.size, entry.lastWriteTime});
  }
}

std::string MasterFolder::Resolve(const std::string& name) const {
  return platform::ResolvePath(FRoot + "/" + RelativePath(name));
}

void MasterFolder::CheckName(const std::string& name) const { RelativePath(name); }

std::string MasterFolder::RelativePath(const std::string& name) const {
  if (!Configured()) {
    Refuse(refusal::kFileRefused, "На сервере не задан каталог обновлений.");
  }
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string::npos) {
    RefuseName(name);
  }
  std::string relative = name;
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  if (relative.starts_with("\\\\")) RefuseName(name);
  if (relative.size() >= 2 && IsAsciiLetter(relative[0]) && relative[1] == ':') {
    RefuseName(name);
  }
  if (relative.front() == '\\') relative.erase(0, 1);
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string::npos) end = relative.size();
    if (relative.compare(start, end - start, "..") == 0) RefuseName(name);
    start = end + 1;
  }
  if (relative.empty()) RefuseName(name);
  return platform::ToNativePath(relative);
}

uint32_t MasterFolder::Crc(const Entry& entry) {
  {
    std::lock_guard lock(FMutex);
    auto cached = FCrcCache.find(entry.nativePath);
    if (cached != FCrcCache.end() && cached->second.size == entry.size &&
        cached->second.lastWriteTime == entry.lastWriteTime) {
      return cached->second.crc;
    }
  }
  const uint32_t crc = FileContentCrc32(entry.nativePath, entry.size);
  std::lock_guard lock(FMutex);
  FCrcCache[entry.nativePath] = {entry.size, entry.lastWriteTime, crc};
  return crc;
}
