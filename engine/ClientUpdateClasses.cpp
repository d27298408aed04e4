/*
 * Selects the files under a folder by masks and decides whether two files count as equal.
 * BuildFileList and VisitFiles both go through Walk, which runs Build for each non-empty mask;
 * Build recurses into matching sub-folders and hands every selected file to a callback, which
 * stores a TFileInfo or is the caller's own. Size and time come from the listing, while the CRC-32
 * is read later, on demand or for a whole list by ComputeCRCs. Equals consults the global UseCRC,
 * so one CompareFilesEquals call also affects later comparisons elsewhere.
 */
#include "engine/ClientUpdateClasses.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>
#include <vector>

#include "common/Crc32.h"
#include "engine/TransactionJournal.h"
#include "platform/Errors.h"
#include "platform/FilePaths.h"
#include "platform/NameResolution.h"
#include "platform/Parallel.h"

bool UseCRC = false;

namespace {

// `dir` and `name` as an inventory key: joined by a backslash.
std::string JoinKey(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + '\\' + name;
}

}  // namespace

// ------------------------------------------------------------------ TFileInfo

TFileInfo::TFileInfo(std::string fileName, std::string filePath, int64_t size, TDateTime fileTime)
    : FPath(std::move(filePath)), FFileName(std::move(fileName)), FDT(fileTime), FSize(size) {}

TFileInfo::TFileInfo(std::string path, const platform::DirectoryEntry& entry)
    : FPath(std::move(path)),
      FFileName(entry.name),
      FDT(entry.lastWriteTime),
      FSize(entry.size),
      FMarks(entry.marks) {}

TFileInfo::TFileInfo(const std::string& fullFileName) {
  std::optional<platform::DirectoryEntry> entry =
      platform::FindFile(platform::ResolvePath(fullFileName));
  // An empty file leaves the same zero size and time as a missing one, which is why two empty
  // files compare equal despite different times.
  if (!entry || entry->size == 0) return;
  FPath = platform::ExtractFileDir(fullFileName);
  FFileName = entry->name;
  FDT = entry->lastWriteTime;
  FSize = entry->size;
}

std::string TFileInfo::FullPath() const { return platform::JoinPath(FPath, FFileName); }

uint32_t TFileInfo::CRC32() const {
  if (FCRC32 == 0) {
    std::string fullPath = FullPath();
    try {
      // Items of an inventory name their files as listed.
      FCRC32 = FileContentCrc32(platform::ToNativePath(fullPath), FSize);
    } catch (const EOSError&) {
      // Another spelling, a folder, a file gone or unreadable: the long way
      // decides.
      std::string resolved = platform::ResolvePath(fullPath);
      // When nothing exists under the resolved name either, the value stays 0 and the next call
      // tries again. An error of this second read reaches the caller.
      if (platform::FileExists(resolved)) FCRC32 = FileContentCrc32(resolved);
    }
  }
  return FCRC32;
}

bool TFileInfo::Equals(const TFileInfo* other) const {
  if (other == this) return true;
  if (other == nullptr) return false;
  if (FSize != other->FSize) return false;
  // Exact: both times come from the file system to the millisecond.
  if (FDT != other->FDT) return false;
  // Comes last because it may read both files in full; a difference in size or time has already
  // settled the answer without touching the content.
  if (UseCRC && CRC32() != other->CRC32()) return false;
  return true;
}

bool TFileInfo::CompareFilesEquals(const std::string& fileName1, const std::string& fileName2,
                                   bool useCRC) {
  if (fileName1.empty() || fileName2.empty()) return false;
  // The constructor cannot tell a missing file from an empty one, so without this check two
  // missing files would come out equal.
  if (!platform::FileExists(platform::ResolvePath(fileName1)) ||
      !platform::FileExists(platform::ResolvePath(fileName2))) {
    return false;
  }
  TFileInfo first(fileName1);
  TFileInfo second(fileName2);
  UseCRC = useCRC;
  return first.Equals(&second);
}

// ----------------------------------------------------------------- TFilesList

struct TFilesList::FolderListings {
  // The entries of the root folder, read by the first mask that walks it.
  std::optional<std::vector<platform::DirectoryEntry>> root;
};

bool TFilesList::BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir) {
  // Clearing precedes the root check in Walk, so a build that fails has already dropped the former
  // items.
  Clear();
  FJournalNamesLeftOut.clear();
  SetSorted(false);
  const bool found = Walk(
      masks, rootDir,
      [this](std::string key, const std::string& folder, const platform::DirectoryEntry& entry) {
        AddData(std::move(key), std::make_unique<TFileInfo>(folder, entry));
      },
      &FJournalNamesLeftOut);
  if (!found || IsEmpty()) return false;
  SetSorted(true);
  return true;
}

bool TFilesList::BuildFileList(const std::vector<std::string>& masks, const std::string& rootDir,
                               std::unique_ptr<TFilesList>& list) {
  auto built = std::make_unique<TFilesList>();
  // The new list is filled apart from the caller's: if the build throws, `list` keeps what it
  // held.
  if (!built->BuildFileList(masks, rootDir)) {
    list.reset();
    return false;
  }
  list = std::move(built);
  return true;
}

bool TFilesList::VisitFiles(const std::vector<std::string>& masks, const std::string& rootDir,
                            const FileVisitor& visit) {
  return Walk(masks, rootDir, visit, nullptr);
}

bool TFilesList::Walk(const std::vector<std::string>& masks, const std::string& rootDir,
                      const FileVisitor& visit, std::vector<std::string>* journalNamesLeftOut) {
  if (!platform::DirectoryExists(platform::ResolvePath(rootDir))) return false;
  FolderListings listings;
  for (const std::string& mask : masks) {
    if (mask.empty()) continue;
    std::vector<TFileMask> parts = SplitFileMask(mask);
    Build(rootDir, std::string(), 0, parts, listings, visit, journalNamesLeftOut);
  }
  return true;
}

void TFilesList::Build(const std::string& root, const std::string& dir, size_t offset,
                       const std::vector<TFileMask>& maskParts, FolderListings& listings,
                       const FileVisitor& visit, std::vector<std::string>* journalNamesLeftOut) {
  std::string folder = dir.empty() ? root : platform::JoinPath(root, dir);
  // `offset` must be a valid index here; the recursion below keeps to that by going deeper only
  // while a further part exists.
  const TFileMask& part = maskParts[offset];
  bool descend = offset + 1 < maskParts.size();
  // One listing serves both the sub-folders and the files of this level; the
  // root's also serves every later mask.
  std::vector<platform::DirectoryEntry> listed;
  // A pointer avoids copying the root listing. It stays valid during the recursion, since deeper
  // calls have a non-empty `dir` and never refill the root.
  const std::vector<platform::DirectoryEntry>* entries = &listed;
  if (dir.empty()) {
    if (!listings.root) listings.root = platform::ListDirectory(platform::ResolvePath(folder));
    entries = &*listings.root;
  } else {
    listed = platform::ListDirectory(platform::ResolvePath(folder));
  }
  // With the mask "Sub\*.dll", the root call enters folder "Sub" with offset 1 and there visits
  // "A.dll" under the key "Sub\A.dll". Back at the root, a plain file named "Sub" would be visited
  // too. Files of sub-folders therefore come before those of the folder itself.
  if (descend) {
    for (const platform::DirectoryEntry& entry : *entries) {
      if (entry.isDirectory && part.Matches(entry.name)) {
        Build(root, JoinKey(dir, entry.name), offset + 1, maskParts, listings, visit,
              journalNamesLeftOut);
      }
    }
  }
  for (const platform::DirectoryEntry& entry : *entries) {
    // The journal of a running transaction is the updater's, not a file of
    // the program.
    if (dir.empty() && IsJournalName(entry.name)) {
      // Folders are not excluded here, and a name selected by two masks is recorded twice.
      if (journalNamesLeftOut && part.Matches(entry.name))
        journalNamesLeftOut->push_back(entry.name);
      continue;
    }
    if (!entry.isDirectory && part.Matches(entry.name))
      visit(JoinKey(dir, entry.name), folder, entry);
  }
}

bool TFilesList::IsJournalName(const std::string& name) {
  const std::string_view journal = TTransactionJournal::kJournalFileName;
  // Only the beginning has to match, so longer names that start with the journal's name count as
  // well.
  if (name.size() < journal.size()) return false;
  // Every listed name is asked: one that begins with an ASCII character other than the
  // journal's first, in either case, is told apart without folding.
  const unsigned char first = static_cast<unsigned char>(name.front());
  // Just the name's side is lowered, so the journal's name must not begin with a capital letter.
  if (first < 0x80 && std::tolower(first) != journal.front()) return false;
  return platform::SameFileName(std::string_view(name).substr(0, journal.size()), journal);
}

// Each index fills the cache of its own item, so the tasks share no CRC field; the list must not
// change until they end.
void TFilesList::ComputeCRCs() {
  // Reading from the page cache and checksumming both run at memory speed.
  platform::ParallelFor(static_cast<size_t>(Count()),
                        [this](size_t i) { GetData(static_cast<int>(i))->CRC32(); });
}

// ------------------------------------------------------------------- helpers

uint32_t FileCRC32(const std::string& fileName) {
  return FileContentCrc32(platform::ResolvePath(fileName));
}

std::string NormalizePath(const std::string& path) {
  if (path.empty()) return path;
  std::string slashed = path;
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  std::string result(1, slashed[0]);
  result.reserve(slashed.size());
  for (size_t i = 1; i < slashed.size();) {
    // `\\srv\\a\` becomes `\\srv\a`: the first character was copied beforehand, so the second
    // backslash stands alone here. A longer run is not fully collapsed: `a\\\b` gives `a\\b`.
    if (slashed[i] == '\\' && i + 1 < slashed.size() && slashed[i + 1] == '\\') {
      result += '\\';
      i += 2;
    } else {
      result += slashed[i++];
    }
  }
  while (result.size() >= 2 && result.back() == '\\') result.pop_back();
  // A lone backslash survives the trimming, whereas `C:\` is returned as `C:`.
  return result;
}
