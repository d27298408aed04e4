/*
 * Binds an update run, and the loading of libraries, to signed metadata. The Open variants all end
 * in OpenRelease, which refreshes the metadata through a tuf::TufClient and hands the accepted
 * targets to a TSignedRelease. The engine then notes its new files and removals, which fills
 * FNewFiles and FChanged, and CheckBeforeCommit compares those and the listed folder with the
 * targets; UpToDate makes a stricter comparison without any notes. The library checks are static
 * and start from the metadata accepted earlier, sharing only the locked map of library copies.
 */
#include "engine/SignedRelease.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <set>

#include "common/FileMask.h"
#include "common/XmlHelpers.h"
#include "common/delta/ReleasePatches.h"
#include "common/protocol/Base64Chunk.h"
#include "common/tuf/Crypto.h"
#include "common/tuf/TrustedRootPlace.h"
#include "common/tuf/TufClient.h"
#include "common/tuf/TufError.h"
#include "engine/ChunkPrefetcher.h"
#include "engine/ClientUpdateClasses.h"
#include "engine/ClientUpdateUtils.h"
#include "engine/FileCrcCache.h"
#include "engine/InstalledReleaseRecord.h"
#include "engine/UpdateFromServer.h"
#include "jobs/NServerHandlers.h"
#include "jobs/NServerSession.h"
#include "launch/RunLog.h"
#include "platform/Clock.h"
#include "platform/FileChanges.h"
#include "platform/FilePaths.h"
#include "platform/FileQueries.h"
#include "platform/FileStreams.h"
#include "platform/NameResolution.h"
#include "platform/Parallel.h"
#include "platform/Unicode.h"
#include "server/KsComObj.h"
#include "settings/MachineSwitches.h"

namespace {

// What appserver answers for a file its master does not hold.
constexpr char kFileNotFound[] = "Файл не найден";

// Brings a name to the form used for target lookups and mask matching: "/bin/a.dll" and
// "\bin\a.dll" both become "bin\a.dll".
std::string WithoutLeadingSeparators(const std::string& name) {
  size_t start = 0;
  while (start < name.size() && (name[start] == '\\' || name[start] == '/')) ++start;
  std::string relative = name.substr(start);
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return relative;
}

// The sets of target paths in this file hold these keys, so insertions and lookups must both go
// through here, or spellings that differ only in case would miss each other.
std::string FoldedKey(const std::string& targetPath) { return platform::CaseFold(targetPath); }

// The targets (as names of the program folder, backslashes) that `masks`
// select.
std::vector<std::string> TargetsCovered(const tuf::TrustedTargets& targets,
                                        const std::vector<std::string>& masks) {
  // The masks are split once, ahead of the loop over the targets. Empty masks are left out and so
  // select nothing.
  std::vector<std::vector<TFileMask>> parts;
  for (const std::string& mask : masks)
    if (!mask.empty()) parts.push_back(SplitFileMask(mask));
  std::vector<std::string> covered;
  for (const auto& [path, file] : targets.Files()) {
    // A patch travels to be applied, never to be a file of the folder.
    if (delta::IsPatchName(path)) continue;
    const std::string name = WithoutLeadingSeparators(path);
    for (const std::vector<TFileMask>& maskParts : parts) {
      if (FileMaskCovers(maskParts, name)) {
        // The target's own path is returned, not the normalised `name` used for matching. Leaving
        // the loop at the first mask that covers it keeps a target from being listed twice when
        // masks overlap.
        covered.push_back(path);
        break;
      }
    }
  }
  return covered;
}

// Whether a listed file is the target's bytes: the length first, which needs
// no reading, then the SHA-256 LocalFiles gave it.
bool MatchesTarget(const tuf::TargetFile& target, const TFileInfo& info) {
  // The sign is tested before the cast, because a size of -1 would turn into a huge unsigned
  // length.
  return info.Size() >= 0 && static_cast<uint64_t>(info.Size()) == target.length &&
         info.KnownSha256() == target.sha256;
}

// One piece of a metadata file through get_file on the process-wide session.
// The request goes to the session directly first, so that a document the
// server lacks (the end of the root chain, every run) raises no error dialog;
// any other failure is sent again on the normal path with its error handling.
tuf::MetadataPiece ReadServerPiece(const std::string& serverName, uint64_t offset) {
  std::string reply;
  INServerSession* session = GlobalNServerSession();
  if (session) {
    reply = session->ProcessJob(
        TUpdateFromServer::StampedGetFileRequest(serverName, static_cast<int64_t>(offset), false));
    // Three outcomes: a plain reply is parsed below, a reply with the not-found text ends in
    // EMetadataNotFound, and anything else is cleared. The empty string then selects the normal
    // path, just as it does when there is no session.
    if (!ChunkPrefetcher::IsPlainReply(reply)) {
      if (reply.find(kFileNotFound) != std::string::npos) throw tuf::EMetadataNotFound(serverName);
      reply.clear();
    }
  }
  XmlNode answer;
  if (reply.empty()) {
    answer = LoadResultDocument(ExecXMLTask(TUpdateFromServer::GetFileRequest(
                                    serverName, static_cast<int64_t>(offset))))
                 .DocumentElement();
  } else {
    std::string warnings, hints;
    answer = ParseResultDocument(reply, warnings, hints).DocumentElement();
  }
  XmlNode chunk = FindDescendantElement(answer, "FILE");
  if (!chunk) throw Exception("XML format error: child node with name \"FILE\" not found");
  tuf::MetadataPiece piece;
  base64chunk::DecodeInto(TextPieces(chunk), piece.bytes);
  // A reply without the attribute counts as the last piece, so the fetch does not go on asking for
  // more.
  piece.finished = Variant(answer.GetAttribute("finished").value_or("true")).ToBool();
  return piece;
}

// The library copies NoteLibraryCopy told of: full path -> the program
// folder's file. Libraries may be loaded from any thread.
std::map<std::string, std::string>& LibraryCopies() {
  // A function-local static is built on first use, so libraries loaded early, before this file's
  // globals would be set up, still find a usable map.
  static std::map<std::string, std::string> copies;
  return copies;
}
std::mutex& LibraryCopiesLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

const char* const TSignedRelease::kRequireSignedValueName = "RequireSignedUpdates";

bool TSignedRelease::SignedUpdatesRequired() {
  return MachineUpdaterSwitch(kRequireSignedValueName);
}

std::unique_ptr<TSignedRelease> TSignedRelease::OpenShare(const std::string& programFolder,
                                                          const std::string& masterFolder) {
  tuf::FolderMetadataFetcher source(
      platform::JoinPath(platform::ResolvePath(masterFolder), tuf::kMetadataFolderName));
  return Open(programFolder, source);
}

std::unique_ptr<TSignedRelease> TSignedRelease::Open(const std::string& programFolder,
                                                     tuf::IMetadataFetcher& source) {
  // Null `masks` switch off everything that concerns the installed-release record: it is neither
  // loaded nor dropped, and FIdentity stays empty.
  return OpenRelease(programFolder, source, nullptr, nullptr);
}

std::unique_ptr<TSignedRelease> TSignedRelease::OpenServerForCheck(
    const std::string& programFolder, const std::vector<std::string>& masks, bool& installed) {
  // The callback's third argument goes unused, as the request carries just a name and an offset.
  tuf::ChunkedMetadataFetcher source([](const std::string& serverName, uint64_t offset, uint64_t) {
    return ReadServerPiece(serverName, offset);
  });
  return OpenForCheck(programFolder, source, masks, installed);
}

std::unique_ptr<TSignedRelease> TSignedRelease::OpenForCheck(const std::string& programFolder,
                                                             tuf::IMetadataFetcher& source,
                                                             const std::vector<std::string>& masks,
                                                             bool& installed) {
  return OpenRelease(programFolder, source, &masks, &installed);
}

// Opens a release in two halves. BeginRefresh brings enough metadata to recognise the recorded
// release, and if the folder listing agrees too, the run ends there with `installed` set.
// Otherwise FinishRefresh supplies the targets. A null result therefore has two meanings, unsigned
// operation or nothing to do, which `installed` tells apart.
std::unique_ptr<TSignedRelease> TSignedRelease::OpenRelease(const std::string& programFolder,
                                                            tuf::IMetadataFetcher& source,
                                                            const std::vector<std::string>* masks,
                                                            bool* installed) {
  // Cleared before anything can throw or return, so that it is true solely after a match with the
  // record.
  if (installed) *installed = false;
  try {
    const std::optional<std::string> rootPath = tuf::FindTrustedRoot();
    if (!rootPath) {
      if (SignedUpdatesRequired()) {
        throw tuf::ETufError(tuf::kTrustedRootFileName, tuf::TufCheck::Missing,
                             "обновления должны быть подписаны, а доверенный корень на рабочем "
                             "месте не установлен");
      }
      WriteLog("Обновление не подписано: доверенный корень не установлен");
      return nullptr;
    }
    const std::string acceptedFolder = tuf::AcceptedMetadataFolder(programFolder);
    // Made first: another installed root drops the record with the documents.
    tuf::TufClient client(platform::ReadWholeFile(*rootPath), acceptedFolder);
    std::optional<TInstalledReleaseRecord> record;
    if (masks) record = TInstalledReleaseRecord::Load(acceptedFolder, programFolder, *masks);
    std::future<std::string> listing;
    if (record) {
      // The task uses the caller's folder and masks by reference and pointer. That holds even if
      // BeginRefresh throws: the destructor of a future made by std::async waits for the task, so
      // this function is not left while it runs.
      listing = std::async(std::launch::async, [&programFolder, masks] {
        return TInstalledReleaseRecord::ListedFingerprint(programFolder, *masks);
      });
    }
    const auto listedAsRecorded = [&] {
      try {
        // get() rethrows here whatever the listing thread threw, and it leaves the future invalid,
        // which the later valid() test relies on.
        return listing.get() == record->fingerprint;
      } catch (const std::exception&) {
        return false;  // the whole way finds out what is wrong with the folder
      }
    };
    client.BeginRefresh(source);
    // The order matters: the listing is waited for only when there is a record and its release is
    // the one just seen.
    if (record && client.IsKnownRelease(record->release) && listedAsRecorded()) {
      WriteLog(fmt::format(
          "Подписанный выпуск принят: targets {}, snapshot {}, файлов {}; файлы программы те "
          "же, что при прошлой проверке",
          record->release.targetsVersion, record->release.snapshotVersion, record->targetFiles));
      *installed = true;
      return nullptr;
    }
    if (record) {
      // Still valid when the release differed and get() was never called. The wait lets the
      // listing end before the work goes on; unlike get(), it does not rethrow the listing's
      // error.
      if (listing.valid()) listing.wait();
      // Dropped before the targets are fetched, so a failure from here on leaves no outdated
      // record behind. UpToDate stores a new one if the folder matches.
      TInstalledReleaseRecord::Forget(acceptedFolder);
    }
    tuf::TrustedTargets targets = client.FinishRefresh(source);
    WriteLog(fmt::format("Подписанный выпуск принят: targets {}, snapshot {}, файлов {}",
                         targets.TargetsVersion(), targets.SnapshotVersion(),
                         targets.Files().size()));
    auto release = std::make_unique<TSignedRelease>(programFolder, std::move(targets));
    if (masks) {
      // UpToDate takes a set FIdentity as leave to store a record, so both fields are filled only
      // for a check with masks.
      release->FIdentity = client.AcceptedRelease();
      release->FAcceptedFolder = acceptedFolder;
    }
    return release;
  } catch (const tuf::ETufError& error) {
    // Logs the refusals of the whole workflow in one place. Exceptions of other types, such as a
    // failure to read the root file, pass through without this log line.
    LogException(error);
    throw;
  }
}

// Decides from the metadata stored in the accepted folder, with no fetcher involved, so it can run
// while a library is being loaded. There are two ways to a target: a given `name` is looked up
// directly, wherever `path` lies, and without one the name is what remains of the resolved path
// below the program folder.
void TSignedRelease::RequireAcceptedLibrary(const std::string& programFolder,
                                            const std::string& path, const std::string& name) {
  const std::optional<std::string> rootPath = tuf::FindTrustedRoot();
  if (!rootPath) return;
  try {
    tuf::TufClient client(platform::ReadWholeFile(*rootPath),
                          tuf::AcceptedMetadataFolder(programFolder));
    const std::optional<tuf::TrustedTargets> targets = client.AcceptedTargets();
    if (!targets) {
      WriteLog("Библиотека загружается без проверки подписи: подписанный выпуск ещё не принят: " +
               path);
      return;
    }
    // The trailing delimiter keeps a sibling folder from passing as the program folder:
    // "/opt/app2/x.so" starts with "/opt/app" but not with "/opt/app/".
    const std::string folder =
        platform::IncludeTrailingPathDelimiter(platform::ResolvePath(programFolder));
    const std::string resolved = platform::ResolvePath(path);
    if (!name.empty()) {
      tuf::CheckTargetFile(*targets, name, resolved);
      return;
    }
    // Both sides have gone through ResolvePath, so the comparison is made on resolved paths. A
    // path no longer than the folder leaves no file name to look up.
    if (resolved.size() <= folder.size() || resolved.compare(0, folder.size(), folder) != 0) {
      throw tuf::ETufError(path, tuf::TufCheck::TargetUnlisted,
                           "библиотека вне папки программы не входит в подписанный выпуск");
    }
    // With the folder "/opt/app/", "/opt/app/lib/a.so" is checked as the target "lib/a.so".
    tuf::CheckTargetFile(*targets, resolved.substr(folder.size()), resolved);
  } catch (const tuf::ETufError& error) {
    LogException(error);
    throw;
  }
}

std::string TSignedRelease::AcceptedLibrarySource(const std::string& programFolder,
                                                  const std::string& name,
                                                  const std::string& replacement) {
  const std::string file = platform::JoinPath(programFolder, name);
  const std::string standIn = platform::JoinPath(programFolder, replacement);
  const std::optional<std::string> rootPath = tuf::FindTrustedRoot();
  if (!rootPath || !platform::FileExists(platform::ResolvePath(standIn))) return file;
  std::optional<tuf::TrustedTargets> targets;
  try {
    tuf::TufClient client(platform::ReadWholeFile(*rootPath),
                          tuf::AcceptedMetadataFolder(programFolder));
    targets = client.AcceptedTargets();
  } catch (const tuf::ETufError&) {
    // The check at loading time reports what is wrong with the metadata.
    return file;
  }
  if (!targets) return file;
  const auto matches = [&](const std::string& path) {
    try {
      tuf::CheckTargetFile(*targets, name, platform::ResolvePath(path));
      return true;
    } catch (const tuf::ETufError&) {
      return false;
    }
  };
  if (matches(file) || !matches(standIn)) return file;
  WriteLog("Библиотека загружается из файла, который её заменит: " + standIn);
  return standIn;
}

void TSignedRelease::InstallLibraryCheck() {
  // The folder is taken once, when the check is installed, and kept in the callback for all later
  // loads.
  SetLibraryLoadCheck([folder = TUpdateEngine::GetExePath()](const std::string& path) {
    std::string name;
    {
      // The lock covers just the lookup. The name is copied out, so reading and hashing the
      // library does not hold up loads on other threads. A path not found leaves `name` empty,
      // which demands a file inside the program folder.
      std::lock_guard lock(LibraryCopiesLock());
      auto copy = LibraryCopies().find(platform::ExpandFileName(path));
      if (copy != LibraryCopies().end()) name = copy->second;
    }
    RequireAcceptedLibrary(folder, path, name);
  });
}

void TSignedRelease::NoteLibraryCopy(const std::string& copyPath, const std::string& name) {
  std::lock_guard lock(LibraryCopiesLock());
  // The key is expanded just as in the lookup, or a relative spelling of the copy would not be
  // found. Noting the same path again replaces the earlier name.
  LibraryCopies()[platform::ExpandFileName(copyPath)] = name;
}

TSignedRelease::TSignedRelease(std::string programFolder, tuf::TrustedTargets targets)
    : FProgramFolder(std::move(programFolder)), FTargets(std::move(targets)) {}

void TSignedRelease::Refuse(const tuf::ETufError& error) {
  LogException(error);
  throw error;
}

// An empty result means the targets do not list the file; the callers test for it before they
// dereference Find.
std::string TSignedRelease::TargetPathOf(const std::string& name) const {
  return FTargets.FindPath(WithoutLeadingSeparators(name));
}

std::unique_ptr<TFilesList> TSignedRelease::LocalFiles(const std::vector<std::string>& masks,
                                                       int64_t* listedAt) const {
  // Before the listing: the moment the cache records its entries at.
  const int64_t moment = platform::UnixNanosecondsNow();
  if (listedAt) *listedAt = moment;
  TFileCrcCache cache(FProgramFolder, moment);
  auto local = std::make_unique<TFilesList>();
  local->BuildFileList(masks, FProgramFolder);
  // Comes before the loop below, which picks out files that still have no hash; the ones known to
  // the cache are thereby not read again.
  cache.ApplyTo(*local);
  std::vector<TFileInfo*> unread;
  for (int i = 0; i < local->Count(); ++i) {
    TFileInfo* info = local->GetData(i);
    const tuf::TargetFile* target = FTargets.Find(TargetPathOf(local->Strings(i)));
    // A file whose length differs from its target cannot match, so it is not read and stays
    // without a hash. Files the targets do not list are passed over as well.
    if (target && info->KnownSha256().empty() && info->Size() >= 0 &&
        static_cast<uint64_t>(info->Size()) == target->length) {
      unread.push_back(info);
    }
  }
  // Sized in advance, so each parallel call writes its own element and no lock is needed. The
  // listing itself is changed only after ParallelFor, on this thread.
  std::vector<tuf::FileDigest> digests(unread.size());
  platform::ParallelFor(unread.size(), [&](size_t i) {
    digests[i] = tuf::DigestFile(platform::ResolvePath(unread[i]->FullPath()));
  });
  for (size_t i = 0; i < unread.size(); ++i) {
    // A file that changed since it was listed is not recorded as listed.
    if (digests[i].length == static_cast<uint64_t>(unread[i]->Size())) {
      unread[i]->SetSha256(digests[i].sha256);
    }
  }
  // Last, so that the hashes just computed are kept along with those that came from the cache.
  cache.Store(*local);
  return local;
}

void TSignedRelease::RequireListed(const std::string& name) const {
  if (!TargetPathOf(name).empty()) return;
  Refuse(tuf::ETufError(WithoutLeadingSeparators(name), tuf::TufCheck::TargetUnlisted,
                        "файла нет в подписанном списке файлов"));
}

void TSignedRelease::NoteNewFile(const std::string& name, const std::string& newFile,
                                 bool written) {
  // Must stay first: it throws for an unlisted name, and the result of Find below is dereferenced
  // without a test.
  RequireListed(name);
  if (!FDigests) FDigests = std::make_unique<TBackgroundDigests>();
  const std::optional<uint32_t> mode = FTargets.Find(TargetPathOf(name))->Mode();
  // A file not yet written gets no digest number; CheckBeforeCommit queues it then. FDigests
  // exists as soon as FNewFiles has an entry, which that method depends on.
  FNewFiles.push_back(
      {WithoutLeadingSeparators(name), newFile, mode,
       written ? std::optional<size_t>(FDigests->Add(newFile, mode)) : std::nullopt});
  // Keyed by the target's path rather than the name passed in, since CheckBeforeCommit looks it up
  // by target path.
  FChanged.insert(FoldedKey(TargetPathOf(name)));
}

void TSignedRelease::NoteRemoval(const std::string& name) {
  const std::string path = TargetPathOf(name);
  // An unlisted file may go, and nothing is noted for it.
  if (path.empty()) return;
  Refuse(tuf::ETufError(WithoutLeadingSeparators(name), tuf::TufCheck::TargetMismatch,
                        "файл подписанного выпуска не может быть удалён"));
}

void TSignedRelease::CheckBeforeCommit(const std::vector<std::string>& masks) {
  try {
    // The new files are read back as they were noted written, the others now;
    // the checks go in order.
    // Each gets its target's mode as it is read.
    for (TNewFile& file : FNewFiles)
      if (!file.digest) file.digest = FDigests->Add(file.path, file.mode);
    // Waiting starts only after every file has been queued, so the first wait does not delay the
    // queuing of the rest. With no noted files neither loop runs, and FDigests may be null.
    for (const TNewFile& file : FNewFiles)
      tuf::CheckTargetDigest(FTargets, file.name, FDigests->Wait(*file.digest));
    // Covers the files this run does not replace; the noted ones have been checked above through
    // their new copies.
    std::unique_ptr<TFilesList> local = LocalFiles(masks);
    std::set<std::string> present;
    for (int i = 0; i < local->Count(); ++i) {
      const std::string path = TargetPathOf(local->Strings(i));
      // A file the targets do not list is the engine's to remove or keep.
      if (path.empty()) continue;
      present.insert(FoldedKey(path));
      // What lies under this name may still be the old file, which need not match its target. Its
      // replacement is in FNewFiles and has passed.
      if (FChanged.contains(FoldedKey(path))) continue;
      if (!MatchesTarget(*FTargets.Find(path), *local->GetData(i))) {
        throw tuf::ETufError(path, tuf::TufCheck::TargetMismatch,
                             "файл в папке программы не совпадает с подписанным, а источник "
                             "обновления не заменяет его");
      }
    }
    // The listing cannot show a file that is absent, so the targets are walked as well. One that
    // is neither present nor noted would leave the release incomplete after the commit.
    for (const std::string& path : TargetsCovered(FTargets, masks)) {
      if (!present.contains(FoldedKey(path)) && !FChanged.contains(FoldedKey(path))) {
        throw tuf::ETufError(path, tuf::TufCheck::TargetMismatch,
                             "файла подписанного выпуска нет в папке программы, а источник "
                             "обновления не передаёт его");
      }
    }
  } catch (const tuf::ETufError& error) {
    LogException(error);
    throw;
  }
}

// Stricter than CheckBeforeCommit: any selected file the targets do not list makes the answer
// false, because an update might still remove it.
bool TSignedRelease::UpToDate(const std::vector<std::string>& masks) const {
  // Costs no file access, so it comes before the listing and hashing.
  if (!FTargets.SnapshotUnchanged()) return false;
  int64_t listedAt = 0;
  std::unique_ptr<TFilesList> local = LocalFiles(masks, &listedAt);
  std::set<std::string> present;
  for (int i = 0; i < local->Count(); ++i) {
    const std::string path = TargetPathOf(local->Strings(i));
    if (path.empty()) return false;
    if (!MatchesTarget(*FTargets.Find(path), *local->GetData(i))) return false;
    present.insert(FoldedKey(path));
  }
  // Needed besides the loop above, which an empty folder would pass without a single comparison.
  for (const std::string& path : TargetsCovered(FTargets, masks)) {
    if (!present.contains(FoldedKey(path))) return false;
  }
  // Only the recording hangs on this. A listing that cannot be recorded still gives true, and the
  // next check then goes the whole way again.
  if (FIdentity && TInstalledReleaseRecord::Recordable(*local, listedAt)) {
    TInstalledReleaseRecord record;
    record.release = *FIdentity;
    record.folder = TInstalledReleaseRecord::FolderKey(FProgramFolder);
    record.masks = masks;
    // Kept for the log line OpenRelease writes on a match, when the targets themselves are not
    // loaded.
    record.targetFiles = FTargets.Files().size();
    record.fingerprint = TInstalledReleaseRecord::Fingerprint(*local);
    // An empty folder key would not tie the record to this folder, so nothing is stored.
    if (!record.folder.empty()) record.Store(FAcceptedFolder);
  }
  return true;
}
