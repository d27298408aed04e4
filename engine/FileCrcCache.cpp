#include "engine/FileCrcCache.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "common/Crc32.h"
#include "engine/ClientUpdateClasses.h"
#include "platform/Clock.h"
#include "platform/DurableFiles.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileStreams.h"
#include "platform/KnownFolders.h"
#include "platform/NameResolution.h"

namespace {

constexpr uint32_t kByteOrderMark = 0x01020304;
// The folder under the cache folder; the product's own name.
constexpr char kCacheSubfolder[] = "ZodeveVirevud";

// 64-bit FNV-1a: a stable name for a path, the same in every build.
uint64_t PathHash(std::string_view text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// The real path of a program folder, or empty.
std::string RealFolderPath(const std::string& rootDir) {
  try {
    return platform::RealPath(platform::ResolvePath(rootDir));
  } catch (const std::exception&) {
    return std::string();
  }
}

template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutText(std::string& out, std::string_view text) {
  Put<uint32_t>(out, static_cast<uint32_t>(text.size()));
  out.append(text);
}

// Reads values from a loaded cache file; every read past the end fails the
// whole reading.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : FBytes(bytes) {}

  template <typename T>
  bool Get(T& value) {
    if (FBytes.size() - FPos < sizeof value) return false;
    std::memcpy(&value, FBytes.data() + FPos, sizeof value);
    FPos += sizeof value;
    return true;
  }

  bool GetText(std::string_view& text) {
    uint32_t length = 0;
    if (!Get(length) || FBytes.size() - FPos < length) return false;
    text = FBytes.substr(FPos, length);
    FPos += length;
    return true;
  }

  bool AtEnd() const { return FPos == FBytes.size(); }

 private:
  std::string_view FBytes;
  size_t FPos = 0;
};

}  // namespace

TFileCrcCache::TFileCrcCache(const std::string& rootDir)
    : TFileCrcCache(rootDir, platform::UnixNanosecondsNow()) {}

TFileCrcCache::TFileCrcCache(const std::string& rootDir, int64_t recordedAt)
    : FRecordedAt(recordedAt) {
  FRealPath = RealFolderPath(rootDir);
  if (FRealPath.empty()) return;
  FFileName = CacheFileName(FRealPath);
  Load();
}

std::string TFileCrcCache::CacheFileName(const std::string& rootDir) {
  const std::string real = RealFolderPath(rootDir);
  if (real.empty()) return std::string();
  return fmt::format("{}/{}/{:016x}.crc", platform::CacheFolder(), kCacheSubfolder, PathHash(real));
}

bool TFileCrcCache::IsRacy(const platform::FileChangeMarks& marks, int64_t recordedAt) {
  const int64_t trustedBefore = recordedAt - kTimestampSlack;
  return marks.modifyTime >= trustedBefore || marks.changeTime >= trustedBefore;
}

void TFileCrcCache::Load() {
  std::string bytes;
  try {
    bytes = platform::ReadWholeFile(FFileName);
  } catch (const std::exception&) {
    return;  // none yet, or unreadable: a cold start
  }
  if (bytes.size() < sizeof(uint32_t)) return;
  const size_t body = bytes.size() - sizeof(uint32_t);
  uint32_t stored = 0;
  std::memcpy(&stored, bytes.data() + body, sizeof stored);
  if (UpdateCrc32(0, bytes.data(), body) != stored) return;

  Reader reader(std::string_view(bytes).substr(0, body));
  char magic[sizeof kMagic - 1];
  uint32_t version = 0, byteOrder = 0, count = 0;
  int64_t recordedAt = 0;
  std::string_view folder;
  if (!reader.Get(magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return;
  if (!reader.Get(version) || version != kVersion) return;
  if (!reader.Get(byteOrder) || byteOrder != kByteOrderMark) return;
  if (!reader.Get(recordedAt) || !reader.GetText(folder) || folder != FRealPath) return;
  if (!reader.Get(count)) return;
  std::vector<Entry> entries;
  // Each entry takes at least 56 bytes, so a damaged count cannot make this
  // reserve much.
  entries.reserve(std::min<size_t>(count, body / 56));
  for (uint32_t i = 0; i < count; ++i) {
    Entry entry;
    std::string_view key, sha256;
    if (!reader.GetText(key) || !reader.Get(entry.size) || !reader.Get(entry.marks.device) ||
        !reader.Get(entry.marks.inode) || !reader.Get(entry.marks.modifyTime) ||
        !reader.Get(entry.marks.changeTime) || !reader.Get(entry.crc) || !reader.GetText(sha256)) {
      return;
    }
    entry.key = key;
    entry.sha256 = sha256;
    entries.push_back(std::move(entry));
  }
  if (!reader.AtEnd()) return;
  FEntries = std::move(entries);
  FLoadedAt = recordedAt;
  FIndex.reserve(FEntries.size());
  for (size_t i = 0; i < FEntries.size(); ++i) FIndex.emplace(FEntries[i].key, i);
}

int TFileCrcCache::ApplyTo(TFilesList& files) const {
  if (FEntries.empty()) return 0;
  int applied = 0;
  for (int i = 0; i < files.Count(); ++i) {
    TFileInfo* info = files.GetData(i);
    if (info->KnownCRC32() != 0 && !info->KnownSha256().empty()) continue;
    auto found = FIndex.find(files.Strings(i));
    if (found == FIndex.end()) continue;
    const Entry& entry = FEntries[found->second];
    if (entry.size != info->Size() || !(entry.marks == info->Marks())) continue;
    if (IsRacy(entry.marks, FLoadedAt)) continue;
    if (info->KnownSha256().empty() && !entry.sha256.empty()) info->SetSha256(entry.sha256);
    if (info->KnownCRC32() != 0 || entry.crc == 0) continue;
    info->SetCRC32(entry.crc);
    ++applied;
  }
  return applied;
}

std::string TFileCrcCache::Format(const std::vector<Entry>& entries) const {
  std::string out;
  out.reserve(64 + FRealPath.size() + entries.size() * 96);
  out.append(kMagic, sizeof kMagic - 1);
  Put<uint32_t>(out, kVersion);
  Put<uint32_t>(out, kByteOrderMark);
  Put<int64_t>(out, FRecordedAt);
  PutText(out, FRealPath);
  Put<uint32_t>(out, static_cast<uint32_t>(entries.size()));
  for (const Entry& entry : entries) {
    PutText(out, entry.key);
    Put(out, entry.size);
    Put(out, entry.marks.device);
    Put(out, entry.marks.inode);
    Put(out, entry.marks.modifyTime);
    Put(out, entry.marks.changeTime);
    Put(out, entry.crc);
    PutText(out, entry.sha256);
  }
  Put<uint32_t>(out, UpdateCrc32(0, out.data(), out.size()));
  return out;
}

void TFileCrcCache::Store(const TFilesList& files) {
  if (FFileName.empty()) return;
  try {
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(files.Count()));
    for (int i = 0; i < files.Count(); ++i) {
      const TFileInfo* info = files.GetData(i);
      const platform::FileChangeMarks& marks = info->Marks();
      if (info->KnownCRC32() == 0 && info->KnownSha256().empty()) continue;
      if (marks.inode == 0 || IsRacy(marks, FRecordedAt)) continue;
      // A file that two masks select is listed twice, next to each other.
      if (!entries.empty() && entries.back().key == files.Strings(i)) continue;
      entries.push_back(
          Entry{files.Strings(i), info->Size(), marks, info->KnownCRC32(), info->KnownSha256()});
    }
    if (entries == FEntries) return;
    // Made only when there is something to write, so that a run whose cache
    // stays as it was changes nothing on the disk.
    platform::CreatePrivateDirectory(platform::ExtractFileDir(FFileName));
    platform::WriteFileAtomically(FFileName, Format(entries), platform::FileAccess::OwnerOnly);
  } catch (const std::exception&) {
    // The cache cannot be written: the next run reads the files again,
    // nothing worse.
  }
}
